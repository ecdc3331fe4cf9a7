#!/usr/bin/env bash
# README and the guides name only what there is: every file or folder of the
# tree they name, every guide they link, every part of ./test.sh and every
# preset they give a command for.
#
#     tests/checks/docs_check.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
failures=0

fail() {
    printf 'docs_check: %s\n' "$*" >&2
    failures=$((failures + 1))
}

parts=" $(awk '!/^#/ && NF { print $1 }' scripts/test-parts | tr '\n' ' ') "
presets=" $(grep -o '"name": "[^"]*"' CMakePresets.json | sed 's/"name": "//; s/"$//' | tr '\n' ' ') "

for doc in README.md docs/*.md; do
    folder=$(dirname "$doc")
    # Paths of the tree in backquotes; what builds make is not in it.
    # shellcheck disable=SC2016 # the backquotes are grep's to find, not the shell's to run
    while read -r path; do
        [ -e "$path" ] || fail "$doc names $path, which is not in the tree"
    done < <(grep -o '`[^` ]*`' "$doc" | tr -d '`' |
        grep -E '^(src|tests|cmake|packaging|scripts|docs|bench)/|^(CMakeLists.txt|CMakePresets.json|run.sh|package.sh|test.sh)$' |
        sed 's/[:,.]$//' | sort -u)
    # Links to other guides and pictures.
    while read -r link; do
        [ -e "$folder/$link" ] || fail "$doc links $link, which is not there"
    done < <(grep -o '](\([^)#:]*\))' "$doc" | sed 's/^](//; s/)$//' | sort -u)
    # The parts that ./test.sh commands name.
    while read -r command; do
        for word in ${command#./test.sh}; do
            [[ $word == -* || $word =~ ^[0-9]+$ ]] && continue
            [[ $parts == *" $word "* ]] || fail "$doc runs ./test.sh $word, which is no part"
        done
    done < <(grep -oE '\./test\.sh( [a-z0-9-]+)+' "$doc" | sort -u)
    # The presets that commands name.
    while read -r preset; do
        [[ $presets == *" $preset "* ]] || fail "$doc names the preset $preset, which CMakePresets.json has not"
    done < <(grep -oE -- '--preset [a-z0-9]+' "$doc" | sed 's/--preset //' | sort -u)
done

[ "$failures" -eq 0 ] || exit 1
echo "docs_check: every name holds"
