#!/usr/bin/env bash
# README's commands do what they promise where something fails or is
# missing: a scratch copy of the scripts runs with cmake, ctest, cpack,
# dpkg-query and apt-get replaced by stubs that fail, or lack packages,
# where a case asks. test.sh fails whenever one of its steps fails, runs the
# other parts to their end and names the failing ones; run.sh
# and package.sh install what is missing, and run.sh ends with the
# program's own status. Each case's status, last line and installs are checked.
#
#     tests/checks/test_script_check.sh WORK-FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$1
failures=0

fail() {
    printf 'test_script_check: %s\n' "$*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin" "$work/project"
cp -R test.sh run.sh package.sh scripts cmake CMakePresets.json "$work/project/"
real_cmake=$(command -v cmake)

# cmake: a configure writes the compile command that a real one would, with
# -Werror where warnings are errors unless STUB_NO_WERROR is set, a cache
# that requires the tests unless STUB_NO_REQUIRE_TESTS is set, and the table
# of the build's one test program; STUB_FAIL names the step that fails:
# configure or build. A build notes its --parallel in STUB_BUILD_LOG.
# Scripts (-P) run for real.
cat >"$work/bin/cmake" <<STUB
#!/bin/bash
if [ "\$1" = -D ] || [ "\$1" = -P ]; then exec "$real_cmake" "\$@"; fi
if [ "\$1" = --preset ]; then
    [ "\${STUB_FAIL:-}" = configure ] && exit 1
    mkdir -p "build/\$2"
    flags=
    [[ " \$* " == *" -DOSVINKE_WARNINGS_AS_ERRORS=ON "* ]] && [ -z "\${STUB_NO_WERROR:-}" ] && flags=-Werror
    compiler=/usr/bin/c++
    [ "\$2" != clang ] || compiler=/usr/bin/clang++
    printf '{ "command": "%s %s -o main.cpp.o -c /src/main.cpp" }\n' "\$compiler" "\$flags" >"build/\$2/compile_commands.json"
    require=ON
    [ -z "\${STUB_NO_REQUIRE_TESTS:-}" ] || require=OFF
    echo "OSVINKE_REQUIRE_TESTS:BOOL=\$require" >"build/\$2/CMakeCache.txt"
    echo "stub_test unit" >"build/\$2/test-programs.txt"
    exit 0
fi
if [ "\$1" = --build ]; then
    [ "\${STUB_FAIL:-}" = build ] && exit 2
    echo "\$4 \$5" >>"\$STUB_BUILD_LOG"
    # The program: it ends with STUB_PROGRAM_STATUS.
    [ "\$3" = program ] && printf '#!/bin/sh\nexit \${STUB_PROGRAM_STATUS:-0}\n' >build/program/osvinke &&
        chmod +x build/program/osvinke
    exit 0
fi
exit 0
STUB
# ctest: fails with STUB_FAIL=ctest, or for the one preset that STUB_FAIL=ctest-PRESET
# names; each build lists the tests that STUB_LISTED names (Stub.Test), and
# runs those that STUB_RAN names (the same), comma-separated; with
# STUB_NOT_BUILT, the whole build also lists the placeholder of a test
# program it did not build. A record of a run (--output-junit) that another
# selection of labels has written to before fails, as two parts that run at
# once would overwrite each other's; STUB_RECORDS keeps them.
cat >"$work/bin/ctest" <<'STUB'
#!/bin/bash
labels=
record=
for ((i = 1; i < $#; ++i)); do
    next=$((i + 1))
    [ "${!i}" != --label-regex ] || labels=${!next}
    [ "${!i}" != --output-junit ] || record=${!next}
done
if [[ " $* " == *" -N "* ]]; then
    number=0
    listed=${STUB_LISTED:-Stub.Test}
    for name in ${listed//,/ }; do
        number=$((number + 1))
        echo "  Test #$number: $name"
    done
    [ -z "${STUB_NOT_BUILT:-}" ] || [ -n "$labels" ] || echo "  Test #$((number + 1)): stub_test_NOT_BUILT"
    exit 0
fi
[ "${STUB_FAIL:-}" = ctest ] && exit 8
[ "${STUB_FAIL:-}" = "ctest-$2" ] && exit 8
if [ -n "$record" ]; then
    if grep -v -x -F "$record $labels" "$STUB_RECORDS" | grep -q -F "$record "; then
        echo "ctest: $record is also the record of another part's run" >&2
        exit 8
    fi
    echo "$record $labels" >>"$STUB_RECORDS"
    ran=${STUB_RAN:-Stub.Test}
    for name in ${ran//,/ }; do
        echo "<testcase name=\"$name\" />"
    done >"$record"
fi
exit 0
STUB
cat >"$work/bin/cpack" <<'STUB'
#!/bin/sh
touch osvinke_1.0.0_amd64.deb
STUB
# Every package installed, SFML 2 among them, but those that STUB_MISSING names.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
name=${!#}
name=${name%%:*}
status="install ok installed"
[[ " ${STUB_MISSING:-} " == *" $name "* ]] && status="unknown ok not-installed"
case "$*" in
    *db:Status-Abbrev*)
        if [ "$status" = "install ok installed" ]; then
            echo "ii $(dpkg --print-architecture) 2.5.1"
        else
            echo "un $(dpkg --print-architecture) "
        fi ;;
    *Architecture*) echo "$(dpkg --print-architecture) $status" ;;
    *) echo "$status" ;;
esac
STUB
# apt-cache: every package has a candidate but those that STUB_UNSERVED names.
cat >"$work/bin/apt-cache" <<'STUB'
#!/bin/sh
name=${2:-}
echo "$name:"
case " ${STUB_UNSERVED:-} " in
    *" $name "*) echo "  Candidate: (none)" ;;
    *) echo "  Candidate: 1.0" ;;
esac
STUB
# unshare and mountpoint as inside a chroot whose / is no mount point, where
# STUB_IN_CHROOT is set; otherwise the real ones.
for tool in unshare mountpoint; do
    real=$(command -v "$tool")
    printf '#!/bin/sh\n[ -z "${STUB_IN_CHROOT:-}" ] || exit 1\nexec %s "$@"\n' "$real" >"$work/bin/$tool"
done
# apt-get: what it is asked to install, in STUB_APT_LOG.
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
[ "$1" = update ] && exit 0
echo "$*" >>"$STUB_APT_LOG"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
# nproc and the machine's memory (getconf's pages) as STUB_NPROC and
# STUB_PAGES say, where they are set.
real_nproc=$(command -v nproc)
real_getconf=$(command -v getconf)
cat >"$work/bin/nproc" <<STUB
#!/bin/sh
[ -z "\${STUB_NPROC:-}" ] || { echo "\$STUB_NPROC"; exit 0; }
exec $real_nproc "\$@"
STUB
cat >"$work/bin/getconf" <<STUB
#!/bin/sh
if [ -n "\${STUB_PAGES:-}" ]; then
    case \$1 in
        _PHYS_PAGES) echo "\$STUB_PAGES"; exit 0 ;;
        PAGESIZE) echo 4096; exit 0 ;;
    esac
