# Flags and helpers shared by every target of the tree.

add_library(vantor_flags INTERFACE)
target_compile_options(vantor_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -fno-omit-frame-pointer -Wall -Wextra -Wno-unused-parameter)
target_include_directories(vantor_flags INTERFACE
    ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/platform/include
    ${PROJECT_SOURCE_DIR}/server)
if(VANTOR_PLATFORM STREQUAL "sim")
    target_compile_definitions(vantor_flags INTERFACE VANTOR_PLATFORM_SIM=1)
else()
    target_compile_definitions(vantor_flags INTERFACE VANTOR_PLATFORM_LINUX=1)
endif()
if(VANTOR_SYSTEM_MALLOC)
    target_compile_definitions(vantor_flags INTERFACE VANTOR_SYSTEM_MALLOC=1)
endif()

# vantor_add_unit_test(NAME SOURCES... LIBS libs...)
# A GoogleTest program registered with ctest under its own name.
function(vantor_add_unit_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vantor_flags ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${name} PRIVATE
        VANTOR_BINARY_DIR="${PROJECT_BINARY_DIR}"
        VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VANTOR_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    add_test(NAME ${name} COMMAND ${name})
endfunction()
