# Writes the export table from the names file and the server's libraries.
#
#   cmake -DNAMES=file -DNM=nm -DOUT_DIR=dir -P gen_export_table.cmake lib.a...
#
# A name is entered when one of the libraries defines it (nm) or when the
# names file marks it "libc". Names that nothing defines yet are left out,
# since a value of 0 would end the table, and are listed in
# export_missing.txt. export_names_defined.txt lists the entered names for
# the module checker. Files are rewritten only when their text changes.

set(libs "")
set(past_script FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
    if(past_script)
        list(APPEND libs "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "-P")
        math(EXPR next "${i} + 1")
        set(skip ${next})
    endif()
    if(DEFINED skip AND i EQUAL skip)
        set(past_script TRUE)
    endif()
endforeach()

foreach(lib IN LISTS libs)
    execute_process(COMMAND ${NM} -P -g --defined-only "${lib}"
        OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${lib}: ${err}")
    endif()
    string(REPLACE "\n" ";" lines "${out}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) [A-TV-Za-tv-z] ")
            set("defined_${CMAKE_MATCH_1}" 1)
        endif()
    endforeach()
endforeach()

file(STRINGS "${NAMES}" entries)
set(names "")
foreach(entry IN LISTS entries)
    if(entry MATCHES "^[ \t]*(#|$)")
        continue()
    endif()
    if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)([ \t]+libc)?[ \t]*$")
        message(FATAL_ERROR "${NAMES}: bad line '${entry}'")
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(DEFINED "seen_${name}")
        message(FATAL_ERROR "${NAMES}: '${name}' is listed twice")
    endif()
    set("seen_${name}" 1)
    if(CMAKE_MATCH_2)
        set("defined_${name}" 1)
    endif()
    list(APPEND names "${name}")
endforeach()
list(SORT names COMPARE STRING CASE SENSITIVE)

set(decls "")
set(rows "")
set(present "")
set(missing "")
foreach(name IN LISTS names)
    if(DEFINED "defined_${name}")
        string(APPEND decls "extern char ${name}[];\n")
        string(APPEND rows "    { ${name}, \"${name}\" },\n")
        string(APPEND present "${name}\n")
    else()
        string(APPEND missing "${name}\n")
    endif()
endforeach()

set(text "/* Generated from export_names.txt by gen_export_table.cmake; do not edit.
 * Each name is declared as bytes: only its address is taken. */
#include \"vantor/loader.h\"

${decls}
const LoaderSymbol loaderExportTable[] = {
${rows}    { 0, 0 },
};
")

function(write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()

write_if_changed("${OUT_DIR}/export_table.c" "${text}")
write_if_changed("${OUT_DIR}/export_names_defined.txt" "${present}")
write_if_changed("${OUT_DIR}/export_missing.txt" "${missing}")
