#!/usr/bin/env bash
# Builds everything a user downloads into dist/: the Debian package, and for
# the 32- and 64-bit Windows programs a portable zip and an installer.
# Called by `./build.sh package`, which installs what it needs first.
# Work folders: $PKG_BUILD_DIR (default build-pkg). With VELQUORA_WINDOWS_BUILDS
# set (./build.sh test does), the Windows programs are taken from the builds
# $VELQUORA_WINDOWS_BUILDS-i686 and -x86_64 already made there
# (tests/windows/check.sh build), not built again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${PKG_BUILD_DIR:-build-pkg}
dist=$root/dist
version=$(sed -n 's/^project(Velquora VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$work" "$dist"
work=$(cd "$work" && pwd)
jobs=$(nproc)

# The Debian package, built from a copy of the tree so that the build leaves
# nothing in the checkout (dpkg-buildpackage writes beside its source folder).
rm -rf "$work/deb"
src=$work/deb/velquora-$version
mkdir -p "$src"
tar -C "$root" --exclude=./build --exclude='./build-*' --exclude=./dist --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$src" -xf -
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b)
rm -f "$dist"/velquora_*.deb "$dist"/velquora-ffmpeg_*.deb
cp "$work"/deb/velquora_*.deb "$work"/deb/velquora-ffmpeg_*.deb "$dist/"

# The Windows programs: the portable zip (program and readme in one folder)
# and the installer of each.
for arch in 32 64; do
  case $arch in
    32) triplet=i686-w64-mingw32 ;;
    64) triplet=x86_64-w64-mingw32 ;;
  esac
  if [ -n "${VELQUORA_WINDOWS_BUILDS:-}" ]; then
    build=$VELQUORA_WINDOWS_BUILDS-${triplet%%-*}
    [ -f "$build/app/win32/velquora.exe" ] || { echo "no Windows program in $build" >&2; exit 1; }
  else
    build=$work/win$arch
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DVELQUORA_BUILD_TESTS=OFF
    cmake --build "$build" -j "$jobs"
  fi
  exe=$build/app/win32/velquora.exe
  name=velquora-$version-win$arch
  # The FFmpeg decoder module and FFmpeg's DLLs, which the build put beside
  # the program: they go with it, in the zip and the installer.
  dlls=("$build/app/win32"/*.dll)
  [ -f "$build/app/win32/velquora-decode-ffmpeg.dll" ] || { echo "no decoder module in $build" >&2; exit 1; }

  rm -rf "$work/$name" "$dist/$name.zip"
  mkdir "$work/$name"
  cp "$exe" "$work/$name/velquora.exe"
  cp "${dlls[@]}" "$work/$name/"
  cp packaging/windows/README.txt "$work/$name/README.txt"
  (cd "$work" && zip -q -X -r "$dist/$name.zip" "$name")

  # The installer writes each DLL by name and its uninstaller deletes just
  # those: the lines for both, made here from what the build holds.
  libraries=$work/libraries-win$arch.nsh
  {
    echo '!macro InstallLibraries'
    for dll in "${dlls[@]}"; do echo "  File \"/oname=$(basename "$dll")\" \"$dll\""; done
    echo '!macroend'
    echo '!macro UninstallLibraries'
    for dll in "${dlls[@]}"; do echo "  Delete \"\$INSTDIR\\$(basename "$dll")\""; done
    echo '!macroend'
  } >"$libraries"

  makensis -V2 -WX -DARCH=$arch -DEXE="$exe" -DLIBRARIES="$libraries" -DREADME="$root/packaging/windows/README.txt" \
    -DICON="$root/app/assets/icon.ico" -DOUTFILE="$dist/$name-setup.exe" packaging/windows/velquora.nsi
done

echo "Built in dist/:"
(cd "$dist" && ls -l velquora_"$version"-*.deb velquora-"$version"-win*)
