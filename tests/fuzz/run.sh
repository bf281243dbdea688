#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for a bounded time, seeded from the committed
# regression inputs and the third-party corpus. Fails when a target finds a
# crash, a leak, a sanitizer report or a timeout; the input that did it is
# left in $BUILD/fuzz-artifacts/<target>/. Make it a regression fixture:
#   cp <artifact> tests/fuzz/regressions/<mp3|midi|sndfile|ffmpeg>/<what-it-does>
# then fix the fault; `ctest -L fuzz` replays every fixture.
# The targets run side by side, as many at once as there are processors
# (each libFuzzer process uses one); each still gets its full time.
#
#   tests/fuzz/run.sh            # 120 s per target
#   FUZZ_SECONDS=600 tests/fuzz/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-120}
CORPUS=${VELQUORA_CORPUS_DIR:-$PWD/../shared/corpus}
JOBS=${JOBS:-$(nproc)}
KINDS=(mp3 midi sndfile ffmpeg)

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELQUORA_SANITIZE=address,undefined -DVELQUORA_FUZZ=ON \
  -DVELQUORA_CORPUS_DIR="$CORPUS" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${KINDS[@]/#/fuzz_}"

# Seeds: the regression inputs, and the corpus files of each kind (the
# reference PCM next to the MP3 vectors is not a seed).
seeds() {
  local kind=$1 dir=$BUILD/fuzz-seeds/$kind
  rm -rf "$dir"
  mkdir -p "$dir"
  cp tests/fuzz/regressions/"$kind"/* "$dir"/ 2>/dev/null || true
  if [ -d "$CORPUS" ]; then
    case $kind in
      mp3) find "$CORPUS" -type f \( -name '*.bit' -o -name '*.mp3' \) -exec cp {} "$dir"/ \; ;;
      midi) find "$CORPUS" -type f \( -name '*.mid' -o -name '*.rmi' -o -name '*.midi2' \) -exec cp {} "$dir"/ \; ;;
      sndfile) find "$CORPUS" -type f \( -name '*.wav' -o -name '*.aif' -o -name '*.aiff' -o -name '*.flac' \
        -o -name '*.ogg' -o -name '*.oga' -o -name '*.opus' \) -exec cp {} "$dir"/ \; ;;
      ffmpeg) find "$CORPUS" -type f \( -name '*.m4a' -o -name '*.mp4' -o -name '*.3g2' -o -name '*.wma' \
                 -o -name '*.ape' -o -name '*.wv' -o -name '*.mpc' -o -name '*.tta' -o -name '*.mka' -o -name '*.webm' \
                 -o -name '*.spx' -o -name '*.oga' -o -name '*.ogg' -o -name '*.opus' -o -name '*.aac' -o -name '*.dsf' \
                 -o -name '*.dff' \) -exec cp {} "$dir"/ \; ;;
    esac
  fi
  echo "$dir"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz KIND: one target for its time; the verdict goes to its log's end.
fuzz() {
  local kind=$1 seed_dir work artifacts log status
  seed_dir=$(seeds "$kind")
  work=$BUILD/fuzz-work/$kind         # what the fuzzer finds, kept between runs
  artifacts=$BUILD/fuzz-artifacts/$kind/
  mkdir -p "$work" "$artifacts"
  log=$BUILD/fuzz-$kind.log
  echo "== fuzz_$kind for ${SECONDS_EACH}s (log: $log)"
  set +e
  "$BUILD/tests/fuzz/fuzz_$kind" "$work" "$seed_dir" \
    -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=20 -rss_limit_mb=2560 \
    -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1
  status=$?
  set -e
  echo "$status" >"$BUILD/fuzz-$kind.status"
}

running=0
for kind in "${KINDS[@]}"; do
  rm -f "$BUILD/fuzz-$kind.status"
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz "$kind" &
  running=$((running + 1))
done
wait

failed=0
for kind in "${KINDS[@]}"; do
  log=$BUILD/fuzz-$kind.log
  status=$(cat "$BUILD/fuzz-$kind.status" 2>/dev/null || echo "no status")
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" |
    sed "s/^/  fuzz_$kind /" || true
  if [ "$status" != 0 ]; then
    echo "fuzz_$kind FAILED (status $status): see $log and $BUILD/fuzz-artifacts/$kind/" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20 >&2 || true
    failed=1
  fi
done
exit $failed
