#!/usr/bin/env bash
# Velquora Music Player: set-up, build, run and test on Debian 12.
#   ./build.sh run    install what is missing, build, start the player
#   ./build.sh test   install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}

# What building and running need.
RUN_PACKAGES=(
  cmake make g++ pkg-config
  qt6-base-dev libgl-dev qt6-translations-l10n
  libsdl2-dev libmpg123-dev libfluidsynth-dev
  fonts-wqy-zenhei timgm6mb-soundfont
)
# What the tests add: GoogleTest, fixture makers, the X server and sound server
# the tests start for themselves, and the tools that drive the program.
TEST_PACKAGES=(
  libgtest-dev lame sox
  xvfb xauth openbox xdotool xclip wmctrl x11-utils
  pulseaudio pulseaudio-utils dbus-x11 at-spi2-core python3 python3-pyatspi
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
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build -DVELQUORA_BUILD_TESTS=ON
    cd "$BUILD_DIR"
    ctest --output-on-failure -j "$(nproc)" --timeout 600
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
