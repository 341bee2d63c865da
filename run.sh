#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the server program.
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh

orvalis_install_deps
orvalis_build build Release

program=build/server/console/orvalis
if [ ! -x "$program" ]; then
  echo "Everything is built; the server program orvalis is not built yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display: orvalis runs on the offscreen platform."
fi
exec "$program" "$@"
