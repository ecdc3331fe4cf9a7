#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE with its tests and runs them all:
# - osvinke.exe cross-built for Windows, its unit tests under Wine, its
#   resources, its zip and its installer;
# - the unit tests, the program end to end in a private Xvfb server (the
#   Windows one too, under Wine, and its installer's round trip), the Debian
#   package, README's commands, and a short smoke run of the benchmark;
# - the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
#   built with Clang, and built the way Debian builds packages;
# - the unit and window tests against SFML 2.6.2 built from source;
# - the Debian package, the installed tree, osvinke.exe, its zip and its
#   installer built twice, in two places and settings, and compared byte for
#   byte;
# - the unit tests cross-built for Debian's other release architectures, and
#   on i386 the window tests too, in Debian roots of their own in the build
#   tree (scripts/roots.sh), so that the machine's package system is not
#   changed.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

ensure_packages "${program_packages[@]}" "${package_packages[@]}" "${test_packages[@]}"

# The roots that the other architectures are tested in, made or brought up to
# date in the background while the machine's own steps run.
. scripts/roots.sh
foreign_architectures_before=$(dpkg --print-foreign-architectures)
ensure_roots &
roots_job=$!

# SFML 2.6.2's release source for the builds that make their own SFML: the
# local copy beside the project where there is one, unpacked once; otherwise
# those builds download it.
sfml_options=()
sfml_source=
sfml_archive=../shared/sfml/SFML-2.6.2.tar.xz
if [ -f "$sfml_archive" ]; then
    sfml_source=$PWD/build-sfml-source/SFML-2.6.2
    if [ ! -f "$sfml_source/CMakeLists.txt" ]; then
        mkdir -p build-sfml-source
        tar -xJf "$sfml_archive" -C build-sfml-source || die "cannot unpack $sfml_archive"
    fi
    sfml_options=(-DFETCHCONTENT_SOURCE_DIR_SFML="$sfml_source")
fi

# Wine, for the Windows build: a prefix in the build tree, as the mingw preset
# names it, and its services started before any test and with no display, so
# that they hold neither ctest's output nor a test's X server.
# Wine writes no menu entries: its menu builder is off, and what it would
# write to the user's folders stays in the build tree.
export WINEPREFIX=$PWD/build-mingw/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME=$WINEPREFIX-xdg/data XDG_CONFIG_HOME=$WINEPREFIX-xdg/config XDG_CACHE_HOME=$WINEPREFIX-xdg/cache
mkdir -p "$WINEPREFIX" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
(
    unset DISPLAY
    wineserver -p && wine wineboot
) </dev/null >/dev/null 2>&1 || die "cannot start Wine in $WINEPREFIX"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT

configure_and_build mingw "${sfml_options[@]}"
run_tests mingw

# The program as ./run.sh and ./package.sh build it, so that their tests find it built.
configure_and_build program
configure_and_build test -DOSVINKE_WINDOWS_PROGRAM="$PWD/build-mingw/osvinke.exe" \
    -DOSVINKE_WINDOWS_INSTALLER="$PWD/build-mingw/package-test/osvinke-1.0.0-win64.exe"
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

configure_and_build sfml26 "${sfml_options[@]}"
run_tests sfml26

# The same sources give the same packages, wherever and whenever they are built.
tests/reproducibility_check.sh "$PWD/build-reproducible" "${sfml_source:-}" || die "the builds are not reproducible"

# The figure's bits on other processors, byte orders and float units, each
# architecture in the root of its release.
wait "$roots_job" || die "the Debian roots could not be made"
for architecture in "${foreign_architectures[@]}"; do
    release=${architecture_release[$architecture]}
    echo "The $architecture tests, in a Debian $release root"
    in_root "$release" env OSVINKE_DEBIAN_ARCH="$architecture" \
        bash -c '. scripts/setup.sh && configure_and_build cross && run_tests cross' ||
        die "the $architecture tests failed"
done
[ "$(dpkg --print-foreign-architectures)" = "$foreign_architectures_before" ] ||
    die "the machine's dpkg has other foreign architectures than before the tests"
