"""What the main window must look like, as the suite checks it.

Everything here comes from the form table itself: the build's
velquora_form_dump prints it as JSON (tools/form_dump.cpp), and this module
reads that once, on first use of any of its names. Which dump tool to run:
use(path) or the VELQUORA_FORM_DUMP environment variable; tool_for(argv)
finds the one built beside the program (run_e2e.py and the benchmarks call it
with their own arguments). The Windows program shows the same table, so its
runs read the dump of the Linux build that holds the Windows builds.

Names (read lazily): TABLE (the whole dump), WINDOW, TITLE, CLIENT_SIZE, UNITS,
TEXTS, MENU_BAR, MENU, FILTERS, NOT_CHOSEN; centre(name) for pointing at a unit.
"""

import argparse
import json
import os
import subprocess

TOOL_NAME = "velquora_form_dump"

# The classic fixed frame the Qt renderer draws the form's outer size with:
# 3 pixels each side, a 19-pixel caption and a 19-pixel menu row
# (platform/qt/form_window.cpp). The client area is what is left of the outer
# size, or more when a unit needs it.
FRAME_BORDER = 3
CAPTION_HEIGHT = 19
MENU_ROW_HEIGHT = 19

_NAMES = ("TABLE", "WINDOW", "TITLE", "CLIENT_SIZE", "UNITS", "TEXTS", "MENU_BAR", "MENU", "FILTERS", "NOT_CHOSEN")
_tool = None


class FormError(RuntimeError):
    """The form table could not be read (the dump tool is missing or failed)."""


def use(path):
    """Reads the table from this dump tool (before any name is used)."""
    global _tool
    _tool = path


def tool_for(argv):
    """The dump tool that goes with a command line of the suite or a
    benchmark: --form-dump PATH, else the one in the program's own folder
    (--program / --velquora BIN), else the Linux build that holds the
    Windows build (--windows BUILD_DIR/windows-x86_64 -> BUILD_DIR/bin)."""
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--form-dump")
    ap.add_argument("--program")
    ap.add_argument("--velquora")
    ap.add_argument("--windows")
    a, _ = ap.parse_known_args(argv)
    if a.form_dump:
        return a.form_dump
    program = a.program or a.velquora
    if program:
        return os.path.join(os.path.dirname(os.path.abspath(program)), TOOL_NAME)
    if a.windows:
        return os.path.join(os.path.dirname(os.path.abspath(a.windows)), "bin", TOOL_NAME)
    return None


def _read():
    tool = _tool or os.environ.get("VELQUORA_FORM_DUMP")
    if not tool:
        raise FormError("no form dump tool: pass --form-dump (or set VELQUORA_FORM_DUMP) to the build's "
                        + TOOL_NAME)
    try:
        out = subprocess.run([tool], capture_output=True, check=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError) as e:
        raise FormError("the form dump tool %s failed: %s" % (tool, e)) from e
    return json.loads(out.decode("utf-8"))


def _menu(items, into):
    for item in items:
        if item["children"]:
            into[item["text"]] = [child["text"] for child in item["children"]]
            _menu(item["children"], into)
    return into


def _load():
    table = _read()
    window = table["window"]
    extent = table["unitsExtent"]
    # Shown units: name -> (left, top, width, height) in the client area. The
    # toolbar strip is left out: it reaches above the client area (top -8),
    # under the menu row, so no reading from outside finds it where the table
    # puts it.
    shown = [u for u in table["units"] if u["shown"] and u["kind"] != "Toolbar"]
    units = {u["name"]: (u["left"], u["top"], u["width"], u["height"]) for u in shown}
    texts = {u["name"]: u["text"] for u in shown if u["text"]}
    caption = next(u for u in table["units"] if u["name"] == "透明标签1")
    filters = table["openFilter"].split("|")[0::2]
    globals().update({
        "TABLE": table,
        "WINDOW": window,
        "TITLE": window["title"],
        "CLIENT_SIZE": (max(window["outerWidth"] - 2 * FRAME_BORDER, extent["width"]),
                        max(window["outerHeight"] - 2 * FRAME_BORDER - CAPTION_HEIGHT - MENU_ROW_HEIGHT,
                            extent["height"])),
        "UNITS": units,                   # name -> (left, top, width, height)
        "TEXTS": texts,                   # units that show a text -> the text they start with
        "MENU_BAR": [item["text"] for item in table["menuBar"]],
        "MENU": _menu(table["menuBar"], {}),   # each menu -> the items it holds, in order
        "FILTERS": filters,               # the open dialog's file types, in order
        "NOT_CHOSEN": caption["text"],    # the caption before a file is chosen
    })


def _value(name):
    if name not in globals():
        _load()
    return globals()[name]


def __getattr__(name):
    if name in _NAMES:
        return _value(name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def centre(name):
    """The centre of a shown unit, in client coordinates."""
    left, top, width, height = _value("UNITS")[name]
    return left + width // 2, top + height // 2
