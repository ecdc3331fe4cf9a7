# The compiler and linker options of the project's own targets: warnings per
# compiler, exact floating point for the figure, hardening, the tests'
# library assertions and sanitizers.

include(CheckLinkerFlag)
include(CheckPIESupported)

# Warnings, linked PRIVATE so that they never leak to anything that consumes
# the project's targets.
add_library(osvinke_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(osvinke_warnings INTERFACE
        -Wall                 # the usual set
        -Wextra               # and the extra set
        -Wpedantic            # stay within ISO C++
        -Wshadow              # a local hiding another is usually a mistake
        -Wconversion          # every narrowing, double to float above all, must be written out:
                              # where the figure rounds to single precision matters
        -Wsign-conversion     # signed and unsigned mix-ups in index arithmetic
        -Wdouble-promotion    # a float silently widened to double moves a rounding point
        -Wold-style-cast      # casts that say what they do
        -Wcast-align          # casts that break alignment
        -Wnull-dereference    # paths the optimiser proves dereference null
        -Wduplicated-cond     # if / else-if chains testing the same thing
        -Wlogical-op          # suspicious && and ||
        -Wuseless-cast        # casts to the type an expression already has
        $<$<BOOL:${OSVINKE_WARNINGS_AS_ERRORS}>:-Werror>)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(osvinke_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow   # as for GCC
        -Wconversion          # includes float narrowing and sign conversion in Clang
        -Wdouble-promotion    # a float silently widened to double moves a rounding point
        -Wold-style-cast      # casts that say what they do
        -Wcast-align          # casts that break alignment
        -Wnull-dereference    # dereferences of a null the compiler can see
        -Wimplicit-fallthrough # a switch case running into the next one
        -Wunreachable-code    # code that can never run, often a misplaced return
        -Wextra-semi          # stray semicolons, which GCC's -Wpedantic reports
        $<$<BOOL:${OSVINKE_WARNINGS_AS_ERRORS}>:-Werror>)
elseif(MSVC)
    target_compile_options(osvinke_warnings INTERFACE
        /W4                   # the level recommended for new code; /Wall flags the standard library
        /permissive-          # standard conformance: two-phase lookup and the rest
        $<$<BOOL:${OSVINKE_WARNINGS_AS_ERRORS}>:/WX>)
endif()

# The figure's vertices are specified to the bit: every operation rounds where
# it is written. A fused multiply-add would round once where two roundings are
# due, and fast-math style reassociation would move roundings altogether.
add_library(osvinke_exact_float INTERFACE)
if(MSVC)
    # /fp:precise does not contract to FMA in Visual Studio 2022; /fp:fast would.
    set(exact_float_options /fp:precise)
else()
    set(exact_float_options -ffp-contract=off -fno-fast-math)
endif()

# A compiler that keeps float results in wider registers (FLT_EVAL_METHOD
# other than 0: x87 code, as for i386 at Debian's baseline, which promises no
# SSE) rounds where it spills, not where the code says. GCC rounds on every
# store with -ffloat-store. From GCC 13 on, C++ defaults to
# -fexcess-precision=standard, which moves roundings away from those stores
# (GCC 14 for i386 builds a figure with another checksum), so the "fast"
# style, GCC 12's, is asked for where the compiler takes it.
include(CheckCXXSourceCompiles)
include(CheckCXXCompilerFlag)
set(CMAKE_REQUIRED_FLAGS ${exact_float_options})
list(JOIN CMAKE_REQUIRED_FLAGS " " CMAKE_REQUIRED_FLAGS)
check_cxx_source_compiles([[
#include <cfloat>
#if FLT_EVAL_METHOD != 0
#error float arithmetic is evaluated in excess precision
#endif
int main() { return 0; }
]] OSVINKE_FLOAT_EVALUATED_AS_FLOAT)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT OSVINKE_FLOAT_EVALUATED_AS_FLOAT)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        list(APPEND exact_float_options -ffloat-store)
        check_cxx_compiler_flag(-fexcess-precision=fast OSVINKE_CXX_HAS_FAST_EXCESS_PRECISION)
        if(OSVINKE_CXX_HAS_FAST_EXCESS_PRECISION)
            list(APPEND exact_float_options -fexcess-precision=fast)
        endif()
    else()
        message(FATAL_ERROR
            "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} evaluates float arithmetic in excess precision "
            "for ${CMAKE_SYSTEM_PROCESSOR} (FLT_EVAL_METHOD is not 0) and has no option that rounds every operation "
            "where it is written, so the figure's vertices would be wrong. Build with GCC, or, for processors with "
            "SSE2, add -msse2 -mfpmath=sse to CMAKE_CXX_FLAGS.")
    endif()
endif()
target_compile_options(osvinke_exact_float INTERFACE ${exact_float_options})

# An installed program is position independent, as distributions build it.
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Debian's hardening for an installed program: relocations read-only once
# every symbol is bound at start. Only ELF linkers take these options.
add_library(osvinke_hardening INTERFACE)
check_linker_flag(CXX "LINKER:-z,relro,-z,now" OSVINKE_LINKER_HAS_RELRO_NOW)
if(OSVINKE_LINKER_HAS_RELRO_NOW)
    target_link_options(osvinke_hardening INTERFACE "LINKER:-z,relro,-z,now")
endif()

# The tests' own code: GCC's standard library checks each element asked of a
# container, so that a test reading past a list's end stops with a message
# that names the container and the index, rather than reading what is there.
add_library(osvinke_test_assertions INTERFACE)
target_compile_definitions(osvinke_test_assertions INTERFACE _GLIBCXX_ASSERTIONS)

if(OSVINKE_SANITIZERS)
    add_library(osvinke_sanitizers INTERFACE)
    target_compile_options(osvinke_sanitizers INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(osvinke_sanitizers INTERFACE -fsanitize=address,undefined)
    link_libraries(osvinke_sanitizers)
endif()