fi
exec $real_getconf "\$@"
STUB
chmod +x "$work/bin/"*

# The names that scripts/test-parts gives: its aliases, then its parts.
listed_parts() {
    echo $(awk '$2 == "=" { print $1 }' scripts/test-parts) $(awk '!/^#/ && NF && $2 != "=" { print $1 }' scripts/test-parts)
}

# name | environment | command | expected status (0, fail or a number) | expected last line |
#     what the output must also say | packages it installs
cases=(
    "everything passes||./test.sh unit window|0|parts: 3 passed, 0 failed||"
    "a test fails|STUB_FAIL=ctest|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test tests failed|"
    "a build fails|STUB_FAIL=build|./test.sh unit|fail|test.sh: failed: test-build unit|test.sh: building test failed|"
    "a configure fails|STUB_FAIL=configure|./test.sh package|fail|test.sh: failed: test-build package|test.sh: configuring test failed; its output is in build/test-configure.log|"
    "a later part's test fails|STUB_FAIL=ctest-clang|./test.sh unit clang|fail|test.sh: failed: clang|test.sh: the clang tests failed|"
    "a failing part leaves the others to finish|STUB_FAIL=ctest-clang|./test.sh -j 1 clang unit|fail|test.sh: failed: clang|unit                       passed|"
    "--fail-fast stops at the first failure|STUB_FAIL=ctest-clang|./test.sh -j 1 --fail-fast clang unit|fail|test.sh: failed: clang unit|unit                       not run|"
    "warnings are not errors in CI|CI=true STUB_NO_WERROR=1|./test.sh unit|fail|test.sh: failed: test-build unit|test.sh: the test build does not make warnings errors|"
    "the sanitize build lacks the sanitizers||./test.sh sanitize|fail|test.sh: failed: sanitize|test.sh: cannot read the sanitize build's tests|"
    "no such part||./test.sh unit nothing|fail|test.sh: no part named \"nothing\"; the parts are: $(listed_parts)||"
    "a part whose package the archive lacks|STUB_UNSERVED=wine STUB_MISSING=wine|./test.sh unit wine|0|parts: 2 passed, 0 failed|test.sh: leaving out the wine part: Debian $(. /etc/os-release && echo "$VERSION_CODENAME") has no package wine|"
    "roots inside a chroot whose / is no mount point|STUB_IN_CHROOT=1|./test.sh testing|fail||test.sh: the Debian roots need / to be a mount point, to keep their mounts from the machine's|"
    "an archive without SFML leaves out no part|STUB_UNSERVED=libsfml-dev STUB_MISSING=libsfml-dev|./test.sh unit|0|parts: 2 passed, 0 failed||"
    "-j 0 is refused||./test.sh -j 0 unit|fail|test.sh: -j takes a number of parts, not \"0\"||"
    "no part left to run|STUB_UNSERVED=wine STUB_MISSING=wine|./test.sh wine|fail|test.sh: no part is left to run||"
    "a listed test that did not run|STUB_LISTED=Stub.Test,Stub.Other|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test tests that ran are not the unit build's|"
    "a test that ran but is not listed|STUB_RAN=Stub.Test,Stub.Other|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test tests that ran are not the unit build's|"
    "a test program the build left out|STUB_NOT_BUILT=1|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test build leaves out stub_test, whose tests are unit tests|"
    "a build that may leave out tests in CI|CI=true STUB_NO_REQUIRE_TESTS=1|./test.sh unit|fail|test.sh: failed: test-build unit|test.sh: the test build may leave out tests it cannot build: OSVINKE_REQUIRE_TESTS is not ON|"
    "run.sh ends with the program's status|DISPLAY=:1 STUB_PROGRAM_STATUS=3|./run.sh|3|||"
    "run.sh installs what is missing|DISPLAY=:1 STUB_MISSING=cmake g++ libx11-dev|./run.sh|0|||cmake g++ libx11-dev"
    "package.sh installs what is missing|STUB_MISSING=dpkg-dev file|./package.sh|0|    sudo apt install ./build/program/osvinke_1.0.0_amd64.deb||dpkg-dev file"
)
# run_case SETTINGS COMMAND: the command in the scratch project with the
# stubs, which sets output and status.
run_case() {
    local settings=$1 command=$2 missing=
    rm -rf "$work/project/build" "$work/apt-get.log" "$work/records" "$work/builds"
    touch "$work/apt-get.log" "$work/records" "$work/builds"
    # Word splitting on purpose, but for STUB_MISSING's list.
    [[ $settings == *STUB_MISSING=* ]] && missing=${settings#*STUB_MISSING=} && settings=${settings%%STUB_MISSING=*}
    # A run that hangs (a scheduler that never starts a part) fails here
    # rather than holding the check for ever: the stubs take a second or two.
    # shellcheck disable=SC2086
    output=$(cd "$work/project" && env -u CI -u DISPLAY PATH="$work/bin:$PATH" STUB_APT_LOG="$work/apt-get.log" \
        STUB_RECORDS="$work/records" STUB_BUILD_LOG="$work/builds" \
        STUB_MISSING="$missing" $settings timeout -k 10 120 $command 2>&1) && status=0 || status=$?
    [ "$status" -ne 124 ] || output+=$'\ntest_script_check: still running after 2 minutes'
}

# judge NAME EXPECTED MESSAGE SAID INSTALLS: a case's output, status and
# installs (in output, status and the apt-get log) against what it expects.
judge() {
    local name=$1 expected=$2 message=$3 said=$4 installs=$5 last asked package line
    last=$(tail -n 1 <<<"$output")
    if [ "$expected" = fail ] && [ "$status" -eq 0 ]; then
        fail "$name: status 0, expected a failure; it said: $output"
    elif [ "$expected" != fail ] && [ "$status" -ne "$expected" ]; then
        fail "$name: status $status, expected $expected; it said: $output"
    elif [ -n "$message" ] && [ "$last" != "$message" ]; then
        fail "$name: the last line is \"$last\", expected \"$message\""
    elif [ -n "$said" ] && ! grep -qF -- "$said" <<<"$output"; then
        fail "$name: it did not say \"$said\"; it said: $output"
    fi
    asked=$(cat "$work/apt-get.log")
    for package in $installs; do
        [[ " $asked " == *" $package "* ]] || fail "$name: apt-get was not asked for $package; it was asked: $asked"
    done
    [ -n "$installs" ] || [ -z "$asked" ] || fail "$name: apt-get was asked for what is installed: $asked"
    # Only what is named: what a package recommends is not needed here.
    while read -r line; do
        [ -z "$line" ] || [[ " $line " == *" --no-install-recommends "* ]] ||
            fail "$name: apt-get was asked to install recommended packages too: $line"
    done <"$work/apt-get.log"
}

# The judge itself, on a made-up run that each expectation but the last
# gets wrong in one way: it must find one fault in each of those, and none
# in the last.
# expected status | last line | said | installs | apt-get's log | faults
judge_cases=(
    "fail|||||1"
    "0|||||0"
    "0|the end||||1"
    "0||something else|||1"
    "0|||cmake||1"
    "0||||install -y --no-install-recommends cmake|1"
    "0|||cmake|install -y cmake|1"
    "0|last|first|cmake|install -y --no-install-recommends cmake|0"
)
output=$'first\nlast'
status=0
for entry in "${judge_cases[@]}"; do
    IFS='|' read -r expected message said installs log faults <<<"$entry"
    printf '%s\n' "$log" >"$work/apt-get.log"
    before=$failures
    judge "made up" "$expected" "$message" "$said" "$installs" 2>/dev/null
    found=$((failures - before))
    failures=$before
    [ "$found" -eq "$faults" ] ||
        fail "the judge finds $found faults, not $faults, where a run expects \"$entry\" of status 0 and \"$output\""
done

for entry in "${cases[@]}"; do
    IFS='|' read -r name settings command expected message said installs <<<"$entry"
    run_case "$settings" "$command"
    judge "$name" "$expected" "$message" "$said" "$installs"
done

# The scheduler: how many parts run at once, and with how many build jobs
# each, by the line that test.sh writes as each part starts and ends.
most_at_once() {
    local now=0 most=0 line
    while read -r line; do
        case $line in
            "["*"]"*": started") now=$((now + 1)) && [ $now -le $most ] || most=$now ;;
            "["*"]"*": passed in "* | "["*"]"*": FAILED in "*) now=$((now - 1)) ;;
        esac
    done <<<"$1"
    echo "$most"
}
# name | environment | command | parts at once | build jobs (--parallel)
seven_parts="unit window package benchmark clang distribution sanitize"
schedules=(
    "the default: a part for each processor, and 2 GB for each|STUB_NPROC=8 STUB_PAGES=2097152|./test.sh $seven_parts|4|4"
    "the default where memory is short of 2 GB: one part|STUB_NPROC=8 STUB_PAGES=262144|./test.sh $seven_parts|1|16"
    "the default where processors are fewer than memory allows|STUB_NPROC=2 STUB_PAGES=16777216|./test.sh $seven_parts|2|2"
    "-j 3 with more parts than that|STUB_NPROC=8|./test.sh -j 3 $seven_parts|3|6"
    "-j 1 runs one part at a time|STUB_NPROC=8|./test.sh -j 1 unit window package|1|16"
    "-j 16, more than the processors: as many as are ready, with 2 build jobs each at least|STUB_NPROC=4|./test.sh -j 16 $seven_parts|4|2"
)
for entry in "${schedules[@]}"; do
    IFS='|' read -r name settings command at_once build_jobs <<<"$entry"
    run_case "$settings" "$command"
    most=$(most_at_once "$output")
    [ "$most" = "$at_once" ] || fail "$name: $most parts ran at once, not $at_once; it said: $output"
    used=$(sort -u "$work/builds" | tr '\n' ' ')
    [ "$used" = "--parallel $build_jobs " ] || fail "$name: the builds ran with \"$used\", not --parallel $build_jobs"
done

[ "$failures" -eq 0 ] || exit 1
echo "test_script_check: all cases passed"
