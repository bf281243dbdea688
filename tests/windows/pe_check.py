#!/usr/bin/python3
"""Static checks of the Windows program file: what Windows reads from it
before a line of it runs.

    pe_check.py velquora.exe i386|amd64
"""
import sys

import pefile

# DLLs that every Windows installation has in its system folder.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
    "advapi32.dll", "ole32.dll", "oleaut32.dll", "winmm.dll", "msvcrt.dll", "uxtheme.dll",
    "shlwapi.dll", "version.dll", "ws2_32.dll", "avrt.dll", "mmdevapi.dll",
}
MACHINES = {"i386": 0x14C, "amd64": 0x8664}

faults = []


def check(ok, what):
    if not ok:
        faults.append(what)


def main():
    path, machine = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)

    check(pe.FILE_HEADER.Machine == MACHINES[machine], "machine is not " + machine)
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          "not a GUI program (a console would open)")

    imports = sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    print("imports:", " ".join(imports))
    for dll in imports:
        check(dll in SYSTEM_DLLS, "imports %s, which Windows does not ship" % dll)

    fixed = pe.VS_FIXEDFILEINFO[0]
    def version(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    print("file version:", version(fixed.FileVersionMS, fixed.FileVersionLS))
    print("product version:", version(fixed.ProductVersionMS, fixed.ProductVersionLS))
    check(version(fixed.FileVersionMS, fixed.FileVersionLS) == "1.0.0.0", "FILEVERSION is not 1.0.0.0")
    check(version(fixed.ProductVersionMS, fixed.ProductVersionLS) == "1.0.0.0", "PRODUCTVERSION is not 1.0.0.0")

    strings, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings[table.LangID.decode()] = {k.decode(): v.decode("utf-8") for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))
    print("string tables:", strings)
    table = {k.upper(): v for k, v in strings.items()}.get("080404B0")
    check(table is not None, "no Chinese (080404B0) string table")
    if table:
        check(table.get("FileVersion") == "1.0.0.0", "string FileVersion is not 1.0.0.0")
        check(table.get("ProductVersion") == "1.0.0.0", "string ProductVersion is not 1.0.0.0")
        # Read back as the characters written: the resource compiler was told
        # the script is UTF-8.
        check(table.get("FileDescription") == "Velquora播放器", "FileDescription garbled: %r" % table.get("FileDescription"))
    check("0x0804 0x04b0" in translations, "translation is not Chinese / Unicode")

    groups, icons, manifest = {}, {}, None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for lang in entry.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                if kind.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]:
                    groups[entry.id] = data
                elif kind.id == pefile.RESOURCE_TYPE["RT_ICON"]:
                    icons[entry.id] = data
                elif kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"] and entry.id == 1:
                    manifest = data.decode("utf-8")
    # The program icon is the first group; Explorer shows it. It must hold a
    # 32x32 image with alpha, and every image it names must exist.
    def images(group):
        """(width, height, bits per pixel) of each image an icon group names."""
        g = groups[group]
        sizes = []
        for i in range(int.from_bytes(g[4:6], "little")):
            e = g[6 + 14 * i:6 + 14 * (i + 1)]
            width, height, bits, ident = e[0] or 256, e[1] or 256, int.from_bytes(e[6:8], "little"), int.from_bytes(e[12:14], "little")
            sizes.append((width, height, bits))
            check(ident in icons, "icon group %d names a missing image %d" % (group, ident))
        return sizes

    check(1 in groups, "no icon group 1")
    if 1 in groups:
        sizes = images(1)
        print("program icon:", sizes)
        check((32, 32, 32) in sizes, "program icon has no 32x32 32-bit image")
    # The button pictures at every scale they are drawn at (1x, 1.5x, 2x),
    # with alpha: the renderer picks the one for the window's density.
    for ident in (101, 102, 103):
        check(ident in groups, "button picture %d missing" % ident)
        if ident in groups:
            sizes = images(ident)
            print("button picture %d:" % ident, sizes)
            check(sorted(sizes) == [(24, 24, 32), (36, 36, 32), (48, 48, 32)],
                  "button picture %d holds %r, not 24, 36 and 48 pixels with alpha" % (ident, sizes))

    check(manifest is not None, "no manifest")
    if manifest:
        check("Microsoft.Windows.Common-Controls" in manifest and 'version="6.0.0.0"' in manifest,
              "manifest does not ask for common controls 6")
        check("PerMonitorV2" in manifest and "true/pm" in manifest, "manifest is not per-monitor DPI aware")

    for f in faults:
        print("FAIL:", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
