#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE with its tests and runs them, part
# by part:
# - windows: osvinke.exe cross-built for Windows, its unit tests under Wine,
#   its resources, its zip and its installer;
# - main: the unit tests, the program end to end in a private Xvfb server
#   (the Windows one too, under Wine, and its installer's round trip, where
#   the windows part runs in the same command), the Debian package, README's
#   commands, and a short smoke run of the benchmark;
# - sanitize, clang, distribution: the unit tests again under
#   AddressSanitizer and UndefinedBehaviorSanitizer, built with Clang, and
#   built the way Debian builds packages;
# - sfml26: the unit and window tests against SFML 2.6.2 built from source;
# - reproducible: the Debian package, the installed tree, osvinke.exe, its
#   zip and its installer built twice, in two places and settings, and
#   compared byte for byte;
# - architectures: the unit tests cross-built for Debian's other release
#   architectures, and on i386 the window tests too;
# - debian13, testing: the windows and main parts in Debian 13, and the main
#   part in Debian testing, whose SFML is 3; each installs what it needs
#   first, then runs offline (OSVINKE_INSTALL_ONLY stops it after installing).
# The last three run in Debian roots of their own in the build tree
# (scripts/roots.sh), so that the machine's package system is not changed.
#
#     ./test.sh [PART ...]
#
# With no PART, all of them, in the order above.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

all_parts=(windows main sanitize clang distribution sfml26 reproducible architectures debian13 testing)
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=("${all_parts[@]}")
for part in "${parts[@]}"; do
    [[ " ${all_parts[*]} " == *" $part "* ]] || die "no part named \"$part\"; the parts are: ${all_parts[*]}"
done
running() {
    [[ " ${parts[*]} " == *" $1 "* ]]
}

part_windows() {
    # Wine: a prefix in the build tree, as the mingw preset names it, and its
    # services started before any test and with no display, so that they hold
    # neither ctest's output nor a test's X server. Wine writes no menu
    # entries: its menu builder is off, and what it would write to the user's
    # folders stays in the build tree.
    (
        export WINEPREFIX=$PWD/build-mingw/wine-prefix WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
        export XDG_DATA_HOME=$WINEPREFIX-xdg/data XDG_CONFIG_HOME=$WINEPREFIX-xdg/config \
            XDG_CACHE_HOME=$WINEPREFIX-xdg/cache
        mkdir -p "$WINEPREFIX" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
        (
            unset DISPLAY
            wineserver -p && wine wineboot
        ) </dev/null >/dev/null 2>&1 || die "cannot start Wine in $WINEPREFIX"
        trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT

        configure_and_build mingw
        run_tests mingw
    )
}

part_main() {
    # The program as ./run.sh and ./package.sh build it, so that their tests find it built.
    configure_and_build program
    # The Windows program and its installer, which the windows part makes.
    local windows=()
    if running windows; then
        windows=(-DOSVINKE_WINDOWS_PROGRAM="$PWD/build-mingw/osvinke.exe"
            -DOSVINKE_WINDOWS_INSTALLER="$PWD/build-mingw/package-test/osvinke-1.0.0-win64.exe")
    fi
    configure_and_build test "${windows[@]}"
    run_tests test

    # The benchmark, briefly: a smoke check that it runs, not a measurement.
    build-test/bench/pentagon_figure_bench --benchmark_repetitions=1 --benchmark_min_time=0.01 >/dev/null ||
        die "the benchmark failed"
}

part_sanitize() {
    configure_and_build sanitize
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
    tests/reproducibility_check.sh "$PWD/build-reproducible" "${sfml#*=}" || die "the builds are not reproducible"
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
    echo "The windows and main parts, in a Debian trixie root"
    # Under Wine 10, `start /wait` returns at once, with a status of its own,
    # for a program started through its shortcut, and the program so started
    # then ignores the manager's close: the installer's round trip is left
    # out there until that is understood.
    in_root trixie env OSVINKE_INSTALL_ONLY=1 ./test.sh windows main || die "cannot install into the Debian 13 root"
    in_root --offline trixie env OSVINKE_TESTS_LEFT_OUT='^WindowsInstallerUnderWine[.]' ./test.sh windows main ||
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
        main | sanitize | clang | distribution | sfml26)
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
