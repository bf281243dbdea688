#!/usr/bin/env python3
"""Checks what ./build.sh package puts in dist/, as a user meets it.

  check.py lint DIST       lintian of both .debs (velquora, velquora-ffmpeg), AppStream and
                           desktop-entry checks, what each package holds and how they relate
  check.py files DIST      the zips' contents and the installers' version resources
  check.py deb DIST        both .debs installed with apt-get, the program started and the
                           FFmpeg module loaded, each removed and purged
  check.py wine DIST       the 64-bit installer under Wine, in a prefix with a Chinese Windows'
                           fonts: its first page's title drawn as characters (the screenshot
                           kept as installer-page.png in the working folder), install, start,
                           uninstall

Each check starts its own X server (Xvfb) where it needs one and ends
everything it started. Exit status 77 means skipped (ctest SKIP_RETURN_CODE).
"""

import fcntl
import fnmatch
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# The fonts of a Chinese Windows, set up in a Wine prefix as the end-to-end
# suite sets up its own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import wine_fonts  # noqa: E402

VERSION = "1.0.0"
APP_ID = "com.velquora.player"
TITLE = "Velquora Music Player"
SKIP = 77


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def run(argv, timeout=600, **kw):
    """Runs a command to its end and returns its output (stdout and stderr)."""
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=timeout, **kw)
    out = r.stdout.decode("utf-8", "replace")
    return r.returncode, out


def must(argv, timeout=600, **kw):
    status, out = run(argv, timeout, **kw)
    check(status == 0, "%s failed (%d):\n%s" % (" ".join(argv), status, out))
    return out


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed("timed out after %d s waiting for %s" % (timeout, what))
        time.sleep(0.2)


def one(pattern):
    found = glob.glob(pattern)
    check(len(found) == 1, "expected one file %s, found %s" % (pattern, found))
    return found[0]


class Xvfb:
    """A private X server on a free display."""

    def __init__(self):
        r, w = os.pipe()
        # -noreset: otherwise the server starts afresh whenever its last
        # client leaves, and the program connecting just then is thrown off.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        check(number.strip().isdigit(), "Xvfb did not start")
        self.display = ":" + number.strip().decode()

    def windows(self, env, title):
        status, out = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                          timeout=30, env=env)
        return out.split() if status == 0 else []

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def end(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, 15)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait(timeout=30)


def extract_deb(deb, into):
    must(["dpkg-deb", "-x", deb, into])


# --- lint -------------------------------------------------------------------

# desktop-file-validate 0.26 (Debian 12) predates version 1.5 of the
# freedesktop.org desktop entry format, which added SingleMainWindow; these two
# complaints, and only these, are about that (0.27 and later accept the file).
OLD_VALIDATOR = [
    re.compile(r'error: value "1\.5" for key "Version" in group "Desktop Entry" is not a known version$'),
    re.compile(r'error: file contains key "SingleMainWindow" in group "Desktop Entry", but keys extending '
               r'the format should start with "X-"$'),
]


FFMPEG_MODULE = "usr/lib/*/velquora/velquora-decode-ffmpeg.so"


def debs(dist):
    """The program's package and its FFmpeg decoder's."""
    return (one(os.path.join(dist, "velquora_%s-1_amd64.deb" % VERSION)),
            one(os.path.join(dist, "velquora-ffmpeg_%s-1_amd64.deb" % VERSION)))


def contents(deb):
    return [os.path.normpath(line.split(None, 5)[5].split(" -> ")[0])
            for line in must(["dpkg-deb", "-c", deb]).splitlines()]


def field(deb, name):
    return must(["dpkg-deb", "-f", deb, name]).strip()


