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
mkdir -p "$work/bin" "$work/project/tests/cmake"
cp -R test.sh run.sh package.sh scripts cmake CMakePresets.json "$work/project/"
cp tests/cmake/OsvinkeWine.cmake "$work/project/tests/cmake/"
real_cmake=$(command -v cmake)
real_git=$(command -v git)
real_unshare=$(command -v unshare)

# cmake: a configure writes the compile command that a real one would, with
# -Werror where warnings are errors unless STUB_NO_WERROR is set; STUB_FAIL
# names the step that fails: configure or build. Scripts (-P) run for real,
# but for those whose path holds STUB_SCRIPT_FAILS, which fail as CMake does.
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
# names; for the preset that STUB_FAILURES names it says what a real ctest
# said when 15 of its 17 tests failed (ctest-failures.txt), and fails as it
# did. Each build holds one test, which runs; with STUB_NO_REPORT, ctest
# writes no report of it.
cat >"$work/bin/ctest" <<STUB
#!/bin/bash
if [[ " \$* " == *" -N "* ]]; then
    echo "  Test #1: Stub.Test"
    exit 0
fi
[ "\${STUB_FAIL:-}" = ctest ] && exit 8
[ "\${STUB_FAIL:-}" = "ctest-\$2" ] && exit 8
if [ "\${STUB_FAILURES:-}" = "\$2" ]; then
    cat "$PWD/tests/checks/ctest-failures.txt"
    exit 8
fi
for ((i = 1; i < \$#; ++i)); do
    next=\$((i + 1))
    [ "\${!i}" != --output-junit ] || [ -n "\${STUB_NO_REPORT:-}" ] ||
        echo '<testcase name="Stub.Test" />' >"\${!next}"
done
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
# here with STUB_IN_ROOT set.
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

# The fixture's failed tests, as test.sh must name them for the job JOB.
failed_tests() {
    sed -n "s/^"$'\t'" *\([0-9]* - .*\)/failed test: $1: \1/p" tests/checks/ctest-failures.txt | paste -sd '~'
}
# The premise of the cases that name them: more than the 12 last lines of a log hold.
[ "$(failed_tests x | tr '~' '\n' | wc -l)" -gt 12 ] || fail "ctest-failures.txt lists 12 failed tests or fewer"
offline_line="SFML-2.6.2.tar.xz, SFML's release source, is not in $work/shared/sfml/ beside the project and cannot be fetched from https://github.com/SFML/SFML.git here: put it there (a build by hand names its unpacked folder with -DFETCHCONTENT_SOURCE_DIR_SFML)"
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
for entry in "${cases[@]}"; do
    IFS='|' read -r name settings command expected message said installs unsaid change <<<"$entry"
    rm -rf "$work/project/build" "$work/apt-get.log" "$work/shared" "$work/roots/forky/srv"
    touch "$work/apt-get.log"
    [[ " $settings " != *" STUB_SHARED=1 "* ]] ||
        { mkdir -p "$work/shared/sfml" && cp "$work/archive/SFML-2.6.2.tar.xz" "$work/shared/sfml/"; }
    if [ -n "$change" ]; then
        sed -i "${change#* }" "$work/project/${change%% *}"
        ! cmp -s "$work/project/${change%% *}" "${change%% *}" || fail "$name: the change to ${change%% *} changes nothing"
    fi
    # Word splitting on purpose, but for STUB_MISSING's list.
    missing=
    [[ $settings == *STUB_MISSING=* ]] && missing=${settings#*STUB_MISSING=} && settings=${settings%%STUB_MISSING=*}
    # shellcheck disable=SC2086
    output=$(cd "$work/project" && env -u CI -u DISPLAY PATH="$work/bin:$PATH" STUB_APT_LOG="$work/apt-get.log" \
        OSVINKE_ROOTS="$work/roots" STUB_MISSING="$missing" $settings $command 2>&1) && status=0 || status=$?
    [ -z "$change" ] || cp "${change%% *}" "$work/project/${change%% *}"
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
done

[ "$failures" -eq 0 ] || exit 1
echo "test_script_check: all cases passed"
