#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bash scripts/deps.sh
# Release and installed under /usr, as the Debian packages of the last stage
# are built from this tree. Tests and benchmarks on, also in a tree that the
# README's first command configured without them.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSORVEL_BUILD_TESTS=ON -DSORVEL_BUILD_BENCH=ON
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure -j2

# The threaded device core, the report metrics store, the simulator's
# receiving threads (alone and under whole firmware transfers) and the search
# stopped from another thread, and the command line's run of steps over the
# device workers, with their tests, once more under ThreadSanitizer.
cmake -S . -B "$build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_TSAN=ON -DSORVEL_BUILD_BENCH=OFF
cmake --build "$build-tsan" -j2 --target devices_unit_tests devices_sim_tests report_metrics_tests \
  tcp_tests bulk_tests search_stop_tests cli_run_tests cli_run_interrupt_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$build-tsan" --output-on-failure \
  -R '^(devices|report_metrics\.|ReceivePool\.|BulkDevsim\.|SearchStop\.|cli_run\.)'

# The whole test suite once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails its test.
asan_start=$SECONDS
# -O1 and line tables only: the stage builds in less than half the time of
# -O2 -g, and the reports still name file and line.
cmake -S . -B "$build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_ASAN=ON -DSORVEL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build "$build-asan" -j2
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir "$build-asan" --output-on-failure -j2
echo "ASan/UBSan stage: $((SECONDS - asan_start)) s"

# Every fuzz target, built with clang, for a few seconds over its seeds and
# kept crash inputs (fuzz/README.md has the long run).
fuzz_start=$SECONDS
bash fuzz/run.sh "$build-fuzz" 5
echo "Fuzz stage: $((SECONDS - fuzz_start)) s"

# The Debian packages: built from the main tree (Release, /usr; its build
# above is the package build), installed, tried and removed again
# (tests/package/install_test.sh). Installing needs root.
if [ "$(id -u)" -eq 0 ]; then
  (cd "$build" && rm -f sorvel-search_*.deb libvuve1_*.deb libvuve-dev_*.deb sorvel-ansible_*.deb &&
     cpack -G DEB)
  bash tests/package/install_test.sh "$build"/sorvel-search_*.deb "$build"/libvuve1_*.deb \
    "$build"/libvuve-dev_*.deb "$build"/sorvel-ansible_*.deb
else
  echo "Package stage skipped: installing the package needs root."
fi
