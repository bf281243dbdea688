#!/usr/bin/env bash
# What decimating DSD128 and DSD256 costs (decode/decimate.h): velquora-render
# (the whole engine offline, FFmpeg's DSD decode, the decimation to 352.8 kHz,
# the mixer, a float WAV to /dev/null) against `ffmpeg -i F -f null -` (the
# decode alone, at 705.6 / 1411.2 kHz), on five minutes of a 1 kHz sine made
# into DSD by a first-order sigma-delta modulator. Needs python3 and ffmpeg.
#   bench/dsd_decimate.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
render="$build/platform/audio/velquora-render"
cmake --build "$build" --target velquora-render velquora_decode_ffmpeg >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A DSF file (the "DSD ", "fmt " and "data" chunks; blocks of 4096 bytes per
# channel, least significant bit first), one second made and repeated.
make_dsf() {
  python3 - "$1" "$2" <<'PY'
import math, struct, sys
rate, out, seconds, block = int(sys.argv[1]), sys.argv[2], 300, 4096
bits = bytearray(rate // 8)
integrator = last = 0.0
for i in range(rate):
    integrator += 0.5 * math.sin(2 * math.pi * 1000 * i / rate) - last
    last = 1.0 if integrator >= 0 else -1.0
    if last > 0:
        bits[i // 8] |= 1 << (i % 8)
channel = bytes(bits) * seconds
blocks = len(channel) // block
size = blocks * block * 2
with open(out, "wb") as f:
    f.write(b"DSD " + struct.pack("<QQQ", 28, 28 + 52 + 12 + size, 0))
    f.write(b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2, 2, rate, 1, blocks * block * 8, block, 0))
    f.write(b"data" + struct.pack("<Q", 12 + size))
    for b in range(blocks):
        piece = channel[b * block:(b + 1) * block]
        f.write(piece + piece)
PY
}
make_dsf 2822400 "$work/dsd64.dsf"
make_dsf 5644800 "$work/dsd128.dsf"
make_dsf 11289600 "$work/dsd256.dsf"

. "$here/against_ffmpeg.sh"
against_ffmpeg "$render" "$work" "CPU ratio" "$work/dsd64.dsf" "$work/dsd128.dsf" "$work/dsd256.dsf"
