#!/usr/bin/env bash
# Engine benchmarks: offline decode speed of velquora-render against
# `mpg123 -t` (MP3) and against `ffmpeg -i F -f null -` (FLAC, Ogg Vorbis, Opus,
# AAC in M4A: the same files), and CPU per second while playing into the null
# output and while paused (velquora-playbench). Needs sox, lame, mpg123, flac,
# vorbis-tools, opus-tools and ffmpeg.
#   bench/audio_decode.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
render="$build/platform/audio/velquora-render"
playbench="$build/platform/audio/velquora-playbench"
cmake --build "$build" --target velquora-render velquora-playbench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Five minutes of music-like stereo: noise shaped like music plus chords.
sox -n -r 44100 -c 2 "$work/long.wav" synth 300 pinknoise vol 0.3 \
  synth 300 sine mix 220 synth 300 sine mix 277 synth 300 sine mix 330 gain -3 2>/dev/null
lame --quiet --cbr -b 192 "$work/long.wav" "$work/long.mp3"
lame --quiet -V 2 "$work/long.wav" "$work/long-vbr.mp3"
# The other encoders take 16-bit PCM (sox wrote floats).
sox "$work/long.wav" -b 16 "$work/long16.wav" 2>/dev/null
flac --silent -o "$work/long.flac" "$work/long16.wav"
oggenc --quiet -q 5 -o "$work/long.ogg" "$work/long16.wav"
opusenc --quiet --bitrate 128 "$work/long16.wav" "$work/long.opus"
ffmpeg -nostdin -loglevel error -i "$work/long16.wav" -c:a aac -b:a 192k "$work/long.m4a"
rm "$work/long.wav" "$work/long16.wav"

# Best of 5 runs of "$@": "wall_s cpu_s" (CPU = user + system, which other
# load on the machine disturbs far less than the wall clock).
best() {
  local wall=999 cpu=999 w c
  for _ in 1 2 3 4 5; do
    /usr/bin/time -o "$work/time" -f '%e %U %S' "$@" >/dev/null 2>&1
    read -r w c < <(awk '{print $1, $2 + $3}' "$work/time")
    if (($(echo "$w < $wall" | bc -l))); then wall=$w; fi
    if (($(echo "$c < $cpu" | bc -l))); then cpu=$c; fi
  done
  echo "$wall $cpu"
}

echo "| file | audio | velquora-render wall / CPU s | mpg123 -t wall / CPU s | speed vs mpg123 (wall, CPU) |"
echo "|---|---|---|---|---|"
for f in "$work/long.mp3" "$work/long-vbr.mp3"; do
  read -r ow oc < <(best "$render" "$f" /dev/null)
  read -r tw tc < <(best mpg123 -q -t "$f")
  printf '| %s | 300 s | %s / %s | %s / %s | %.2fx, %.2fx |\n' "$(basename "$f")" "$ow" "$oc" "$tw" "$tc" \
    "$(echo "$tw / $ow" | bc -l)" "$(echo "$tc / $oc" | bc -l)"
done
echo "(load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg))"
echo

. "$here/against_ffmpeg.sh"
against_ffmpeg "$render" "$work" "CPU ratio (target ≤ 1.2×)" \
  "$work/long.flac" "$work/long.ogg" "$work/long.opus" "$work/long.m4a"
echo
echo "CPU while playing long.mp3 into the null output, then paused:"
"$playbench" "$work/long.mp3" 5
