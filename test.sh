#!/usr/bin/env bash
# Runs every test: a normal build, a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a bounded run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs="$(nproc)"

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVANDEL_SANITIZE=ON \
  -DMIROVANDEL_BENCH=OFF >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x scripts/run-fuzzers.sh ]; then
  echo "== fuzzers (bounded)"
  scripts/run-fuzzers.sh build-fuzz
fi
echo "All tests passed."
