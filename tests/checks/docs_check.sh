#!/usr/bin/env bash
# README and the guides name only what there is: every file or folder of the
# tree they name, every guide they link, every part of ./test.sh and every
# preset they give a command for, and every test they name. README, the manual page, the metainfo and
# the package's description give the figure's numbers as its record has them
# (tests/support/figure_record.hpp, which scripts/record-figure writes).
#
#     tests/checks/docs_check.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
failures=0

fail() {
    printf 'docs_check: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# grep, for which no line found is no failure, unlike a file it cannot read.
found() {
    grep "$@" || [ $? -eq 1 ]
}

parts=" $(awk '!/^#/ && NF { print $1 }' scripts/test-parts | tr '\n' ' ') "
presets=" $(grep -o '"name": "[^"]*"' CMakePresets.json | sed 's/"name": "//; s/"$//' | tr '\n' ' ') "

# The guides that there are, none where a tree has none.
shopt -s nullglob
# CONTRIBUTING.md where there is one: README links it, where it is meant to be.
contributing=()
[ ! -e CONTRIBUTING.md ] || contributing=(CONTRIBUTING.md)
for doc in README.md "${contributing[@]}" docs/*.md; do
    folder=$(dirname "$doc")
    # Each list is taken with its status first: a doc that cannot be read fails here.
    # Paths of the tree in backquotes; what builds make is not in it.
    # shellcheck disable=SC2016 # the backquotes are grep's to find, not the shell's to run
    said=$(found -o '`[^` ]*`' "$doc" | tr -d '`' |
        found -E '^(src|tests|cmake|packaging|scripts|docs|bench)/|^(CMakeLists.txt|CMakePresets.json|run.sh|package.sh|test.sh)$' |
        sed 's/[:,.]$//' | sort -u)
    while read -r path; do
        [ -z "$path" ] || [ -e "$path" ] || compgen -G "$path" >/dev/null || fail "$doc names $path, which is not in the tree"
    done <<<"$said"
    # Links to other guides and pictures.
    said=$(found -o '](\([^)#:]*\))' "$doc" | sed 's/^](//; s/)$//' | sort -u)
    while read -r link; do
        [ -z "$link" ] || [ -e "$folder/$link" ] || fail "$doc links $link, which is not there"
    done <<<"$said"
    # The parts that ./test.sh commands name.
    said=$(found -oE '\./test\.sh( [a-z0-9-]+)+' "$doc" | sort -u)
    while read -r command; do
        for word in ${command#./test.sh}; do
            [[ $word == -* || $word =~ ^[0-9]+$ ]] && continue
            [[ $parts == *" $word "* ]] || fail "$doc runs ./test.sh $word, which is no part"
        done
    done <<<"$said"
    # The presets that commands name.
    said=$(found -oE -- '--preset [a-z0-9]+' "$doc" | sed 's/--preset //' | sort -u)
    while read -r preset; do
        [ -z "$preset" ] || [[ $presets == *" $preset "* ]] || fail "$doc names the preset $preset, which CMakePresets.json has not"
    done <<<"$said"
    # A name for several parts that they spell out ("`main` stands for
    # `unit window`") stands for those in scripts/test-parts.
    # shellcheck disable=SC2016 # the backquotes are grep's to find, not the shell's to run
    said=$(found -oE '`[a-z0-9-]+` stands for `[a-z0-9 -]+`' "$doc")
    # shellcheck disable=SC2016 # as above
    while read -r alias; do
        [ -n "$alias" ] || continue
        name=$(sed -E 's/^`([^`]*)`.*/\1/' <<<"$alias")
        spelt=$(sed -E 's/.*stands for `([^`]*)`$/\1/' <<<"$alias")
        table=$(awk -v name="$name" '$1 == name && $2 == "=" { $1 = $2 = ""; sub(/^ +/, ""); print }' scripts/test-parts)
        [ "$spelt" = "$table" ] ||
            fail "$doc says $name stands for $spelt, where scripts/test-parts has ${table:-no such name}"
    done <<<"$said"
    # The tests they name, Suite.Name or Suite.Name/Row: each defined under
    # tests/ (TEST, TEST_F or TEST_P, or a check's name in a CMakeLists.txt),
    # and each row a name in quotes in the tests' sources, as the tables name
    # them.
    # shellcheck disable=SC2016 # the backquotes are grep's to find, not the shell's to run
    said=$(found -oE '`[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9]*(/[A-Z][A-Za-z0-9]*)?`' "$doc" | tr -d '`' | sort -u)
    while read -r test; do
        [ -n "$test" ] || continue
        name=${test%%/*}
        row=${test#"$name"}
        row=${row#/}
        if ! grep -rqE "TEST(_F|_P)?\(${name%%.*}, ${name#*.}\)" tests --include='*.cpp' &&
            ! grep -rqF "$name" tests --include=CMakeLists.txt; then
            fail "$doc names the test $name, which no test defines"
        elif [ -n "$row" ] && ! grep -rqF "\"$row\"" tests --include='*.cpp'; then
            fail "$doc names the test $test, whose row $row no table of the tests has"
        fi
    done <<<"$said"
done

# The window managers: each of tests/support/window-managers has its line
# in the desktops' table of docs/testing.md, with its desktop, and each
# there is in the list.
managers=tests/support/window-managers
if [ -e "$managers" ] && [ -e docs/testing.md ]; then
    listed=$(awk '!/^#/ && NF { manager = $1; $1 = $2 = ""; sub(/^ +/, ""); print $0 "|" manager }' "$managers")
    [ -n "$listed" ] || fail "$managers lists no manager"
    # "| KDE Plasma | kwin_x11 | ...": a line for each of its managers.
    table=$(awk -F' [|] ' '/^[|] desktop [|] manager [|]/ { on = 1; next } on && !/^[|]/ { on = 0 }
        on && !/^[|]---/ { desktop = substr($1, 3); n = split($2, names, ", ");
            for (i = 1; i <= n; i++) print desktop "|" names[i] }' docs/testing.md)
    while IFS='|' read -r desktop manager; do
        grep -qxF "$desktop|$manager" <<<"$table" ||
            fail "docs/testing.md's desktops' table has no line for $manager of $desktop, which $managers lists"
    done <<<"$listed"
    while IFS='|' read -r desktop manager; do
        [ -z "$manager" ] || grep -qxF "$desktop|$manager" <<<"$listed" ||
            fail "docs/testing.md's desktops' table names $manager of $desktop, which $managers does not list"
    done <<<"$table"
fi

# The figure's numbers, each said and said only as recorded.
record=tests/support/figure_record.hpp
recorded() {
    sed -n "s/^constexpr .* $1 = \"\{0,1\}\([^\";]*\)\"\{0,1\};\$/\1/p" "$record"
}
with_commas() {
    sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta' <<<"$1"
}
expect_said() {
    local file=$1 pattern=$2 expected=$3 said
    said=$( (grep -oE "$pattern" "$file" || true) | sort -u | paste -sd "|" -)
    [ "$said" = "$expected" ] ||
        fail "$file says \"${said:-nothing}\" where the figure's record has \"$expected\": run scripts/record-figure"
}
# A tree without the record has no figure to hold them to: the build, which
# includes it, fails there first.
if [ -e "$record" ]; then
    generations=$(recorded generationsInWords)
    [ -n "$generations" ] || fail "$record records no generations"
    for file in README.md packaging/osvinke.1 packaging/osvinke.metainfo.xml.in packaging/CMakeLists.txt; do
        expect_said "$file" '[a-z0-9]+ generations' "$generations generations"
    done
    expect_said README.md '[0-9][0-9,]* pentagons' "$(with_commas "$(recorded pentagons)") pentagons"
    expect_said README.md '[0-9][0-9,]* line vertices' "$(with_commas "$(recorded vertexCount)") line vertices"
fi

[ "$failures" -eq 0 ] || exit 1
echo "docs_check: every name holds"
