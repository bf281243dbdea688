#!/usr/bin/env bash
# The Windows program, built on this machine and checked.
#
#   check.sh static BUILD_DIR   cross-build the 32-bit program; check the file
#                               itself: PE32 GUI for i386, only Windows' own
#                               DLLs, version 1.0.0.0, icon, manifest, size
#   check.sh wine BUILD_DIR     cross-build the 64-bit program and drive it
#                               under wine64 on a private X server
#
# Needs: mingw-w64 (the -posix compilers), cmake, python3-pefile, file, and
# for the libmpg123 build dpkg-dev's patch and apt; for `wine` also wine64,
# xvfb, openbox, xdotool, pulseaudio, sox, lame.
set -euo pipefail

mode=${1:?usage: check.sh static|wine BUILD_DIR}
build=${2:?usage: check.sh static|wine BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
here="$source_dir/tests/windows"

configure_and_build() {
  local triplet=$1
  mkdir -p "$build"
  cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DVELQUORA_BUILD_TESTS=ON >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
  cmake --build "$build" -j "$(nproc)"
}

static_checks() {
  configure_and_build i686-w64-mingw32
  local exe="$build/app/win32/velquora.exe" faults=0
  local description
  description=$(file -b "$exe")
  echo "file: $description"
  case "$description" in
    "PE32 executable (GUI) Intel 80386"*) ;;
    *) echo "FAIL: not a 32-bit GUI program for Intel 80386"; faults=$((faults + 1)) ;;
  esac
  local size
  size=$(stat -c %s "$exe")
  echo "size: $size bytes"
  if [ "$size" -gt 1048576 ]; then echo "FAIL: larger than 1 MB"; faults=$((faults + 1)); fi
  # objdump's view of the imports, beside pefile's below: a DLL of the
  # toolchain (libstdc++-6, libgcc_s, libwinpthread-1) must not be among them.
  if i686-w64-mingw32-objdump -p "$exe" | grep -i 'DLL Name' | grep -Eiv \
      'DLL Name: (kernel32|user32|gdi32|comctl32|comdlg32|shell32|advapi32|ole32|oleaut32|winmm|msvcrt|uxtheme|shlwapi|version|avrt)\.dll$'; then
    echo "FAIL: imports a DLL that Windows does not ship"; faults=$((faults + 1))
  fi
  /usr/bin/python3 "$here/pe_check.py" "$exe" i386 || faults=$((faults + 1))
  [ "$faults" -eq 0 ] && echo "windows static checks: passed"
  return "$faults"
}

# ---- Wine ------------------------------------------------------------------

work=""
cleanup() {
  set +e
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  [ -n "$work" ] && WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null
  [ -n "${pulse_pid:-}" ] && kill "$pulse_pid" 2>/dev/null
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}

