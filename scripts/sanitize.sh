#!/usr/bin/env bash
# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (GUI tests excluded: the toolkit
# itself is not clean under them), then the parallel tests with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DRANMOR_SANITIZE=address,undefined -DRANMOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE gui --timeout 1800

# The parallel code (pool, raster, search, maps) under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANMOR_SANITIZE=thread -DRANMOR_BENCH=OFF \
  -DRANMOR_VIEWER=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 1800 \
  -R 'Pool|Queue|Source|Raster|Rasterize|Flip|flip|Seed|Map|map|Interrupted|Search'
