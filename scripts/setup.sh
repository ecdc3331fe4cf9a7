# Shared set-up for run.sh, package.sh and test.sh: installs the Debian
# packages that are missing and builds one configuration of the project.
# Sourced, not run.

# Building and running the program.
program_packages=(cmake g++ make libsfml-dev libx11-dev libgl1-mesa-dri)
# Making its Debian package, on top of the above.
package_packages=(dpkg-dev file)
# Building and running the tests and the benchmark, on top of both: with GCC
# and Clang, against Debian's SFML 2.5 and SFML 2.6 built from source (whose
# libudev-dev must match the installed libudev1, so that nothing is upgraded),
# and for Windows with MinGW-w64, run under Wine.
test_packages=(libgtest-dev googletest libbenchmark-dev xvfb libxtst-dev libgl-dev openbox wmctrl mutter xwayland dbus
    lintian desktop-file-utils appstream binutils clang xz-utils git
    libxrandr-dev libxcursor-dev libfreetype-dev "libudev-dev=$(dpkg-query -W -f='${Version}' libudev1 2>/dev/null)"
    g++-mingw-w64-x86-64-posix wine wine64 nsis icoutils disorderfs diffoscope-minimal)

# Debian's other release architectures, whose unit tests run here: i386
# natively, the others under qemu-user. They come through multiarch, which
# `dpkg --add-architecture` turns on for each of them.
foreign_architectures=(i386 arm64 armhf ppc64el s390x)
# For each, its cross compiler and the target's SFML, Xlib and GoogleTest;
# the i386 window tests also need the target's XTest, GL and Mesa.
foreign_packages=(qemu-user libxtst-dev:i386 libgl-dev:i386 libgl1-mesa-dri:i386)
for architecture in "${foreign_architectures[@]}"; do
    foreign_packages+=("crossbuild-essential-$architecture" "libsfml-dev:$architecture" "libx11-dev:$architecture"
        "libgtest-dev:$architecture")
done

die() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

# Those of the named packages (NAME, NAME:ARCH or NAME=VERSION) that are not
# installed yet, one a line.
missing_packages() {
    local package
    for package in "$@"; do
        package=${package%=}
        dpkg-query -W -f='${Status}' "${package%%=*}" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
    done
}

