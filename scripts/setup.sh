# Shared set-up for run.sh, package.sh and test.sh: installs the Debian
# packages that are missing and builds one configuration of the project.
# Sourced, not run.

# Building and running the program. Where the archive has no SFML, whatever
# its major, ensure_packages puts what building SFML's release here needs in the
# place of libsfml-dev (see sfml_source_packages).
program_packages=(cmake g++ make libsfml-dev libx11-dev libgl-dev libgl1-mesa-dri)
# Making its Debian package, on top of the above.
package_packages=(dpkg-dev file)
# Building and running the tests and the benchmark, on top of both: with GCC
# and Clang, against the system's SFML and SFML 2.6 built from source.
# The X servers and window managers that the window tests drive; xhost and
# setpriv let a manager that refuses root run as another user.
harness_packages=(xvfb openbox wmctrl mutter xwayland dbus x11-xserver-utils util-linux)
# The desktops' other managers under which the window tests run, from
# tests/support/window-managers, and what they need beside them: the style
# KWin draws frames in, the settings schemas that muffin and marco read,
# grim and dbus-python, which capture sway's and KWin's output, and wtype,
# which types on sway's seat. Where a release has no package of one, that
# manager alone is left out of the window tests (see optional_packages).
# Word splitting on purpose: one package a word.
# shellcheck disable=SC2207
manager_packages=(kwin-style-breeze cinnamon-settings-daemon mate-settings-daemon-common grim wtype python3-dbus
    $(awk -v harness=" ${harness_packages[*]} " '!/^#/ && NF && index(harness, " " $2 " ") == 0 { print $2 }' \
        "$(dirname "${BASH_SOURCE[0]}")/../tests/support/window-managers"))
# Packages whose absence from a release's archive leaves out only what
# needs them, named, not the parts that install them.
optional_packages=("${manager_packages[@]}")
# is_optional_package NAME: whether NAME is one of optional_packages.
is_optional_package() {
    [[ " ${optional_packages[*]} " == *" $1 "* ]]
}
test_packages=(libgtest-dev googletest libbenchmark-dev libxtst-dev libxres-dev libgl-dev "${harness_packages[@]}"
    "${manager_packages[@]}"
    lintian desktop-file-utils appstream binutils clang xz-utils git)
# The Windows build with MinGW-w64 and its installer; Wine, which runs it.
win64_packages=(g++-mingw-w64-x86-64-posix nsis icoutils xz-utils)
wine_packages=(wine wine64)
# The reproducibility check.
reproducible_packages=(disorderfs diffoscope-minimal)
# The analysers of the lint part. What clang-tidy and clang-format find
# differs from one LLVM release to the next, so one is named: 19 is in
# Debian 12 and 13 (the part is left out where the archive has none).
lint_llvm_version=19
lint_packages=("clang-tidy-$lint_llvm_version" "clang-format-$lint_llvm_version" shellcheck codespell)
# The Debian roots that the other architectures and releases are tested in,
# and the display and keyboard that README's commands get in a fresh one.
roots_packages=(mmdebstrap mount)
fresh_packages=(xvfb xdotool)

# SFML's release built here: git where no local copy of it is at hand,
# and SFML's own build dependencies for its window and graphics modules. Its
# libudev-dev must match the installed libudev1, so that nothing is upgraded.
sfml_source_packages() {
    echo git xz-utils libx11-dev libxrandr-dev libxcursor-dev libgl-dev libfreetype-dev \
        "libudev-dev=$(dpkg-query -W -f='${Version}' "libudev1:$native_architecture" 2>/dev/null)"
}

# SFML's release source, for the parts that build it: xz to unpack the copy
# beside the project, git to fetch it where there is none. test.sh leaves out
# the parts of this group where neither can be had.
sfml_release_packages=(xz-utils git)

# packages_of GROUP ...: the packages of the named groups, one a line: the
# groups that scripts/test-parts names.
packages_of() {
    local group
    for group in "$@"; do
        case $group in
            program) printf '%s\n' "${program_packages[@]}" ;;
            package) printf '%s\n' "${package_packages[@]}" ;;
            test) printf '%s\n' "${test_packages[@]}" ;;
            win64) printf '%s\n' "${win64_packages[@]}" ;;
            wine) printf '%s\n' "${wine_packages[@]}" ;;
            reproducible) printf '%s\n' "${reproducible_packages[@]}" ;;
            lint) printf '%s\n' "${lint_packages[@]}" ;;
            roots) printf '%s\n' "${roots_packages[@]}" ;;
            fresh) printf '%s\n' "${fresh_packages[@]}" ;;
            sfml-source) sfml_source_packages | tr ' ' '\n' ;;
            sfml-release) printf '%s\n' "${sfml_release_packages[@]}" ;;
            *) die "no package group named \"$group\"" ;;
        esac
    done
}

die() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

native_architecture=$(dpkg --print-architecture 2>/dev/null)

# lines ARRAY TEXT: sets ARRAY to TEXT's lines, none where TEXT is empty; for
# a producer's output taken first with its status, which mapfile reading a
# process substitution would lose.
lines() {
    mapfile -t "$1" <<<"$2"
    [ -n "$2" ] || eval "$1=()"
}

# Those of the named packages (NAME, NAME:ARCH or NAME=VERSION) that are not
# installed yet, one a line. A NAME alone is the machine's own architecture's
# (or one for all architectures), not another's that multiarch installed.
# dpkg-query's status 1 says a package is unknown; any other failure, that
# it cannot read what is installed, which no list of packages should hide.
missing_packages() {
    local package name format installed said status
    for package in "$@"; do
        package=${package%=}
        name=${package%%=*}
        # dpkg-query's own fields, not the shell's.
        # shellcheck disable=SC2016
        format='${Status}\n' installed='install ok installed'
        if [[ $name != *:* ]]; then
            # shellcheck disable=SC2016
            format='${Architecture} ${Status}\n'
            installed="($native_architecture|all) install ok installed"
        fi
        status=0
        said=$(dpkg-query -W -f="$format" "$name" 2>/dev/null) || status=$?
        [ "$status" -le 1 ] ||
            die "dpkg-query cannot read what is installed: $(dpkg-query -W "$name" 2>&1 >/dev/null | head -n 1)"
        grep -Eqx "$installed" <<<"$said" || echo "$package"
    done
}

# install_packages PACKAGE ...: apt-get install, as root or through sudo.
install_packages() {
    command -v apt-get >/dev/null 2>&1 ||
        die "apt-get not found; install these Debian packages by hand: $*"
    if [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null 2>&1; then
        die "installing $* needs root: run this as root or install sudo"
    fi
    echo "Installing missing packages: $*"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" ||
        die "could not install: $*"
}

# apt-get update, once for the whole command.
package_lists_updated=
update_package_lists() {
    [ -z "$package_lists_updated" ] || return 0
    "${as_root[@]}" apt-get update -qq || die "apt-get update failed: the package archive cannot be reached"
    package_lists_updated=1
}

# archive_candidate NAME: the version of NAME that apt would install, or
# nothing where the archive has none. The package lists are brought up to
# date once where they know no such package; offline, they stay as they are.
package_lists_tried=
archive_candidate() {
    local version
    version=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    if [ -z "$version" ] && [ -z "$package_lists_tried$package_lists_updated" ]; then
        package_lists_tried=1
        "${as_root[@]}" apt-get update -qq >/dev/null 2>&1 && package_lists_updated=1
        version=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    fi
    [ "$version" != "(none)" ] || version=
    echo "$version"
}

# The major version of Debian's SFML here: the installed libsfml-dev's, or
# else the one the archive would install; empty where it has none.
debian_sfml_major() {
    local version
    version=$(dpkg-query -W -f='${db:Status-Abbrev}${Architecture} ${Version}\n' libsfml-dev 2>/dev/null |
        sed -n "s/^ii *$native_architecture //p")
    [ -n "$version" ] || version=$(archive_candidate libsfml-dev)
    echo "${version%%.*}"
}

# Those of the named packages that are not installed yet, one a line, as
# they would be installed: where the archive has no SFML, libsfml-dev gives
# way to what building SFML's release here needs.
wanted_packages() {
    local package
    for package in "$@"; do
        if [ "$package" = libsfml-dev ] && [ -z "$(debian_sfml_major)" ]; then
            sfml_source_packages | tr ' ' '\n'
        else
            echo "$package"
        fi
    done | { mapfile -t wanted; missing_packages "${wanted[@]}"; }
}

# Installs those of the named packages that are not installed yet.
ensure_packages() {
    local said missing
    said=$(wanted_packages "$@") || exit
    lines missing "$said"
    [ ${#missing[@]} -eq 0 ] && return 0

    update_package_lists
    install_packages "${missing[@]}"
}

# SFML's release as cmake/sfml-release.txt gives it: its version, commit and
# repository, on one line.
sfml_release() {
    grep -m 1 '^[0-9]' cmake/sfml-release.txt || die "cmake/sfml-release.txt names no release of SFML"
}

# SFML's release source for the builds that make their own SFML: the local
# copy beside the project (../shared/sfml) where there is one, unpacked once
# into the build tree; otherwise those builds download it. Prints the CMake
# option that names it, if any.
local_sfml_option() {
    local said release
    said=$(sfml_release) || exit
    read -r release _ <<<"$said"
    local archive=../shared/sfml/SFML-$release.tar.xz
    [ -f "$archive" ] || return 0
    local source=$PWD/build/sfml-source/SFML-$release
    if [ ! -f "$source/CMakeLists.txt" ]; then
        # Unpacked beside it, then moved into place at once: builds that
        # start side by side may each unpack it, and only one copy stays.
        mkdir -p build/sfml-source
        local unpacked
        unpacked=$(mktemp -d build/sfml-source/unpacking.XXXXXX)
        tar -xJf "$archive" -C "$unpacked" || die "cannot unpack $archive"
        mv -T "$unpacked/SFML-$release" "$source" 2>/dev/null || [ -f "$source/CMakeLists.txt" ] ||
            die "cannot unpack $archive into $source"
        rm -rf "$unpacked"
    fi
    echo "-DFETCHCONTENT_SOURCE_DIR_SFML=$source"
}

# sfml_release_unavailable: whether SFML's release can be had neither from
# a copy beside the project nor from its repository (offline, say); if so,
# sfml_release_wanted says in one line which file is needed and where to put
# it. The repository is asked once, in a few seconds at most.
sfml_release_reachable=
sfml_release_wanted=
sfml_release_unavailable() {
    local said release repository
    said=$(sfml_release) || exit
    read -r release _ repository <<<"$said"
    [ ! -f "../shared/sfml/SFML-$release.tar.xz" ] || return 1
    if [ -z "$sfml_release_reachable" ]; then
        sfml_release_reachable=no
        GIT_TERMINAL_PROMPT=0 timeout 20 git ls-remote "$repository" HEAD >/dev/null 2>&1 && sfml_release_reachable=yes
    fi
    [ "$sfml_release_reachable" = no ] || return 1
    sfml_release_wanted="SFML-$release.tar.xz, SFML's release source, is not in $(cd .. && pwd)/shared/sfml/ beside the project and cannot be fetched from $repository here: put it there (a build by hand names its unpacked folder with -DFETCHCONTENT_SOURCE_DIR_SFML)"
}

# builds_sfml PRESET: whether PRESET's build builds SFML's release: the
# Windows build and sfml-from-source always, any other only where no SFML is
# installed for its architecture.
builds_sfml() {
    case $1 in
        win64 | sfml-from-source) return 0 ;;
    esac
    local architecture=$native_architecture
    [ "$1" != cross ] || architecture=$OSVINKE_DEBIAN_ARCH
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "libsfml-dev:$architecture" 2>/dev/null)" != "ii " ]
}

# uses_sfml_source PRESET: whether PRESET's build is given SFML's release
# source where it is at hand: those that build SFML, and the test build,
# whose configure check tries that route.
uses_sfml_source() {
    [ "$1" = test ] || builds_sfml "$1"
}

# The project's files, NUL-separated, as a source archive would hold them:
# git's tracked files and those it does not ignore where there is a
# repository, otherwise everything but the build folders.
project_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard
    else
        find . \( -path ./build -o -path ./.git \) -prune -o \( -type f -o -type l \) -print0
    fi
}

