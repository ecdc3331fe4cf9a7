#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE with its tests and runs them all:
# the unit tests, the program end to end in a private Xvfb server, the Debian
# package and a short smoke run of the benchmark; the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, built with Clang and built
# the way Debian builds packages; and the unit and window tests against
# SFML 2.6.2 built from source.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

ensure_packages "${program_packages[@]}" "${package_packages[@]}" "${test_packages[@]}"

configure_and_build test
run_tests test

# The benchmark, briefly: a smoke check that it runs, not a measurement.
build-test/bench/pentagon_figure_bench --benchmark_repetitions=1 --benchmark_min_time=0.01 >/dev/null ||
    die "the benchmark failed"

configure_and_build sanitize
run_tests sanitize

configure_and_build clang
run_tests clang

# Debian's flags as debhelper hands them to CMake, the preprocessor's with the compiler's.
(
    eval "$(dpkg-buildflags --export=sh)"
    export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
    configure_and_build distribution
)
run_tests distribution

# SFML 2.6.2's release source: the local copy beside the project where there
# is one, unpacked once; otherwise the build downloads it.
sfml_options=()
sfml_archive=../shared/sfml/SFML-2.6.2.tar.xz
if [ -f "$sfml_archive" ]; then
    sfml_source=$PWD/build-sfml26/SFML-2.6.2
    if [ ! -f "$sfml_source/CMakeLists.txt" ]; then
        mkdir -p build-sfml26
        tar -xJf "$sfml_archive" -C build-sfml26 || die "cannot unpack $sfml_archive"
    fi
    sfml_options=(-DFETCHCONTENT_SOURCE_DIR_SFML="$sfml_source")
fi
configure_and_build sfml26 "${sfml_options[@]}"
run_tests sfml26
