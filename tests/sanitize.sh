#!/usr/bin/env bash
# The tests under the sanitizers:
#  1. AddressSanitizer + UndefinedBehaviorSanitizer (and LeakSanitizer): the
#     whole program and every unit and in-process test (ctest -LE "e2e|windows|script":
#     the "script" tests check sources and scripts, the same in any build).
#  2. ThreadSanitizer: the engine and MIDI libraries with their tests and the
#     reliability tests (audio callback, the engine's worker, UI thread).
# Any report fails the run. Suppressions name third-party libraries only
# (tests/sanitize-lsan.supp, tests/sanitize-tsan.supp), never our code.
#
#   tests/sanitize.sh                      # both
#   tests/sanitize.sh asan | tests/sanitize.sh tsan
set -euo pipefail
cd "$(dirname "$0")/.."

ASAN_BUILD=${ASAN_BUILD_DIR:-build-asan}
TSAN_BUILD=${TSAN_BUILD_DIR:-build-tsan}
JOBS=${JOBS:-$(nproc)}
WHICH=${1:-all}
SRC=$PWD
# -O1 with line tables only: what the sanitizers' own documentation advises,
# stack traces keep their file and line, and the builds compile in about half
# the time of -O2 -g.
FLAGS="-O1 -g1 -DNDEBUG"
SANITIZED_BUILD=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$FLAGS"
                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$FLAGS")

asan() {
  # Reports go to files as well: a test that captures its own stderr
  # (to prove the engine prints nothing) would otherwise swallow them.
  mkdir -p "$ASAN_BUILD"
  rm -f "$ASAN_BUILD"/sanitizer-report.*
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$PWD/$ASAN_BUILD/sanitizer-report"
  export LSAN_OPTIONS="suppressions=$SRC/tests/sanitize-lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$PWD/$ASAN_BUILD/sanitizer-report"
  cmake -S . -B "$ASAN_BUILD" "${SANITIZED_BUILD[@]}" -DVELQUORA_SANITIZE=address,undefined >/dev/null
  cmake --build "$ASAN_BUILD" -j "$JOBS"
  local status=0
  # Twice as many tests as processors: many wait on real-time sound.
  (cd "$ASAN_BUILD" && ctest -LE "e2e|windows|script" -j "$((JOBS * 2))" --output-on-failure --timeout 900) || status=1
  reports "$ASAN_BUILD" || status=1
  return $status
}

# Prints every sanitizer report written under $1; false when there is one.
reports() {
  local found=0
  for f in "$1"/sanitizer-report.*; do
    [ -s "$f" ] || continue
    echo "== sanitizer report $f" >&2
    cat "$f" >&2
    found=1
  done
  return $found
}

tsan() {
  mkdir -p "$TSAN_BUILD"
  rm -f "$TSAN_BUILD"/sanitizer-report.*
  export TSAN_OPTIONS="suppressions=$SRC/tests/sanitize-tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:log_path=$PWD/$TSAN_BUILD/sanitizer-report"
  cmake -S . -B "$TSAN_BUILD" "${SANITIZED_BUILD[@]}" -DVELQUORA_SANITIZE=thread >/dev/null
  cmake --build "$TSAN_BUILD" -j "$JOBS" --target audio_tests midi_tests synth_module_tests hostile_tests \
    device_fault_tests midiout_test
  # Run directly (not through ctest's per-test processes): each binary once,
  # $JOBS of them at a time, each into its own log, printed in order at the end.
  local failed=0 t
  # The longest first, so that the two lanes end close together.
  local -a binaries=(tests/midi/midi_tests tests/audio/audio_tests tests/hostile/device_fault_tests
                     tests/hostile/hostile_tests tests/midi/synth_module_tests tests/windows/midiout_test)
  for t in "${binaries[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
    rm -f "$TSAN_BUILD/$t.tsan-status"
    (cd "$TSAN_BUILD" && { s=0; "./$t" --gtest_brief=1 >"$t.tsan.log" 2>&1 || s=$?; echo $s >"$t.tsan-status"; }) &
  done
  wait
  for t in "${binaries[@]}"; do
    echo "== ThreadSanitizer: $t"
    cat "$TSAN_BUILD/$t.tsan.log"
    [ "$(cat "$TSAN_BUILD/$t.tsan-status" 2>/dev/null)" = 0 ] || { echo "== $t FAILED" >&2; failed=1; }
  done
  reports "$TSAN_BUILD" || failed=1
  return $failed
}

case $WHICH in
  asan) asan ;;
  tsan) tsan ;;
  all) asan && tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