# The project's C++ files, NUL-separated: what clang-format lays out.
cpp_files() {
    project_files | grep -z -E '\.(cpp|hpp)$'
}

# The project's shell scripts, NUL-separated: those named .sh and those that
# start with a #! line naming a shell.
shell_scripts() {
    local file
    while IFS= read -r -d '' file; do
        if [[ $file == *.sh ]] || head -n 1 -- "$file" 2>/dev/null | grep -qE '^#!.*[/ ](ba|da)?sh( |$)'; then
            printf '%s\0' "$file"
        fi
    done < <(project_files)
}

# configure_and_build PRESET [CMAKE OPTION ...]: configures and builds one of
# CMakePresets.json's configurations. Warnings are errors in CI.
configure_and_build() {
    local preset=$1
    shift
    local warnings_as_errors=OFF
    [ -n "${CI:-}" ] && warnings_as_errors=ON

    local sfml=
    if uses_sfml_source "$preset"; then
        sfml=$(local_sfml_option) || exit
    fi
    if [ -z "$sfml" ] && builds_sfml "$preset" && sfml_release_unavailable; then
        die "the $preset build makes its own SFML, and $sfml_release_wanted"
    fi
    local folder log
    folder=$(preset_folder "$preset")
    log=$folder-configure.log
    mkdir -p "$(dirname "$log")"
    # What an earlier configure wrote is not taken for this one's.
    rm -f "$folder/compile_commands.json"
    echo "Configuring $preset"
    cmake --preset "$preset" -DOSVINKE_WARNINGS_AS_ERRORS="$warnings_as_errors" ${sfml:+"$sfml"} "$@" >"$log" ||
        die "configuring $preset failed; its output is in $log"
    # Which SFML the build uses, and where it comes from.
    sed -n "s/^-- SFML: /$preset: SFML /p" "$log"
    echo "Building $preset"
    cmake --build --preset "$preset" --parallel "${OSVINKE_BUILD_JOBS:-$(nproc)}" || die "building $preset failed"
    # In CI, whatever asked for it: warnings are errors in the compiler's
    # commands, and a build with tests builds every part of them or fails.
    if [ -n "${CI:-}" ]; then
        compile_commands_have "$preset" -Werror || die "the $preset build does not make warnings errors"
        [ "$preset" = program ] || grep -qx 'OSVINKE_REQUIRE_TESTS:BOOL=ON' "$folder/CMakeCache.txt" ||
            die "the $preset build may leave out tests it cannot build: OSVINKE_REQUIRE_TESTS is not ON"
    fi
}

