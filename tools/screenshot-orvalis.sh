#!/usr/bin/env bash
# Takes a screenshot of the operator console's window under Xvfb, showing a
# live project: objects in groups, some of them linked over loopback with
# traffic moving (the console benchmark's program drives it).
#   tools/screenshot-orvalis.sh [OUTPUT.png]     (default: orvalis-screenshot.png)
# Needs the build in build/ (cmake --build build) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-orvalis-screenshot.png}
program=build/bench/console_refresh_bench
if [ ! -x "$program" ]; then
  echo "Build first: cmake -S . -B build -G Ninja && cmake --build build" >&2
  exit 1
fi
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$program" --objects 120 --linked 24 --seconds 3 --screenshot "$output"
echo "Screenshot: $output"
