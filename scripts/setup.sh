# Shared set-up for run.sh and test.sh: installs the Debian packages that are
# missing and builds one configuration of the project. Sourced, not run.

# Building and running the program.
program_packages=(cmake g++ make libsfml-dev libgl1-mesa-dri)
# Building and running the tests and the benchmark, on top of the above.
test_packages=(libgtest-dev libbenchmark-dev xvfb libx11-dev libxtst-dev libgl-dev openbox wmctrl dpkg-dev file lintian desktop-file-utils)

die() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
    exit 1
}

# Installs those of the named packages that are not installed yet, through
# apt-get, as root or through sudo.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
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

# configure_and_build DIR [CMAKE OPTION ...] [-- TARGET ...]
configure_and_build() {
    local dir=$1 options=() targets=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")

    local warnings_as_errors=OFF
    [ -n "${CI:-}" ] && warnings_as_errors=ON

    cmake -S . -B "$dir" -DOSVINKE_WARNINGS_AS_ERRORS="$warnings_as_errors" "${options[@]}" >/dev/null ||
        die "configuring $dir failed"
    local target_options=()
    [ ${#targets[@]} -gt 0 ] && target_options=(--target "${targets[@]}")
    cmake --build "$dir" --parallel "$(nproc)" "${target_options[@]}" || die "building $dir failed"
}
