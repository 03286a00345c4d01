#!/usr/bin/env bash
# Builds the control and its hosts and runs them on the example line: the
# panel (mirovandel-panel) when there is a display, otherwise the headless
# host, interactive on a terminal (type `help`) or playing a short demo.
# Arguments go to the program started (docs/panel.md, docs/sim.md). The
# build's own output and the line saying which host started go to standard
# error, so standard output is the host's alone.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
ninja -C build Mirovandel mirovandel-sim mirovandel-panel mirovandel-import-mdb example_line \
  mirovandel-plcsim >&2
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: a display is available: starting the panel on build/line" >&2
  exec build/mirovandel-panel --base build/line "$@"
elif [ -t 0 ] && [ -t 1 ]; then
  echo "run.sh: no display: starting the headless host on build/line (type help)" >&2
  exec build/mirovandel-sim --base build/line "$@"
else
  echo "run.sh: no display and no terminal: the headless host plays its demo on build/line" >&2
  exec build/mirovandel-sim --base build/line --script scripts/demo.sim "$@"
fi
