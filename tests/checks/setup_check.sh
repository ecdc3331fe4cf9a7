#!/usr/bin/env bash
# scripts/setup.sh on machines that lack something, with dpkg-query,
# apt-cache and apt-get replaced by stubs that answer as such a machine's
# would and record what would be installed: which packages are missing, and
# which SFML packages a system whose SFML is 2, 3 or none gets.
#
#     tests/checks/setup_check.sh WORK-FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$1
failures=0

fail() {
    printf 'setup_check: %s\n' "$*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin"
# Installed: the packages that STUB_INSTALLED names, one a line, as NAME for
# the machine's own architecture or NAME:ARCH for another's; libsfml-dev at
# STUB_SFML_INSTALLED. Every other package is known but not installed, as
# those that were removed once are.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
format="$*" query=${!#}
native=$(dpkg --print-architecture)
name=${query%%:*} wanted=
[[ $query == *:* ]] && wanted=${query#*:}
found=0
while read -r entry; do
    [ "${entry%%:*}" = "$name" ] || continue
    architecture=$native
    [[ $entry == *:* ]] && architecture=${entry#*:}
    [ -z "$wanted" ] || [ "$wanted" = "$architecture" ] || continue
    found=1
    case $format in
        *db:Status-Abbrev*) echo "ii $architecture $STUB_SFML_INSTALLED" ;;
        *Architecture*) echo "$architecture install ok installed" ;;
        *) echo "install ok installed" ;;
    esac
done <"$STUB_INSTALLED"
if [ $found = 0 ]; then
    case $format in
        *db:Status-Abbrev*) echo "un $native " ;;
        *Architecture*) echo "$native unknown ok not-installed" ;;
        *) echo "unknown ok not-installed" ;;
    esac
fi
STUB
# The archive's libsfml-dev: STUB_SFML_CANDIDATE, or none.
cat >"$work/bin/apt-cache" <<'STUB'
#!/bin/sh
echo "libsfml-dev:"
echo "  Installed: (none)"
echo "  Candidate: ${STUB_SFML_CANDIDATE:-(none)}"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
[ "$1" = update ] && exit 0
echo "$@" >>"$STUB_INSTALLS"
STUB
chmod +x "$work/bin/"*

# installs CANDIDATE INSTALLED-SFML INSTALLED... -- PACKAGE...: what
# ensure_packages asks apt-get to install, a word a line.
installs() {
    local candidate=$1 sfml=$2
    shift 2
    : >"$work/installed"
    while [ "$1" != -- ]; do
        echo "$1" >>"$work/installed"
        shift
    done
    shift
    : >"$work/installs"
    PATH=$work/bin:$PATH STUB_INSTALLED=$work/installed STUB_INSTALLS=$work/installs \
        STUB_SFML_CANDIDATE=$candidate STUB_SFML_INSTALLED=$sfml \
        bash -c '. scripts/setup.sh && as_root=() && ensure_packages "$@"' setup "$@" >/dev/null ||
        fail "ensure_packages $* failed"
    tr ' ' '\n' <"$work/installs" | grep -v '^-' | grep -v '^install$' || true
}

# expect NAME WANTED UNWANTED INSTALLS: each of WANTED is among INSTALLS, no
# UNWANTED is.
expect() {
    local name=$1 wanted=$2 unwanted=$3 listed=$4 package
    for package in $wanted; do
        grep -qx -- "$package" <<<"$listed" || fail "$name: $package is not installed; installed: ${listed//$'\n'/ }"
    done
    for package in $unwanted; do
        if grep -qx -- "$package" <<<"$listed"; then
            fail "$name: $package is installed; installed: ${listed//$'\n'/ }"
        fi
    done
}

sfml2_build="git libx11-dev libxrandr-dev libxcursor-dev libgl-dev libfreetype-dev"

expect "only what is missing" "make libgl1-mesa-dri" "cmake g++ libx11-dev libsfml-dev" \
    "$(installs 2.5.1+dfsg-2 2.5.1+dfsg-2 cmake g++ libx11-dev libsfml-dev -- cmake g++ make libsfml-dev libx11-dev libgl1-mesa-dri)"
expect "nothing missing" "" "cmake make" "$(installs 2.5.1+dfsg-2 "" cmake make -- cmake make)"
expect "installed for all architectures" "" "googletest lintian" \
    "$(installs 2.5.1+dfsg-2 "" googletest:all lintian:all -- googletest lintian)"
expect "installed for another architecture only" "libx11-dev libsfml-dev" "libx11-dev:i386" \
    "$(installs 2.6.1+dfsg-3 "" libx11-dev:i386 libsfml-dev:i386 -- libx11-dev libx11-dev:i386 libsfml-dev)"
expect "missing for another architecture" "libgtest-dev:arm64" "libx11-dev:arm64" \
    "$(installs 2.6.1+dfsg-3 "" libx11-dev:arm64 -- libgtest-dev:arm64 libx11-dev:arm64)"
expect "Debian's SFML 2" "libsfml-dev" "git libxrandr-dev" \
    "$(installs 2.6.1+dfsg-3 "" -- libsfml-dev)"
expect "an archive whose SFML is 3" "libsfml-dev" "$sfml2_build" "$(installs 3.1.0+dfsg-1 "" -- libsfml-dev)"
expect "an installed SFML 3" "" "libsfml-dev $sfml2_build" \
    "$(installs 3.1.0+dfsg-1 3.1.0+dfsg-1 libsfml-dev -- libsfml-dev)"
expect "an archive without SFML" "$sfml2_build" "libsfml-dev" "$(installs "" "" -- libsfml-dev)"

rm -rf "$work"
[ "$failures" -eq 0 ] || exit 1
echo "setup_check: every case passed"
