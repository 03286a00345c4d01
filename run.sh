#!/usr/bin/env bash
# Builds the control and its hosts and runs them on the example line: the
# panel (mirovandel-panel) when there is a display, otherwise the headless
# host, interactive on a terminal (type `help`) or playing a short demo.
# Arguments go to the program started (docs/panel.md, docs/sim.md). The
# build's own output and the line saying which host started go to standard
# error, so standard output is the host's alone. It builds in build/
# (MIROVANDEL_BUILD_DIR names another).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh >&2
build=${MIROVANDEL_BUILD_DIR:-build}
# Configured once; after that the build itself re-runs CMake when a
# CMakeLists.txt changed, so a second run prints only what it builds.
# Whatever generator build/ has is kept (a plain `cmake -B build` makes
# Unix Makefiles).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
# The control, its hosts and modules, the tools, and the example lines.
cmake --build "$build" --target Mirovandel mirovandel-engine-postgresql mirovandel-wmf \
  mirovandel-sim mirovandel-panel mirovandel-plcsim mirovandel-presets mirovandel-history \
  mirovandel-import-mdb mirovandel-jet-reader example_line example_line_plc >&2
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: a display is available: starting the panel on $build/line" >&2
  exec "$build/mirovandel-panel" --base "$build/line" "$@"
elif [ -t 0 ] && [ -t 1 ]; then
  echo "run.sh: no display: starting the headless host on $build/line (type help)" >&2
  exec "$build/mirovandel-sim" --base "$build/line" "$@"
else
  echo "run.sh: no display and no terminal: the headless host plays its demo on $build/line" >&2
  exec "$build/mirovandel-sim" --base "$build/line" --script scripts/demo.sim "$@"
fi
