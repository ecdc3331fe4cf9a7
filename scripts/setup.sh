# Shared set-up for run.sh, package.sh and test.sh: installs the Debian
# packages that are missing and builds one configuration of the project.
# Sourced, not run.

# Building and running the program.
program_packages=(cmake g++ make libsfml-dev libgl1-mesa-dri)
# Making its Debian package, on top of the above.
package_packages=(dpkg-dev file)
# Building and running the tests and the benchmark, on top of both: with GCC
# and Clang, against Debian's SFML 2.5 and SFML 2.6 built from source (whose
# libudev-dev must match the installed libudev1, so that nothing is upgraded),
# and for Windows with MinGW-w64, run under Wine.
test_packages=(libgtest-dev googletest libbenchmark-dev xvfb libx11-dev libxtst-dev libgl-dev openbox wmctrl
    lintian desktop-file-utils appstream binutils clang xz-utils git
    libxrandr-dev libxcursor-dev libfreetype-dev "libudev-dev=$(dpkg-query -W -f='${Version}' libudev1 2>/dev/null)"
    g++-mingw-w64-x86-64-posix wine wine64)

die() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
    exit 1
}

# Installs those of the named packages (NAME or NAME=VERSION) that are not
# installed yet, through apt-get, as root or through sudo.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        package=${package%=}
        dpkg-query -W -f='${Status}' "${package%%=*}" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    command -v apt-get >/dev/null 2>&1 ||
        die "apt-get not found; install these Debian packages by hand: ${missing[*]}"
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 ||
            die "installing ${missing[*]} needs root: run this as root or install sudo"
        as_root=(sudo)
    fi

    echo "Installing missing packages: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq ||
        die "apt-get update failed: the package archive cannot be reached"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
        die "could not install: ${missing[*]}"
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
