#!/usr/bin/env bash
# Builds a static libmpg123 for a MinGW-w64 target from Debian's own mpg123
# source package, into OUT (OUT/include/mpg123.h, OUT/lib/libmpg123.a).
#
#   build-mpg123-mingw.sh TRIPLET OUT      e.g. i686-w64-mingw32 build-win32/mpg123
#
# A finished OUT is reused as it is; finished builds are cached by source
# version, target and recipe (tools/mingw-source.sh).
set -euo pipefail

triplet=${1:?usage: build-mpg123-mingw.sh TRIPLET OUT}
out=${2:?usage: build-mpg123-mingw.sh TRIPLET OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -f "$out/lib/libmpg123.a" ] && [ -f "$out/include/mpg123.h" ]; then exit 0; fi

work="$out/work"
# shellcheck source=tools/mingw-source.sh
. "$(dirname "$0")/mingw-source.sh"
mingw_source_find mpg123 "$work" "$triplet"
if [ -f "$cached/lib/libmpg123.a" ] && [ -f "$cached/include/mpg123.h" ]; then
  rm -rf "$out/include" "$out/lib"
  cp -r "$cached/include" "$cached/lib" "$out/"
  rm -rf "$work"
  echo "libmpg123 for $triplet: $out/lib/libmpg123.a (from $cached)"
  exit 0
fi
src="$work/src/mpg123"
mingw_source_unpack "$work" "$src"

case "$triplet" in
  i686-*) cpu=x86 ;;        # i386 code with a run-time choice of the MMX/SSE paths
  x86_64-*) cpu=x86-64 ;;   # SSE, AVX chosen at run time
  *) cpu=generic_fpu ;;
esac
cd "$src"
# Only the decoder library is built: no player, no output modules, and no
# pkg-config look-up that could find the build machine's own libraries.
PKG_CONFIG_LIBDIR="/usr/$triplet/lib/pkgconfig" PKG_CONFIG_PATH="" \
  ./configure --host="$triplet" --prefix="$out" --enable-static --disable-shared \
  --with-cpu="$cpu" --disable-modules --with-audio=dummy --with-default-audio=dummy \
  CC="$triplet-gcc-posix" CFLAGS="-O2" >"$work/configure.log" 2>&1 ||
  { tail -40 "$work/configure.log" >&2; exit 1; }
make -j"$(nproc)" src/libmpg123/libmpg123.la >"$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; exit 1; }
mkdir -p "$out/include" "$out/lib"
cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$out/include/"
cp src/libmpg123/.libs/libmpg123.a "$out/lib/"
rm -rf "$work/src" "$work/apt"
(cd "$out" && mingw_cache_store include lib)
echo "libmpg123 for $triplet: $out/lib/libmpg123.a"
