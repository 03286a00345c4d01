#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time on a
# copy of its committed seed corpus. Fails on a crash, a leak or a timeout.
# Usage: scripts/run-fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET]
set -eu

build_dir=${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-25}
root=$(cd "$(dirname "$0")/.." && pwd)

cc=${CC:-$(command -v clang || command -v clang-14)}
cxx=${CXX:-$(command -v clang++ || command -v clang++-14)}
CC=$cc CXX=$cxx cmake -S "$root" -B "$build_dir" \
    -DMIROVANDEL_FUZZ=ON -DMIROVANDEL_TESTS=OFF -DMIROVANDEL_BENCH=OFF
cmake --build "$build_dir" --target fuzz_ini_reader fuzz_load_ini_integer fuzz_variables_file --parallel "${MIROVANDEL_JOBS:-4}"

for target in ini_reader load_ini_integer variables_file; do
    work="$build_dir/fuzz-run/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
    echo "== fuzz_$target for ${seconds}s"
    "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
done
echo "== no crash"
