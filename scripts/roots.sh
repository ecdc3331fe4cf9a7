# Throwaway Debian roots for test.sh: each one a Debian release made with
# mmdebstrap from the machine's own Debian archive, with the foreign
# architectures it tests added inside it, so that the machine's own package
# system is never changed. Programs run in a root through chroot, in a mount
# namespace of its own, so nothing stays mounted when they end. Sourced after
# scripts/setup.sh, not run.
# shellcheck disable=SC2154 # as_root, native_architecture and harness_packages are set by scripts/setup.sh

# Where the roots live: the build tree, unless OSVINKE_ROOTS names a folder
# kept between clones.
roots_folder=${OSVINKE_ROOTS:-$PWD/build/roots}

# read_foreign_architectures: the architectures that the unit tests are
# cross-built for, each with the Debian release whose root it is tested in:
# cmake/toolchains/debian-cross.cmake's table.
foreign_architectures=()
declare -A architecture_release=()
read_foreign_architectures() {
    local table architecture release
    table=$(cmake -P cmake/toolchains/debian-cross.cmake 2>&1) ||
        die "cmake/toolchains/debian-cross.cmake gives no table of architectures: $table"
    while read -r architecture release; do
        foreign_architectures+=("$architecture")
        architecture_release[$architecture]=$release
    done <<<"$table"
    [ -n "$table" ] || die "cmake/toolchains/debian-cross.cmake lists no architecture"
}

# What every root needs: the native build tools, and xz to unpack SFML's
# release where it is at hand; test.sh, run in a root, installs the rest of
# what its parts need. For each foreign architecture
# its cross compiler, SFML and GoogleTest, and qemu-user; i386's window tests
# run natively, so it also gets the X session's tools and its own XTest, XRes, GL
# and Mesa.
root_packages=(cmake make g++ xz-utils)
cross_packages() {
    echo googletest qemu-user "crossbuild-essential-$1" "libsfml-dev:$1" "libx11-dev:$1" "libgtest-dev:$1"
    if [ "$1" = i386 ]; then
        echo libxtst-dev:i386 libxres-dev:i386 libgl-dev:i386 libgl1-mesa-dri:i386 "${harness_packages[@]}"
    fi
}

