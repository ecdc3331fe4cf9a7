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
# for Windows with MinGW-w64, run under Wine, and mmdebstrap for the Debian
# roots that the other architectures are tested in.
test_packages=(libgtest-dev googletest libbenchmark-dev xvfb libxtst-dev libgl-dev openbox wmctrl mutter xwayland dbus
    lintian desktop-file-utils appstream binutils clang xz-utils git
    libxrandr-dev libxcursor-dev libfreetype-dev "libudev-dev=$(dpkg-query -W -f='${Version}' libudev1 2>/dev/null)"
    g++-mingw-w64-x86-64-posix wine wine64 nsis icoutils disorderfs diffoscope-minimal mmdebstrap)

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

# Installs those of the named packages that are not installed yet.
ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0

    "${as_root[@]}" apt-get update -qq || die "apt-get update failed: the package archive cannot be reached"
    install_packages "${missing[@]}"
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
