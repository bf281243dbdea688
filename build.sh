#!/usr/bin/env bash
# Velquora Music Player: set-up, build, run and test on Debian 12.
#   ./build.sh run      install what is missing, build, start the player
#   ./build.sh test     install what is missing, build every configuration,
#                       run every test; prints each stage's wall time
#   ./build.sh quick    the inner loop: build the release configuration and
#                       run its tests, without the sanitizers, fuzzers, Wine
#                       and packages
#   ./build.sh windows  (optional) cross-build the 32-bit Windows program
#   ./build.sh package  (optional) the .deb, and the Windows zips and installers, in dist/
#
# Compiles go through ccache (cache in $CCACHE_DIR, default ~/.cache/ccache),
# and the MinGW builds of third-party libraries are kept by source version in
# $VELQUORA_CACHE_DIR (default ~/.cache/velquora): a second run on the same
# machine, in this clone or a fresh one, compiles only what changed.
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}

# What building and running need.
RUN_PACKAGES=(
  cmake make g++ pkg-config ccache
  qt6-base-dev libgl-dev qt6-qpa-plugins qt6-translations-l10n
  libsdl2-dev libpulse-dev libmpg123-dev libfluidsynth-dev libsndfile1-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  fonts-wqy-zenhei timgm6mb-soundfont
)
# What the tests add: GoogleTest, fixture makers and reference decoders (one
# per format family), the X server and sound server
# the tests start for themselves, the tools that drive the program, and the
# GTK platform theme that hands Qt a dark GNOME palette.
TEST_PACKAGES=(
  libgtest-dev lame sox flac vorbis-tools opus-tools wavpack ffmpeg
  xvfb xauth openbox xdotool xclip wmctrl x11-utils imagemagick
  pulseaudio pulseaudio-utils dbus-daemon at-spi2-core python3 python3-pyatspi playerctl
  qt6-gtk-platformtheme
)
# The Windows program: MinGW-w64 cross compilers (posix threads), Debian's
# mpg123 and ffmpeg sources built for it (nasm for FFmpeg's assembly), and
# Wine to run the 64-bit build, with the GStreamer plugins through which
# Wine's Media Foundation decodes (Ogg, Vorbis, Opus; WAV, FLAC, MP4; AIFF,
# AAC; ASF; AAC, ALAC, WMA) for the tests of that fallback.
WINDOWS_PACKAGES=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  mingw-w64-common mingw-w64-i686-dev mingw-w64-x86-64-dev
  dpkg-dev patch bzip2 xz-utils file python3-pefile nasm wine64
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav
)
# The sanitizer and fuzz builds: clang and its fuzzer runtime.
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)
# What packaging adds (the Windows packages too): the Debian package tools and
# their checkers, the installer builder and zip.
PACKAGE_PACKAGES=(
  debhelper dpkg-dev fakeroot lintian appstream desktop-file-utils nsis zip
)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B "$BUILD_DIR" "$@" && cmake --build "$BUILD_DIR" -j "$(nproc)"
}

# Every compile of this script and of what it calls (CMake, debhelper, the
# MinGW builds, the sanitizer and fuzz builds) goes through ccache. Paths under
# the clone are hashed relative to it, so another clone hits the same entries.
use_ccache() {
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  export CCACHE_BASEDIR=$PWD
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  CCACHE_BEFORE=$(ccache --print-stats 2>/dev/null || true)
}

