#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE and makes its Debian package.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

ensure_packages "${program_packages[@]}" "${package_packages[@]}"
configure_and_build program
# The archive's own members follow the umask; dpkg-buildpackage packs at 022 too.
(cd build/program && umask 022 && cpack -G DEB >/dev/null) || die "making the package failed"

deb=$(ls build/program/osvinke_*.deb)
echo "Made $deb. Install it with:"
echo "    sudo apt install ./$deb"
