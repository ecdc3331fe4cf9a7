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
# otherwise a line says as each part starts and ends. The run ends with a
# table, the failing parts' failed tests and last lines, and fails where any
# part failed; --fail-fast stops at the first.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

# The table.
all_parts=()
declare -A part_needs=() part_groups=() part_where=() part_holds=() aliases=()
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

usage() {
    local part
    echo "usage: ./test.sh [-j N] [--fail-fast] [PART ...]; the parts:"
    for part in "${all_parts[@]}"; do
        printf '  %-14s %s\n' "$part" "${part_holds[$part]}"
    done
    for part in "${!aliases[@]}"; do
        printf '  %-14s %s\n' "$part" "${aliases[$part]}"
    done
}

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

# Parts whose packages the archive here does not have are left out, each
# named with what is missing; the rest run.
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
left_out=()
kept=()
for part in "${parts[@]}"; do
    # Word splitting on purpose: one group a word.
    # shellcheck disable=SC2086
    mapfile -t missing < <(wanted_packages $(packages_of ${part_groups[$part]}))
    unserved=()
    for package in "${missing[@]}"; do
        [ -n "$(archive_candidate "${package%%=*}")" ] || unserved+=("${package%%=*}")
    done
    if [ ${#unserved[@]} -gt 0 ]; then
        left_out+=("test.sh: leaving out the $part part: Debian ${release:-here} has no package ${unserved[*]}")
        echo "${left_out[-1]}"
    else
        kept+=("$part")
    fi
done
parts=("${kept[@]}")
[ ${#parts[@]} -gt 0 ] || die "no part is left to run"

# What the parts need installed here, once, before any of them starts; the
# roots' parts install the rest inside the roots.
mapfile -t packages < <(for part in "${parts[@]}"; do
    # shellcheck disable=SC2086
    packages_of ${part_groups[$part]}
done | sort -u)
ensure_packages "${packages[@]}"
[ -z "${OSVINKE_INSTALL_ONLY:-}" ] || exit 0

if needed roots; then
    . scripts/roots.sh
    foreign_architectures_before=$(dpkg --print-foreign-architectures)
fi

# The parts that run outside the roots, for the roots' parts to run inside them.
host_parts=()
for part in "${all_parts[@]}"; do
    [ "${part_where[$part]}" != host ] || host_parts+=("$part")
done

# The Windows program and its installer, which the windows and wine parts
# test, built once.
windows_installer_folder=$PWD/build/mingw/installer
step_mingw_build() {
    configure_and_build mingw
    # Nothing of the build machine's own headers or libraries goes into the Windows build.
    ! grep -E '^[A-Za-z0-9_]*(INCLUDE_DIR|LIBRARY)[A-Za-z0-9_]*:(FILE)?PATH=/usr/(local/)?(include|lib)' build/mingw/CMakeCache.txt ||
        die "the Windows build takes the build machine's own headers or libraries"
    # SFML's graphics module draws text with FreeType: its headers and its
    # library, the ones that SFML's release bundles for MinGW.
    local freetype
    freetype=$(grep -E '^FREETYPE_(INCLUDE_DIR_[A-Za-z0-9]+:PATH|LIBRARY:FILEPATH)=' build/mingw/CMakeCache.txt) || true
    [ "$(grep -c '=.*/extlibs/' <<<"$freetype")" -eq 3 ] && ! grep -qv '=.*/extlibs/' <<<"$freetype" ||
        die "the Windows build's SFML does not take the FreeType it bundles: ${freetype:-none}"
    rm -rf "$windows_installer_folder"
    cpack --config build/mingw/CPackConfig.cmake -G NSIS -B "$windows_installer_folder" >/dev/null ||
        die "making the Windows installer failed"
}

# The test build, which the unit, window, wine, package, scripts and
# benchmark parts share; where wine runs, with the Windows build to test.
step_test_build() {
    local windows=()
    if running wine; then
        windows=(-DOSVINKE_WINDOWS_PROGRAM="$PWD/build/mingw/osvinke.exe"
            -DOSVINKE_WINDOWS_INSTALLER="$(ls "$windows_installer_folder"/osvinke-*-win64.exe)")
    fi
    configure_and_build test "${windows[@]}"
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
    local suite= part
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
# The parts that run the host's parts in a root, each with its release.
declare -A suite_release=([debian13]=trixie [testing]=forky)

# test_build_tests LABEL: the test build's tests of one label.
test_build_tests() {
    run_tests test "$1" --label-regex "^$1\$"
}

part_windows() (
    # Wine's services, in the prefix that the build's tests use, started
    # before any test and with no display, so that they hold neither ctest's
    # output nor a test's X server.
    prefix=$PWD/build/mingw/wine-prefix
    mapfile -t wine_environment < <(cmake -D PREFIX="$prefix" -P tests/cmake/OsvinkeWine.cmake)
    mkdir -p "$prefix"
    env -u DISPLAY "${wine_environment[@]}" sh -c 'wineserver -p && wine wineboot' </dev/null >/dev/null 2>&1 ||
        die "cannot start Wine in $prefix"
    trap 'env "${wine_environment[@]}" wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
    run_tests mingw ""
)

part_unit() { test_build_tests unit; }
part_window() { test_build_tests window; }
part_wine() { test_build_tests wine; }
part_package() { test_build_tests package; }
part_benchmark() { test_build_tests benchmark; }

part_scripts() {
    # This script's own failures, and run.sh's and package.sh's installs, with
    # stub tools. Run here rather than by ctest: a fault in how this script
    # runs ctest would hide ctest's report of it.
    tests/checks/test_script_check.sh "$PWD/build/test-script-check" ||
        die "the scripts do not fail, or install, as they should"
    # The program as ./run.sh and ./package.sh build it, so that their tests find it built.
    configure_and_build program
    test_build_tests scripts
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
        export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
        # Given on the command line too: a build folder kept from an earlier
        # run keeps the flags it first read from the environment.
        configure_and_build distribution -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
        # Exactly those flags: every one of them, and none of a build type's own.
        # shellcheck disable=SC2086
        compile_commands_have distribution $CXXFLAGS || die "the distribution build leaves out some of CXXFLAGS"
        # shellcheck disable=SC2086
        compile_commands_have distribution $(dpkg-buildflags --get CPPFLAGS) ||
            die "the distribution build leaves out some of CPPFLAGS"
        for flag in -O3 -DNDEBUG -g; do
            [[ " $CXXFLAGS " == *" $flag "* ]] || ! compile_commands_have distribution "$flag" ||
                die "the distribution build adds $flag to the flags it is given"
        done
    )
    run_tests distribution unit
}

part_sfml26() {
    configure_and_build sfml26
    # SFML's release, not the installed SFML.
    local release
    read -r release _ < <(grep '^[0-9]' cmake/sfml-release.txt)
    grep -q "^-- SFML: $release, built here " build/sfml26-configure.log ||
        die "the sfml26 build does not use SFML $release built here: $(grep '^-- SFML: ' build/sfml26-configure.log)"
    run_tests sfml26 "unit window"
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
    local labels=unit
    [ "$architecture" != i386 ] || labels="unit window"
    root_run --offline "${architecture_release[$architecture]}" env OSVINKE_DEBIAN_ARCH="$architecture" \
        OSVINKE_BUILD_JOBS="$OSVINKE_BUILD_JOBS" \
        bash -c '. scripts/setup.sh && rm -f "$(preset_folder cross)/CMakeCache.txt" &&
            configure_and_build cross && run_tests cross "$1"' test.sh "$labels" ||
        die "the $architecture tests failed"
}

# README's commands on a fresh minimal machine of one release: ./run.sh,
# with SFML's release beside the project, on a display of this machine's
# (the root shares its abstract X sockets), until Escape ends it with 0; then
# ./package.sh from a copy of the project with nothing beside it.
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
    local display=:$(head -n 1 "$folder/display")
    [ "$display" != : ] || die "Xvfb did not start: $(cat "$folder/xvfb.log")"

    echo "Running ./run.sh in a fresh Debian $release"
    root_run "$name" env DISPLAY="$display" ./run.sh &
    local run=$! window=
    for ((waited = 0; waited < 900; ++waited)); do
        window=$(DISPLAY=$display xdotool search --name '^OSVINKE$' 2>/dev/null | head -n 1) || true
        [ -z "$window" ] && kill -0 $run 2>/dev/null || break
        sleep 1
    done
    [ -n "$window" ] || die "./run.sh showed no window in a fresh Debian $release"
    sleep 2
    DISPLAY=$display xdotool windowfocus --sync "$window" key Escape
    local status=0
    wait $run || status=$?
    [ $status -eq 0 ] || die "./run.sh ended with status $status in a fresh Debian $release"

    echo "Running ./package.sh in a fresh Debian $release, with nothing beside the project"
    local said
    said=$(root_run "$name" sh -c 'rm -rf /opt/osvinke && cp -a /srv/osvinke /opt/osvinke && cd /opt/osvinke &&
        rm -rf build && ./package.sh') || die "./package.sh failed in a fresh Debian $release"
    echo "$said"
    local deb
    deb=$(sed -n 's|^    sudo apt install \./||p' <<<"$said")
    [ -n "$deb" ] && [ -f "$roots_folder/$name/opt/osvinke/$deb" ] ||
        die "./package.sh in a fresh Debian $release printed no install line for a package it made"
}

# The suite of the parts outside the roots, in the root of one release.
part_in_root() {
    local release=$1
    root_run --offline "$release" ./test.sh -j "$jobs" "${host_parts[@]}" || die "the tests failed in Debian $release"
}

# The jobs: the shared steps that the parts need, then the parts, with the
# architectures part as one job an architecture. job_needs names the job that
# a job waits for.
jobs_listed=()
declare -A job_needs=() job_command=()
add_job() {
    local name=$1 needs=$2
    shift 2
    jobs_listed+=("$name")
    job_needs[$name]=$needs
    job_command[$name]="$*"
}
# The test build tests the Windows build where wine runs.
if needed mingw-build || running wine; then
    add_job mingw-build - step_mingw_build
fi
if needed test-build; then
    test_needs=-
    running wine && test_needs=mingw-build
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
for part in "${parts[@]}"; do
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
        debian13 | testing) add_job "$part" "root-${suite_release[$part]}" part_in_root "${suite_release[$part]}" ;;
        *) add_job "$part" "${part_needs[$part]}" "part_$part" ;;
    esac
done

# Each job builds and tests with its share of the processors, two at least.
OSVINKE_BUILD_JOBS=$(( ($(nproc) * 2 + jobs - 1) / jobs ))
[ "$OSVINKE_BUILD_JOBS" -ge 2 ] || OSVINKE_BUILD_JOBS=2
export OSVINKE_BUILD_JOBS

logs=$PWD/build/logs
mkdir -p "$logs"
log_of() { echo "$logs/${1//[:\/]/-}.log"; }
declare -A job_state=() job_pid=() job_start=() job_time=()
for job in "${jobs_listed[@]}"; do
    job_state[$job]=pending
    rm -f "$(log_of "$job")"
done
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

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
        [ "$left" -gt 0 ] && [ -z "$stopping" ] || break
    fi
    sleep 1
done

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
    # The tests that ctest saw fail, then the log's last lines.
    grep -E '^'$'\t''[0-9]+ - ' "$(log_of "$job")" | sort -u -t- -k2 | sed 's/^/failed test: /' || true
    tail -n 12 "$(log_of "$job")"
done

if [ -n "${foreign_architectures_before+set}" ] &&
    [ "$(dpkg --print-foreign-architectures)" != "$foreign_architectures_before" ]; then
    failed+=(dpkg)
    echo "test.sh: the machine's dpkg has other foreign architectures than before the tests"
fi
# What the roots' suites left out, with what this one did.
for job in debian13 testing; do
    [ -z "${job_state[$job]:-}" ] || mapfile -t -O "${#left_out[@]}" left_out < <(grep -h '^test.sh: leaving out ' "$(log_of "$job")" | sort -u)
done
echo
for line in "${left_out[@]}"; do
    echo "$line"
done
echo "parts: $((${#jobs_listed[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || die "failed: ${failed[*]}"
