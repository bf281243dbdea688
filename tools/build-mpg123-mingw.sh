#!/usr/bin/env bash
# Builds a static libmpg123 for a MinGW-w64 target from Debian's own mpg123
# source package, into OUT (OUT/include/mpg123.h, OUT/lib/libmpg123.a).
#
#   build-mpg123-mingw.sh TRIPLET OUT      e.g. i686-w64-mingw32 build-win32/mpg123
#
# The source comes through a private apt configuration with deb-src entries
# made from the system's own Debian sources (nothing under /etc/apt changes).
# A finished OUT is reused as it is. Finished builds are also kept in
# $VELQUORA_CACHE_DIR/mingw (default ~/.cache/velquora/mingw), one per source
# version, target and build recipe (this script and the compiler), so another
# build folder or clone on this machine copies instead of compiling.
set -euo pipefail

triplet=${1:?usage: build-mpg123-mingw.sh TRIPLET OUT}
out=${2:?usage: build-mpg123-mingw.sh TRIPLET OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -f "$out/lib/libmpg123.a" ] && [ -f "$out/include/mpg123.h" ]; then exit 0; fi

work="$out/work"
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"

# deb-src twins of the system's Debian entries for this release.
/usr/bin/python3 - "$work/apt/sources.list" <<'PY'
import glob, os, re, sys

codename = ""
with open("/etc/os-release") as f:
    for line in f:
        if line.startswith("VERSION_CODENAME="):
            codename = line.split("=", 1)[1].strip().strip('"')
entries = []  # (uri, suite, components, signed_by)

def keep(suite):
    return suite == codename or suite.startswith(codename + "-")

for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes").lower() == "no":
            continue
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                if keep(suite):
                    entries.append((uri, suite, fields.get("components", "main"), fields.get("signed-by", "")))
lists = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
for path in lists:
    if not os.path.exists(path):
        continue
    for line in open(path):
        m = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", line)
        if m and keep(m.group(3)):
            options = m.group(1) or ""
            signed = re.search(r"signed-by=(\S+?)\]?(\s|$)", options)
            entries.append((m.group(2), m.group(3), m.group(4).split("#")[0].strip(), signed.group(1) if signed else ""))
if not entries:
    sys.exit("no Debian %s entries in the apt sources" % codename)
with open(sys.argv[1], "w") as f:
    for uri, suite, components, signed in entries:
        option = "[signed-by=%s] " % signed if signed else ""
        f.write("deb-src %s%s %s %s\n" % (option, uri, suite, components))
PY

apt_options=(
  -o "Dir::Etc::SourceList=$work/apt/sources.list"
  -o "Dir::Etc::SourceParts=$work/apt/no-parts"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o "APT::Sandbox::User=root"
)
apt-get -qq "${apt_options[@]}" update
# apt names the files of the source package with their hashes from the signed
# index; apt's own helper fetches and verifies each. The upstream signature
# (.asc) is not needed for that and some mirrors lack it, so it is skipped.
apt-get -qq "${apt_options[@]}" source --print-uris mpg123 | grep "^'" >"$work/uris"
# The source version, from the .dsc's name: the cache key with the target and
# the recipe.
dsc=$(awk '{print $2}' "$work/uris" | grep '\.dsc$' | head -1)
[ -n "$dsc" ] || { echo "mpg123: no source package found" >&2; exit 1; }
recipe=$({ cat "$0"; "$triplet-gcc-posix" --version; } | sha256sum | cut -c1-16)
cache_root=${VELQUORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velquora}/mingw
cached=$cache_root/${dsc%.dsc}-$triplet-$recipe
if [ -f "$cached/lib/libmpg123.a" ] && [ -f "$cached/include/mpg123.h" ]; then
  rm -rf "$out/include" "$out/lib"
  cp -r "$cached/include" "$cached/lib" "$out/"
  rm -rf "$work"
  echo "libmpg123 for $triplet: $out/lib/libmpg123.a (from $cached)"
  exit 0
fi

orig="" debian=""
while read -r uri name _size hash; do
  uri=${uri//\'/}
  case "$name" in
    *.orig.tar.*.asc | *.dsc) continue ;;
    *.orig.tar.*) orig=$name ;;
    *.debian.tar.*) debian=$name ;;
    *) continue ;;
  esac
  /usr/lib/apt/apt-helper -qq -o APT::Sandbox::User=root download-file "$uri" "$work/src/$name" "$hash" >/dev/null
done <"$work/uris"
[ -n "$orig" ] && [ -n "$debian" ] || { echo "mpg123: no source package found" >&2; exit 1; }
# Unpacked as dpkg-source would: upstream source, Debian's folder, its patches.
src="$work/src/mpg123"
mkdir -p "$src"
tar -xf "$work/src/$orig" -C "$src" --strip-components=1
tar -xf "$work/src/$debian" -C "$src"
if [ -f "$src/debian/patches/series" ]; then
  grep -v '^\s*\(#\|$\)' "$src/debian/patches/series" | while read -r patch _; do
    patch -s -d "$src" -p1 <"$src/debian/patches/$patch"
  done
fi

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
# Into the cache under a private name first, then renamed in one step: two
# builds at once each leave a whole copy or none.
mkdir -p "$cache_root"
staging=$(mktemp -d "$cache_root/.staging.XXXXXX")
cp -r "$out/include" "$out/lib" "$staging/"
mv -T "$staging" "$cached" 2>/dev/null || rm -rf "$staging"
echo "libmpg123 for $triplet: $out/lib/libmpg123.a"
