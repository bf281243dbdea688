#!/usr/bin/env bash
# Builds FFmpeg's libraries for a MinGW-w64 target from Debian's own ffmpeg
# source package, into OUT (OUT/include, OUT/lib with the import libraries,
# OUT/bin with the DLLs): audio only, for the engine's FFmpeg decoder module.
#
#   build-ffmpeg-mingw.sh TRIPLET OUT      e.g. x86_64-w64-mingw32 build/ffmpeg
#
# What is in them: the decoders of the audio codecs, the demuxers of the
# audio containers the module allows (platform/audio/decode/ffmpeg.cpp) and
# their parsers, and libswresample (the Opus decoder resamples with it); no
# protocol (the module reads through its own I/O context), no network, no
# devices, no filters, no encoders or muxers,
# nothing GPL or non-free (FFmpeg's default), no external library. Shared, so
# that they ship as separate DLLs under the LGPL, and linked against the C
# runtime and KERNEL32 alone.
#
# A finished OUT is reused as it is; finished builds are cached by source
# version, target and recipe (tools/mingw-source.sh).
set -euo pipefail

triplet=${1:?usage: build-ffmpeg-mingw.sh TRIPLET OUT}
out=${2:?usage: build-ffmpeg-mingw.sh TRIPLET OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
whole() {
  [ -f "$1/lib/libavformat.dll.a" ] && [ -f "$1/lib/libswresample.dll.a" ] &&
    [ -f "$1/include/libavformat/avformat.h" ] && compgen -G "$1/bin/avformat-*.dll" >/dev/null
}
if whole "$out"; then exit 0; fi

work="$out/work"
# shellcheck source=tools/mingw-source.sh
. "$(dirname "$0")/mingw-source.sh"
mingw_source_find ffmpeg "$work" "$triplet"
if whole "$cached"; then
  rm -rf "$out/include" "$out/lib" "$out/bin"
  cp -r "$cached/include" "$cached/lib" "$cached/bin" "$out/"
  rm -rf "$work"
  echo "FFmpeg for $triplet: $out/bin (from $cached)"
  exit 0
fi
src="$work/src/ffmpeg"
mingw_source_unpack "$work" "$src"

case "$triplet" in
  i686-*) arch=x86 ;;
  x86_64-*) arch=x86_64 ;;
  *) echo "build-ffmpeg-mingw.sh: no FFmpeg arch for $triplet" >&2; exit 1 ;;
esac
# The containers (FFmpeg's demuxer names) and what they hold.
demuxers=(mov asf wv ape mpc mpc8 tta matroska ogg aac ac3 eac3 dts truehd dsf iff flac wav w64
          aiff au caf mp3 spdif voc xwma wsaud amr loas tak shorten)
decoders=(
  'pcm_*' 'adpcm_*' 'dsd_*' dst
  aac aac_latm alac flac opus vorbis speex
  mp1 mp1float mp2 mp2float mp3 mp3float mp3adu mp3adufloat
  wmav1 wmav2 wmapro wmalossless wmavoice
  ape wavpack mpc7 mpc8 tta tak shorten
  ac3 eac3 dca truehd mlp
  amrnb amrwb gsm gsm_ms g723_1 g729 truespeech qdm2 qdmc mace3 mace6 8svx_exp 8svx_fib
  atrac3 atrac3p ws_snd1 interplay_dpcm
)
parsers=(aac aac_latm ac3 dca flac mlp mpegaudio opus vorbis tak gsm amr)
join() { local IFS=,; echo "$*"; }
cd "$src"
PKG_CONFIG_LIBDIR="/usr/$triplet/lib/pkgconfig" PKG_CONFIG_PATH="" \
  ./configure --prefix="$out" --enable-cross-compile --target-os=mingw32 --arch="$arch" \
  --cross-prefix="$triplet-" --cc="$triplet-gcc-posix" \
  --enable-shared --disable-static --disable-autodetect --disable-everything \
  --disable-programs --disable-doc --disable-debug --disable-network \
  --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc \
  --disable-pthreads --enable-w32threads \
  --enable-decoder="$(join "${decoders[@]}")" --enable-demuxer="$(join "${demuxers[@]}")" \
  --enable-parser="$(join "${parsers[@]}")" \
  --extra-ldflags="-static" >"$work/configure.log" 2>&1 ||
  { tail -40 "$work/configure.log" >&2; exit 1; }
make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -40 "$work/install.log" >&2; exit 1; }
# The DLLs as shipped: without their symbols.
for dll in "$out"/bin/*.dll; do "$triplet-strip" --strip-unneeded "$dll"; done
rm -rf "$out/share" "$out/lib/pkgconfig" "$out"/bin/*.lib "$out"/lib/*.def "$work/src" "$work/apt"
(cd "$out" && mingw_cache_store include lib bin)
echo "FFmpeg for $triplet: $out/bin"
