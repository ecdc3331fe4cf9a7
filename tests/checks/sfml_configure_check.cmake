# Configures the project twice, as a user's machine would, and reads the one
# line in which configure names the SFML it uses:
# - as it stands: the SFML that dpkg says is installed, Debian's libsfml-dev
#   at its version, whatever its major;
# - as a machine without any SFML (no package search for SFML): SFML's
#   RELEASE built from the source named, or else from REPOSITORY, with no
#   warning from CMake or from SFML's build.
#
#     cmake -D SOURCE=project -D DPKG_QUERY=dpkg-query -D RELEASE=2.6.2 -D REPOSITORY=url -D WORK=folder [-D SFML_SOURCE=SFML-2.6.2]
#           -P sfml_configure_check.cmake

# configure(NAME OUTPUT ERRORS OPTION...): the project configured in WORK/NAME.
function(configure name output errors)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/${name}" -DBUILD_TESTING=OFF -DOSVINKE_BUILD_BENCHMARK=OFF
            ${ARGN}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "configure (${name}) failed:\n${out}${err}")
    endif()
    set(${output} "${out}" PARENT_SCOPE)
    set(${errors} "${err}" PARENT_SCOPE)
endfunction()

# expect_sfml_line(OUTPUT SAID): exactly one line of configure's names SFML, and it is SAID.
function(expect_sfml_line output said)
    string(REGEX MATCHALL "-- SFML: [^\n]*" lines "${output}")
    if(NOT lines STREQUAL "-- ${said}")
        message(FATAL_ERROR "configure said \"${lines}\", not \"-- ${said}\":\n${output}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")

# The machine's own architecture's, where multiarch installed others too.
get_filename_component(dpkg_folder "${DPKG_QUERY}" DIRECTORY)
execute_process(COMMAND "${dpkg_folder}/dpkg" --print-architecture
    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
set(package libsfml-dev:${architecture})
execute_process(COMMAND "${DPKG_QUERY}" -W -f=\${Version} ${package}
    OUTPUT_VARIABLE package_version RESULT_VARIABLE not_installed ERROR_QUIET)
if(not_installed OR package_version STREQUAL "")
    message(FATAL_ERROR "Debian's libsfml-dev is not installed, which this check reads")
endif()
# Debian's 3.1.0+dfsg-4 is SFML 3.1.0.
string(REGEX MATCH "^[0-9]+[.][0-9]+[.][0-9]+" version "${package_version}")
execute_process(COMMAND "${DPKG_QUERY}" -L ${package} OUTPUT_VARIABLE files)
string(REGEX MATCH "[^\n]*/cmake/SFML/SFMLConfig[.]cmake" config "${files}")
get_filename_component(config_folder "${config}" DIRECTORY)
configure(installed output errors)
expect_sfml_line("${output}" "SFML: ${version}, installed (Debian's libsfml-dev, ${config_folder})")

set(origin "${REPOSITORY}")
set(source)
if(SFML_SOURCE)
    set(origin "${SFML_SOURCE}")
    set(source "-DFETCHCONTENT_SOURCE_DIR_SFML=${SFML_SOURCE}")
endif()
configure(none output errors -DCMAKE_DISABLE_FIND_PACKAGE_SFML=ON ${source})
expect_sfml_line("${output}" "SFML: ${RELEASE}, built here from ${origin}, as no SFML 2.5 or later is installed")
if(errors MATCHES "Warning")
    message(FATAL_ERROR "configure warned:\n${errors}")
endif()
file(REMOVE_RECURSE "${WORK}")
