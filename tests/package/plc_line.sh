#!/usr/bin/env bash
# The README's Modbus walkthrough on an assembled line-plc, as a person runs
# it: mirovandel-plcsim and mirovandel-sim side by side on the same
# directory; a press and OK in the host must reach the controller.
# Usage: plc_line.sh BINDIR LINE_PLC_DIR (the programs of BINDIR)
# The line is run on a copy (so the build tree or the installed package is
# left as it was) whose tag map points at a free port instead of 1502, so
# that runs side by side do not meet.
set -euo pipefail
bin=$1 line=$2
work=$(mktemp -d)
plc_pid=
cleanup() {
    [ -n "$plc_pid" ] && kill "$plc_pid" 2>/dev/null && wait "$plc_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "plc_line: $*" >&2; exit 1; }

# What the walkthrough depends on: the line as assembled switches the map on.
grep -q '^tag_map = modbus-tags.txt$' "$line/mirovandel-host.conf" ||
    fail "$line/mirovandel-host.conf does not switch the tag map on"
cp -r "$line" "$work/line"

"$bin/mirovandel-plcsim" --base "$work/line" --port 0 >"$work/plc.out" 2>"$work/plc.err" &
plc_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/plc.out")
    [ -n "$port" ] && break
    kill -0 "$plc_pid" 2>/dev/null || fail "plcsim ended: $(cat "$work/plc.err")"
    sleep 0.1
done
[ -n "$port" ] || fail "plcsim did not say where it listens"
sed -i "s/127\.0\.0\.1:1502/127.0.0.1:$port/" "$work/line/modbus-tags.txt"

printf 'create\npress 2\nkey 10\nquit\n' >"$work/story.sim"
timeout 60 "$bin/mirovandel-sim" --base "$work/line" --script "$work/story.sim" \
    >"$work/sim.out" 2>"$work/sim.err" ||
    fail "mirovandel-sim failed: $(cat "$work/sim.err")"

# The words go first, then the change flag; the controller takes them.
for _ in $(seq 50); do
    grep -q '^took the words of Ch1\.A1_T_vorein<\.mA1: ' "$work/plc.out" && break
    sleep 0.1
done
grep -q '^write Ch1\.A1_T_vorein<\.mA1_vorein_1> = ' "$work/plc.out" ||
    { cat "$work/plc.out"; fail "the page word did not reach the controller"; }
grep -q '^took the words of Ch1\.A1_T_vorein<\.mA1: .*; change flag cleared$' "$work/plc.out" ||
    { cat "$work/plc.out"; fail "the change flag did not reach the controller"; }
echo "plc_line: the press and OK reached the controller on port $port"
