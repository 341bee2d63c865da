#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
#   ./test.sh             release build, all tests
#   ./test.sh --sanitize  the same tests under ThreadSanitizer, then under
#                         AddressSanitizer with UndefinedBehaviorSanitizer,
#                         each test binary run whole
#   ./test.sh --fuzz [s]  builds the fuzz targets of tests/fuzz with clang in
#                         build-fuzz/ and runs each for s seconds (30 by
#                         default); any crash, sanitizer report or broken
#                         invariant fails, its input saved in build-fuzz/crashes/
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh

orvalis_install_deps
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
jobs=$(nproc)

# run_whole DIR [SKIP_FOLDER]: runs every test binary of DIR whole, side by
# side, so state that one case leaves behind for the next shows up.
run_whole() {
  local dir=$1 skip=${2:-} logs="$1/whole" failed=0 bin name
  mkdir -p "$logs"
  for bin in "$dir"/tests/*/*_test; do
    [ -n "$skip" ] && [ "$(basename "$(dirname "$bin")")" = "$skip" ] && continue
    echo "$bin"
  done | xargs -P "$jobs" -I{} sh -c 'timeout 1200 "$1" >"$2/$(basename "$1").log" 2>&1 || echo "$1" >>"$2/failed"' _ {} "$logs"
  if [ -s "$logs/failed" ]; then
    while read -r bin; do
      name=$(basename "$bin")
      echo "---- $name failed:"
      grep -a -E "Failure|FAILED|ERROR: (Thread|Address|Leak)Sanitizer|runtime error" -A12 "$logs/$name.log" | head -n 60
      failed=$((failed + 1))
    done <"$logs/failed"
  fi
  local total
  total=$(find "$logs" -name '*.log' | wc -l)
  echo "$dir: $((total - failed)) passed, $failed failed"
  rm -f "$logs/failed"
  [ "$failed" -eq 0 ]
}

if [ "${1:-}" = "--sanitize" ]; then
  # The console's tests stay out of the ThreadSanitizer pass: Qt itself is not
  # built with it, so its thread pool's own synchronisation reads as races.
  orvalis_build build-tsan RelWithDebInfo -DORVALIS_SANITIZE=thread
  status=0
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_whole build-tsan console || status=1
  orvalis_build build-asan RelWithDebInfo -DORVALIS_SANITIZE=address,undefined
  ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" run_whole build-asan || status=1
  exit "$status"
fi

if [ "${1:-}" = "--fuzz" ]; then
  seconds=${2:-30}
  orvalis_install_deps "${ORVALIS_FUZZ_PACKAGES[@]}"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build-fuzz -j "$jobs" --target orvalis_fuzz
  crashes="$PWD/build-fuzz/crashes"
  mkdir -p "$crashes"
  failed=()
  summary=()
  for source in tests/fuzz/*_fuzz.cpp; do
    target=$(basename "$source" .cpp)
    name=${target%_fuzz}
    # New inputs go to a working corpus in the build folder; the checked-in
    # seeds are only read.
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    log="build-fuzz/$target.log"
    echo "== $target: $seconds s"
    status=0
    ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$crashes/$name-" "$corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "$status" -ne 0 ]; then
      failed+=("$target")
      summary+=("$(printf '%-22s %12s executions  FAILED (see %s)' "$target" "${runs:-?}" "$log")")
      grep -a -E -A20 "BROKEN INVARIANT|ERROR: |runtime error" "$log" | head -40 || true
      grep -a -E "Test unit written" "$log" || true
    else
      summary+=("$(printf '%-22s %12s executions  ok' "$target" "$runs")")
    fi
  done
  printf '%s\n' "${summary[@]}"
  if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing failed: ${failed[*]}; crashing inputs in $crashes"
    exit 1
  fi
  exit 0
fi

orvalis_build build Release
ctest --test-dir build --output-on-failure -j "$jobs"
