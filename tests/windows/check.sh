#!/usr/bin/env bash
# The Windows program, built on this machine and checked.
#
#   check.sh static BUILD_DIR   cross-build the 32-bit program; check the file
#                               itself: PE32 GUI for i386, only Windows' own
#                               DLLs, version 1.0.0.0, icon, manifest, size
#   check.sh wine BUILD_DIR [ARGS]
#                               cross-build the 64-bit program and run the
#                               end-to-end scenarios on it under wine64
#                               (ARGS go to run_e2e.py: --only NAME ...)
#   check.sh wine-build BUILD_DIR  only the cross-build of the 64-bit program,
#                               and its imports checked
#   check.sh build BUILD_DIR TRIPLET
#                               only the cross-build, for TRIPLET; ./build.sh
#                               test builds both here once, and the packages
#                               and the checks above use those builds
#
# Needs: mingw-w64 (the -posix compilers), cmake, python3-pefile, file, and
# for the libmpg123 build dpkg-dev's patch and apt; for `wine` also wine64
# and what the end-to-end suite needs (it names anything missing).
set -euo pipefail

usage="usage: check.sh static|wine|wine-build BUILD_DIR | check.sh build BUILD_DIR TRIPLET"
mode=${1:?$usage}
build=${2:?$usage}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
here="$source_dir/tests/windows"

configure_and_build() {
  local triplet=$1
  mkdir -p "$build"
  cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DVELQUORA_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
  cmake --build "$build" -j "$(nproc)"
}

# The imports of EXE (read with OBJDUMP): only DLLs that every Windows has,
# and none of Media Foundation's, which the engine loads at run time so that
# the program still starts where it is missing.
check_imports() {
  local exe=$1 objdump=$2 names dll
  names=$("$objdump" -p "$exe" | sed -n 's/.*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
  echo "imports of $(basename "$exe"): $names"
  for dll in $names; do
    case "$dll" in
      mf*.dll) echo "FAIL: $(basename "$exe") imports $dll"; return 1 ;;
      kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | shell32.dll | advapi32.dll | \
        ole32.dll | oleaut32.dll | winmm.dll | msvcrt.dll | uxtheme.dll | shlwapi.dll | version.dll | avrt.dll) ;;
      *) echo "FAIL: $(basename "$exe") imports $dll, which Windows does not ship"; return 1 ;;
    esac
  done
}

# The FFmpeg decoder module and FFmpeg's DLLs beside the program in DIR (read
# with OBJDUMP): each imports only what Windows ships and one another, so
# that the folder works wherever it is copied.
check_decoder_dlls() {
  local dir=$1 objdump=$2 faults=0 beside dll names import
  [ -f "$dir/velquora-decode-ffmpeg.dll" ] || { echo "FAIL: no velquora-decode-ffmpeg.dll in $dir"; return 1; }
  beside=$(cd "$dir" && ls -- *.dll | tr '[:upper:]' '[:lower:]' | tr '\n' ' ')
  for dll in "$dir"/*.dll; do
    names=$("$objdump" -p "$dll" | sed -n 's/.*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
    echo "imports of $(basename "$dll"): $names"
    for import in $names; do
      case " $beside " in *" $import "*) continue ;; esac
      case "$import" in
        kernel32.dll | msvcrt.dll | bcrypt.dll | advapi32.dll | user32.dll | ole32.dll | shell32.dll) ;;
        *) echo "FAIL: $(basename "$dll") imports $import, which Windows does not ship"; faults=$((faults + 1)) ;;
      esac
    done
  done
  return "$faults"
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
  for program in "$exe" "$build/platform/audio/velquora-render.exe"; do
    check_imports "$program" i686-w64-mingw32-objdump || faults=$((faults + 1))
  done
  check_decoder_dlls "$build/app/win32" i686-w64-mingw32-objdump || faults=$((faults + 1))
  [ "$faults" -eq 0 ] && echo "windows static checks: passed"
  return "$faults"
}

# ---- Wine ------------------------------------------------------------------

# The 64-bit build under wine64, through the end-to-end suite's scenarios
# (tests/e2e/run_e2e.py --windows): its private X server, window manager and
# sound server, the same files, clicks, keys and listening as for the Linux
# program, with a driver program beside it to read the window.
wine_checks() {
  configure_and_build x86_64-w64-mingw32
  /usr/bin/python3 "$source_dir/tests/e2e/run_e2e.py" --windows "$build" --artifacts "$build/e2e-artifacts" \
    "$@"
}

case "$mode" in
  static) static_checks ;;
  wine-build)
    configure_and_build x86_64-w64-mingw32
    for program in "$build/app/win32/velquora.exe" "$build/platform/audio/velquora-render.exe"; do
      check_imports "$program" x86_64-w64-mingw32-objdump
    done
    check_decoder_dlls "$build/app/win32" x86_64-w64-mingw32-objdump
    ;;
  build) configure_and_build "${3:?$usage}" ;;
  wine) shift 2; wine_checks "$@" ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
