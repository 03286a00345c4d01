#!/usr/bin/env bash
# Builds the control and the headless host and runs them on the example line.
# On a terminal the host is interactive (type `help`); otherwise it plays a
# short demo. Arguments go to mirovandel-sim (see docs/sim.md).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build Mirovandel mirovandel-sim mirovandel-import-mdb example_line mirovandel-plcsim
if [ -t 0 ] && [ -t 1 ]; then
  exec build/mirovandel-sim --base build/line "$@"
else
  exec build/mirovandel-sim --base build/line --script scripts/demo.sim "$@"
fi
