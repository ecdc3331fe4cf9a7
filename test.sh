#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE with its tests and runs them, part
# by part:
# - windows: osvinke.exe cross-built for Windows, its unit tests under Wine,
#   its resources and its zip;
# - unit, window, package, scripts: the test build's unit tests; the program
#   end to end on X servers of the tests' own; the Debian package; and the
#   scripts, README's commands among them;
# - wine: the Windows program end to end under Wine, and its installer's
#   round trip (it needs the windows part's build, which it makes);
# - benchmark: a short smoke run of the benchmark;
# - sanitize, clang, distribution: the unit tests again under
#   AddressSanitizer and UndefinedBehaviorSanitizer, built with Clang, and
#   built the way Debian builds packages;
# - sfml26: the unit and window tests against SFML 2.6.2 built from source;
# - reproducible: the Debian package, the installed tree, osvinke.exe, its
#   zip and its installer built twice, in two places and settings, and
#   compared byte for byte;
# - architectures: the unit tests cross-built for Debian's other release
#   architectures, and on i386 the window tests too;
# - debian13, testing: the windows, wine and main parts in Debian 13, and the
#   main part in Debian testing, whose SFML is 3; each installs what it needs
#   first, then runs offline (OSVINKE_INSTALL_ONLY stops it after installing).
# The last three run in Debian roots of their own in the build tree
# (scripts/roots.sh), so that the machine's package system is not changed.
# "main" stands for unit, window, package, scripts and benchmark.
#
#     ./test.sh [PART ...]
#
# With no PART, all of them, in the order above.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

all_parts=(windows unit window wine package scripts benchmark sanitize clang distribution sfml26 reproducible
    architectures debian13 testing)
