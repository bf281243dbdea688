#!/bin/sh
# MIDI render benchmark: offline render speed of our path (velquora-midi-render:
# our reader and sequencer on FluidSynth's synthesizer) against
# `fluidsynth -F` with the same SoundFont, and peak RSS after loading a
# SoundFont and playing a one-note file or a file using every GM instrument.
#
# Usage: bench/midi_render.sh [BUILD_DIR]   (default: build)
# Needs: fluidsynth (Debian package), /usr/bin/time, the corpus at
# $VELQUORA_CORPUS_DIR (default ../shared/corpus). SoundFonts measured: every
# one of TimGM6mb.sf2 and FluidR3_GM.sf2 present in /usr/share/sounds/sf2.
# Both sides write a 16-bit WAV at 44.1 kHz with FluidSynth's default gain,
# reverb and chorus, and the same polyphony (128, ours; fluidsynth is told).
# fluidsynth loads every sample up front (its default), we load them as
# instruments are chosen: that is the RSS difference. Times are CPU seconds (user + system), best of 3 runs:
# on a shared machine they vary far less than the wall clock.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/platform/audio/midi/velquora-midi-render
[ -x "$tool" ] || tool=$(find "$build" -name velquora-midi-render -type f | head -n 1)
[ -x "$tool" ] || { echo "velquora-midi-render not found under $build" >&2; exit 1; }
# The synthesizer is a module loaded from beside the executable.
module=$build/bin/velquora-synth-fluid.so
[ -f "$module" ] || { echo "velquora-synth-fluid.so not found in $build/bin" >&2; exit 1; }
corpus=${VELQUORA_CORPUS_DIR:-$root/../shared/corpus}
command -v fluidsynth >/dev/null || { echo "fluidsynth not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The one-note file: MThd, one track with program 0, note on, note off after 1 s.
printf 'MThd\000\000\000\006\000\000\000\001\001\364MTrk\000\000\000\020\000\300\000\000\220\074\144\207\150\200\074\000\000\377\057\000' \
    > "$work/one-note.mid"
# fluidsynth cannot play RIFF-wrapped files: give it the plain SMF inside.
unwrap() {  # RMID -> SMF: the bytes from "MThd" on
    off=$(grep -obUaP 'MThd' "$1" | head -n 1 | cut -d: -f1)
    tail -c +"$((off + 1))" "$1" > "$2"
}

files="jazz-soft-test-midi-files/midi/test-all-gm-sounds.mid midly-test-asset/Clementi.mid midly-test-asset/Beethoven.rmi"

best() {  # best CPU time of 3 runs of "$@", in seconds
    b=""
    for _ in 1 2 3; do
        /usr/bin/time -f '%U %S' -o "$work/t" "$@" >/dev/null 2>&1 || true
        t=$(tail -n 1 "$work/t" | awk '{ print $1 + $2 }')
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

rss() {  # peak RSS of "$@" in MiB
    /usr/bin/time -f %M -o "$work/m" "$@" >/dev/null 2>&1 || true
    echo "scale=1; $(tail -n 1 "$work/m") / 1024" | bc
}

for font in /usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2; do
    [ -f "$font" ] || continue
    # Our program takes the SoundFont beside its executable: put one there.
    mkdir -p "$work/bin"
    cp "$tool" "$work/bin/velquora-midi-render"
    cp "$module" "$work/bin/"
    ln -sf "$(readlink -f "$font")" "$work/bin/default.sf2"
    ours="$work/bin/velquora-midi-render"
    name=$(basename "$font")
    echo "== $name"
    printf '%-28s %9s %9s %9s %9s %7s\n' file audio_s ours_s fluid_s ours_x speedup
    for f in $files; do
        src=$corpus/$f
        [ -f "$src" ] || continue
        plain=$work/$(basename "$f").mid
        case "$f" in *.rmi) unwrap "$src" "$plain" ;; *) cp "$src" "$plain" ;; esac
        audio=$("$ours" "$plain" | sed -n 's/.*audio_s=\([0-9.]*\).*/\1/p')
        o=$(best "$ours" "$plain" "$work/ours.wav")
        fl=$(best fluidsynth -ni -q -o synth.polyphony=128 -F "$work/fluid.wav" -r 44100 "$font" "$plain")
        printf '%-28s %9s %9s %9s %9s %7s\n' "$(basename "$f")" "$audio" "$o" "$fl" \
            "$(echo "scale=0; $audio / $o" | bc)" "$(echo "scale=2; $fl / $o" | bc)"
    done
    echo "peak RSS (MiB): one note: ours $(rss "$ours" "$work/one-note.mid")," \
         "fluidsynth $(rss fluidsynth -ni -q -o synth.polyphony=128 -F "$work/fluid.wav" -r 44100 "$font" "$work/one-note.mid");" \
         "every GM instrument: ours $(rss "$ours" "$work/test-all-gm-sounds.mid.mid")," \
         "fluidsynth $(rss fluidsynth -ni -q -o synth.polyphony=128 -F "$work/fluid.wav" -r 44100 "$font" "$work/test-all-gm-sounds.mid.mid")"
done