# compile_commands_have PRESET WORD ...: whether the compiler's command for
# the program's main.cpp in PRESET's build holds each WORD.
compile_commands_have() {
    local preset=$1 command word
    shift
    command=$(compile_command "$preset") || return 1
    for word in "$@"; do
        [[ " ${command//\"/ } " == *" $word "* ]] || return 1
    done
}

# The compiler's command for the program's main.cpp in PRESET's build.
compile_command() {
    grep -h '"command":.*src/main[.]cpp' "$(preset_folder "$1")/compile_commands.json" 2>/dev/null
}

# The build folder of PRESET, as CMakePresets.json names it: its own
# binaryDir, or else build/PRESET.
preset_folder() {
    local folder
    # shellcheck disable=SC2016 # ${sourceDir} is the presets' own
    folder=$(sed -n "/\"name\": \"$1\"/,/}/ s|.*\"binaryDir\": \"\${sourceDir}/\(.*\)\",\{0,1\}\$|\1|p" CMakePresets.json |
        head -n 1)
    folder=${folder//\$env\{OSVINKE_DEBIAN_ARCH\}/${OSVINKE_DEBIAN_ARCH:-}}
    echo "${folder:-build/$1}"
}

# run_tests PRESET LABELS [CTEST OPTION ...]: the tests of a configuration
# built above, but for those that OSVINKE_TESTS_LEFT_OUT matches (a ctest
# regular expression). The tests that ran must be those that the build holds
# with the LABELS the part claims (all of them where LABELS is empty), and
# each of those labels must have a test there.
run_tests() {
    local preset=$1 labels=$2
    shift 2
    local left_out=() selected=()
    if [ -n "${OSVINKE_TESTS_LEFT_OUT:-}" ]; then
        echo "Leaving out the tests that match $OSVINKE_TESTS_LEFT_OUT"
        left_out=(--exclude-regex "$OSVINKE_TESTS_LEFT_OUT")
    fi
    [ -z "$labels" ] || selected=(--label-regex "^(${labels// /|})\$")
    local folder ran
    folder=$PWD/$(preset_folder "$preset")
    # A file of its own for each part that runs a label of a shared build.
    ran=$folder/tests-ran${labels:+-${labels// /-}}.xml
    rm -f "$ran"
    echo "Testing $preset"
    ctest --preset "$preset" --parallel "${OSVINKE_BUILD_JOBS:-$(nproc)}" --output-junit "$ran" "${left_out[@]}" "$@" ||
        die "the $preset tests failed"

    local listed label reported difference whole program
    # The build's own table of its test programs, each with its label: a
    # program of a label the part runs that the build did not build has
    # only a placeholder test, of no label, which the listing below would
    # not show.
    [ -f "$folder/test-programs.txt" ] || die "the $preset build has no table of its test programs"
    whole=$(ctest --test-dir "$folder" -N | sed -n 's/^ *Test *#[0-9]*: //p')
    while read -r program label; do
        [ -z "$labels" ] || [[ " $labels " == *" $label "* ]] || continue
        ! grep -qx "${program}_NOT_BUILT" <<<"$whole" ||
            die "the $preset build leaves out $program, whose tests are $label tests"
    done <"$folder/test-programs.txt"
    listed=$(ctest --test-dir "$folder" -N "${selected[@]}" "${left_out[@]}" | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
    for label in $labels; do
        [[ $(ctest --test-dir "$folder" -N --label-regex "^$label\$") == *"Test #"* ]] ||
            die "the $preset build holds no $label test"
    done
    reported=$(sed -n 's/.*<testcase name="\([^"]*\)".*/\1/p' "$ran" | sort) ||
        die "ctest wrote no report of the $preset tests that ran ($ran)"
    difference=$(comm -3 <(echo "$listed") <(echo "$reported"))
    [ -z "$difference" ] ||
        die "the $preset tests that ran are not the ${labels:-whole} build's (left: not run; indented: not in it): $difference"
}
