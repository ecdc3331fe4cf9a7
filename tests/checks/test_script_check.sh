#!/usr/bin/env bash
# README's commands do what they promise where something fails or is
# missing: a scratch copy of the scripts runs with cmake, ctest, cpack,
# dpkg-query, apt-get, git, unshare and the Debian roots' tools replaced by
# stubs that fail, lack packages or a network, where a case asks. test.sh
# fails whenever one of its steps or what it reads fails, runs the other
# parts to their end and names the failing ones and every test that failed
# in them; it leaves out, with one line, the parts that this machine cannot
# run; run.sh and package.sh install what is missing, and run.sh ends with
# the program's own status. Each case's status, last line, what it says and
# must not say, and installs are checked.
#
#     tests/checks/test_script_check.sh WORK-FOLDER [SHARD/SHARDS]
#
# SHARD/SHARDS (0/4, say) runs every SHARDS-th case from the SHARD-th on, so
# that shards in folders of their own run side by side: each case mostly
# waits on its stubs' test.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$1
shard=${2:-0/1}
shards=${shard#*/} shard=${shard%/*}
[[ $shard =~ ^[0-9]+$ && $shards =~ ^[1-9][0-9]*$ && $shard -lt $shards ]] ||
    { echo "test_script_check: \"$2\" is no SHARD/SHARDS" >&2; exit 2; }
failures=0
# mine INDEX: whether the INDEX-th of the cases is this shard's.
mine() { [ $(($1 % shards)) -eq "$shard" ]; }

fail() {
    printf 'test_script_check: %s\n' "$*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin" "$work/project/tests/cmake" "$work/project/tests/support"
cp -R test.sh run.sh package.sh scripts cmake CMakePresets.json "$work/project/"
cp tests/cmake/OsvinkeWine.cmake "$work/project/tests/cmake/"
cp tests/support/window-managers "$work/project/tests/support/"
real_cmake=$(command -v cmake)
real_git=$(command -v git)
real_unshare=$(command -v unshare)

# cmake: a configure writes the compile command that a real one would, with
# -Werror where warnings are errors unless STUB_NO_WERROR is set, a cache
# that requires the tests unless STUB_NO_REQUIRE_TESTS is set, and the table
# of the build's one test program; STUB_FAIL names the step that fails:
# configure or build. A build notes its --parallel in STUB_BUILD_LOG.
# Scripts (-P) run for real, but for those whose path holds
# STUB_SCRIPT_FAILS, which fail as CMake does.
cat >"$work/bin/cmake" <<STUB
#!/bin/bash
if [ -n "\${STUB_SCRIPT_FAILS:-}" ] && [[ " \$* " == *" -P "*"\$STUB_SCRIPT_FAILS"* ]]; then
    echo "CMake Error: stub script failed" >&2
    exit 1
fi
if [ "\$1" = -D ] || [ "\$1" = -P ]; then exec "$real_cmake" "\$@"; fi
if [ "\$1" = --preset ]; then
    [ "\${STUB_FAIL:-}" = configure ] && exit 1
    # The build folder that the scripts read, wherever the presets put it.
    folder=\$(bash -c '. scripts/setup.sh && preset_folder "\$1"' stub "\$2")
    mkdir -p "\$folder"
    flags=
    [[ " \$* " == *" -DOSVINKE_WARNINGS_AS_ERRORS=ON "* ]] && [ -z "\${STUB_NO_WERROR:-}" ] && flags=-Werror
    compiler=/usr/bin/c++
    [ "\$2" != clang ] || compiler=/usr/bin/clang++
    printf '{ "command": "%s %s -o main.cpp.o -c /src/main.cpp" }\n' "\$compiler" "\$flags" >"\$folder/compile_commands.json"
    require=ON
    [ -z "\${STUB_NO_REQUIRE_TESTS:-}" ] || require=OFF
    echo "OSVINKE_REQUIRE_TESTS:BOOL=\$require" >"\$folder/CMakeCache.txt"
    [[ " \$* " == *" -DOSVINKE_WARNINGS_AS_ERRORS=ON "* ]] && echo "OSVINKE_WARNINGS_AS_ERRORS:BOOL=ON" >>"\$folder/CMakeCache.txt"
    echo "stub_test unit" >"\$folder/test-programs.txt"
    # The Windows build's FreeType, as a real cache names the one SFML bundles.
    [ "\$2" != win64 ] || printf '%s\n' \
        "FREETYPE_INCLUDE_DIR_freetype2:PATH=\$PWD/build/sfml-source/SFML-2.6.2/extlibs/headers/freetype2" \
        "FREETYPE_INCLUDE_DIR_ft2build:PATH=\$PWD/build/sfml-source/SFML-2.6.2/extlibs/headers/freetype2" \
        "FREETYPE_LIBRARY:FILEPATH=\$PWD/build/sfml-source/SFML-2.6.2/extlibs/libs-mingw/x64/libfreetype.a" \
        >>"\$folder/CMakeCache.txt"
    # As CMake names the SFML that a build takes.
    [ "\$2" != sfml-from-source ] || echo "-- SFML: \$(grep -m 1 -o '^[0-9][^ ]*' cmake/sfml-release.txt), built here from stub"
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
# once would overwrite each other's; STUB_RECORDS keeps them. For the preset
# that STUB_FAILURES names it says what a real ctest said when 15 of its 17
# tests failed (ctest-failures.txt), and fails as it did; with
# STUB_NO_REPORT, it writes no record.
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
if [ "${STUB_FAILURES:-}" = "$2" ]; then
    cat "$STUB_CTEST_FAILURES"
    exit 8
fi
if [ -n "$record" ] && [ -z "${STUB_NO_REPORT:-}" ]; then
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
# Every package installed, SFML 2 among them, but those that STUB_MISSING
# names, in the format asked for; with STUB_DPKG_BROKEN=1 (or =root, in the
# Debian roots only), dpkg's database cannot be read, as dpkg-query says
# where its status file is no file.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
if [ "${STUB_DPKG_BROKEN:-}" = 1 ] || { [ "${STUB_DPKG_BROKEN:-}" = root ] && [ -n "${STUB_IN_ROOT:-}" ]; }; then
    echo "dpkg-query: error: reading package info file '/var/lib/dpkg/status': Is a directory" >&2
    exit 2
fi
name=${!#}
architecture=NATIVE
[[ $name != *:* ]] || architecture=${name#*:}
name=${name%%:*}
abbrev="ii " status="install ok installed" version=2.5.1
[[ " ${STUB_MISSING:-} " == *" $name "* ]] && abbrev="un " status="unknown ok not-installed" version=
format='${Package}\t${Version}\n'
for argument in "$@"; do
    [[ $argument != -f=* ]] || format=${argument#-f=}
done
format=${format//'${db:Status-Abbrev}'/$abbrev}
format=${format//'${Status}'/$status}
format=${format//'${Architecture}'/$architecture}
format=${format//'${Version}'/$version}
format=${format//'${Package}'/$name}
printf '%b' "$format"
STUB
sed -i "s/=NATIVE\$/=$(dpkg --print-architecture)/" "$work/bin/dpkg-query"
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
# STUB_IN_CHROOT is set. Otherwise unshare gives a mount namespace, and runs
# what root_run (scripts/roots.sh) asks for in the root's copy of the
# project, with no chroot and these stubs, so that a suite "in a root" runs
# here with STUB_IN_ROOT set: without CI where STUB_ROOT_WITHOUT_CI is set,
# and with its suite (./test.sh -j ...) of only the parts of STUB_ROOT_PARTS
# where that is set.
# shellcheck disable=SC2016 # the stub's own variables, for the stub to expand
printf '#!/bin/sh\n[ -z "${STUB_IN_CHROOT:-}" ] || exit 1\nexec %s "$@"\n' "$(command -v mountpoint)" >"$work/bin/mountpoint"
cat >"$work/bin/unshare" <<'STUB'
#!/bin/bash
[ -z "${STUB_IN_CHROOT:-}" ] || exit 1
[ "$*" != "--mount --propagation private true" ] || exit 0
# root_run's ... -- sh -ec SCRIPT in_root ROOT SHARED CI OFFLINE COMMAND ...
while [ "$1" != -- ]; do shift; done
root=$6
shift 9
[ -z "${STUB_ROOT_WITHOUT_CI:-}" ] || unset CI
# shellcheck disable=SC2086 # the parts, a word each
[ -z "${STUB_ROOT_PARTS:-}" ] || [ "$1 $2" != "./test.sh -j" ] || set -- ./test.sh $STUB_ROOT_PARTS
cd "$root/srv/osvinke" && exec env STUB_IN_ROOT=1 "$@"
STUB
# mmdebstrap: a root that holds only its Debian version; none is made where
# a case has it made already (OSVINKE_ROOTS).
cat >"$work/bin/mmdebstrap" <<'STUB'
#!/bin/bash
target=${@: -2:1}
mkdir -p "$target/etc" && echo 13.0 >"$target/etc/debian_version"
STUB
# git: no repository here, and SFML's repository reached unless STUB_GIT says
# offline, or real for the real git's answer.
cat >"$work/bin/git" <<STUB
#!/bin/bash
if [ "\$1" = ls-remote ]; then
    case \${STUB_GIT:-} in
        offline) echo "fatal: unable to access '\$2': Could not resolve host" >&2; exit 128 ;;
        real) exec "$real_git" "\$@" ;;
    esac
    printf '5383d2b3948f805af55c9f8a4587ac72ec5981d1\tHEAD\n'
    exit 0
fi
echo "fatal: not a git repository (or any of the parent directories): .git" >&2
exit 128
STUB
# Wine's services.
for tool in wine wineserver; do
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/$tool"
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
    { awk '$2 == "=" { print $1 }' scripts/test-parts; awk '!/^#/ && NF && $2 != "=" { print $1 }' scripts/test-parts; } |
        paste -sd ' '
}

# A root made already, where the cases keep their roots (OSVINKE_ROOTS); a
# copy of SFML's release beside the project, for those that set STUB_SHARED.
mkdir -p "$work/roots/forky/etc" "$work/archive/SFML-2.6.2"
echo 14.0 >"$work/roots/forky/etc/debian_version"
touch "$work/archive/SFML-2.6.2/CMakeLists.txt"
tar -cJf "$work/archive/SFML-2.6.2.tar.xz" -C "$work/archive" SFML-2.6.2
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

# What a real ctest said when 15 of its 17 tests failed, which the stub ctest says.
ctest_failures=$PWD/tests/checks/ctest-failures.txt
# The fixture's failed tests, as test.sh must name them for the job JOB.
failed_tests() {
    sed -n "s/^"$'\t'" *\([0-9]* - .*\)/failed test: $1: \1/p" tests/checks/ctest-failures.txt | paste -sd '~'
}
# The premise of the cases that name them: more than the 12 last lines of a log hold.
[ "$(failed_tests x | tr '~' '\n' | wc -l)" -gt 12 ] || fail "ctest-failures.txt lists 12 failed tests or fewer"
offline_line="SFML-2.6.2.tar.xz, SFML's release source, is not in $work/shared/sfml/ beside the project and cannot be fetched from https://github.com/SFML/SFML.git here: put it there (a build by hand names its unpacked folder with -DFETCHCONTENT_SOURCE_DIR_SFML)"
small_line="this machine has 2 processors, too few for the roots' suites to run them too in 25 minutes; they run here"
chroot_line="the Debian roots need / to be a mount point, to keep their mounts from the machine's"

# name | environment | command | expected status (0, fail or a number) | expected last line |
#     what the output must also say, ~ between lines | packages it installs |
#     what it must not say, ~ between lines | FILE SED-EXPRESSION: a change to the copy's FILE
cases=(
    "everything passes||./test.sh unit window win64|0|parts: 5 passed, 0 failed||"
    "a test fails|STUB_FAIL=ctest|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test tests failed|"
    "a build fails|STUB_FAIL=build|./test.sh unit|fail|test.sh: failed: test-build unit|test.sh: building test failed|"
    "a configure fails|STUB_FAIL=configure|./test.sh package|fail|test.sh: failed: test-build package|test.sh: configuring test failed; its output is in build/test-configure.log|"
    "a later part's test fails|STUB_FAIL=ctest-clang|./test.sh unit clang|fail|test.sh: failed: clang|test.sh: the clang tests failed|"
    "a failing part leaves the others to finish|STUB_FAIL=ctest-clang|./test.sh -j 1 clang unit|fail|test.sh: failed: clang|unit                       passed|"
    "--fail-fast stops at the first failure|STUB_FAIL=ctest-clang|./test.sh -j 1 --fail-fast clang unit|fail|test.sh: failed: clang unit|unit                       not run|"
    "warnings are not errors in CI|CI=true STUB_NO_WERROR=1|./test.sh unit|fail|test.sh: failed: test-build unit|test.sh: the test build does not make warnings errors|"
    "the sanitize build lacks the sanitizers||./test.sh sanitize|fail|test.sh: failed: sanitize|test.sh: cannot read the sanitize build's tests|"
    "no such part||./test.sh unit nothing|fail|test.sh: no part named \"nothing\"; the parts are: $(listed_parts)||"
    "a part whose package the archive lacks|STUB_UNSERVED=wine STUB_MISSING=wine|./test.sh unit win64-wine|0|parts: 2 passed, 0 failed|test.sh: leaving out the win64-wine part: Debian $codename has no package wine|"
    "a manager whose package the archive lacks leaves out that manager alone|STUB_UNSERVED=twm STUB_MISSING=twm|./test.sh unit window|0|parts: 3 passed, 0 failed|test.sh: leaving out the window tests under the managers of twm: Debian $codename has no such package|"
    "an archive without SFML leaves out no part|STUB_UNSERVED=libsfml-dev STUB_MISSING=libsfml-dev|./test.sh unit|0|parts: 2 passed, 0 failed||"
    "-j 0 is refused||./test.sh -j 0 unit|fail|test.sh: -j takes a number of parts, not \"0\"||"
    "no part left to run|STUB_UNSERVED=wine STUB_MISSING=wine|./test.sh win64-wine|fail|test.sh: no part is left to run||"
    "a listed test that did not run|STUB_LISTED=Stub.Test,Stub.Other|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test tests that ran are not the unit build's|"
    "a test that ran but is not listed|STUB_RAN=Stub.Test,Stub.Other|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test tests that ran are not the unit build's|"
    "a test program the build left out|STUB_NOT_BUILT=1|./test.sh unit|fail|test.sh: failed: unit|test.sh: the test build leaves out stub_test, whose tests are unit tests|"
    "a machine of 2 processors leaves the parts that build again out of the roots|STUB_NPROC=2 STUB_ROOT_PARTS=unit|./test.sh forky|0|parts: 2 passed, 0 failed|test.sh: leaving out the win64 win64-wine sanitize clang distribution sfml-from-source reproducible parts in the Debian roots: $small_line|"
    "a machine of 4 processors leaves nothing out of the roots|STUB_NPROC=4 STUB_ROOT_PARTS=unit|./test.sh forky|0|parts: 2 passed, 0 failed|||leaving out"
    "CI reaches a root|CI=true STUB_ROOT_PARTS=unit|./test.sh forky|0|parts: 2 passed, 0 failed||"
    "CI that does not reach a root|CI=true STUB_ROOT_PARTS=unit STUB_ROOT_WITHOUT_CI=1|./test.sh forky|fail|test.sh: failed: forky|test.sh: CI did not reach the Debian forky root: its test build ($work/roots/forky/srv/osvinke/build/test/CMakeCache.txt) does not make warnings errors|"
    "a build that may leave out tests in CI|CI=true STUB_NO_REQUIRE_TESTS=1|./test.sh unit|fail|test.sh: failed: test-build unit|test.sh: the test build may leave out tests it cannot build: OSVINKE_REQUIRE_TESTS is not ON|"
    "run.sh ends with the program's status|DISPLAY=:1 STUB_PROGRAM_STATUS=3|./run.sh|3|||"
    "run.sh installs what is missing|DISPLAY=:1 STUB_MISSING=cmake g++ libx11-dev|./run.sh|0|||cmake g++ libx11-dev"
    "package.sh installs what is missing|STUB_MISSING=dpkg-dev file|./package.sh|0|    sudo apt install ./build/program/osvinke_1.0.0_amd64.deb||dpkg-dev file"
    # What the scripts read fails the step that reads it.
    "a misspelt package group|OSVINKE_INSTALL_ONLY=1|./test.sh scripts|fail|test.sh: no package group named \"tset\"||||scripts/test-parts s/^\(scripts .*\) test /\1 tset /"
    "dpkg cannot read what is installed, for test.sh|STUB_DPKG_BROKEN=1|./test.sh unit|fail|test.sh: dpkg-query cannot read what is installed: dpkg-query: error: reading package info file '/var/lib/dpkg/status': Is a directory||"
    "dpkg cannot read what is installed, for run.sh|DISPLAY=:1 STUB_DPKG_BROKEN=1|./run.sh|fail|run.sh: dpkg-query cannot read what is installed: dpkg-query: error: reading package info file '/var/lib/dpkg/status': Is a directory||"
    "dpkg cannot read what a root holds|STUB_DPKG_BROKEN=root|./test.sh forky|fail|test.sh: failed: root-forky forky|test.sh: dpkg-query cannot read what is installed~test.sh: cannot list what the Debian forky root lacks|"
    "Wine's environment cannot be had|STUB_SCRIPT_FAILS=OsvinkeWine|./test.sh win64|fail|test.sh: failed: win64|test.sh: tests/cmake/OsvinkeWine.cmake gives no environment for Wine|"
    "the architectures' table cannot be had|STUB_SCRIPT_FAILS=debian-cross|./test.sh architectures|fail|test.sh: cmake/toolchains/debian-cross.cmake gives no table of architectures: CMake Error: stub script failed||"
    "SFML's release is not named|STUB_GIT=offline|./test.sh sfml-from-source|fail|test.sh: cmake/sfml-release.txt names no release of SFML||||cmake/sfml-release.txt s/^[0-9].*//"
    "ctest writes no report|STUB_NO_REPORT=1|./test.sh unit|fail|test.sh: failed: unit|test.sh: ctest wrote no report of the test tests that ran|"
    # Every failed test named, those of a suite in a root among them.
    "more failed tests than the last lines hold|STUB_FAILURES=test|./test.sh unit|fail|test.sh: failed: unit|$(failed_tests unit)||failed test: unit: 1 - ~ProgramWindow.OpensAtItsSize~ProgramWindow.ClosesOnEscape"
    "a suite in a root names its failed tests and what it left out|STUB_FAILURES=clang STUB_UNSERVED=wine STUB_MISSING=wine|./test.sh forky|fail|test.sh: failed: forky|$(failed_tests clang)~test.sh: leaving out the win64-wine part: Debian $codename has no package wine||ProgramWindow.OpensAtItsSize"
    # What this machine cannot run is left out, with one line, said again at the end.
    "roots inside a chroot whose / is no mount point|STUB_IN_CHROOT=1|./test.sh unit architectures fresh trixie forky|0|parts: 2 passed, 0 failed|test.sh: leaving out the architectures part: $chroot_line~test.sh: leaving out the fresh part: $chroot_line~test.sh: leaving out the forky part: $chroot_line||root-"
    "offline, without SFML's release beside the project|STUB_GIT=offline|./test.sh unit sfml-from-source scripts win64|0|parts: 2 passed, 0 failed|test.sh: leaving out the sfml-from-source part: $offline_line~test.sh: leaving out the scripts part: $offline_line~test.sh: leaving out the win64 part: $offline_line||win64-build"
    "offline, with SFML's release beside the project|STUB_GIT=offline STUB_SHARED=1|./test.sh sfml-from-source|0|parts: 1 passed, 0 failed|||leaving out"
    "online, SFML's release is fetched||./test.sh sfml-from-source win64|0|parts: 3 passed, 0 failed|||leaving out"
    "run.sh offline, with no SFML installed|DISPLAY=:1 STUB_GIT=offline STUB_UNSERVED=libsfml-dev STUB_MISSING=libsfml-dev|./run.sh|fail|run.sh: the program build makes its own SFML, and $offline_line||"
    "package.sh offline, with no SFML installed|STUB_GIT=offline STUB_UNSERVED=libsfml-dev STUB_MISSING=libsfml-dev|./package.sh|fail|package.sh: the program build makes its own SFML, and $offline_line||"
)
# The real git, in a network namespace of its own with nothing but loopback.
if "$real_unshare" -n true 2>/dev/null; then
    cases+=("run.sh without a network, with no SFML installed|DISPLAY=:1 STUB_GIT=real STUB_UNSERVED=libsfml-dev STUB_MISSING=libsfml-dev|$real_unshare -n ./run.sh|fail|run.sh: the program build makes its own SFML, and $offline_line||")
else
    echo "test_script_check: no network namespace here, so the real git is not tried offline"
fi

# run_case SETTINGS COMMAND [CHANGE]: the command in the scratch project with
# the stubs, which sets output and status; CHANGE, "FILE SED-EXPRESSION", is
# made to the project's copy for this case alone.
run_case() {
    local settings=$1 command=$2 change=${3:-} missing=
    rm -rf "$work/project/build" "$work/apt-get.log" "$work/records" "$work/builds" "$work/shared" "$work/roots/forky/srv"
    touch "$work/apt-get.log" "$work/records" "$work/builds"
    [[ " $settings " != *" STUB_SHARED=1 "* ]] ||
        { mkdir -p "$work/shared/sfml" && cp "$work/archive/SFML-2.6.2.tar.xz" "$work/shared/sfml/"; }
    if [ -n "$change" ]; then
        sed -i "${change#* }" "$work/project/${change%% *}"
        ! cmp -s "$work/project/${change%% *}" "${change%% *}" || fail "the change to ${change%% *} changes nothing"
    fi
    # Word splitting on purpose, but for STUB_MISSING's list.
    [[ $settings == *STUB_MISSING=* ]] && missing=${settings#*STUB_MISSING=} && settings=${settings%%STUB_MISSING=*}
    # A run that hangs (a scheduler that never starts a part) fails here
    # rather than holding the check for ever: the stubs take a second or two.
    # shellcheck disable=SC2086
    # Eight processors unless a case says otherwise, so that what test.sh
    # makes of the machine's own (the roots' suites on a small one) is the
    # same on every machine.
    output=$(cd "$work/project" && env -u CI -u DISPLAY PATH="$work/bin:$PATH" STUB_APT_LOG="$work/apt-get.log" STUB_NPROC=8 \
        OSVINKE_ROOTS="$work/roots" STUB_RECORDS="$work/records" STUB_BUILD_LOG="$work/builds" \
        STUB_CTEST_FAILURES="$ctest_failures" \
        STUB_MISSING="$missing" $settings timeout -k 10 120 $command 2>&1) && status=0 || status=$?
    [ "$status" -ne 124 ] || output+=$'\ntest_script_check: still running after 2 minutes'
    [ -z "$change" ] || cp "${change%% *}" "$work/project/${change%% *}"
}

# judge NAME EXPECTED MESSAGE SAID INSTALLS [UNSAID]: a case's output, status
# and installs (in output, status and the apt-get log) against what it
# expects, and what it must not say.
judge() {
    local name=$1 expected=$2 message=$3 said=$4 installs=$5 unsaid=${6:-} last asked package line
    last=$(tail -n 1 <<<"$output")
    if [ "$expected" = fail ] && [ "$status" -eq 0 ]; then
        fail "$name: status 0, expected a failure; it said: $output"
    elif [ "$expected" != fail ] && [ "$status" -ne "$expected" ]; then
        fail "$name: status $status, expected $expected; it said: $output"
    elif [ -n "$message" ] && [ "$last" != "$message" ]; then
        fail "$name: the last line is \"$last\", expected \"$message\"; it said: $output"
    fi
    IFS='~' read -r -a lines_said <<<"$said"
    for line in "${lines_said[@]}"; do
        if ! grep -qF -- "$line" <<<"$output"; then
            fail "$name: it did not say \"$line\"; it said: $output"
        elif [[ $line == "test.sh: leaving out "* ]] && ! sed '1,/^part  *result  *time  *log$/d' <<<"$output" | grep -qF -- "$line"; then
            # Said as the run starts, and again among its closing lines.
            fail "$name: \"$line\" is not among the closing lines; it said: $output"
        fi
    done
    IFS='~' read -r -a lines_unsaid <<<"$unsaid"
    for line in "${lines_unsaid[@]}"; do
        ! grep -qF -- "$line" <<<"$output" || fail "$name: it said \"$line\", which it must not; it said: $output"
    done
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
    mine 0 || break
    IFS='|' read -r expected message said installs log faults <<<"$entry"
    printf '%s\n' "$log" >"$work/apt-get.log"
    before=$failures
    judge "made up" "$expected" "$message" "$said" "$installs" 2>/dev/null
    found=$((failures - before))
    failures=$before
    [ "$found" -eq "$faults" ] ||
        fail "the judge finds $found faults, not $faults, where a run expects \"$entry\" of status 0 and \"$output\""
done

for index in "${!cases[@]}"; do
    mine "$index" || continue
    IFS='|' read -r name settings command expected message said installs unsaid change <<<"${cases[index]}"
    run_case "$settings" "$command" "$change"
    judge "$name" "$expected" "$message" "$said" "$installs" "$unsaid"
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
for index in "${!schedules[@]}"; do
    mine $((${#cases[@]} + index)) || continue
    IFS='|' read -r name settings command at_once build_jobs <<<"${schedules[index]}"
    run_case "$settings" "$command"
    most=$(most_at_once "$output")
    [ "$most" = "$at_once" ] || fail "$name: $most parts ran at once, not $at_once; it said: $output"
    used=$(sort -u "$work/builds" | tr '\n' ' ')
    [ "$used" = "--parallel $build_jobs " ] || fail "$name: the builds ran with \"$used\", not --parallel $build_jobs"
done

[ "$failures" -eq 0 ] || exit 1
echo "test_script_check: all cases passed${2:+ of shard $2}"