# install_packages [APT-GET OPTION ...] -- PACKAGE ...: apt-get install, as
# root or through sudo.
install_packages() {
    local options=()
    while [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    shift
    command -v apt-get >/dev/null 2>&1 ||
        die "apt-get not found; install these Debian packages by hand: $*"
    if [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null 2>&1; then
        die "installing $* needs root: run this as root or install sudo"
    fi
    echo "Installing missing packages: $*"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${options[@]}" "$@" ||
        die "could not install: $*"
}

# apt preferences that hold each library the named packages need at one
# version on every architecture that has it or is to have it: multiarch
# demands that, and an archive may hold a newer build of a library (a
# security update, say) for some architectures only. The machine's own
# packages built from the same source at the same version (a library's -dev
# package beside it) move with the library, so that none of them is removed.
common_version_preferences() {
    local native
    native=$(dpkg --print-architecture)
    local -A members=() installed=() source=() siblings=() arches=()
    local status name version package line

    # What is installed, for every architecture.
    while read -r status name version package; do
        [ "$status" = ii ] || continue
        package=${package%:"$native"}
        installed[$package]=$version
        source[$package]=$name
        siblings[$name:$version]+=" $package"
        arches[${package%%:*}]+=" $package"
    done < <(dpkg-query -W -f='${db:Status-Abbrev} ${source:Package} ${Version} ${binary:Package}\n' 2>/dev/null)

    # Everything the named packages need, NAME for the machine's own
    # architecture and NAME:ARCH for the others, with what is installed of it.
    while read -r line; do
        [[ $line =~ ^([a-z0-9][a-z0-9.+-]*)(:[a-z0-9]+)?$ ]] || continue
        name=${BASH_REMATCH[1]}
        [ -n "${members[$name]+set}" ] || members[$name]=${arches[$name]:-}
        package=${line%:"$native"}
        [[ " ${members[$name]} " == *" $package "* ]] || members[$name]+=" $package"
    done < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances "$@" 2>/dev/null)
    # The needed packages of each source, whose versions move together.
    local -A built=()
    local names=("${!members[@]}")
    while read -r line; do
        case $line in
            Package:*) package=${line#Package: } name=$package ;;
            Source:*) name=${line#Source: } && name=${name%% *} ;;
            "") [ -n "${package:-}" ] && built[$name]+=" $package" && package= ;;
        esac
    done < <(apt-cache show --no-all-versions "${names[@]}" 2>/dev/null && echo)
    for name in "${!built[@]}"; do
        for package in ${built[$name]}; do
            source[$package]=${source[$package]:-$name}
        done
    done
    # A package on one architecture alone needs no pin of its own.
    for name in "${!members[@]}"; do
        [[ ${members[$name]} == *" "*" "* ]] || unset "members[$name]"
    done
    [ ${#members[@]} -gt 0 ] || return 0

    local -A versions=() ordered=()
    # ${members[*]} is every NAME and NAME:ARCH, split on purpose.
    # shellcheck disable=SC2086
    while IFS='|' read -r package version _; do
        package=${package// /}
        version=${version// /}
        versions[$package]+=" $version "
        ordered[${package%%:*}]+=" $version"
    done < <(apt-cache madison ${members[*]} 2>/dev/null)

    local member everywhere sibling pinned
    for name in "${!members[@]}"; do
        # madison lists the newest version first.
        for version in ${ordered[$name]}; do
            everywhere=1
            for member in ${members[$name]}; do
                [[ ${versions[$member]} == *" $version "* ]] || everywhere=0
            done
            [ $everywhere = 1 ] || continue
            pinned=${members[$name]}
            for sibling in ${built[${source[$name]:-$name}]:-} ${siblings[${source[$name]:-$name}:${installed[$name]:-}]:-}; do
                [[ " $pinned " == *" $sibling "* ]] || pinned+=" $sibling"
            done
            printf 'Package:%s\nPin: version %s\nPin-Priority: 990\n\n' "$pinned" "$version"
            break
        done
    done
}

# Installs those of the named packages that are not installed yet, at
# versions that every architecture of the machine can share.
ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0

    "${as_root[@]}" apt-get update -qq || die "apt-get update failed: the package archive cannot be reached"
    local preferences
    preferences=$(mktemp) || die "cannot make a temporary file"
    common_version_preferences "${missing[@]}" >"$preferences"
    chmod a+r "$preferences"
    # --no-remove: a library that cannot be matched fails the install rather
    # than taking a package of the machine's away.
    install_packages -o Dir::Etc::Preferences="$preferences" --no-remove -- "${missing[@]}"
    rm -f "$preferences"
}

# Adds the foreign architectures to the machine's package system where they
# are not there yet, and installs those of the foreign packages that are missing.
ensure_foreign_packages() {
    local architecture
    for architecture in "${foreign_architectures[@]}"; do
        dpkg --print-foreign-architectures | grep -qx "$architecture" ||
            "${as_root[@]}" dpkg --add-architecture "$architecture" ||
            die "cannot add the architecture $architecture to dpkg"
    done
    ensure_packages "${foreign_packages[@]}"
}

# configure_and_build PRESET [CMAKE OPTION ...]: configures and builds one of
# CMakePresets.json's configurations. Warnings are errors in CI.
configure_and_build() {
    local preset=$1
    shift
    local warnings_as_errors=OFF
    [ -n "${CI:-}" ] && warnings_as_errors=ON

    cmake --preset "$preset" -DOSVINKE_WARNINGS_AS_ERRORS="$warnings_as_errors" "$@" >/dev/null ||
        die "configuring $preset failed"
    cmake --build --preset "$preset" --parallel "$(nproc)" || die "building $preset failed"
}

# run_tests PRESET: the tests of a configuration built above.
run_tests() {
    ctest --preset "$1" --parallel "$(nproc)" || die "the $1 tests failed"
}