wine_checks() {
  configure_and_build x86_64-w64-mingw32
  local exe="$build/app/win32/velquora.exe" driver_exe="$build/tests/windows/velquora_driver.exe"
  work=$(mktemp -d /tmp/velquora-wine-XXXXXX)
  trap cleanup EXIT

  # A private X server (the first free display) with a window manager.
  local display_fd_file="$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_fd_file" >/dev/null 2>&1 &
  x_pid=$!
  for _ in $(seq 1 100); do [ -s "$display_fd_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(tr -d '\n' <"$display_fd_file")"
  openbox >/dev/null 2>&1 &
  wm_pid=$!

  # A private sound server with a null sink, for Wine's PulseAudio driver.
  mkdir -p "$work/pulse" "$work/home"
  HOME="$work/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    --log-level=error -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
    -L "module-null-sink sink_name=velquora_windows rate=44100 channels=2" >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 1 100); do [ -S "$work/pulse/native" ] && break; sleep 0.1; done
  export PULSE_SERVER="unix:$work/pulse/native"

  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  wine=/usr/lib/wine/wine64
  echo "setting up the Wine prefix"
  "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; return 1; }

  local faults=0
  fail() { echo "FAIL: $*"; faults=$((faults + 1)); }

  # Each probe prints its findings; Wine's own chatter goes to a log.
  probe() {
    local name=$1
    shift
    "$wine" "$build/tests/windows/$name.exe" "$@" 2>>"$work/wine.log" | tr -d '\r' || fail "$name"
  }
  # The engine's mixer on the waveOut output, into the null sink.
  probe velquora_wave_probe
  # MP3: a two-second tone under a Chinese name, decoded by the engine's
  # source on the libmpg123 built for Windows.
  mkdir -p "$WINEPREFIX/drive_c/音乐"
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 2 sine 440 vol 0.5
  lame --quiet "$work/tone.wav" "$WINEPREFIX/drive_c/音乐/测试 音乐.mp3"
  probe velquora_mp3_probe 'C:\音乐\测试 音乐.mp3' 2000

  # The MIDI path's event stream, against a recording port (the 64-bit
  # build has the MIDI reader; see platform/win32/CMakeLists.txt).
  local stream_exe="$build/tests/windows/velquora_midi_stream.exe"
  if [ -f "$stream_exe" ]; then
    probe velquora_midi_stream
  else
    fail "no MIDI event stream checker was built"
  fi
  driver() { "$wine" "$driver_exe" "$@" | tr -d '\r'; }
  click() {
    local point
    point=$(driver "$@") || { fail "${step}: cannot find $*: $point"; return 0; }
    # shellcheck disable=SC2086  # "x y"
    xdotool mousemove --sync $point click 1
  }
  # expect_state "rows=1" "row0=" ...: every line must show up in the
  # window's state; the click before it may still be on its way.
  expect_state() {
    local state missing
    for _ in $(seq 1 50); do
      state=$(driver state)
      missing=""
      for line in "$@"; do grep -qxF -- "$line" <<<"$state" || missing+=" '$line'"; done
      [ -z "$missing" ] && return 0
      sleep 0.2
    done
    fail "after ${step}: expected$missing in:"
    echo "$state" | sed 's/^/    /'
  }

  # The loudest sample heard at the null sink within about a second:
  # loud (the tone at full volume), quiet (volume 40: about -24 dB), silent.
  # Polls a few times, since the click before may still be on its way.
  expect_sound() {
    local want=$1 peak=0
    for _ in $(seq 1 8); do
      timeout 1 parec --device=velquora_windows.monitor --raw --format=s16le --rate=44100 --channels=2 \
        >"$work/heard.raw" 2>/dev/null || true
      peak=$(/usr/bin/python3 -c 'import array,sys; a=array.array("h", open(sys.argv[1],"rb").read()); print(max(map(abs, a), default=0))' "$work/heard.raw")
      case "$want" in
        loud) [ "$peak" -ge 8000 ] && return 0 ;;
        quiet) [ "$peak" -ge 300 ] && [ "$peak" -le 3000 ] && return 0 ;;
        silent) [ "$peak" -le 30 ] && return 0 ;;
      esac
    done
    fail "after ${step}: expected $want sound, the loudest sample was $peak"
  }

  # The program gets a command-line argument: it must be ignored.
  "$wine" "$exe" 'C:\windows\win.ini' >"$work/program.log" 2>&1 &
  app_pid=$!
  driver wait || { cat "$work/program.log"; return 1; }

  step="start"
  driver layout || fail "layout differs from the form"
  expect_state "rows=0" "selection=-1" "nowplaying=您尚未选择文件！" "slider=50" "progress=0"

  step="Play with nothing opened"
  click where 播放按钮
  expect_state "rows=1" "row0=" "nowplaying="
  step="Play again"
  click where 播放按钮
  expect_state "rows=2" "row1="
  step="delete with no row selected"
  click where 从列表中删除选中项按钮
  expect_state "rows=2" "selection=-1"
  step="select row 1"
  click where-row 1
  expect_state "selection=1"
  step="delete the selected row"
  click where 从列表中删除选中项按钮
  expect_state "rows=1" "selection=-1"

  # 文件 → 打开 from the keyboard: F10 to the menu bar, Enter opens 文件,
  # Enter chooses 打开. The dialog shows the program's three file types.
  step="open dialog"
  local music="$WINEPREFIX/drive_c/音乐"
  mkdir -p "$music"
  printf 'ID3' >"$music/第一首 歌.mp3"
  xdotool key --delay 150 F10 Return Return
  local types
  types=$(driver dialog-filter)
  for line in "types=3" "selected=0" "type0=Velquora播放器支持的文件（*.mp3）" \
      "type1=Velquora播放器支持的文件（*.mid）" "type2=所有文件"; do
    grep -qxF -- "$line" <<<"$types" || { fail "dialog: expected '$line' in:"; echo "$types" | sed 's/^/    /'; }
  done
  driver dialog-open 'C:\音乐\第一首 歌.mp3' >/dev/null || fail "the dialog did not take the file"
  step="Play after opening"
  click where 播放按钮
  expect_state "rows=2" 'row1=C:\音乐\第一首 歌.mp3' 'nowplaying=C:\音乐\第一首 歌.mp3'
  # A cancelled dialog keeps the file: Play names it again.
  step="Play after a cancelled dialog"
  xdotool key --delay 150 F10 Return Return
  driver dialog-cancel >/dev/null || fail "the dialog did not close"
  click where 播放按钮
  expect_state "rows=3" 'row2=C:\音乐\第一首 歌.mp3'

  # Sound, once the engine is part of the Windows build: a ten-second tone
  # through the dialog, heard at the null sink; pause silences it, a second
  # click resumes it, the slider turns it down.
  if [ -d "$build/platform/audio" ]; then
    sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 10 sine 440 vol 0.5
    lame --quiet "$work/long.wav" "$WINEPREFIX/drive_c/音乐/长 歌.mp3"
    xdotool key --delay 150 F10 Return Return
    driver dialog-open 'C:\音乐\长 歌.mp3' >/dev/null || fail "the dialog did not take the tone"
    step="Play the tone"
    click where 播放按钮
    expect_sound loud
    step="Pause"
    click where 暂停按钮
    expect_sound silent
    step="Resume"
    click where 暂停按钮
    expect_sound loud
    step="volume 40"
    local x y
    read -r x y <<<"$(driver where 滑块条1)"
    xdotool mousemove --sync $((x - 380)) $((y - 6)) click 1  # a page to the left of the thumb
    expect_state "slider=40"
    expect_sound quiet
    step="Stop"
    click where 停止按钮
    expect_sound silent
  else
    echo "(the engine is not in this Windows build yet: no sound checks)"
  fi

  step="clear"
  click where 清空播放列表按钮
  expect_state "rows=0" "progress=0"

  # 退出程序 ends the process, with status 0.
  click where 退出按钮
  local status=0
  for _ in $(seq 1 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the program is still running after 退出程序"
  else
    wait "$app_pid" || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status after 退出程序"
  fi
  app_pid=""
  [ "$faults" -eq 0 ] && echo "windows wine checks: passed"
  return "$faults"
}

case "$mode" in
  static) static_checks ;;
  wine) wine_checks ;;
  *) echo "usage: check.sh static|wine BUILD_DIR" >&2; exit 2 ;;
esac
