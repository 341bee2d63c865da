#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
#   ./test.sh             release build, all tests
#   ./test.sh --sanitize  the same tests under ThreadSanitizer, then under
#                         AddressSanitizer with UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh

orvalis_install_deps
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
jobs=$(nproc)

if [ "${1:-}" = "--sanitize" ]; then
  # The console's tests stay out of the ThreadSanitizer pass: Qt itself is not
  # built with it, so its thread pool's own synchronisation reads as races.
  orvalis_build build-tsan RelWithDebInfo -DORVALIS_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE "nosanitize|console"
  orvalis_build build-asan RelWithDebInfo -DORVALIS_SANITIZE=address,undefined
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE nosanitize
  exit 0
fi

orvalis_build build Release
ctest --test-dir build --output-on-failure -j "$jobs"