# stage NAME COMMAND...: runs COMMAND and notes its wall time for the summary
# printed at exit (also when a stage fails).
STAGES=()
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "==== $name"
  "$@" || status=$?
  STAGES+=("$(printf '%-34s %4d s%s' "$name" $((SECONDS - start)) "$([ $status -eq 0 ] || echo "  FAILED ($status)")")")
  return $status
}
print_stages() {
  [ ${#STAGES[@]} -gt 0 ] || return 0
  echo
  echo "==== wall time per stage"
  printf '%s\n' "${STAGES[@]}"
  printf '%-34s %4d s\n' "total" "$SECONDS"
  if [ -n "${CCACHE_BEFORE:-}" ]; then
    # This run's compiles: the counters now less those at the start.
    ccache --print-stats 2>/dev/null | awk -F'\t' -v before="$CCACHE_BEFORE" '
      BEGIN { n = split(before, lines, "\n"); for (i = 1; i <= n; i++) { split(lines[i], f, "\t"); was[f[1]] = f[2] } }
      { now[$1] = $2 }
      END {
        hits = now["direct_cache_hit"] + now["preprocessed_cache_hit"] - was["direct_cache_hit"] - was["preprocessed_cache_hit"]
        printf "ccache: %d compiles from the cache, %d compiled\n", hits, now["cache_miss"] - was["cache_miss"]
      }'
  fi
}

# The release build with every test, as `test` runs it; `quick` reuses it.
# Line tables only for the debugger (-g1): the same code, compiled in two
# thirds of the time.
build_for_tests() {
  build -DVELQUORA_BUILD_TESTS=ON -DVELQUORA_WINDOWS_CHECKS=ON -DVELQUORA_PACKAGE_CHECKS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
}

# The Windows programs, built once for both the packages and their tests;
# the two side by side, as their configure steps (CMake's, and libmpg123's
# when it is not in the cache) use one processor each.
WINDOWS_BUILDS=$PWD/$BUILD_DIR/windows
build_windows() {
  local status=0
  tests/windows/check.sh build "$WINDOWS_BUILDS-i686" i686-w64-mingw32 &
  local i686=$!
  tests/windows/check.sh build "$WINDOWS_BUILDS-x86_64" x86_64-w64-mingw32 || status=$?
  wait "$i686" || status=$?
  return $status
}
# Twice as many tests at once as there are processors: most of them wait on
# sound played in real time, a sound server or an X server, not on the
# processor. The tests that measure time run alone all the same (RUN_SERIAL).
main_tests() {
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$(($(nproc) * 2))" --timeout 600 "$@")
}

case "${1:-}" in
  run)
    install_missing "${RUN_PACKAGES[@]}"
    build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "The player is built ($BUILD_DIR/bin/velquora), but there is no display to show it on:" >&2
      echo "neither DISPLAY nor WAYLAND_DISPLAY is set. Run this from a desktop session." >&2
      exit 1
    fi
    exec "$BUILD_DIR/bin/velquora"
    ;;
  test)
    use_ccache
    trap print_stages EXIT
    stage "packages installed" install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" \
      "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
    # Each configuration is compiled once: the release build with its tests,
    # the two Windows programs (their tests and the packages share them), the
    # Debian package, then the sanitizer and fuzz builds.
    stage "release build" build_for_tests
    stage "Windows builds (i686, x86_64)" build_windows
    # The packages before the tests: the package tests check what is in dist/.
    stage "packages (.deb, Windows zips, installers)" \
      env VELQUORA_WINDOWS_BUILDS="$WINDOWS_BUILDS" packaging/make_dist.sh
    stage "release tests" main_tests
    # Reliability: the tests again under the sanitizers, then each fuzz
    # target for a bounded time.
    stage "ASan/UBSan build and tests" tests/sanitize.sh asan
    stage "ThreadSanitizer build and tests" tests/sanitize.sh tsan
    stage "fuzz build and run" tests/fuzz/run.sh
    ;;
  quick)
    use_ccache
    trap print_stages EXIT
    stage "packages installed" install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    stage "release build" build_for_tests
    stage "release tests (no Wine, no packages)" main_tests -LE "windows|package"
    ;;
  windows)
    install_missing cmake make python3 ccache "${WINDOWS_PACKAGES[@]}"
    use_ccache
    cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DVELQUORA_BUILD_TESTS=OFF
    cmake --build build-win32 -j "$(nproc)"
    echo "Built build-win32/app/win32/velquora.exe"
    ;;
  package)
    use_ccache
    install_missing "${RUN_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    packaging/make_dist.sh
    ;;
  *)
    echo "usage: $0 run|test|quick|windows|package" >&2
    exit 2
    ;;
esac
