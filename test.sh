#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE with its tests and runs them, part
# by part, the parts side by side where they do not wait for each other.
# scripts/test-parts lists the parts, what each holds and needs; the roots'
# parts run in Debian roots of their own (scripts/roots.sh), so that the
# machine's package system is not changed, and install what they need there
# first, then run offline (OSVINKE_INSTALL_ONLY stops a run after installing).
#
#     ./test.sh [-j N] [--fail-fast] [PART ...]
#
# With no PART, all of them. -j N runs at most N parts at once (the default
# from the processors and memory; -j 1 runs them one after another), each
# building with its share of the processors. Each part's whole output is in
# build/logs/PART.log; on a terminal a status block shows every part's state,
# otherwise a line says as each part starts and ends. Parts that this
# machine cannot run are left out, each with one line that says why. The run
# ends with a table, every failed test of the failing parts and their last
# lines, and fails where any part failed; --fail-fast stops at the first.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
. scripts/roots.sh

# read_table: the parts of scripts/test-parts, what each needs, installs
# and holds, where it runs, and the names of several at once.
read_table() {
    all_parts=()
    declare -gA part_needs=() part_groups=() part_where=() part_holds=() aliases=()
    while read -r first rest; do
        case $first in
            '' | '#'*) continue ;;
        esac
        if [[ $rest == '= '* ]]; then
            aliases[$first]=${rest#= }
            continue
        fi
        read -r -a words <<<"$rest"
        # needs, the groups up to the word host or root, then what it holds.
        for ((at = 1; at < ${#words[@]}; ++at)); do
            [[ ${words[at]} != host && ${words[at]} != root ]] || break
        done
        all_parts+=("$first")
        part_needs[$first]=${words[0]}
        part_groups[$first]=${words[*]:1:at-1}
        part_where[$first]=${words[at]}
        part_holds[$first]=${words[*]:at+1}
    done <scripts/test-parts
}

usage() {
    local part width=0
    # As wide as the longest name, so that every line keeps the columns.
    for part in "${all_parts[@]}" "${!aliases[@]}"; do
        [ "${#part}" -le "$width" ] || width=${#part}
    done
    echo "usage: ./test.sh [-j N] [--fail-fast] [PART ...]; the parts:"
    for part in "${all_parts[@]}"; do
        printf '  %-*s %s\n' "$width" "$part" "${part_holds[$part]}"
    done
    for part in "${!aliases[@]}"; do
        printf '  %-*s %s\n' "$width" "$part" "${aliases[$part]}"
    done
}

# read_arguments ARGUMENT ...: the parts to run, expanded from their names,
# how many at once, and whether to stop at the first failure.
read_arguments() {
    jobs=
    fail_fast=
    named=()
    while [ $# -gt 0 ]; do
        case $1 in
            -j) [ $# -ge 2 ] || die "-j needs a number"; jobs=$2; shift 2 ;;
            -j*) jobs=${1#-j}; shift ;;
            --fail-fast) fail_fast=1; shift ;;
            -h | --help) usage; exit 0 ;;
            *) named+=("$1"); shift ;;
        esac
    done
    [[ -z $jobs || $jobs =~ ^[1-9][0-9]*$ ]] || die "-j takes a number of parts, not \"$jobs\""
    if [ -z "$jobs" ]; then
        # A part at a time for each processor, and 2 GB of memory for each.
        pages=$(getconf _PHYS_PAGES 2>/dev/null) || pages=
        page_size=$(getconf PAGESIZE 2>/dev/null) || page_size=
        memory=1
        [[ ! $pages =~ ^[0-9]+$ || ! $page_size =~ ^[0-9]+$ ]] || memory=$((pages * page_size / 2147483648))
        jobs=$(nproc)
        [ "$memory" -ge "$jobs" ] || jobs=$((memory > 0 ? memory : 1))
    fi
    [ ${#named[@]} -gt 0 ] || named=("${all_parts[@]}")
    parts=()
    for part in "${named[@]}"; do
        if [ -n "${aliases[$part]:-}" ]; then
            # Word splitting on purpose: one part a word.
            # shellcheck disable=SC2206
            parts+=(${aliases[$part]})
        elif [ -n "${part_needs[$part]:-}" ]; then
            parts+=("$part")
        else
            die "no part named \"$part\"; the parts are: ${!aliases[*]} ${all_parts[*]}"
        fi
    done
}
running() {
    [[ " ${parts[*]} " == *" $1 "* ]]
}
# needed STEP: whether a part to run waits for STEP (scripts/test-parts' needs).
needed() {
    local part
    for part in "${parts[@]}"; do
        [ "${part_needs[$part]}" != "$1" ] || return 0
    done
    return 1
}

# Parts are left out, each named with one line that says why, where this
# machine cannot run them: where the archive here lacks their packages, where
# no private mount namespace can be had for the roots, and, once what the
# rest need is installed, where SFML's release is wanted but can be had
# neither beside the project nor from its repository. The rest run.
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
left_out=()
# leave_out WHAT WHY: one line, said now and again among the closing lines.
leave_out() {
    left_out+=("test.sh: leaving out $1: $2")
    echo "${left_out[-1]}"
}
leave_out_what_the_machine_cannot_run() {
    declare -gA part_packages=()
    kept=()
    # The optional packages that the archive here does not have.
    unoffered=()
    for part in "${parts[@]}"; do
        if [ "${part_where[$part]}" = root ] && refusal=$(roots_refused); then
            leave_out "the $part part" "$refusal"
            continue
        fi
        # Word splitting on purpose: one group a word.
        # shellcheck disable=SC2086
        part_packages[$part]=$(packages_of ${part_groups[$part]}) || exit
        lines wanted "${part_packages[$part]}"
        said=$(wanted_packages "${wanted[@]}") || exit
        lines missing "$said"
        unserved=()
        for package in "${missing[@]}"; do
            [ -z "$(archive_candidate "${package%%=*}")" ] || continue
            if is_optional_package "${package%%=*}"; then
                [[ " ${unoffered[*]} " == *" ${package%%=*} "* ]] || unoffered+=("${package%%=*}")
            else
                unserved+=("${package%%=*}")
            fi
        done
        if [ ${#unserved[@]} -gt 0 ]; then
            leave_out "the $part part" "Debian ${release:-here} has no package ${unserved[*]}"
        else
            kept+=("$part")
        fi
    done
    parts=("${kept[@]}")
    [ ${#parts[@]} -gt 0 ] || die "no part is left to run"
    if [ ${#unoffered[@]} -gt 0 ]; then
        leave_out "the window tests under the managers of ${unoffered[*]}" "Debian ${release:-here} has no such package"
    fi
}

# What the parts need installed here, once, before any of them starts; the
# roots' parts install the rest inside the roots.
install_what_the_parts_need() {
    lines packages "$(for part in "${parts[@]}"; do echo "${part_packages[$part]}"; done | sort -u |
        grep -vxF -f <(printf '%s\n' "${unoffered[@]}" ""))"
    ensure_packages "${packages[@]}"
    [ -z "${OSVINKE_INSTALL_ONLY:-}" ] || exit 0
}

# The parts of the sfml-release group, and any part here where no SFML is
# installed, build SFML's release.
leave_out_the_parts_without_sfml_release() {
    kept=()
    for part in "${parts[@]}"; do
        if { [[ " ${part_groups[$part]} " == *" sfml-release "* ]] ||
            { [ "${part_where[$part]}" = host ] && builds_sfml program; }; } && sfml_release_unavailable; then
            leave_out "the $part part" "$sfml_release_wanted"
        else
            kept+=("$part")
        fi
    done
    parts=("${kept[@]}")
    [ ${#parts[@]} -gt 0 ] || die "no part is left to run"

    if needed roots; then
        read_foreign_architectures
        foreign_architectures_before=$(dpkg --print-foreign-architectures)
    fi
}

# The parts that run the host's parts in a root, each with its release.
declare -A suite_release=([trixie]=trixie [forky]=forky)

# The parts that run outside the roots, for the roots' parts to run inside them.
# The lint part reads the sources, which are the same in every root. On a
# machine of fewer than 4 processors, the roots' suites also leave out the
# parts that build the program again in a way of their own (for Windows, with
# sanitizers, with Clang, with Debian's flags, with SFML built here, twice to
# compare), which run here: the roots' suites would otherwise take the whole
# command past 25 minutes.
# Likewise, the architectures leave out tests that run elsewhere too: the
# emulated ones, the generator's tests with room for only four angles, which
# build the figure again for each test the slow way and run on the host and on
# i386; i386, the window tests under managers, which run on the host and in the
# suite of the root of i386's release, whose managers i386's are.
choose_what_the_roots_leave_out() {
    roots_spare=(lint)
    small_machine_spare=(win64 win64-wine sanitize clang distribution sfml-from-source reproducible)
    emulated_tests_left_out=
    i386_tests_left_out=
    if [ "$(nproc)" -lt 4 ]; then
        roots_spare+=("${small_machine_spare[@]}")
        for part in "${parts[@]}"; do
            if [ -n "${suite_release[$part]:-}" ]; then
                leave_out "the ${small_machine_spare[*]} parts in the Debian roots" \
                    "this machine has $(nproc) processors, too few for the roots' suites to run them too in 25 minutes; they run here"
                break
            fi
        done
        if running architectures; then
            emulated_tests_left_out='^SmallAngleTable\.'
            i386_tests_left_out='^Managers/'
            leave_out "the generator's tests with room for four angles on the emulated architectures, and the window tests under managers on i386" \
                "this machine has $(nproc) processors, too few for them in 25 minutes; they run here, and on i386 and in the Debian ${architecture_release[i386]} root"
        fi
    fi
    host_parts=()
    for part in "${all_parts[@]}"; do
        [ "${part_where[$part]}" != host ] || [[ " ${roots_spare[*]} " == *" $part "* ]] || host_parts+=("$part")
    done
}

# The Windows program and its installer, which the win64 and win64-wine parts
# test, built once.
windows_installer_folder=$PWD/build/win64/installer
step_win64_build() {
    configure_and_build win64
    # Nothing of the build machine's own headers or libraries goes into the Windows build.
    ! grep -E '^[A-Za-z0-9_]*(INCLUDE_DIR|LIBRARY)[A-Za-z0-9_]*:(FILE)?PATH=/usr/(local/)?(include|lib)' build/win64/CMakeCache.txt ||
        die "the Windows build takes the build machine's own headers or libraries"
    # SFML's graphics module draws text with FreeType: its headers and its
    # library, the ones that SFML's release bundles for MinGW.
    local freetype
    freetype=$(grep -E '^FREETYPE_(INCLUDE_DIR_[A-Za-z0-9]+:PATH|LIBRARY:FILEPATH)=' build/win64/CMakeCache.txt) || true
    if [ "$(grep -c '=.*/extlibs/' <<<"$freetype")" -ne 3 ] || grep -qv '=.*/extlibs/' <<<"$freetype"; then
        die "the Windows build's SFML does not take the FreeType it bundles: ${freetype:-none}"
    fi
    rm -rf "$windows_installer_folder"
    cpack --config build/win64/CPackConfig.cmake -G NSIS -B "$windows_installer_folder" >/dev/null ||
        die "making the Windows installer failed"
}

# The test build, which the unit, window, win64-wine, package, scripts, benchmark
# and lint parts share; where win64-wine runs, with the Windows build to test.
step_test_build() {
    local windows=()
    if running win64-wine; then
        windows=(-DOSVINKE_WINDOWS_PROGRAM="$PWD/build/win64/osvinke.exe"
            -DOSVINKE_WINDOWS_INSTALLER="$(ls "$windows_installer_folder"/osvinke-*-win64.exe)")
    fi
    configure_and_build test "${windows[@]}"
    # Its programs list their tests when ctest first runs: here, once, rather
    # than in the parts that run ctest on this build side by side.
    ctest --test-dir "$(preset_folder test)" -N >/dev/null || die "the test build's tests cannot be listed"
}

# The roots of one release: made, with the architectures tested there, or
# brought up to date; the project copied in; and where its suite runs there,
# what that suite installs.
step_root() {
    local release=$1 wanted=() architecture
    for architecture in "${foreign_architectures[@]}"; do
        if running architectures && [ "${architecture_release[$architecture]}" = "$release" ]; then
            wanted+=("$architecture")
        fi
    done
    local suite='' part
    for part in "${!suite_release[@]}"; do
        [ "${suite_release[$part]}" != "$release" ] || ! running "$part" || suite=$part
    done
    [ -z "$suite" ] || wanted+=("$release")
    ensure_roots "${wanted[@]}" || die "the Debian $release root could not be made"
    copy_into_root "$release"
    if [ -n "$suite" ]; then
        root_run "$release" env OSVINKE_INSTALL_ONLY=1 ./test.sh "${host_parts[@]}" ||
            die "cannot install into the Debian $release root"
    fi
}

# test_build_tests LABEL: the test build's tests of one label.
test_build_tests() {
    run_tests test "$1" --label-regex "^$1\$"
}

part_win64() (
    # Wine's services, in the prefix that the build's tests use, started
    # before any test and with no display, so that they hold neither ctest's
    # output nor a test's X server.
    prefix=$PWD/build/win64/wine-prefix
    said=$(cmake -D PREFIX="$prefix" -P tests/cmake/OsvinkeWine.cmake) ||
        die "tests/cmake/OsvinkeWine.cmake gives no environment for Wine"
    lines wine_environment "$said"
    mkdir -p "$prefix"
    # shellcheck disable=SC2154 # set by lines
    env -u DISPLAY "${wine_environment[@]}" sh -c 'wineserver -p && wine wineboot' </dev/null >/dev/null 2>&1 ||
        die "cannot start Wine in $prefix"
    trap 'end_wine "$prefix" "${wine_environment[@]}"' EXIT
    run_tests win64 ""
)

# end_wine PREFIX VARIABLE...: ends the Wine services of PREFIX, run with
# those variables. Debian's Wine leaves its server's folder in the temporary
# folder, which the prefix's file "wineserver" names: it goes with them.
end_wine() {
    local prefix=$1 folder
    shift
    env "$@" sh -c 'wineserver -k; wineserver -w' </dev/null >/dev/null 2>&1 || true
    folder=$(cat "$prefix/wineserver" 2>/dev/null) || return 0
    if [[ $folder == wine-* && $folder != */* ]]; then
        rm -rf -- "${TMPDIR:-/tmp}/$folder"
    fi
}

part_unit() { test_build_tests unit; }
part_window() { test_build_tests window; }
part_win64_wine() { test_build_tests win64-wine; }
part_package() { test_build_tests package; }
part_benchmark() { test_build_tests benchmark; }

part_scripts() {
    # This script's own failures, and run.sh's and package.sh's installs, with
    # stub tools, in four shards side by side. Run here rather than by ctest:
    # a fault in how this script runs ctest would hide ctest's report of it.
    local shard shards=4 failed=0
    rm -rf build/test-script-check build/test-script-check-*.log
    for ((shard = 0; shard < shards; ++shard)); do
        tests/checks/test_script_check.sh "$PWD/build/test-script-check/$shard" "$shard/$shards" \
            >"build/test-script-check-$shard.log" 2>&1 &
    done
    for ((shard = 0; shard < shards; ++shard)); do
        wait -n || failed=$((failed + 1))
    done
    cat build/test-script-check-*.log
    [ "$failed" -eq 0 ] || die "the scripts do not fail, or install, as they should"
    # The program as ./run.sh and ./package.sh build it, so that their tests find it built.
    configure_and_build program
    test_build_tests scripts
}

# The analysers, each over the whole of what it reads, each finding named
# by its file and line: clang-tidy over the test build's own sources,
# clang-format's check of the C++ layout (scripts/format lays it out), every
# shell script through shellcheck, and codespell. All four run; the part
# fails where any of them found something.
part_lint() {
    local found=()
    lint_clang_tidy || found+=(clang-tidy)
    local sources scripts said
    said=$(cpp_files | tr '\0' '\n') || die "cannot list the project's C++ files"
    lines sources "$said"
    echo "Checking the layout of ${#sources[@]} C++ files with clang-format-$lint_llvm_version"
    "clang-format-$lint_llvm_version" --dry-run -Werror -- "${sources[@]}" || found+=(clang-format)
    said=$(shell_scripts | tr '\0' '\n') || die "cannot list the project's shell scripts"
    lines scripts "$said"
    echo "Checking ${#scripts[@]} shell scripts with shellcheck"
    shellcheck --format=gcc -- "${scripts[@]}" || found+=(shellcheck)
    echo "Checking the spelling with codespell"
    project_files | xargs -0 codespell -- || found+=(codespell)
    [ ${#found[@]} -eq 0 ] || die "lint: ${found[*]} found faults (their lines are above)"
}

# clang-tidy over each of the project's sources in the test build's compile
# database, once a file, side by side; the output of those with findings.
# The database holds GCC's commands: the warnings that only GCC knows are
# not clang-tidy's to report.
lint_clang_tidy() {
    local database=build/test/compile_commands.json folder=build/lint file
    [ -f "$database" ] || die "there is no $database to run clang-tidy over"
    local sources=()
    while IFS= read -r file; do
        case ${file#"$PWD"/} in
            src/* | bench/* | tests/*) sources+=("$file") ;;
        esac
    done < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" | sort -u)
    [ ${#sources[@]} -gt 0 ] || die "$database holds none of the project's sources"
    rm -rf "$folder"
    mkdir -p "$folder"
    echo "Running clang-tidy-$lint_llvm_version over ${#sources[@]} sources of the test build"
    local index
    # shellcheck disable=SC2016 # the script is sh's, given its arguments after it
    for index in "${!sources[@]}"; do
        printf '%s\0%s\0' "${sources[index]}" "$folder/$index.log"
    done | xargs -0 -n 2 -P "${OSVINKE_BUILD_JOBS:-$(nproc)}" sh -c \
        '"$0" -p build/test --quiet --extra-arg=-Wno-unknown-warning-option "$1" >"$2" 2>&1 || mv "$2" "$2.found"' \
        "clang-tidy-$lint_llvm_version"
    local flagged=("$folder"/*.found)
    [ -e "${flagged[0]}" ] || return 0
    cat "${flagged[@]}" | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
    return 1
}

part_sanitize() {
    configure_and_build sanitize
    # Both sanitizers are in the tests that the preset runs.
    local symbols
    symbols=$(nm build/sanitize/tests/pentagon_figure_test 2>/dev/null) || die "cannot read the sanitize build's tests"
    grep -q '__asan_init' <<<"$symbols" || die "the sanitize build has no AddressSanitizer"
    grep -q '__ubsan_handle' <<<"$symbols" || die "the sanitize build has no UndefinedBehaviorSanitizer"
    run_tests sanitize unit
}

part_clang() {
    configure_and_build clang
    [[ $(compile_command clang) == *clang++* ]] || die "the clang build is not built by Clang: $(compile_command clang)"
    run_tests clang unit
}

part_distribution() {
    # Debian's flags as debhelper hands them to CMake, the preprocessor's with the compiler's.
    (
        eval "$(dpkg-buildflags --export=sh)"
        # shellcheck disable=SC2153 # CPPFLAGS is one of those that the eval above sets
        export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
        # Given on the command line too: a build folder kept from an earlier
        # run keeps the flags it first read from the environment.
        configure_and_build distribution -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
        # Exactly those flags: every one of them, and none of a build type's own.
        # shellcheck disable=SC2086
        compile_commands_have distribution $CXXFLAGS || die "the distribution build leaves out some of CXXFLAGS"
        # shellcheck disable=SC2046
        compile_commands_have distribution $(dpkg-buildflags --get CPPFLAGS) ||
            die "the distribution build leaves out some of CPPFLAGS"
        for flag in -O3 -DNDEBUG -g; do
            [[ " $CXXFLAGS " == *" $flag "* ]] || ! compile_commands_have distribution "$flag" ||
                die "the distribution build adds $flag to the flags it is given"
        done
    )
    run_tests distribution unit
}

part_sfml_from_source() {
    # Its build lies in a folder that only its owner may enter, as a clone in
    # /root does, so that the tests that run programs as another user show
    # that those need nothing from the build tree.
    local parent
    parent=$(dirname "$(preset_folder sfml-from-source)")
    mkdir -p "$parent" && chmod 700 "$parent"
    configure_and_build sfml-from-source
    # SFML's release, not the installed SFML.
    local said release
    said=$(sfml_release) || exit
    read -r release _ <<<"$said"
    local log
    log=$(preset_folder sfml-from-source)-configure.log
    grep -q "^-- SFML: $release, built here " "$log" ||
        die "the sfml-from-source build does not use SFML $release built here: $(grep '^-- SFML: ' "$log")"
    run_tests sfml-from-source "unit window"
}

part_reproducible() {
    # The same sources give the same packages, wherever and whenever they are built.
    local sfml
    sfml=$(local_sfml_option)
    tests/checks/reproducibility_check.sh "$PWD/build/reproducible" "${sfml#*=}" || die "the builds are not reproducible"
}

# One architecture of the architectures part: the figure's bits on its
# processor, byte order and float unit, in the root of its release. Its
# configure probes the compiler and the emulator afresh each time, so that
# no cached answer outlives a change to what it probes.
part_architecture() {
    local architecture=$1
    # i386 programs run natively, so that its window tests run too.
    local labels=unit tests_left_out=$emulated_tests_left_out
    if [ "$architecture" = i386 ]; then
        labels="unit window"
        tests_left_out=$i386_tests_left_out
    fi
    # shellcheck disable=SC2016 # the script is for the bash in the root to expand
    root_run --offline "${architecture_release[$architecture]}" env OSVINKE_DEBIAN_ARCH="$architecture" \
        OSVINKE_BUILD_JOBS="$OSVINKE_BUILD_JOBS" OSVINKE_TESTS_LEFT_OUT="$tests_left_out" \
        bash -c '. scripts/setup.sh && rm -f "$(preset_folder cross)/CMakeCache.txt" &&
            configure_and_build cross && run_tests cross "$1"' test.sh "$labels" ||
        die "the $architecture tests failed"
}

# end_with_escape DISPLAY PID WHAT: waits for the window titled OSVINKE on
# DISPLAY, which WHAT (the job PID) opens, presses Escape in it and waits for
# PID to end with status 0. Where it does not end, the caller's ending of
# the display ends it.
end_with_escape() {
    local display=$1 pid=$2 what=$3 window='' waited
    for ((waited = 0; waited < 900; ++waited)); do
        window=$(DISPLAY=$display xdotool search --name '^OSVINKE$' 2>/dev/null | head -n 1) || true
        if [ -n "$window" ] || ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        sleep 1
    done
    [ -n "$window" ] || die "$what showed no window"
    sleep 2
    DISPLAY=$display xdotool windowfocus --sync "$window" key Escape
    for ((waited = 0; waited < 60; ++waited)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    ! kill -0 "$pid" 2>/dev/null || die "$what still ran a minute after Escape"
    local status=0
    wait "$pid" || status=$?
    [ $status -eq 0 ] || die "$what ended with status $status"
}

# README's commands on a fresh minimal machine of one release: ./run.sh,
# with SFML's release beside the project, on a display of this machine's
# (the root shares its abstract X sockets), until Escape ends it with 0; then
# ./package.sh from a copy of the project with nothing beside it; then the
# package it made, as a user has it: installed with apt, started from its
# menu entry, ended with Escape and removed, leaving nothing behind.
part_fresh() {
    local release=$1
    local name=fresh-$release folder
    check_mount_namespaces
    fresh_root "$release"
    copy_into_root "$name"
    folder=$(mktemp -d)
    Xvfb -displayfd 1 -nolisten tcp -noreset >"$folder/display" 2>"$folder/xvfb.log" &
    local xvfb=$!
    # shellcheck disable=SC2064
    trap "kill $xvfb 2>/dev/null; rm -rf '$folder'" EXIT
    waited=0
    until grep -q . "$folder/display" || [ $waited -ge 60 ]; do sleep 1; waited=$((waited + 1)); done
    local display
    display=:$(head -n 1 "$folder/display")
    [ "$display" != : ] || die "Xvfb did not start: $(cat "$folder/xvfb.log")"

    echo "Running ./run.sh in a fresh Debian $release"
    root_run "$name" env DISPLAY="$display" ./run.sh &
    end_with_escape "$display" $! "./run.sh in a fresh Debian $release"

    echo "Running ./package.sh in a fresh Debian $release, with nothing beside the project"
    local said
    said=$(root_run "$name" sh -c 'rm -rf /opt/osvinke && cp -a /srv/osvinke /opt/osvinke && cd /opt/osvinke &&
        rm -rf build && ./package.sh') || die "./package.sh failed in a fresh Debian $release"
    echo "$said"
    local deb
    deb=$(sed -n 's|^    sudo apt install \./||p' <<<"$said")
    if [ -z "$deb" ] || [ ! -f "$roots_folder/$name/opt/osvinke/$deb" ]; then
        die "./package.sh in a fresh Debian $release printed no install line for a package it made"
    fi

    echo "Installing $deb in a fresh Debian $release, starting it from its menu entry and removing it"
    # dex starts a desktop entry as a menu does; it needs only Python.
    root_run "$name" sh -c 'apt-get install -y -qq --no-install-recommends dex >/dev/null' ||
        die "cannot install dex in a fresh Debian $release"
    # What the machine holds, but for what changes by itself (apt's and
    # dpkg's records, logs, caches) and the home, where the program's Mesa
    # may keep its shader cache. The shell in the root expands it.
    # shellcheck disable=SC2016
    local holdings='find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /root -o -path /srv -o -path /opt -o -path /var/cache -o -path /var/log -o -path /var/lib/apt \
        -o -path /var/lib/dpkg \) -prune -o -print | LC_ALL=C sort
        dpkg-query -W -f "package \${Package}:\${Architecture} \${Version} \${db:Status-Abbrev}\n" | LC_ALL=C sort'
    root_run "$name" sh -c "$holdings" >"$folder/before" || die "cannot list a fresh Debian $release"
    # shellcheck disable=SC2016 # the shell in the root expands it
    root_run "$name" sh -c 'cd /opt/osvinke && apt install -y "./$1"' install "$deb" >"$folder/apt.log" 2>&1 ||
        die "apt install ./$deb failed in a fresh Debian $release: $(tail -n 20 "$folder/apt.log")"
    root_run "$name" dpkg-query -L osvinke | grep -qx /usr/share/applications/osvinke.desktop ||
        die "the package put no desktop entry in the menu of a fresh Debian $release"
    root_run "$name" env DISPLAY="$display" dex --wait /usr/share/applications/osvinke.desktop &
    end_with_escape "$display" $! "osvinke started by dex from its menu entry in a fresh Debian $release"
    root_run "$name" apt remove -y --autoremove osvinke >"$folder/apt.log" 2>&1 ||
        die "apt remove osvinke failed in a fresh Debian $release: $(tail -n 20 "$folder/apt.log")"
    root_run "$name" sh -c "$holdings" >"$folder/after" || die "cannot list a fresh Debian $release"
    diff "$folder/before" "$folder/after" >"$folder/left" ||
        die "apt remove osvinke left a fresh Debian $release other than it was: $(cat "$folder/left")"
}

# The suite of the parts outside the roots, in the root of one release.
part_in_root() {
    local release=$1
    root_run --offline "$release" ./test.sh -j "$jobs" "${host_parts[@]}" || die "the tests failed in Debian $release"
    # In CI, CI reached the root: its test build made warnings errors.
    local cache
    cache=$roots_folder/$release/srv/osvinke/$(preset_folder test)/CMakeCache.txt
    if [ -n "${CI:-}" ] && ! grep -qx 'OSVINKE_WARNINGS_AS_ERRORS:BOOL=ON' "$cache"; then
        die "CI did not reach the Debian $release root: its test build ($cache) does not make warnings errors"
    fi
}

# The jobs: the shared steps that the parts need, then the parts, with the
# architectures part as one job an architecture. job_needs names the job that
# a job waits for.
list_jobs() {
    jobs_listed=()
    declare -gA job_needs=() job_command=()
    add_job() {
        local name=$1 needs=$2
        shift 2
        jobs_listed+=("$name")
        job_needs[$name]=$needs
        job_command[$name]="$*"
    }
    # The test build tests the Windows build where win64-wine runs.
    if needed win64-build || running win64-wine; then
        add_job win64-build - step_win64_build
    fi
    if needed test-build; then
        test_needs=-
        running win64-wine && test_needs=win64-build
        add_job test-build "$test_needs" step_test_build
    fi
    if needed roots; then
        declare -A release_wanted=()
        running architectures && for architecture in "${foreign_architectures[@]}"; do
            release_wanted[${architecture_release[$architecture]}]=1
        done
        for part in "${!suite_release[@]}"; do
            ! running "$part" || release_wanted[${suite_release[$part]}]=1
        done
        for release_name in "${!release_wanted[@]}"; do
            add_job "root-$release_name" - step_root "$release_name"
        done
    fi
    # The roots' suites are the longest jobs, and wait only for their roots:
    # listed first, they start as soon as those are ready, so that on a machine
    # with few slots they do not start last and end the run alone.
    for part in "${parts[@]}"; do
        [ -z "${suite_release[$part]:-}" ] || add_job "$part" "root-${suite_release[$part]}" part_in_root "${suite_release[$part]}"
    done
    for part in "${parts[@]}"; do
        [ -z "${suite_release[$part]:-}" ] || continue
        case $part in
            architectures)
                for architecture in "${foreign_architectures[@]}"; do
                    add_job "architectures:$architecture" "root-${architecture_release[$architecture]}" \
                        part_architecture "$architecture"
                done ;;
            fresh)
                for release_name in bookworm trixie forky; do
                    add_job "fresh:$release_name" - part_fresh "$release_name"
                done ;;
            *) add_job "$part" "${part_needs[$part]}" "part_${part//-/_}" ;;
        esac
    done
}

prepare_jobs() {
    # Each job builds and tests with its share of the processors, two at least.
    OSVINKE_BUILD_JOBS=$(( ($(nproc) * 2 + jobs - 1) / jobs ))
    [ "$OSVINKE_BUILD_JOBS" -ge 2 ] || OSVINKE_BUILD_JOBS=2
    export OSVINKE_BUILD_JOBS

    logs=$PWD/build/logs
    mkdir -p "$logs"
    log_of() { echo "$logs/${1//[:\/]/-}.log"; }
    declare -gA job_state=() job_pid=() job_start=() job_time=()
    for job in "${jobs_listed[@]}"; do
        job_state[$job]=pending
        rm -f "$(log_of "$job")"
    done
    clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
}

# What a running job is doing now, from the last of its lines that say.
doing() {
    tail -n 200 "$(log_of "$1")" 2>/dev/null | sed -n -E \
        -e 's/^Installing.*/installing/p' \
        -e 's/^Making the Debian ([a-z]+) root.*/making the \1 root/p' \
        -e 's/^Configuring (.*)/configuring \1/p' \
        -e 's/^Building (.*)/building \1/p' \
        -e 's/^\[ *([0-9]+%)\].*/building, \1/p' \
        -e 's/^Testing (.*)/testing \1/p' \
        -e 's/^ *([0-9]+)\/([0-9]+) Test +#.*/testing, \1 of \2/p' \
        -e 's/^\[[0-9:]+\] ([^ ]+): (started|passed|FAILED).*/\1 \2/p' | tail -n 1
}

start_job() {
    local job=$1
    job_state[$job]=running
    job_start[$job]=$SECONDS
    # Word splitting on purpose: the command and its arguments.
    # shellcheck disable=SC2086
    ( ${job_command[$job]} ) </dev/null >"$(log_of "$job")" 2>&1 &
    job_pid[$job]=$!
    [ -n "$terminal" ] || echo "[$(clock $SECONDS)] $job: started"
}

finish_job() {
    local job=$1 status=$2
    job_time[$job]=$((SECONDS - job_start[$job]))
    if [ "$status" -eq 0 ]; then
        job_state[$job]=passed
    else
        job_state[$job]=FAILED
    fi
    [ -n "$terminal" ] ||
        echo "[$(clock $SECONDS)] $job: ${job_state[$job]} in $(clock "${job_time[$job]}") ($(log_of "$job"))"
}

terminal=
[ -t 1 ] && [ "${TERM:-dumb}" != dumb ] && terminal=1
drawn=0
draw() {
    [ -n "$terminal" ] || return 0
    [ "$drawn" -eq 0 ] || printf '\033[%dA' "$drawn"
    local job line
    for job in "${jobs_listed[@]}"; do
        case ${job_state[$job]} in
            running) line="running $(clock $((SECONDS - job_start[$job])))  $(doing "$job")" ;;
            pending) line=pending ;;
            *) line="${job_state[$job]} in $(clock "${job_time[$job]}")" ;;
        esac
        printf '\033[K  %-26s %s\n' "$job" "${line:0:90}"
    done
    drawn=${#jobs_listed[@]}
}

# descendants PID: every process that PID started, and what they started,
# but for the one asking.
descendants() {
    local -A children=()
    local stat line pid parent found=() queue=("$1")
    for stat in /proc/[0-9]*/stat; do
        # A process may end between the listing and the reading.
        { read -r line <"$stat"; } 2>/dev/null || continue
        pid=${line%% *}
        # "PID (COMMAND) STATE PARENT ...", where COMMAND may hold anything.
        line=${line##*) }
        line=${line#* }
        parent=${line%% *}
        [ "$pid" = "$BASHPID" ] || children[$parent]+=" $pid"
    done
    while [ ${#queue[@]} -gt 0 ]; do
        for pid in ${children[${queue[0]}]:-}; do
            found+=("$pid")
            queue+=("$pid")
        done
        queue=("${queue[@]:1}")
    done
    echo "${found[*]}"
}

# Interrupted (Ctrl-C, a CI engine's timeout), the run ends every process it
# started, in the roots too, each asked first: a test program then ends the
# programs it started, which are in process groups of their own, and removes
# its files.
interrupt() {
    trap - INT TERM HUP
    local pids
    echo "test.sh: interrupted by SIG$1: ending every process of the run" >&2
    pids=$(descendants $$)
    # Word splitting on purpose: one process a word.
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 40); do
        pids=$(descendants $$)
        [ -n "$pids" ] || break
        sleep 0.5
    done
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    exit $((128 + $(kill -l "$1")))
}
end_the_run_on_interruption() {
    local signal
    for signal in INT TERM HUP; do
        # shellcheck disable=SC2064 # the signal's name now, for the handler
        trap "interrupt $signal" "$signal"
    done
}

# run_jobs: starts the jobs as slots free up and what they wait for passes,
# and collects them as they end, until all have ended, or the first failure
# where the run stops at it.
run_jobs() {
    stopping=
    while :; do
        # Collect the jobs that ended.
        busy=0
        for job in "${jobs_listed[@]}"; do
            [ "${job_state[$job]}" = running ] || continue
            if kill -0 "${job_pid[$job]}" 2>/dev/null; then
                busy=$((busy + 1))
            else
                status=0
                wait "${job_pid[$job]}" || status=$?
                finish_job "$job" "$status"
                [ "$status" -eq 0 ] || [ -z "$fail_fast" ] || stopping=1
            fi
        done
        # A job whose step failed fails with it; the others start as slots free up.
        left=0
        for job in "${jobs_listed[@]}"; do
            [ "${job_state[$job]}" = pending ] || continue
            needs=${job_needs[$job]}
            if [ "$needs" != - ] && [ "${job_state[$needs]}" = FAILED ]; then
                job_state[$job]=FAILED
                job_start[$job]=$SECONDS
                echo "test.sh: not run, since $needs failed" >"$(log_of "$job")"
                finish_job "$job" 1
                continue
            fi
            left=$((left + 1))
            if [ -z "$stopping" ] && [ "$busy" -lt "$jobs" ] && { [ "$needs" = - ] || [ "${job_state[$needs]}" = passed ]; }; then
                start_job "$job"
                busy=$((busy + 1))
            fi
        done
        draw
        if [ -n "$stopping" ] && [ "$busy" -gt 0 ]; then
            for job in "${jobs_listed[@]}"; do
                [ "${job_state[$job]}" != running ] || pkill -TERM -P "${job_pid[$job]}" 2>/dev/null || true
            done
        fi
        if [ "$busy" -eq 0 ]; then
            if [ "$left" -eq 0 ] || [ -n "$stopping" ]; then break; fi
        fi
        sleep 1
    done
}

# report: the table, then what failed, what the machine's dpkg gained, and
# what was left out; it fails where any part failed.
report() {
    # The table, then what failed.
    echo
    printf '%-26s %-8s %-7s %s\n' part result time log
    failed=()
    for job in "${jobs_listed[@]}"; do
        state=${job_state[$job]}
        [ "$state" != pending ] || state="not run"
        printf '%-26s %-8s %-7s %s\n' "$job" "$state" "$(clock "${job_time[$job]:-0}")" "$(log_of "$job")"
        [ "${job_state[$job]}" = passed ] || failed+=("$job")
    done
    for job in "${failed[@]}"; do
        [ "${job_state[$job]}" = FAILED ] || continue
        echo
        echo "== $job failed; its log is $(log_of "$job")"
        # Every test that ctest listed as failed ("\t 28 - Suite.Name (Failed)"
        # under "The following tests FAILED:"), and those that a suite run in a
        # root named in its own summary; then the log's last lines.
        awk -v job="$job" -v suite="${suite_release[$job]:-}" '
            /^The following tests FAILED:$/ { listing = 1; next }
            listing && /^\t *[0-9]+ - / { sub(/^\t */, ""); print "failed test: " job ": " $0; next }
            { listing = 0 }
            suite != "" && /^failed test: / { print }' "$(log_of "$job")" | awk '!seen[$0]++' ||
            echo "test.sh: cannot read $(log_of "$job")"
        tail -n 12 "$(log_of "$job")"
    done

    if [ -n "${foreign_architectures_before+set}" ] &&
        [ "$(dpkg --print-foreign-architectures)" != "$foreign_architectures_before" ]; then
        failed+=(dpkg)
        echo "test.sh: the machine's dpkg has other foreign architectures than before the tests"
    fi
    # What the roots' suites left out, with what this one did.
    for job in "${!suite_release[@]}"; do
        [ -n "${job_state[$job]:-}" ] || continue
        said=$(awk '/^test.sh: leaving out /' "$(log_of "$job")") || die "cannot read $(log_of "$job")"
        lines inner "$said"
        left_out+=("${inner[@]}")
    done
    echo
    declare -A said_once=()
    for line in "${left_out[@]}"; do
        [ -n "${said_once[$line]:-}" ] || echo "$line"
        said_once[$line]=1
    done
    echo "parts: $((${#jobs_listed[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
    [ ${#failed[@]} -eq 0 ] || die "failed: ${failed[*]}"
}

main() {
    end_the_run_on_interruption
    read_table
    read_arguments "$@"
    leave_out_what_the_machine_cannot_run
    install_what_the_parts_need
    leave_out_the_parts_without_sfml_release
    choose_what_the_roots_leave_out
    list_jobs
    prepare_jobs
    run_jobs
    report
}

main "$@"
