#!/usr/bin/env bash
# test.sh's steps fail the whole command when they fail: a scratch copy of
# the scripts runs with cmake and ctest replaced by stubs that fail where a
# case asks, and with every package installed. Each case's status and last
# line are checked.
#
#     tests/test_script_check.sh WORK-FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
work=$1
failures=0

fail() {
    printf 'test_script_check: %s\n' "$*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin" "$work/project"
cp -R test.sh scripts cmake CMakePresets.json "$work/project/"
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
    printf '{ "command": "/usr/bin/c++ %s -o main.cpp.o -c /src/main.cpp" }\n' "\$flags" >"build/\$2/compile_commands.json"
    exit 0
fi
if [ "\$1" = --build ]; then
    [ "\${STUB_FAIL:-}" = build ] && exit 2
    exit 0
fi
exit 0
STUB
# ctest: fails with STUB_FAIL=ctest, or for the one preset that STUB_FAIL=ctest-PRESET names.
cat >"$work/bin/ctest" <<'STUB'
#!/bin/bash
[ "${STUB_FAIL:-}" = ctest ] && exit 8
[ "${STUB_FAIL:-}" = "ctest-$2" ] && exit 8
exit 0
STUB
# Every package installed, SFML 2 among them.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
case "$*" in
    *db:Status-Abbrev*) echo "ii $(dpkg --print-architecture) 2.5.1" ;;
    *Architecture*) echo "$(dpkg --print-architecture) install ok installed" ;;
    *) echo "install ok installed" ;;
esac
STUB
chmod +x "$work/bin/"*

# name | environment | parts | expected status (0 or fail) | expected last line
cases=(
    "everything passes||unit window|0|"
    "a test fails|STUB_FAIL=ctest|unit|fail|test.sh: the test tests failed"
    "a build fails|STUB_FAIL=build|unit|fail|test.sh: building test failed"
    "a configure fails|STUB_FAIL=configure|package|fail|test.sh: configuring test failed"
    "a later part's test fails|STUB_FAIL=ctest-clang|unit clang|fail|test.sh: the clang tests failed"
    "warnings are not errors in CI|CI=true STUB_NO_WERROR=1|unit|fail|test.sh: the test build does not make warnings errors"
    "the sanitize build lacks the sanitizers||sanitize|fail|test.sh: cannot read the sanitize build's tests"
    "no such part||unit nothing|fail|test.sh: no part named \"nothing\"; the parts are: main windows unit window wine package scripts benchmark sanitize clang distribution sfml26 reproducible architectures debian13 testing"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name settings parts expected message <<<"$entry"
    rm -rf "$work/project/build"
    # shellcheck disable=SC2086
    output=$(cd "$work/project" && env -u CI PATH="$work/bin:$PATH" $settings ./test.sh $parts 2>&1) && status=0 || status=$?
    last=$(tail -n 1 <<<"$output")
    if [ "$expected" = 0 ] && [ "$status" -ne 0 ]; then
        fail "$name: status $status, expected 0; it said: $output"
    elif [ "$expected" = fail ] && [ "$status" -eq 0 ]; then
        fail "$name: status 0, expected a failure; it said: $output"
    elif [ -n "$message" ] && [ "$last" != "$message" ]; then
        fail "$name: the last line is \"$last\", expected \"$message\""
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "test_script_check: all cases passed"
