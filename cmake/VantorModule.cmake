# Loadable modules: relocatable i386 objects that the server's loader links
# into itself, and the installation tree build/home that holds them.

# The compile recipe of every module. It is used exactly as written, without
# the build type's or the sanitizer's flags, so that what the loader places
# never depends on how the server is built.
set(VANTOR_MODULE_FLAGS
    -m32 -O2 -fno-omit-frame-pointer -fno-pic -fno-pie -fno-common -fno-weak -fno-merge-constants
    -fno-asynchronous-unwind-tables -fno-stack-protector -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-reorder-functions)
# Options that exist only for C++ are left out for C sources.
set(VANTOR_MODULE_CXX_ONLY -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(VANTOR_MODULE_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/module.ld)
find_program(VANTOR_MODULE_LD NAMES ld REQUIRED)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
    OUTPUT_VARIABLE VANTOR_MODULE_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
# Debug information follows the build type; it is never placed or checked.
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    set(VANTOR_MODULE_DEBUG -g)
else()
    set(VANTOR_MODULE_DEBUG "")
endif()

set(VANTOR_HOME_DIR ${PROJECT_BINARY_DIR}/home)

# build/home: a copy of home/ plus every module that is not a test module,
# checked as a whole against home/etc/Xmodules.
add_custom_target(vantor_home ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/home -DHOME=${VANTOR_HOME_DIR}
        -DMODCHECK=$<TARGET_FILE:modcheck>
        "-DNAMES=$<TARGET_PROPERTY:vantor_home,VANTOR_NAMES_FILES>"
        "-DMODULES=$<TARGET_PROPERTY:vantor_home,VANTOR_MODULE_FILES>"
        -P ${CMAKE_CURRENT_LIST_DIR}/assemble_home.cmake
    COMMENT "Assembling ${VANTOR_HOME_DIR}"
    VERBATIM)
add_dependencies(vantor_home modcheck)

# vantor_add_module(NAME SOURCES src... [KIND ddx|lim|lid] [TEST]
#                   [COMPILE_OPTIONS opt...] [INCLUDE_DIRECTORIES dir...]
#                   [DEFINITIONS def...])
# Builds NAME.KIND (KIND defaults to ddx) in the current binary directory
# and checks its layout. Modules other than TEST ones go into build/home.
# The target NAME's property VANTOR_MODULE_FILE holds the file's path.
function(vantor_add_module name)
    cmake_parse_arguments(ARG "TEST" "KIND" "SOURCES;COMPILE_OPTIONS;INCLUDE_DIRECTORIES;DEFINITIONS" ${ARGN})
    if(NOT ARG_KIND)
        set(ARG_KIND ddx)
    endif()
    if(NOT ARG_KIND MATCHES "^(ddx|lim|lid)$")
        message(FATAL_ERROR "vantor_add_module(${name}): KIND must be ddx, lim or lid")
    endif()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "vantor_add_module(${name}): no SOURCES")
    endif()

    set(includes -I${PROJECT_SOURCE_DIR}/include)
    foreach(dir IN LISTS ARG_INCLUDE_DIRECTORIES)
        list(APPEND includes -I${dir})
    endforeach()
    if(VANTOR_PLATFORM STREQUAL "sim")
        set(defines -DVANTOR_PLATFORM_SIM=1)
    else()
        set(defines -DVANTOR_PLATFORM_LINUX=1)
    endif()
    foreach(def IN LISTS ARG_DEFINITIONS)
        list(APPEND defines -D${def})
    endforeach()

    set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.module)
    set(objects "")
    foreach(src IN LISTS ARG_SOURCES)
        get_filename_component(path ${src} ABSOLUTE)
        get_filename_component(base ${src} NAME)
        set(obj ${objdir}/${base}.o)
        if(path MATCHES "\\.(c)$")
            set(compiler ${CMAKE_C_COMPILER})
            set(flags ${VANTOR_MODULE_FLAGS})
            list(REMOVE_ITEM flags ${VANTOR_MODULE_CXX_ONLY})
            list(APPEND flags -std=gnu11)
        elseif(path MATCHES "\\.(s|S)$")
            set(compiler ${CMAKE_C_COMPILER})
            set(flags -m32)
        else()
            set(compiler ${CMAKE_CXX_COMPILER})
            set(flags ${VANTOR_MODULE_FLAGS} -std=gnu++20)
        endif()
        add_custom_command(OUTPUT ${obj}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
            COMMAND ${compiler} ${flags} ${VANTOR_MODULE_DEBUG} -Wall -Wextra -Wno-unused-parameter
                ${ARG_COMPILE_OPTIONS} ${includes} ${defines} -MD -MF ${obj}.d -c ${path} -o ${obj}
            DEPENDS ${path}
            DEPFILE ${obj}.d
            COMMENT "Compiling module source ${base} of ${name}"
            VERBATIM)
        list(APPEND objects ${obj})
    endforeach()

    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.${ARG_KIND})
    add_custom_command(OUTPUT ${out}
        COMMAND ${VANTOR_MODULE_LD} -m elf_i386 -r -T ${VANTOR_MODULE_LINKER_SCRIPT} ${objects}
            ${VANTOR_MODULE_LIBGCC} -o ${out}
        COMMAND $<TARGET_FILE:modcheck> --layout ${out}
        DEPENDS ${objects} ${VANTOR_MODULE_LINKER_SCRIPT} modcheck
        COMMENT "Linking module ${name}.${ARG_KIND}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${out})
    set_property(TARGET ${name} PROPERTY VANTOR_MODULE_FILE ${out})
    if(NOT ARG_TEST)
        set_property(TARGET vantor_home APPEND PROPERTY VANTOR_MODULE_FILES ${out})
        add_dependencies(vantor_home ${name})
    endif()
endfunction()

# vantor_check_modules(NAME XMODULES file DIRECTORY dir MODULES target...)
# Checks a group of modules as the loader would bind them: every undefined
# name must be in the tables or defined by the module that the module list
# selects for it (looked up in DIRECTORY). Fails the build otherwise.
function(vantor_check_modules name)
    cmake_parse_arguments(ARG "" "XMODULES;DIRECTORY" "MODULES" ${ARGN})
    set(files "")
    foreach(m IN LISTS ARG_MODULES)
        list(APPEND files $<TARGET_PROPERTY:${m},VANTOR_MODULE_FILE>)
    endforeach()
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.checked
        COMMAND $<TARGET_FILE:modcheck> --names ${VANTOR_EXPORT_NAMES_DEFINED} --names ${VANTOR_LIBRARY_NAMES}
            --xmodules ${ARG_XMODULES} --dir ${ARG_DIRECTORY} ${files}
        COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/${name}.checked
        DEPENDS ${ARG_MODULES} ${files} ${ARG_XMODULES} modcheck vantor_export_table
            ${VANTOR_EXPORT_NAMES_DEFINED} ${VANTOR_LIBRARY_NAMES}
        COMMENT "Checking modules of ${name}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.checked)
endfunction()
