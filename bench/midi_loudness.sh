#!/bin/sh
# MIDI loudness: real General MIDI songs played by the engine (velquora-render:
# our reader, sequencer, synthesizer, gain and limiter, at full volume) and
# measured by FFmpeg's EBU R128 meter: integrated loudness (LUFS), sample
# peak and true peak (dBFS), per song and SoundFont, and the median.
# Targets: median integrated loudness between -20 and -14 LUFS with each
# SoundFont, sample peak <= -0.3 dBFS on every song.
#
# Usage: bench/midi_loudness.sh [BUILD_DIR] [SONG...]   (default: build, the set below)
# MIDI_LOUDNESS_FONTS="A.sf2 B.sf2" measures other SoundFonts (one run per
# SoundFont, side by side, takes half the time on two cores).
# Needs: ffmpeg; SoundFonts fluid-soundfont-gm and timgm6mb-soundfont; the
# songs of openttd-openmsx and planetblupi-music-midi (Debian packages) and
# the corpus at $VELQUORA_CORPUS_DIR (default ../shared/corpus). Songs that
# are not there are left out.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
render=$build/platform/audio/velquora-render
[ -x "$render" ] || render=$(find "$build" -name velquora-render -type f | head -n 1)
[ -x "$render" ] || { echo "velquora-render not found under $build" >&2; exit 1; }
module=$build/bin/velquora-synth-fluid.so
[ -f "$module" ] || { echo "velquora-synth-fluid.so not found in $build/bin" >&2; exit 1; }
corpus=${VELQUORA_CORPUS_DIR:-$root/../shared/corpus}
command -v ffmpeg >/dev/null || { echo "ffmpeg not installed" >&2; exit 1; }

if [ $# -gt 0 ]; then
    songs="$*"
else
    # Fifteen songs: every third of OpenTTD's music set (several composers:
    # jazz, blues, ragtime, pop), two of Planet Blupi's (game music, 10 and
    # 28 minutes), a piano sonatina and a dense orchestral piece.
    openmsx=/usr/share/games/openttd/baseset/openmsx
    songs="$(ls "$openmsx"/*.mid 2>/dev/null | awk 'NR % 3 == 1')
/usr/share/planetblupi/music/music000.mid
/usr/share/planetblupi/music/music004.mid
$corpus/midly-test-asset/Clementi.mid
$corpus/midly-test-asset/Beethoven.rmi"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program takes the SoundFont beside its executable: put one there.
mkdir -p "$work/bin"
cp "$render" "$work/bin/velquora-render"
cp "$module" "$work/bin/"

for font in ${MIDI_LOUDNESS_FONTS:-/usr/share/sounds/sf2/FluidR3_GM.sf2 /usr/share/sounds/sf2/TimGM6mb.sf2}; do
    [ -f "$font" ] || continue
    ln -sf "$(readlink -f "$font")" "$work/bin/default.sf2"
    echo "== $(basename "$font")"
    printf '%-34s %8s %8s %8s %8s\n' song length_s LUFS peak true_pk
    : > "$work/lufs"
    for song in $songs; do
        [ -f "$song" ] || continue
        "$work/bin/velquora-render" "$song" "$work/out.wav" > "$work/printed" 2>&1 || {
            echo "$(basename "$song"): $(cat "$work/printed")" >&2
            continue
        }
        length=$(sed -n 's/^\([0-9.]*\) s at.*/\1/p' "$work/printed")
        ffmpeg -hide_banner -nostats -i "$work/out.wav" -af ebur128=peak=sample+true -f null - 2> "$work/meter" || true
        summary=$(sed -n '/Summary:/,$p' "$work/meter")
        lufs=$(echo "$summary" | sed -n 's/^ *I: *\(-*[0-9.]*\) LUFS.*/\1/p' | head -n 1)
        peak=$(echo "$summary" | sed -n '/Sample peak:/,/Peak:/s/^ *Peak: *\(-*[0-9.]*\) dBFS.*/\1/p' | head -n 1)
        truepk=$(echo "$summary" | sed -n '/True peak:/,/Peak:/s/^ *Peak: *\(-*[0-9.]*\) dBFS.*/\1/p' | head -n 1)
        printf '%-34s %8s %8s %8s %8s\n' "$(basename "$song")" "$length" "$lufs" "$peak" "$truepk"
        echo "$lufs $peak" >> "$work/lufs"
    done
    n=$(wc -l < "$work/lufs")
    [ "$n" -gt 0 ] || continue
    median=$(sort -n -k1,1 "$work/lufs" | awk -v n="$n" '{ v[NR] = $1 } END { if (n % 2) print v[(n + 1) / 2]; else printf "%.1f\n", (v[n / 2] + v[n / 2 + 1]) / 2 }')
    range=$(sort -n -k1,1 "$work/lufs" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }')
    loudest=$(sort -n -k2,2 "$work/lufs" | tail -n 1 | awk '{ print $2 }')
    echo "songs $n: median $median LUFS (range $range), highest sample peak $loudest dBFS"
done
