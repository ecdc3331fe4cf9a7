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
# -Werror where warnings are errors unless STUB_NO_WERROR is set; STUB_FAIL
# names the step that fails: configure or build. Scripts (-P) run for real.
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
    exit 0
fi
if [ "\$1" = --build ]; then
    [ "\${STUB_FAIL:-}" = build ] && exit 2
    # The program: it ends with STUB_PROGRAM_STATUS.
    [ "\$3" = program ] && printf '#!/bin/sh\nexit \${STUB_PROGRAM_STATUS:-0}\n' >build/program/osvinke &&
        chmod +x build/program/osvinke
    exit 0
fi
exit 0
STUB
# ctest: fails with STUB_FAIL=ctest, or for the one preset that STUB_FAIL=ctest-PRESET
# names; each build holds one test, which runs.
cat >"$work/bin/ctest" <<'STUB'
#!/bin/bash
if [[ " $* " == *" -N "* ]]; then
    echo "  Test #1: Stub.Test"
    exit 0
fi
[ "${STUB_FAIL:-}" = ctest ] && exit 8
[ "${STUB_FAIL:-}" = "ctest-$2" ] && exit 8
for ((i = 1; i < $#; ++i)); do
    next=$((i + 1))
    [ "${!i}" != --output-junit ] || echo '<testcase name="Stub.Test" />' >"${!next}"
done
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
    "a manager whose package the archive lacks leaves out that manager alone|STUB_UNSERVED=twm STUB_MISSING=twm|./test.sh unit window|0|parts: 3 passed, 0 failed|test.sh: leaving out the window tests under the managers of twm: Debian $(. /etc/os-release && echo "$VERSION_CODENAME") has no such package|"
    "roots inside a chroot whose / is no mount point|STUB_IN_CHROOT=1|./test.sh testing|fail||test.sh: the Debian roots need / to be a mount point, to keep their mounts from the machine's|"
    "an archive without SFML leaves out no part|STUB_UNSERVED=libsfml-dev STUB_MISSING=libsfml-dev|./test.sh unit|0|parts: 2 passed, 0 failed||"
    "run.sh ends with the program's status|DISPLAY=:1 STUB_PROGRAM_STATUS=3|./run.sh|3|||"
    "run.sh installs what is missing|DISPLAY=:1 STUB_MISSING=cmake g++ libx11-dev|./run.sh|0|||cmake g++ libx11-dev"
    "package.sh installs what is missing|STUB_MISSING=dpkg-dev file|./package.sh|0|    sudo apt install ./build/program/osvinke_1.0.0_amd64.deb||dpkg-dev file"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name settings command expected message said installs <<<"$entry"
    rm -rf "$work/project/build" "$work/apt-get.log"
    touch "$work/apt-get.log"
    # Word splitting on purpose, but for STUB_MISSING's list.
    missing=
    [[ $settings == *STUB_MISSING=* ]] && missing=${settings#*STUB_MISSING=} && settings=${settings%%STUB_MISSING=*}
    # shellcheck disable=SC2086
    output=$(cd "$work/project" && env -u CI -u DISPLAY PATH="$work/bin:$PATH" STUB_APT_LOG="$work/apt-get.log" \
        STUB_MISSING="$missing" $settings $command 2>&1) && status=0 || status=$?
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
done

[ "$failures" -eq 0 ] || exit 1
echo "test_script_check: all cases passed"
