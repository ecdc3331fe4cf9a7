# The build's compiler settings, shown to stop what they exist to stop: the
# program's own compiler command (main.cpp's, from compile_commands.json)
# compiles small sources that each plant one fault of the kind a setting
# is there for. ISO C++ must refuse a GNU extension, each warning must be
# reported, as an error where warnings are errors; where the build has the
# sanitizers, a program with undefined behaviour or a heap overflow must
# stop at its first fault.
#
#     cmake -D BUILD=build-folder -D WERROR=ON|OFF -D SANITIZERS=ON|OFF -D WORK=folder -P build_flags_check.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${BUILD}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(command)
foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file MATCHES "/src/main[.]cpp$")
        string(JSON command GET "${commands}" ${i} command)
        string(JSON directory GET "${commands}" ${i} directory)
    endif()
endforeach()
if(NOT command)
    message(FATAL_ERROR "${BUILD}/compile_commands.json has no command for src/main.cpp")
endif()
# The command without its source and object.
separate_arguments(words UNIX_COMMAND "${command}")
set(flags)
set(skip OFF)
foreach(word IN LISTS words)
    if(skip)
        set(skip OFF)
    elseif(word STREQUAL "-o" OR word STREQUAL "-c")
        set(skip ON)
    else()
        list(APPEND flags "${word}")
    endif()
endforeach()

set(failures)
# compile(NAME SOURCE OUTCOME): OUTCOME is "refused" (the compiler fails)
# or "warned" (it warns, and fails where warnings are errors).
function(compile name source outcome)
    file(WRITE "${WORK}/${name}.cpp" "${source}")
    execute_process(COMMAND ${flags} -fsyntax-only "${WORK}/${name}.cpp" WORKING_DIRECTORY "${directory}"
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE failed)
    if(outcome STREQUAL "clean" AND (failed OR errors MATCHES "(warning|error): "))
        set(fault "${name}: ${errors}")
    elseif(outcome STREQUAL "refused" AND NOT failed)
        set(fault "${name}: compiled")
    elseif(outcome STREQUAL "warned" AND NOT errors MATCHES "(warning|error): ")
        set(fault "${name}: no warning")
    elseif(outcome STREQUAL "warned" AND WERROR AND NOT failed)
        set(fault "${name}: only a warning, where warnings are errors")
    elseif(outcome STREQUAL "warned" AND NOT WERROR AND failed)
        set(fault "${name}: an error, where warnings are not errors: ${errors}")
    else()
        return()
    endif()
    set(failures ${failures} "${fault}" PARENT_SCOPE)
endfunction()

# The sources that must compile as they are, first, so that a fault below is
# the setting's and not the command's.
compile("clean" "#include <cstddef>\nfloat half(float value) { return value / 2.0f; }\n" clean)
if(failures)
    message(FATAL_ERROR "the program's compiler command fails on a clean source: ${failures}")
endif()
compile("GNU typeof" "int value = 0;\ntypeof(value) other = value;\n" refused)
compile("double narrowed to float" "float narrowed(double value) { return value; }\n" warned)
compile("signed index from unsigned" "#include <cstddef>\nint index(std::size_t at) { return at; }\n" warned)
compile("float promoted to double" "double widened(float value) { return value * 2.0; }\n" warned)
compile("a local hiding another" "int hidden(int value) { int total = value; { int value = 2; total += value; } return total; }\n" warned)
compile("old-style cast" "int truncated(double value) { return (int)value; }\n" warned)
compile("unused parameter" "int ignored(int value) { return 0; }\n" warned)

if(SANITIZERS)
    # Built and run: each must end at its fault with the sanitizer's report.
    # Each prints "end" where it runs on past its fault.
    set(end "std::printf(\"%d\\nend\\n\", result)\; return 0\; }\n")
    foreach(case "signed overflow|runtime error|#include <climits>\n#include <cstdio>\nint main(int count, char**) { int big = INT_MAX - 1 + count\; int result = big + 1\; ${end}"
            "heap overflow|AddressSanitizer: heap-buffer-overflow|#include <cstdio>\n#include <cstring>\nint main(int count, char**) { int* values = new int[2]\; std::memset(values, 0, sizeof(int) * static_cast<unsigned>(count + 2))\; int result = values[0]\; delete[] values\; ${end}")
        string(REPLACE "|" ";" case "${case}")
        list(GET case 0 name)
        list(GET case 1 said)
        list(GET case 2 source)
        string(REPLACE " " "-" stem "${name}")
        file(WRITE "${WORK}/${stem}.cpp" "${source}")
        execute_process(COMMAND ${flags} "${WORK}/${stem}.cpp" -o "${WORK}/${stem}" WORKING_DIRECTORY "${directory}"
            ERROR_VARIABLE errors RESULT_VARIABLE failed)
        if(failed)
            list(APPEND failures "${name}: not built: ${errors}")
            continue()
        endif()
        execute_process(COMMAND "${WORK}/${stem}" OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE failed)
        if(NOT failed OR output MATCHES "end")
            list(APPEND failures "${name}: the program ran on past its fault: ${errors}")
        elseif(NOT errors MATCHES "${said}")
            list(APPEND failures "${name}: stopped without the report \"${said}\": ${errors}")
        endif()
    endforeach()
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures)
    list(JOIN failures "\n  " listed)
    message(FATAL_ERROR "the build's settings take a planted fault:\n  ${listed}")
endif()
