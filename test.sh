#!/usr/bin/env bash
# Installs what is missing, builds OSVINKE with its tests and runs them all:
# the unit tests, the program end to end in a private Xvfb server, a short
# smoke run of the benchmark, and the unit tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh

ensure_packages "${program_packages[@]}" "${test_packages[@]}"

configure_and_build build-test
(cd build-test && ctest --output-on-failure --parallel "$(nproc)") || die "tests failed"

# The benchmark, briefly: a smoke check that it runs, not a measurement.
build-test/bench/pentagon_figure_bench --benchmark_repetitions=1 --benchmark_min_time=0.01 ||
    die "the benchmark failed"

configure_and_build build-sanitize -DOSVINKE_SANITIZERS=ON -DOSVINKE_BUILD_BENCHMARK=OFF -- pentagon_figure_test pentagon_figure_small_table_test
(cd build-sanitize && ctest --output-on-failure --parallel "$(nproc)" -L unit) || die "tests under the sanitizers failed"