def lint(dist):
    deb, ffmpeg = debs(dist)
    for package in (deb, ffmpeg):
        status, out = run(["lintian", "--fail-on", "error,warning", "--display-info", package])
        print("lintian %s:\n%s" % (os.path.basename(package), out))
        tags = [line for line in out.splitlines() if re.match(r"[EW]: ", line)]
        check(status == 0 and not tags, "lintian reports errors or warnings:\n" + "\n".join(tags))

    # The FFmpeg decoder module is in its own package, and only there; the
    # program recommends it, and it goes with this very build of the program.
    modules = [p for p in contents(ffmpeg) if fnmatch.fnmatch(p, FFMPEG_MODULE)]
    check(len(modules) == 1, "velquora-ffmpeg does not hold the module: %s" % contents(ffmpeg))
    check(not [p for p in contents(deb) if fnmatch.fnmatch(p, FFMPEG_MODULE)], "velquora holds the FFmpeg module")
    check("velquora-ffmpeg" in field(deb, "Recommends"), "velquora does not recommend velquora-ffmpeg")
    depends = field(ffmpeg, "Depends")
    check("velquora (= %s-1)" % VERSION in depends and "libavformat" in depends and "libavcodec" in depends,
          "velquora-ffmpeg depends on %s" % depends)
    for package in (deb, ffmpeg):
        for name in ("M4A", "WMA", "APE"):
            check(name in field(package, "Description"), "%s: the description does not name %s" % (package, name))

    with tempfile.TemporaryDirectory() as tree:
        extract_deb(deb, tree)
        metainfo = os.path.join(tree, "usr/share/metainfo/%s.metainfo.xml" % APP_ID)
        desktop = os.path.join(tree, "usr/share/applications/%s.desktop" % APP_ID)
        print("appstreamcli:\n" + must(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo]))
        # The metadata, the menu entry and the icons together, as a software
        # centre reads them from the installed tree.
        print("appstreamcli validate-tree:\n" + must(["appstreamcli", "validate-tree", "--no-net", tree]))

        status, out = run(["desktop-file-validate", desktop])
        print("desktop-file-validate:\n" + out)
        rest = [line for line in out.splitlines()
                if line.strip() and not any(p.search(line) for p in OLD_VALIDATOR)]
        check(not rest and (status == 0 or out.strip()), "desktop-file-validate:\n" + "\n".join(rest))

        icons = sorted(os.path.relpath(p, tree) for p in glob.glob(tree + "/usr/share/icons/hicolor/*/apps/*"))
        print("icons:\n  " + "\n  ".join(icons))
        wanted = ["usr/share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, APP_ID) for n in (16, 22, 24, 32, 48, 64, 128, 256)]
        wanted.append("usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID)
        check(sorted(wanted) == icons, "the icons are not 16-256 px and scalable: %s" % icons)
        check(os.path.exists(os.path.join(tree, "usr/share/man/man1/velquora.1.gz")), "no manual page")


# --- files ------------------------------------------------------------------

SEAL = re.compile(rb"VELQUORA-SEAL-1 ([0-9a-f]{64})\n\Z")
SEAL_SIZE = 81


def sealed(data):
    """The module's bytes end with the build's seal, and it matches them
    (platform/audio/base/module_seal.h): the program loads it."""
    found = SEAL.search(data[-SEAL_SIZE:])
    return bool(found) and hashlib.sha256(data[:-SEAL_SIZE]).hexdigest().encode() == found.group(1)


def files(dist):
    import pefile

    for arch, machine in (("32", 0x14C), ("64", 0x8664)):
        name = "velquora-%s-win%s" % (VERSION, arch)
        with zipfile.ZipFile(one(os.path.join(dist, name + ".zip"))) as z:
            entries = sorted(i.filename for i in z.infolist() if not i.is_dir())
            dlls = [e for e in entries if e.endswith(".dll")]
            check([e for e in entries if e not in dlls] == [name + "/README.txt", name + "/velquora.exe"],
                  "%s.zip holds %s" % (name, entries))
            # The decoder module and every FFmpeg DLL it needs, each for the
            # program's machine.
            check(name + "/velquora-decode-ffmpeg.dll" in dlls and
                  all(any(e.startswith(name + "/" + lib + "-") for e in dlls)
                      for lib in ("avcodec", "avformat", "avutil", "swresample")),
                  "%s.zip lacks the decoder module or an FFmpeg DLL: %s" % (name, dlls))
            for dll in dlls:
                pe = pefile.PE(data=z.read(dll), fast_load=True)
                check(pe.FILE_HEADER.Machine == machine, "%s is for machine %#x" % (dll, pe.FILE_HEADER.Machine))
                # The program refuses a DLL of its own that is not whole.
                check(sealed(z.read(dll)), "%s does not carry a matching seal" % dll)
            exe = pefile.PE(data=z.read(name + "/velquora.exe"), fast_load=True)
            check(exe.FILE_HEADER.Machine == machine, "%s.zip: velquora.exe is for machine %#x"
                  % (name, exe.FILE_HEADER.Machine))

        setup = pefile.PE(one(os.path.join(dist, name + "-setup.exe")))
        check(setup.FILE_HEADER.Machine == machine, "%s-setup.exe is for machine %#x"
              % (name, setup.FILE_HEADER.Machine))
        fixed = setup.VS_FIXEDFILEINFO[0]
        versions = {(fixed.FileVersionMS, fixed.FileVersionLS), (fixed.ProductVersionMS, fixed.ProductVersionLS)}
        check(versions == {(0x10000, 0)}, "%s-setup.exe: fixed version is not 1.0.0.0" % name)
        strings = {}
        for info in setup.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        check(strings.get("ProductVersion") == "1.0.0.0" and strings.get("FileVersion") == "1.0.0.0",
              "%s-setup.exe: version strings %s" % (name, strings))
        print("%s: zip and installer (%s) fine" % (name, strings.get("ProductName")))


# --- deb --------------------------------------------------------------------

def deb_install(dist):
    deb, ffmpeg = (os.path.abspath(p) for p in debs(dist))
    if os.geteuid() != 0:
        print("installing a package needs root: skipped")
        return SKIP
    # The package goes into the machine itself: two test runs on one machine
    # take turns here (the ctest timeout bounds the wait).
    folder = "/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir()
    with open(os.path.join(folder, "velquora-package-test.lock"), "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print("another run is installing the package: waiting for it")
            fcntl.flock(lock, fcntl.LOCK_EX)
        return _deb_install(deb, ffmpeg)


def installed(package):
    listed = must(["dpkg", "-L", package]).split("\n")
    return [os.path.normpath(p) for p in listed if p.startswith("/")]


# Loads the installed FFmpeg decoder module, as the program does on the first
# file that needs it (its libraries must all resolve), and prints its version.
LOAD_MODULE = """
import ctypes, sys
module = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_LOCAL)
entry = module.velquora_ffmpeg_module
entry.restype = ctypes.POINTER(ctypes.c_int)
print(entry()[0])
"""


def module_version():
    """The FFmpeg module version this tree builds (ffmpeg_module.h)."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "audio", "decode",
                          "ffmpeg_module.h")
    with open(header) as f:
        found = re.search(r"kFfmpegModuleVersion = (\d+);", f.read())
    check(found, "no kFfmpegModuleVersion in %s" % header)
    return found.group(1)


def _deb_install(deb, ffmpeg):
    for package in ("velquora", "velquora-ffmpeg"):
        status, out = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package])
        check(not out.startswith("i"), "%s is already installed here; remove it before this test" % package)

    # What the packages hold, and which of their paths exist before they are
    # installed (shared folders such as /usr/bin).
    paths = [os.path.normpath("/" + p) for p in contents(deb) + contents(ffmpeg)]
    before = {p for p in paths if os.path.lexists(p)}
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # apt waits for the package database while another program (unattended
    # upgrades, a package manager window) holds it.
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=300"]
    # Recommends left out: the test is about these packages' own files.
    print(must(apt + ["install", "-y", "--no-install-recommends", deb, ffmpeg], env=env))
    listed = []
    try:
        listed = installed("velquora") + installed("velquora-ffmpeg")
        decoders = [p for p in installed("velquora-ffmpeg") if fnmatch.fnmatch(p, "/" + FFMPEG_MODULE)]
        check(len(decoders) == 1 and os.path.exists(decoders[0]), "the FFmpeg decoder module is not installed")
        # Beside the synthesizer module, where the program looks for it.
        synth = [p for p in listed if p.endswith("/velquora-synth-fluid.so")]
        check(synth and os.path.dirname(synth[0]) == os.path.dirname(decoders[0]),
              "the FFmpeg module is not beside the synthesizer module: %s, %s" % (decoders, synth))
        version = must([sys.executable, "-c", LOAD_MODULE, decoders[0]]).strip()
        check(version == module_version(), "the installed FFmpeg module answers %r, not %r" % (version, module_version()))
        print("the FFmpeg decoder module loads:", decoders[0])
        for wanted in ("/usr/bin/velquora", "/usr/share/applications/%s.desktop" % APP_ID,
                       "/usr/share/metainfo/%s.metainfo.xml" % APP_ID, "/usr/share/man/man1/velquora.1.gz",
                       "/usr/share/doc/velquora/copyright"):
            check(wanted in listed and os.path.exists(wanted), "not installed: " + wanted)
        # The MIDI synthesizer, a private module loaded on the first MIDI file.
        modules = [p for p in listed if fnmatch.fnmatch(p, "/usr/lib/*/velquora/velquora-synth-fluid.so")]
        check(len(modules) == 1 and os.path.exists(modules[0]), "the MIDI synthesizer module is not installed")
        # Stripped by the package's build and sealed again: the program loads them.
        for module in modules[:1] + decoders[:1]:
            with open(module, "rb") as f:
                check(sealed(f.read()), "%s does not carry a matching seal (stripped after sealing?)" % module)

        xvfb = Xvfb()
        try:
            xenv = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
            xenv["DISPLAY"] = xvfb.display
            with tempfile.TemporaryDirectory() as home:
                xenv.update(HOME=home, XDG_RUNTIME_DIR=home, XDG_CONFIG_HOME=home + "/.config")
                os.chmod(home, 0o700)
                program = subprocess.Popen(["/usr/bin/velquora"], env=xenv, stdin=subprocess.DEVNULL,
                                           start_new_session=True)
                try:
                    found = wait_for(lambda: program.poll() is not None or xvfb.windows(xenv, TITLE), 120,
                                     "the window of /usr/bin/velquora")
                    check(program.poll() is None, "/usr/bin/velquora ended with status %s" % program.returncode)
                    print("/usr/bin/velquora shows its window", found)
                finally:
                    end(program)
        finally:
            xvfb.close()
    finally:
        # The decoder alone first: the program stays; then the program.
        print(must(apt + ["remove", "-y", "velquora-ffmpeg"], env=env))
        if listed:
            check(os.path.exists("/usr/bin/velquora"), "removing velquora-ffmpeg removed the program")
        print(must(apt + ["remove", "-y", "velquora"], env=env))
    left = [p for p in set(paths) | set(listed) if p not in before and os.path.lexists(p)]
    check(not left, "left behind after apt-get remove: %s" % sorted(left))
    # Purged through dpkg: apt knows the packages only while they are
    # installed (they came from files, not from a repository).
    print(must(["dpkg", "--purge", "velquora-ffmpeg", "velquora"], env=env))
    for package in ("velquora", "velquora-ffmpeg"):
        status, out = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package])
        check(status != 0 or not out.strip() or out.startswith("un") or out.startswith("pn"),
              "dpkg still knows %s after purge: %r" % (package, out))
    print("installed, started, removed and purged: %d paths, none left" % len(listed))


# --- wine -------------------------------------------------------------------

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
UNINSTALL_KEY = r"[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velquora]"
NAME_ZH = "Velquora播放器"
# The caption of the installer's pages in its Chinese (its language file's
# "$(^Name) 安装", and the space of Modern UI's empty subcaption), whatever the
# language of the system.
SETUP_CAPTION = NAME_ZH + " 安装 "


def registry_key(reg, key):
    """The lines of one key in a Wine registry file (user.reg)."""
    start = reg.find(key)
    if start < 0:
        return ""
    end = reg.find("\n\n", start)
    return reg[start:end if end >= 0 else len(reg)]


def snapshot(root):
    """Every path under drive_c but the temporary folders, relative to it."""
    found = set()
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if d.lower() != "temp"]
        for n in dirs + names:
            found.add(os.path.normpath(os.path.join(rel, n)))
    return found


def page_glyphs(rows):
    """The shapes of the characters of the first line of text on the white
    header of an installer page (its title, at the header's left: the icon
    stands at its right), each as its rows of dark pixels between blank
    columns. A font without the characters draws the same empty box for
    each."""
    width = len(rows[0]) if rows else 0
    header = []
    for row in rows:
        if row.count((255, 255, 255)) >= width // 2:
            header.append(row[:width // 2])
        elif header:
            break
    line = []
    for row in header:
        if any(max(p) < 128 for p in row):
            line.append(row)
        elif line:
            break
    if not line:
        return []
    inked = [any(max(r[c]) < 128 for r in line) for c in range(len(line[0]))] + [False]
    shapes, start = [], None
    for c, ink in enumerate(inked):
        if ink and start is None:
            start = c
        elif not ink and start is not None:
            shapes.append(tuple(tuple(max(r[x]) < 128 for x in range(start, c)) for r in line))
            start = None
    return shapes


def window_pixels(env, window, path):
    """A screenshot of one window, kept at `path`, as rows of (r, g, b)."""
    must(["import", "-window", window, path], timeout=60, env=env)
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                         timeout=60).stdout
    fields = ppm.split(maxsplit=4)      # P6, width, height, 255, pixels
    width, height, data = int(fields[1]), int(fields[2]), fields[4]
    return [[tuple(data[3 * (r * width + c):3 * (r * width + c) + 3]) for c in range(width)]
            for r in range(height)]


# The title of the installer's first page, 选择安装位置, has six characters:
# at least four different shapes (two might touch). Boxes are all alike.
TITLE_SHAPES = 4


def wine(dist):
    setup = os.path.abspath(one(os.path.join(dist, "velquora-%s-win64-setup.exe" % VERSION)))
    root = tempfile.mkdtemp(prefix="velquora-wine-")
    xvfb = Xvfb()
    env = dict(os.environ, DISPLAY=xvfb.display, WINEPREFIX=os.path.join(root, "prefix"), WINEARCH="win64",
               WINEDEBUG="-all",
               # No .NET or HTML engine to download, and no menu entries or
               # file associations written into the host's own desktop.
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.pop("WAYLAND_DISPLAY", None)
    drive = os.path.join(env["WINEPREFIX"], "drive_c")

    def wine_run(*argv, timeout=300):
        status, out = run([WINE, *argv], timeout=timeout, env=env)
        # Every Windows process of the prefix ended (an uninstaller goes on
        # from a copy of itself after the first one returns).
        run([WINESERVER, "-w"], timeout=timeout, env=env)
        return status, out

    try:
        status, out = wine_run("wineboot", "-i")
        check(status == 0, "wineboot failed (%d): %s" % (status, out))
        with open(os.path.join(root, "fonts.log"), "ab") as log:
            try:
                wine_fonts.set_up(WINE, env, root, log)
            except RuntimeError as e:
                raise Failed(str(e)) from None
        run([WINESERVER, "-w"], timeout=300, env=env)
        clean = snapshot(drive)

        # Started as a user starts it: its pages speak Chinese on a Wine
        # that does not. (Nothing is installed until its button is pressed.)
        shown = subprocess.Popen([WINE, setup], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            found = wait_for(lambda: shown.poll() is not None or xvfb.windows(env, SETUP_CAPTION), 180,
                             "the installer's window, captioned %r" % SETUP_CAPTION)
            check(shown.poll() is None, "the installer ended with status %s before it showed a page"
                  % shown.returncode)
            # Its page's text is drawn as characters, not as the boxes of a
            # font without them: the title's characters differ one from
            # another (read again until the page is painted, within a bound).
            screenshot = os.path.abspath("installer-page.png")
            seen = []

            def drawn():
                seen[:] = page_glyphs(window_pixels(env, found[0], screenshot))
                return len(set(seen)) >= TITLE_SHAPES
            try:
                wait_for(drawn, 60, "the page's title drawn")
            except Failed:
                raise Failed("the installer's page title is not drawn as characters: %d shapes, %d distinct "
                             "(boxes are all alike; see %s)" % (len(seen), len(set(seen)), screenshot))
            print("the installer shows its page in Chinese", found, "(its title: %d shapes, %d distinct; %s)"
                  % (len(seen), len(set(seen)), screenshot))
        finally:
            run([WINESERVER, "-k"], timeout=60, env=env)
            end(shown)
        check(snapshot(drive) == clean, "the installer wrote files before it was told to install")

        status, out = wine_run(setup, "/S")
        check(status == 0, "the installer ended with status %d: %s" % (status, out))
        installed = snapshot(drive) - clean
        folder = wait_for(lambda: glob.glob(os.path.join(drive, "users/*/AppData/Local/Programs/Velquora")), 10,
                          "the install folder")[0]
        rel = os.path.relpath(folder, drive)
        shortcut = [p for p in installed if p.endswith("Start Menu/Programs/Velquora播放器.lnk")]
        # The program, its DLLs (as in the 64-bit zip), the readme, the uninstaller.
        with zipfile.ZipFile(one(os.path.join(dist, "velquora-%s-win64.zip" % VERSION))) as z:
            dlls = {os.path.basename(i.filename) for i in z.infolist() if i.filename.endswith(".dll")}
        expected = {rel, rel + "/velquora.exe", rel + "/README.txt", rel + "/uninstall.exe"}
        expected |= {rel + "/" + dll for dll in dlls}
        check(expected <= installed and shortcut, "installed: %s" % sorted(installed))
        # Only the standard per-user programs folder may come with it.
        extra = installed - expected - set(shortcut) - {os.path.dirname(rel)}
        check(not extra, "the installer also wrote %s" % sorted(extra))
        with open(os.path.join(env["WINEPREFIX"], "user.reg"), encoding="utf-8", errors="replace") as f:
            entry = registry_key(f.read(), UNINSTALL_KEY)
        check(entry, "no uninstall entry in the registry")
        # The size "Apps & features" shows: what the installed files take, in KB.
        size = re.search(r'^"EstimatedSize"=dword:([0-9a-f]{8})$', entry, re.M)
        total = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
        check(size and int(size.group(1), 16) == total // 1024,
              "EstimatedSize is %s, the files take %d KB" % (size and int(size.group(1), 16), total // 1024))
        # Wine writes the registry's strings with \x{...} escapes for what is not ASCII.
        display = re.search(r'^"DisplayName"="(.*)"$', entry, re.M)
        shown_name = display and re.sub(r"\\x\{?([0-9a-f]{4})\}?", lambda m: chr(int(m.group(1), 16)),
                                        display.group(1))
        check(shown_name == NAME_ZH, "the uninstall entry is named %r" % shown_name)
        print("installed:", sorted(installed))
        print("uninstall entry: %s, %d KB" % (shown_name, total // 1024))

        program = subprocess.Popen([WINE, os.path.join(folder, "velquora.exe")], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            found = wait_for(lambda: program.poll() is not None or xvfb.windows(env, TITLE), 180,
                             "the installed program's window")
            check(program.poll() is None, "the installed program ended with status %s" % program.returncode)
            print("the installed program shows its window", found)
        finally:
            run([WINESERVER, "-k"], timeout=60, env=env)
            end(program)
        before = snapshot(drive)

        status, out = wine_run(os.path.join(folder, "uninstall.exe"), "/S")
        check(status == 0, "the uninstaller ended with status %d: %s" % (status, out))
        try:
            wait_for(lambda: not os.path.exists(folder), 60, "the install folder to go")
        except Failed as e:
            raise Failed("%s; it still holds %s" % (e, sorted(os.listdir(folder)) if os.path.isdir(folder) else []))
        after = snapshot(drive)
        with open(os.path.join(env["WINEPREFIX"], "user.reg"), encoding="utf-8", errors="replace") as f:
            check(UNINSTALL_KEY not in f.read(), "the uninstall entry is still in the registry")
        left = (installed - {os.path.dirname(rel)}) & after
        check(not left, "left behind by the uninstaller: %s" % sorted(left))
        gone = (before - installed) - after
        check(not gone, "the uninstaller also removed %s" % sorted(gone))
        print("uninstalled: the folder, the shortcut and the registry entry are gone, nothing else")
    finally:
        run([WINESERVER, "-k"], timeout=60, env=env)
        xvfb.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("lint", "files", "deb", "wine"):
        print(__doc__, file=sys.stderr)
        return 2
    what, dist = sys.argv[1], sys.argv[2]
    try:
        status = {"lint": lint, "files": files, "deb": deb_install, "wine": wine}[what](dist)
    except Failed as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    return status or 0


if __name__ == "__main__":
    sys.exit(main())
