#!/usr/bin/env bash
# Builds the packages twice from the project's files, in two copies at
# paths of different lengths, with a different umask, time zone (UTC, and
# UTC+14, where the date is a day ahead) and locale (and, where FUSE allows,
# the second through disorderfs, which shuffles the order in which folders
# list their files), and checks that every artefact is the same to the byte:
# the Debian package from ./package.sh, the tree that `cmake --install`
# writes into a DESTDIR from a build with debugging information in a folder
# outside the sources, the tree that a plain install without DESTDIR writes,
# and osvinke.exe
# with its zip and its installer. The first build is given no
# SOURCE_DATE_EPOCH and the second the release's date, which the project
# uses where none is given; then the first copy's package is made again with
# a builder's own SOURCE_DATE_EPOCH, which every time in it must then show.
#
#     tests/checks/reproducibility_check.sh WORK-FOLDER [SFML-SOURCE]
#
# SFML's unpacked source, where one is named, is shared by both builds, which
# never write to it; otherwise each build downloads it.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$1
sfml_source=${2:-}

fail() {
    printf 'reproducibility: %s\n' "$*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/a" "$work/b/a-longer-folder-name"
first=$work/a/osvinke
second=$work/b/a-longer-folder-name/osvinke
mkdir -p "$first" "$second.real" "$second"

# The second copy is seen through disorderfs where it works.
mounted=
if command -v disorderfs >/dev/null 2>&1 &&
    disorderfs --shuffle-dirents=yes "$second.real" "$second" >/dev/null 2>&1; then
    mounted=$second
    trap 'fusermount -u "$mounted" 2>/dev/null || umount "$mounted" 2>/dev/null || true' EXIT
    echo "reproducibility: the second build lists folders in shuffled order (disorderfs)"
else
    rmdir "$second" && mv "$second.real" "$second"
    echo "reproducibility: disorderfs is not at hand; the second build lists folders in the usual order"
fi

# What a source archive holds, from a clone or from an unpacked archive alike.
. scripts/setup.sh
project_files | tar --null -T - -cf - | tar -xf - -C "$first"
project_files | tar --null -T - -cf - | tar -xf - -C "$second"

# build COPY UMASK TZ LOCALE [SOURCE_DATE_EPOCH]: README's package command,
# an install, and README's Windows build with its zip.
build() {
    (
        cd "$1"
        umask "$2"
        export TZ=$3 LC_ALL=$4
        if [ -n "${5:-}" ]; then
            export SOURCE_DATE_EPOCH=$5
        else
            unset SOURCE_DATE_EPOCH
        fi
        ./package.sh >build.log 2>&1 || fail "./package.sh failed in $1; see $1/build.log"
        # As a distribution builds it, with debugging information, which names
        # the sources, in a build folder beside the sources rather than in
        # them; the staging folder is the packager's own.
        local outside
        outside=$(dirname "$1")/install-build
        mkdir -m 755 installed
        {
            cmake -S . -B "$outside" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
                -DOSVINKE_BUILD_BENCHMARK=OFF &&
                cmake --build "$outside" --parallel "$(nproc)" &&
                DESTDIR=$PWD/installed cmake --install "$outside" --prefix /usr &&
                cmake --install "$outside" --prefix "$PWD/plain"
        } >>build.log 2>&1 || fail "the install failed in $1; see $1/build.log"
        {
            cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" \
                ${sfml_source:+-DFETCHCONTENT_SOURCE_DIR_SFML="$sfml_source"} -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release &&
                cmake --build build-windows --target osvinke --parallel "$(nproc)" &&
                (cd build-windows && cpack)
        } >>build.log 2>&1 || fail "the Windows build failed in $1; see $1/build.log"
    )
}

release_epoch=$(sed -n 's/^set(OSVINKE_RELEASE_EPOCH \([0-9]*\))$/\1/p' cmake/OsvinkeReproducible.cmake)
[ -n "$release_epoch" ] || fail "cmake/OsvinkeReproducible.cmake names no release date"
build "$first" 022 UTC C.UTF-8
build "$second" 077 Pacific/Kiritimati C "$release_epoch"

# An installed tree: every path with its type and mode, and each file's bytes.
listing() {
    (cd "$1" && find . -printf '%y %m %p\n' | LC_ALL=C sort &&
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

differing=0
compare() {
    local name=$1 a=$2 b=$3
    if cmp -s "$a" "$b"; then
        echo "reproducibility: $name is the same in both builds"
        return
    fi
    differing=1
    echo "reproducibility: $name differs between the builds:" >&2
    if command -v diffoscope >/dev/null 2>&1; then
        diffoscope --text - "$a" "$b" 2>/dev/null | head -n 60 >&2 || true
    else
        cmp "$a" "$b" >&2 || true
    fi
}

# The comparison itself, on inputs that differ in one byte, and on trees that
# differ only in a file's mode: it must tell both apart.
mkdir -p "$work/differing/a" "$work/differing/b"
printf 'a\n' >"$work/differing/a/file"
printf 'b\n' >"$work/differing/b/file"
(compare "a file that differs" "$work/differing/a/file" "$work/differing/b/file" 2>/dev/null && [ $differing = 1 ]) ||
    fail "the comparison takes two files that differ for the same"
cp "$work/differing/a/file" "$work/differing/b/file"
chmod 644 "$work/differing/a/file"
chmod 600 "$work/differing/b/file"
listing "$work/differing/a" >"$work/differing/a.listing"
listing "$work/differing/b" >"$work/differing/b.listing"
(compare "a tree that differs" "$work/differing/a.listing" "$work/differing/b.listing" 2>/dev/null &&
    [ $differing = 1 ]) || fail "the comparison takes two trees whose modes differ for the same"

deb=$(cd "$first" && ls build/program/osvinke_*.deb)
compare "$deb" "$first/$deb" "$second/$deb"
listing "$first/plain" >"$work/a.plain"
listing "$second/plain" >"$work/b.plain"
compare "the plain install's tree" "$work/a.plain" "$work/b.plain"
listing "$first/installed" >"$work/a.installed"
listing "$second/installed" >"$work/b.installed"
compare "the installed tree" "$work/a.installed" "$work/b.installed"
if ! cmp -s "$work/a.installed" "$work/b.installed"; then
    (cd "$first/installed" && find . -type f) | while read -r file; do
        cmp -s "$first/installed/$file" "$second/installed/$file" ||
            compare "the installed $file" "$first/installed/$file" "$second/installed/$file"
    done
fi
compare osvinke.exe "$first/build-windows/osvinke.exe" "$second/build-windows/osvinke.exe"
for package in $(cd "$first" && ls build-windows/osvinke-*-win64.zip build-windows/osvinke-*-win64.exe); do
    compare "$package" "$first/$package" "$second/$package"
done

[ $differing = 0 ] || fail "the builds are not reproducible"
echo "reproducibility: both builds gave the same artefacts"

# A builder's own date, unlike the release's, in every time of the package.
builder_epoch=1767225600
(cd "$first" && SOURCE_DATE_EPOCH=$builder_epoch ./package.sh >>build.log 2>&1) ||
    fail "./package.sh failed in $first with SOURCE_DATE_EPOCH=$builder_epoch; see $first/build.log"
times=$(dpkg-deb --fsys-tarfile "$first/$deb" | TZ=UTC tar -tv --numeric-owner --full-time | awk '{print $4 " " $5}' | sort -u)
[ "$times" = "$(TZ=UTC date -d "@$builder_epoch" '+%F %T')" ] ||
    fail "the Debian package's times are not the builder's SOURCE_DATE_EPOCH ($builder_epoch): $times"
echo "reproducibility: the package made with SOURCE_DATE_EPOCH=$builder_epoch shows that time throughout"