# The machine's Debian archive, as its own apt names it; OSVINKE_DEBIAN_ARCHIVE
# names another.
debian_archive() {
    if [ -n "${OSVINKE_DEBIAN_ARCHIVE:-}" ]; then
        echo "$OSVINKE_DEBIAN_ARCHIVE"
        return
    fi
    local uri
    # shellcheck disable=SC2016 # $(REPO_URI) is apt's field, for apt to fill in
    uri=$(apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' 'Created-By: Packages' 2>/dev/null | head -n 1)
    [ -n "$uri" ] || die "the machine's apt names no Debian archive: set OSVINKE_DEBIAN_ARCHIVE to one"
    echo "$uri"
}

# Names each package that the archive could not serve, from apt's log.
report_unserved() {
    local release=$1 log=$2
    # apt: "Err:12 URI trixie/main armel libc6 armel 2.41-12+deb13u5", then a 404.
    sed -n -E 's/^Err:[0-9]+ [^ ]+ [^ ]+ [^ ]+ ([^ ]+) ([^ ]+) ([^ ]+)$/\1 \3 \2/p' "$log" | sort -u |
        while read -r package version architecture; do
            echo "the archive lacks $package $version $architecture for Debian $release" >&2
        done
    grep -E '^E: (Unable to locate package|Package .* has no installation candidate)' "$log" |
        sed "s/\$/ (Debian $release)/" >&2 || true
}

# ensure_root RELEASE ARCHITECTURE... : makes the root of RELEASE with those
# foreign architectures where it does not exist, or installs into it what it
# lacks.
ensure_root() {
    local release=$1
    shift
    local root=$roots_folder/$release
    local packages=("${root_packages[@]}") architecture
    for architecture in "$@"; do
        # Word splitting on purpose: one package a word.
        # shellcheck disable=SC2207
        packages+=($(cross_packages "$architecture"))
    done
    local log=$roots_folder/$release.log
    mkdir -p "$roots_folder"

    if [ ! -f "$root/etc/debian_version" ]; then
        echo "Making the Debian $release root${*:+ for $*} in $root"
        local all
        all=$(IFS=,; echo "$native_architecture,$*")
        rm -rf "$root.new"
        # The archive may be a snapshot whose Release files have expired; only
        # these roots are told to accept that. Documentation is left out.
        if ! "${as_root[@]}" mmdebstrap --mode=root --variant=apt --architectures="$all" \
            --aptopt='Acquire::Check-Valid-Until "false"' \
            --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
            --dpkgopt='path-exclude=/usr/share/locale/*' \
            --include="$(IFS=,; echo "${packages[*]}")" \
            "$release" "$root.new" "deb $(debian_archive) $release main" >"$log" 2>&1; then
            report_unserved "$release" "$log"
            "${as_root[@]}" rm -rf "$root.new"
            die "cannot make the Debian $release root; mmdebstrap's log is $log"
        fi
        mv "$root.new" "$root"
        return 0
    fi

    # The root's packages need no copy of the project.
    # ensure_roots's caller checks its status, which keeps set -e from
    # failing here: each step says where it fails.
    local known said missing
    known=$(root_run "$release" dpkg --print-foreign-architectures) ||
        die "cannot read the Debian $release root's architectures"
    for architecture in "$@"; do
        grep -qx "$architecture" <<<"$known" || root_run "$release" dpkg --add-architecture "$architecture" ||
            die "cannot add $architecture to the Debian $release root"
    done
    said=$(root_run "$release" bash -c \
        "native_architecture=\$(dpkg --print-architecture); $(declare -f die missing_packages); missing_packages \"\$@\"" \
        test.sh "${packages[@]}") || die "cannot list what the Debian $release root lacks"
    lines missing "$said"
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing into the Debian $release root: ${missing[*]}"
    if ! root_run "$release" sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"' \
        install "${missing[@]}" >"$log" 2>&1; then
        report_unserved "$release" "$log"
        die "cannot install ${missing[*]} into the Debian $release root; apt's log is $log"
    fi
}

# in_root [--offline] RELEASE COMMAND [ARGUMENT ...]: runs COMMAND in the
# root of RELEASE, in the root's own copy of the project (/srv/osvinke),
# brought up to date first, so that nothing in the root writes to the project
# or shares its build folders.
in_root() {
    local offline_option=()
    if [ "$1" = --offline ]; then
        offline_option=(--offline)
        shift
    fi
    copy_into_root "$1"
    root_run "${offline_option[@]}" "$@"
}

# copy_into_root RELEASE: brings the root's copy of the project (/srv/osvinke)
# up to date with the project's files.
copy_into_root() {
    local root=$roots_folder/$1
    # Roots shared between clones (OSVINKE_ROOTS) share their packages, never
    # what another clone built there.
    if [ "$(cat "$root/srv/osvinke-clone" 2>/dev/null)" != "$PWD" ]; then
        "${as_root[@]}" rm -rf "$root/srv/osvinke"
        echo "$PWD" | "${as_root[@]}" tee "$root/srv/osvinke-clone" >/dev/null
    fi
    "${as_root[@]}" mkdir -p "$root/srv/osvinke"
    project_files | tar --null -T - --ignore-failed-read -cf - 2>/dev/null |
        "${as_root[@]}" tar -xf - -C "$root/srv/osvinke" || die "cannot copy the project into $root"
}

# root_run [--offline] RELEASE COMMAND [ARGUMENT ...]: runs COMMAND as root
# in the root of RELEASE, in /srv/osvinke, as it stands. The folder beside
# the project that holds SFML's source is bound in beside it, read-only;
# /proc, /sys and /dev are the machine's. The environment is the root's own,
# but for CI. --offline gives COMMAND a network namespace of its own, as
# sbuild gives a build: X servers in a root would otherwise share the
# machine's abstract X sockets, and a program in the root could reach a
# display of the machine's.
root_run() {
    local offline='' network=()
    if [ "$1" = --offline ]; then
        offline=1
        network=(--net)
        shift
    fi
    local root=$roots_folder/$1
    shift
    "${as_root[@]}" mkdir -p "$root/srv/osvinke" "$root/srv/shared"
    local shared
    shared=$(cd .. && pwd)/shared
    # shellcheck disable=SC2016 # the script expands its own arguments, in sh
    "${as_root[@]}" unshare --mount --propagation private "${network[@]}" -- sh -ec '
        root=$1 shared=$2 ci=$3 offline=$4
        shift 4
        # The root on itself, so that inside it / is a mount point and the
        # suite there can make roots of its own, as it does here.
        mount --rbind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        [ ! -d "$shared" ] || mount --bind -o ro "$shared" "$root/srv/shared"
        # Offline means that nothing but the loopback device is there.
        if [ -n "$offline" ] && [ "$(awk "NR > 2 { print \$1 }" /proc/net/dev)" != "lo:" ]; then
            echo "the root has a network: $(awk "NR > 2 { print \$1 }" /proc/net/dev)" >&2
            exit 1
        fi
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            ${ci:+CI=$ci} sh -c "cd /srv/osvinke && exec \"\$@\"" in_root "$@"
    ' in_root "$root" "$shared" "${CI:-}" "$offline" "$@"
}

# fresh_root RELEASE: a fresh root of RELEASE as a minimal Debian install
# leaves a machine (fresh-RELEASE), unpacked anew from a copy made once.
fresh_root() {
    local release=$1
    local copy=$roots_folder/minimal-$release.tar root=$roots_folder/fresh-$release
    mkdir -p "$roots_folder"
    if [ ! -f "$copy" ]; then
        echo "Making the Debian $release root as a minimal install"
        "${as_root[@]}" mmdebstrap --mode=root --variant=minbase --aptopt='Acquire::Check-Valid-Until "false"' \
            "$release" "${copy%.tar}.new.tar" "deb $(debian_archive) $release main" \
            >"$roots_folder/minimal-$release.log" 2>&1 ||
            die "cannot make a minimal Debian $release root; mmdebstrap's log is $roots_folder/minimal-$release.log"
        mv "${copy%.tar}.new.tar" "$copy"
    fi
    "${as_root[@]}" rm -rf "$root"
    mkdir -p "$root"
    "${as_root[@]}" tar -xf "$copy" -C "$root" || die "cannot unpack $copy"
}

# roots_refused: whether the roots cannot be entered here, and if so, says
# why in one line. They need a mount namespace whose mounts are private, so
# that none of theirs reaches the machine's; inside a chroot whose / is no
# mount point, none can be made so.
roots_refused() {
    ! "${as_root[@]}" unshare --mount --propagation private true 2>/dev/null || return 1
    if mountpoint -q / 2>/dev/null; then
        echo "the Debian roots need mount namespaces (unshare --mount), which this machine does not allow"
    else
        echo "the Debian roots need / to be a mount point, to keep their mounts from the machine's: in a chroot, bind its folder onto itself (mount --rbind DIR DIR) in a mount namespace of its own before entering it"
    fi
}

# Fails with that line where the roots cannot be entered.
check_mount_namespaces() {
    local refusal
    ! refusal=$(roots_refused) || die "$refusal"
}

# ensure_roots WANTED ...: makes or updates, side by side, the roots that
# the named architectures are tested in (cmake/toolchains/debian-cross.cmake's table),
# with those architectures in them, and the roots of the named releases.
ensure_roots() {
    local -A architectures=()
    local wanted release
    for wanted in "$@"; do
        release=${architecture_release[$wanted]:-}
        if [ -n "$release" ]; then
            architectures[$release]+=" $wanted"
        else
            architectures[$wanted]+=""
        fi
    done
    check_mount_namespaces
    local makers=()
    for release in "${!architectures[@]}"; do
        # Word splitting on purpose: one architecture a word.
        # shellcheck disable=SC2086
        ensure_root "$release" ${architectures[$release]} &
        makers+=($!)
    done
    local job failed=0
    for job in "${makers[@]}"; do
        wait "$job" || failed=1
    done
    return $failed
}