main_parts=(unit window package scripts benchmark)
named=("$@")
[ ${#named[@]} -gt 0 ] || named=("${all_parts[@]}")
parts=()
for part in "${named[@]}"; do
    if [ "$part" = main ]; then
        parts+=("${main_parts[@]}")
    else
        [[ " ${all_parts[*]} " == *" $part "* ]] ||
            die "no part named \"$part\"; the parts are: main ${all_parts[*]}"
        parts+=("$part")
    fi
done
running() {
    [[ " ${parts[*]} " == *" $1 "* ]]
}

part_windows() (
    # Wine's services, in the prefix that the build's tests use, started
    # before any test and with no display, so that they hold neither ctest's
    # output nor a test's X server.
    prefix=$PWD/build/mingw/wine-prefix
    mapfile -t wine_environment < <(cmake -D PREFIX="$prefix" -P cmake/OsvinkeWine.cmake)
    mkdir -p "$prefix"
    env -u DISPLAY "${wine_environment[@]}" sh -c 'wineserver -p && wine wineboot' </dev/null >/dev/null 2>&1 ||
        die "cannot start Wine in $prefix"
    trap 'env "${wine_environment[@]}" wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT

    configure_and_build mingw
    run_tests mingw
)

# The Windows program and its installer, which the wine part tests: the
# windows part's build, made here where that part has not made it.
windows_installer_folder=$PWD/build/mingw/installer
windows_build() {
    configure_and_build mingw
    rm -rf "$windows_installer_folder"
    cpack --config build/mingw/CPackConfig.cmake -G NSIS -B "$windows_installer_folder" >/dev/null ||
        die "making the Windows installer failed"
}

# The test build, which the unit, window, wine, package and scripts parts
# share, configured and built once a command.
test_build_done=
test_build() {
    [ -z "$test_build_done" ] || return 0
    local windows=()
    if running wine; then
        windows_build
        windows=(-DOSVINKE_WINDOWS_PROGRAM="$PWD/build/mingw/osvinke.exe"
            -DOSVINKE_WINDOWS_INSTALLER="$(ls "$windows_installer_folder"/osvinke-*-win64.exe)")
    fi
    configure_and_build test "${windows[@]}"
    test_build_done=1
}

# test_build_tests LABEL: the test build's tests of one label.
test_build_tests() {
    test_build
    run_tests test --label-regex "^$1\$"
}

part_unit() { test_build_tests unit; }
part_window() { test_build_tests window; }
part_wine() { test_build_tests wine; }
part_package() { test_build_tests package; }

part_scripts() {
    # This script's own failures, and run.sh's and package.sh's installs, with
    # stub tools. Run here rather than by ctest: a fault in how this script
    # runs ctest would hide ctest's report of it.
    tests/test_script_check.sh "$PWD/build/test-script-check" ||
        die "the scripts do not fail, or install, as they should"
    # The program as ./run.sh and ./package.sh build it, so that their tests find it built.
    configure_and_build program
    test_build_tests scripts
}

part_benchmark() { test_build_tests benchmark; }

part_sanitize() {
    configure_and_build sanitize
    # Both sanitizers are in the tests that the preset runs.
    local symbols
    symbols=$(nm build/sanitize/tests/pentagon_figure_test 2>/dev/null) || die "cannot read the sanitize build's tests"
    grep -q '__asan_init' <<<"$symbols" || die "the sanitize build has no AddressSanitizer"
    grep -q '__ubsan_handle' <<<"$symbols" || die "the sanitize build has no UndefinedBehaviorSanitizer"
    run_tests sanitize
}

part_clang() {
    configure_and_build clang
    run_tests clang
}

part_distribution() {
    # Debian's flags as debhelper hands them to CMake, the preprocessor's with the compiler's.
    (
        eval "$(dpkg-buildflags --export=sh)"
        export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
        configure_and_build distribution
        # Exactly those flags: every one of them, and none of a build type's own.
        # shellcheck disable=SC2086
        compile_commands_have distribution $CXXFLAGS || die "the distribution build leaves out some of CXXFLAGS"
        for flag in -O3 -DNDEBUG -g; do
            [[ " $CXXFLAGS " == *" $flag "* ]] || ! compile_commands_have distribution "$flag" ||
                die "the distribution build adds $flag to the flags it is given"
        done
    )
    run_tests distribution
}

part_sfml26() {
    configure_and_build sfml26
    run_tests sfml26
}

part_reproducible() {
    # The same sources give the same packages, wherever and whenever they are built.
    local sfml
    sfml=$(local_sfml_option)
    tests/reproducibility_check.sh "$PWD/build/reproducible" "${sfml#*=}" || die "the builds are not reproducible"
}

part_architectures() {
    # The figure's bits on other processors, byte orders and float units, each
    # architecture in the root of its release. The cross test preset runs a
    # failed test once more: in full runs on 2 cores, i386's openbox test has
    # twice seen no window mapped within a minute, which no run of it alone,
    # or of the i386 tests alone, has shown since.
    local architecture release
    for architecture in "${foreign_architectures[@]}"; do
        release=${architecture_release[$architecture]}
        echo "The $architecture tests, in a Debian $release root"
        in_root --offline "$release" env OSVINKE_DEBIAN_ARCH="$architecture" \
            bash -c '. scripts/setup.sh && configure_and_build cross && run_tests cross' ||
            die "the $architecture tests failed"
    done
}

part_debian13() {
    echo "The windows, wine and main parts, in a Debian trixie root"
    in_root trixie env OSVINKE_INSTALL_ONLY=1 ./test.sh windows wine main || die "cannot install into the Debian 13 root"
    in_root --offline trixie ./test.sh windows wine main ||
        die "the tests failed in Debian 13"
}

part_testing() {
    echo "The main part, in a Debian forky (testing) root"
    in_root forky env OSVINKE_INSTALL_ONLY=1 ./test.sh main || die "cannot install into the Debian testing root"
    in_root --offline forky ./test.sh main || die "the tests failed in Debian testing"
}

# What the parts need installed here; the roots' parts install the rest
# inside the roots.
packages=()
for part in "${parts[@]}"; do
    case $part in
        windows) packages+=("${program_packages[@]}" "${windows_packages[@]}") ;;
        wine)
            # shellcheck disable=SC2207
            packages+=("${program_packages[@]}" "${package_packages[@]}" "${test_packages[@]}"
                "${windows_packages[@]}" $(sfml_source_packages)) ;;
        unit | window | package | scripts | benchmark | sanitize | clang | distribution | sfml26)
            # Word splitting on purpose: one package a word.
            # shellcheck disable=SC2207
            packages+=("${program_packages[@]}" "${package_packages[@]}" "${test_packages[@]}"
                $(sfml_source_packages)) ;;
        reproducible)
            packages+=("${program_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}"
                "${reproducible_packages[@]}") ;;
        architectures | debian13 | testing) packages+=("${roots_packages[@]}") ;;
    esac
done
ensure_packages "${packages[@]}"
# The roots' parts install first, online, then test offline.
[ -z "${OSVINKE_INSTALL_ONLY:-}" ] || exit 0

# The roots, made or brought up to date before any part runs.
if running architectures || running debian13 || running testing; then
    . scripts/roots.sh
    foreign_architectures_before=$(dpkg --print-foreign-architectures)
    wanted=()
    running architectures && wanted+=("${foreign_architectures[@]}")
    running debian13 && wanted+=(trixie)
    running testing && wanted+=(forky)
    ensure_roots "${wanted[@]}" || die "the Debian roots could not be made"
fi

for part in "${all_parts[@]}"; do
    if running "$part"; then
        "part_$part"
    fi
done

if [ -n "${foreign_architectures_before+set}" ]; then
    [ "$(dpkg --print-foreign-architectures)" = "$foreign_architectures_before" ] ||
        die "the machine's dpkg has other foreign architectures than before the tests"
fi
