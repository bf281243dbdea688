#!/usr/bin/env python3
"""The include graph between the folders of the tree, and the layer rule.

    tools/layers.py            check: no file includes a folder above its own
    tools/layers.py --graph    print the folder-to-folder include graph (dot)

Each folder sits in a layer (LAYERS, top first). A file may include headers
of its own layer's folders or of any layer below; one that includes upwards is
reported with its line, and the exit status is 1.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Top to bottom. Folders in one row are siblings: they may not include one
# another unless ALLOWED says so.
LAYERS = [
    ["app/qt", "app/win32"],
    ["platform/qt", "platform/win32"],
    ["form"],
    ["playback", "playlist", "links", "shell", "platform/audio"],
    # The engine's jobs: decoding and output beside each other, MIDI below
    # the loader that hands files to it, and their shared base (the file, the
    # source, the states a player reports, the program's own modules).
    ["platform/audio/decode", "platform/audio/output"],
    ["platform/audio/midi"],
    ["platform/audio/base"],
    ["platform/units.h", "platform/text"],
]
# Within a layer: the dispatcher in form/ binds the handlers.
ALLOWED = {
    ("form", "playback"), ("form", "playlist"), ("form", "links"), ("form", "shell"),
}
SOURCES = ["app", "form", "playback", "playlist", "links", "shell", "platform"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path: str):
    """The layer folder a repository path belongs to (the longest match)."""
    best = None
    for row in LAYERS:
        for f in row:
            if path == f or path.startswith(f + "/"):
                if best is None or len(f) > len(best):
                    best = f
    return best


def rank(folder: str) -> int:
    for i, row in enumerate(LAYERS):
        if folder in row:
            return i
    raise KeyError(folder)


def edges():
    for top in SOURCES:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".rc") or not path.is_file():
                continue
            rel = path.relative_to(ROOT).as_posix()
            src = folder_of(rel)
            if src is None:
                continue
            for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue
                dst = folder_of(m.group(1))
                if dst is not None and dst != src:
                    yield rel, n, src, dst


def main() -> int:
    if "--graph" in sys.argv:
        seen = sorted({(s, d) for _, _, s, d in edges()})
        print("digraph layers {\n  rankdir=TB;")
        for s, d in seen:
            print(f'  "{s}" -> "{d}";')
        print("}")
        return 0
    faults = 0
    for rel, n, src, dst in edges():
        if rank(dst) < rank(src) or (rank(dst) == rank(src) and (src, dst) not in ALLOWED
                                      and not dst.startswith(src + "/") and not src.startswith(dst + "/")):
            print(f"{rel}:{n}: {src} includes {dst}, which is not below it")
            faults += 1
    if faults == 0:
        print("layers: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
