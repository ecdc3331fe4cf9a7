# Configures the whole test build with a compiler that, as Clang 16 and later
# do, refuses to compile where SOURCE_DATE_EPOCH is set but empty: what
# configure changes in the environment of the compilers it tries must not
# make a part of the suite look missing. With OSVINKE_REQUIRE_TESTS, a part
# whose check failed stops configure. Given no build type, as here, the
# build is for release.
#
#     cmake -D SOURCE=project -D COMPILER=c++ -D WORK=folder -P configure_environment_check.cmake

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/strict-c++" "#!/bin/sh
if [ \"\${SOURCE_DATE_EPOCH+set}\" = set ] && [ -z \"\$SOURCE_DATE_EPOCH\" ]; then
    echo \"error: environment variable 'SOURCE_DATE_EPOCH' ('') must be a non-negative decimal integer\" >&2
    exit 1
fi
exec \"${COMPILER}\" \"\$@\"
")
file(CHMOD "${WORK}/strict-c++" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=SOURCE_DATE_EPOCH
        "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build" -DCMAKE_CXX_COMPILER=${WORK}/strict-c++
        -DOSVINKE_REQUIRE_TESTS=ON
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "configure failed with a compiler that sees the environment configure gives it:\n${output}${errors}")
endif()
# A plain configure, as this one is, builds for release.
file(STRINGS "${WORK}/build/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=Release")
    message(FATAL_ERROR "a configure that names no build type builds \"${build_type}\", not Release")
endif()
file(REMOVE_RECURSE "${WORK}")
