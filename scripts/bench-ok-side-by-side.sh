#!/bin/sh
# One OK over Modbus, two builds side by side: runs the ok_bench of each
# build in turn, ROUNDS times (default 5), so both are measured on the
# machine at the same time, and prints, for the OK without and with the
# history layer, each round's median and the median of the rounds.
# Usage: bench-ok-side-by-side.sh OLD_OK_BENCH NEW_OK_BENCH [ROUNDS]
set -eu
old=$1
new=$2
rounds=${3:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
i=1
while [ "$i" -le "$rounds" ]; do
    for which in old new; do
        eval bin=\$$which
        for arg in 0 1; do
            "$bin" --benchmark_filter="BM_OkOverModbus/$arg/" --benchmark_repetitions=5 \
                --benchmark_format=csv 2>/dev/null |
                awk -F, '/_median"?,/ { print $3 }' >>"$tmp/$which.$arg"
        done
    done
    i=$((i + 1))
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for arg in 0 1; do
    [ "$arg" = 0 ] && what="without the history layer" || what="with the history layer"
    printf 'one OK %s: round medians, real time (us)\n' "$what"
    paste "$tmp/old.$arg" "$tmp/new.$arg" | awk '{ printf "  old %9.1f   new %9.1f\n", $1, $2 }'
    o=$(median "$tmp/old.$arg")
    n=$(median "$tmp/new.$arg")
    awk -v o="$o" -v n="$n" 'BEGIN { printf "  median  old %.1f us  new %.1f us  new/old %.3f\n", o, n, n / o }'
done
