# Cross-building for another of Debian's release architectures with Debian's
# cross compilers (package crossbuild-essential-ARCH) against that
# architecture's libraries from multiarch (libsfml-dev:ARCH and the like):
#
#     cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/debian-cross.cmake -DOSVINKE_DEBIAN_ARCH=arm64 ...
#
# or, with the table below, `cmake -P cmake/toolchains/debian-cross.cmake` lists them.
#
# Programs for another processor run under qemu-user, called directly, so
# that nothing is registered with the kernel; i386 programs run natively.

# Debian's release architectures other than amd64: the architecture, its GNU
# triplet, CMake's processor name, qemu-user's emulator, and the Debian release
# whose root ./test.sh builds and tests it in (Debian 13 where it has the
# architecture and the archive serves its packages, otherwise Debian 12).
set(debian_architectures
    "i386|i686-linux-gnu|i686||trixie"
    "arm64|aarch64-linux-gnu|aarch64|qemu-aarch64|trixie"
    "armel|arm-linux-gnueabi|armv5tel|qemu-arm|bookworm"
    "armhf|arm-linux-gnueabihf|armv7l|qemu-arm|trixie"
    "mipsel|mipsel-linux-gnu|mipsel|qemu-mipsel|bookworm"
    "mips64el|mips64el-linux-gnuabi64|mips64el|qemu-mips64el|bookworm"
    "ppc64el|powerpc64le-linux-gnu|ppc64le|qemu-ppc64le|bookworm"
    "riscv64|riscv64-linux-gnu|riscv64|qemu-riscv64|trixie"
    "s390x|s390x-linux-gnu|s390x|qemu-s390x|bookworm")

# Run as a script (cmake -P), it lists each architecture with its release, a
# line each, for the scripts that make the roots.
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_policy(SET CMP0007 NEW) # keep the empty emulator field
    foreach(row IN LISTS debian_architectures)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 architecture)
        list(GET fields 4 release)
        message("${architecture} ${release}")
    endforeach()
    return()
endif()

# try_compile runs this file again in projects of its own, which see no cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSVINKE_DEBIAN_ARCH)

set(triplet)
foreach(row IN LISTS debian_architectures)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 architecture)
    if(architecture STREQUAL OSVINKE_DEBIAN_ARCH)
        list(GET fields 1 triplet)
        list(GET fields 2 processor)
        list(GET fields 3 emulator)
    endif()
endforeach()
if(NOT triplet)
    string(REGEX REPLACE "\\|[^;]*" "" known "${debian_architectures}")
    list(JOIN known ", " known)
    message(FATAL_ERROR "OSVINKE_DEBIAN_ARCH is \"${OSVINKE_DEBIAN_ARCH}\"; set it to one of ${known}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
# Debian's cross GCC, unless another compiler is named; Clang takes the target.
if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER ${triplet}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${triplet}-g++)
endif()
set(CMAKE_C_COMPILER_TARGET ${triplet})
set(CMAKE_CXX_COMPILER_TARGET ${triplet})
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "pkg-config for the target")

if(emulator)
    find_program(OSVINKE_QEMU ${emulator})
    if(NOT OSVINKE_QEMU)
        message(FATAL_ERROR "${emulator} not found: install Debian's qemu-user to run ${OSVINKE_DEBIAN_ARCH} programs")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${OSVINKE_QEMU})
endif()

