# Configures the project where the only SFML installed is SFML 3: a stand-in
# package, version 3.1.0, in a folder that the package search is confined to.
# Configure must say so, with the version, and build SFML 2.6.2 from the
# source named instead, with no warning, from CMake or from SFML's build.
#
#     cmake -D SOURCE=project -D SFML_SOURCE=SFML-2.6.2 -D WORK=folder -P sfml3_configure_check.cmake

file(REMOVE_RECURSE "${WORK}")
set(package "${WORK}/root/usr/lib/cmake/SFML")
file(WRITE "${package}/SFMLConfig.cmake" "set(SFML_FOUND TRUE)\n")
file(WRITE "${package}/SFMLConfigVersion.cmake" [[
set(PACKAGE_VERSION 3.1.0)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
if(PACKAGE_FIND_VERSION AND NOT PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
endif()
]])

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build"
        -DBUILD_TESTING=OFF -DOSVINKE_BUILD_BENCHMARK=OFF
        "-DCMAKE_FIND_ROOT_PATH=${WORK}/root" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
        "-DFETCHCONTENT_SOURCE_DIR_SFML=${SFML_SOURCE}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "configure failed:\n${output}${errors}")
endif()
set(said "SFML 3.1.0 is installed, but OSVINKE needs SFML 2: building SFML 2.6.2 from source")
string(FIND "${output}" "-- ${said}\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "configure did not say \"${said}\":\n${output}")
endif()
if(errors MATCHES "Warning")
    message(FATAL_ERROR "configure warned:\n${errors}")
endif()
file(REMOVE_RECURSE "${WORK}")
