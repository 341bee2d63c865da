#!/usr/bin/env bash
# Saves a picture of each window of the installer tarvos (language window,
# the five wizard pages and the close question), walking the sample setup of
# tests/installer/data in a temporary folder under Xvfb.
#   tools/screenshots-tarvos.sh [output folder]   (default: build/screenshots/tarvos)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots/tarvos}
if [ ! -d build ]; then
  cmake -S . -B build -G Ninja
fi
cmake --build build --target tarvos_screenshots
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb build/tests/installer/tarvos_screenshots "$out"
