#!/usr/bin/env bash
# Makes osvinke.ico, the Windows program's icon, from the SVG icons beside it
# and in packaging/: 16 to 40 pixels from osvinke-small.svg, which a small
# size keeps legible, 48 and 64 from the full icon, and 256 from the full
# icon as PNG, as Windows keeps its large icons. The program's window shows
# its images of 16, 32, 48 and 64 too (cmake/OsvinkeWindowIcon.cmake). The
# .ico is kept in the tree, so that building needs none of these tools
# (Debian's librsvg2-bin and icoutils); run this again after changing either
# SVG.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

images=()
for size in 16 20 24 32 40 48 64; do
    source=../osvinke.svg
    [ "$size" -le 40 ] && source=osvinke-small.svg
    rsvg-convert --width "$size" --height "$size" "$source" --output "$work/$size.png"
    images+=("$work/$size.png")
done
rsvg-convert --width 256 --height 256 ../osvinke.svg --output "$work/256.png"
icotool --create --output osvinke.ico "${images[@]}" --raw="$work/256.png"
