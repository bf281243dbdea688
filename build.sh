#!/usr/bin/env bash
# Velquora Music Player: set-up, build, run and test on Debian 12.
#   ./build.sh run    install what is missing, build, start the player
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh windows  (optional) cross-build the 32-bit Windows program
#   ./build.sh package  (optional) the .deb, and the Windows zips and installers, in dist/
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}

# What building and running need.
RUN_PACKAGES=(
  cmake make g++ pkg-config
  qt6-base-dev libgl-dev qt6-qpa-plugins qt6-translations-l10n
  libsdl2-dev libmpg123-dev libfluidsynth-dev
  fonts-wqy-zenhei timgm6mb-soundfont
)
# What the tests add: GoogleTest, fixture makers, the X server and sound server
# the tests start for themselves, the tools that drive the program, and the
# GTK platform theme that hands Qt a dark GNOME palette.
TEST_PACKAGES=(
  libgtest-dev lame sox
  xvfb xauth openbox xdotool xclip wmctrl x11-utils imagemagick
  pulseaudio pulseaudio-utils dbus-daemon at-spi2-core python3 python3-pyatspi playerctl
  qt6-gtk-platformtheme
)
# The Windows program: MinGW-w64 cross compilers (posix threads), Debian's
# mpg123 source built for it, and Wine to run the 64-bit build.
WINDOWS_PACKAGES=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  mingw-w64-common mingw-w64-i686-dev mingw-w64-x86-64-dev
  dpkg-dev patch bzip2 xz-utils file python3-pefile wine64
)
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
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B "$BUILD_DIR" "$@"
  cmake --build "$BUILD_DIR" -j "$(nproc)"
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
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    # The packages first: the package tests check what is in dist/.
    packaging/make_dist.sh
    build -DVELQUORA_BUILD_TESTS=ON -DVELQUORA_WINDOWS_CHECKS=ON -DVELQUORA_PACKAGE_CHECKS=ON \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    (cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
    # Reliability: the tests again under the sanitizers, then each fuzz
    # target for a bounded time (clang and its fuzzer runtime for that).
    install_missing clang libclang-rt-14-dev
    tests/sanitize.sh
    tests/fuzz/run.sh
    ;;
  windows)
    install_missing cmake make python3 "${WINDOWS_PACKAGES[@]}"
    cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DVELQUORA_BUILD_TESTS=OFF
    cmake --build build-win32 -j "$(nproc)"
    echo "Built build-win32/app/win32/velquora.exe"
    ;;
  package)
    install_missing "${RUN_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    packaging/make_dist.sh
    ;;
  *)
    echo "usage: $0 run|test|windows|package" >&2
    exit 2
    ;;
esac
