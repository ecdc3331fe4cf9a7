#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE and runs it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

[ -n "${DISPLAY:-}" ] ||
    die "no display: DISPLAY is not set. Run this in a graphical session, or under a virtual one (package xvfb): xvfb-run -a ./run.sh"

ensure_packages "${program_packages[@]}"
configure_and_build program
exec build/program/osvinke
