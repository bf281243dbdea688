# What the MinGW builds of third-party libraries share (sourced by
# tools/build-*-mingw.sh): Debian's own source package fetched and unpacked
# as dpkg-source would, and the cache of finished builds.
#
# The source comes through a private apt configuration with deb-src entries
# made from the system's own Debian sources (nothing under /etc/apt changes).
# Finished builds are kept in $VELQUORA_CACHE_DIR/mingw (default
# ~/.cache/velquora/mingw), one per source version, target and build recipe
# (the calling script, this file and the compiler), so another build folder
# or clone on this machine copies instead of compiling.

# mingw_source_find PACKAGE WORK TRIPLET: a private apt in WORK/apt, the
# source package's files listed in WORK/uris; sets `cached`, the cache entry
# for this version, target and recipe.
mingw_source_find() {
  local package=$1 work=$2 triplet=$3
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

  mingw_apt_options=(
    -o "Dir::Etc::SourceList=$work/apt/sources.list"
    -o "Dir::Etc::SourceParts=$work/apt/no-parts"
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache=$work/apt/cache"
    -o "APT::Sandbox::User=root"
  )
  apt-get -qq "${mingw_apt_options[@]}" update
  # apt names the files of the source package with their hashes from the
  # signed index; apt's own helper fetches and verifies each. The upstream
  # signature (.asc) is not needed for that and some mirrors lack it, so it is
  # skipped.
  apt-get -qq "${mingw_apt_options[@]}" source --print-uris "$package" | grep "^'" >"$work/uris"
  # The source version, from the .dsc's name: the cache key with the target
  # and the recipe.
  local dsc recipe
  dsc=$(awk '{print $2}' "$work/uris" | grep '\.dsc$' | head -1)
  [ -n "$dsc" ] || { echo "$package: no source package found" >&2; return 1; }
  recipe=$({ cat "$0" "${BASH_SOURCE[0]}"; "$triplet-gcc-posix" --version; } | sha256sum | cut -c1-16)
  mingw_cache_root=${VELQUORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velquora}/mingw
  cached=$mingw_cache_root/${dsc%.dsc}-$triplet-$recipe
}

# mingw_source_unpack WORK SRC: the files listed by mingw_source_find
# fetched, and unpacked into SRC as dpkg-source would: upstream source,
# Debian's folder, its patches.
mingw_source_unpack() {
  local work=$1 src=$2 orig="" debian="" uri name _size hash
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
  [ -n "$orig" ] && [ -n "$debian" ] || { echo "no source package found" >&2; return 1; }
  mkdir -p "$src"
  tar -xf "$work/src/$orig" -C "$src" --strip-components=1
  tar -xf "$work/src/$debian" -C "$src"
  if [ -f "$src/debian/patches/series" ]; then
    grep -v '^\s*\(#\|$\)' "$src/debian/patches/series" | while read -r patch _; do
      patch -s -d "$src" -p1 <"$src/debian/patches/$patch"
    done
  fi
}

# mingw_cache_store DIR...: the finished build's folders (under the current
# directory) into the cache entry `cached`, under a private name first, then
# renamed in one step: two builds at once each leave a whole copy or none.
mingw_cache_store() {
  mkdir -p "$mingw_cache_root"
  local staging
  staging=$(mktemp -d "$mingw_cache_root/.staging.XXXXXX")
  cp -r "$@" "$staging/"
  mv -T "$staging" "$cached" 2>/dev/null || rm -rf "$staging"
}
