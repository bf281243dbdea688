"""Scenarios for the Windows program under Wine, as a Windows user meets it:
the media keys (WM_APPCOMMAND) and the taskbar's thumbnail buttons on the
rows of the media controls, the keyboard (F10 to the menu bar, the Tab order,
Enter and Space), what a screen reader reads through the controls' standard
accessibility (MSAA), the window on a screenshot (the transparent labels'
colours, Chinese captions drawn as characters rather than boxes), and the
button pictures at each density, compared with the assets (picture_problems(),
which run_e2e.py's monitor_density uses too), here on a system set to 150 %.

run_e2e.py registers them (register()); they run on the Windows program only.
The screenshot is kept in ARTIFACTS/screens.
"""

import math
import os
import subprocess
import time

import access
import wine
from desktop import DriveError, wait_for
from form import NOT_CHOSEN, UNITS
from media_controls import SILENT_DB, listening

# What Wine's thumbnail toolbar answers when it has none to show.
E_NOTIMPL = "0x80004001"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def register(scenario):
    for fn in (windows_media_keys, windows_keyboard, windows_screen_reader, windows_screen, windows_start_at_150):
        scenario(fn, platforms=("windows",))


def focus(p):
    return p.driver.pairs("focus")


# -- the media controls ----------------------------------------------------------

def windows_media_keys(suite):
    """Media keys (WM_APPCOMMAND posted to the window, as a keyboard's keys
    arrive) and the thumbnail toolbar's buttons do what the media controls do
    on Linux: nothing with nothing loaded; then a table of requests, each with
    the rows and the caption afterwards and what the sink hears. Play never
    restarts what plays, Pause never starts what is stopped, play-pause pauses
    and resumes; the thumbnail's 暂停 pauses and resumes as its button does.
    The program adds its thumbnail buttons when the taskbar announces the
    window's button: the result of that call is measured (Wine has no taskbar
    to show them)."""
    p = suite.launch()
    ears = suite.ears
    thumbbar = p.driver.pairs("taskbar-created")
    suite.measure("TaskbarButtonCreated sent by Wine itself", thumbbar["asked-before"])
    suite.measure("ThumbBarAddButtons result", thumbbar["thumbbar"])
    check(thumbbar["thumbbar"] in ("0x00000000", E_NOTIMPL),
          "the thumbnail buttons failed: %s" % thumbbar["thumbbar"])

    for source, command in (("appcommand", "play"), ("appcommand", "play-pause"), ("appcommand", "pause"),
                            ("appcommand", "stop"), ("thumb", "play"), ("thumb", "pause"), ("thumb", "stop")):
        t = time.monotonic()
        p.driver.ask(source, command)
        time.sleep(0.5)
        what = "%s %s with nothing loaded" % (source, command)
        check(p.row_texts() == [], "%s: rows %r" % (what, p.row_texts()))
        p.check_caption(NOT_CHOSEN, what)
        level = max(ears.level(t, time.monotonic()))
        check(level < SILENT_DB, "%s: sound (%.1f dB)" % (what, level))

    p.open_file(suite.mp3)
    shown = p.native(suite.mp3)

    heard, silenced, stayed_silent = listening(suite, ears)

    def kept_playing(t, what):
        time.sleep(0.6)
        check(min(ears.level(t + 0.2, t + 0.6)) > SILENT_DB, "%s: the sound stopped" % what)

    # (source, request, rows afterwards, what is heard): the media controls'
    # table of the Linux scenario, then the thumbnail's buttons.
    steps = [
        ("appcommand", "play", 1, "starts"),
        ("appcommand", "play", 1, "keeps playing"),
        ("appcommand", "pause", 1, "silences"),
        ("appcommand", "pause", 1, "stays silent"),
        ("appcommand", "play-pause", 1, "starts"),
        ("appcommand", "play-pause", 1, "silences"),
        ("appcommand", "play", 2, "starts"),
        ("appcommand", "stop", 2, "silences"),
        ("appcommand", "stop", 2, "stays silent"),
        ("appcommand", "play-pause", 2, "starts"),
        ("thumb", "pause", 2, "silences"),
        ("thumb", "pause", 2, "starts"),
        ("thumb", "play", 2, "keeps playing"),
        ("thumb", "stop", 2, "silences"),
        ("thumb", "stop", 2, "stays silent"),
        ("thumb", "play", 3, "starts"),
        ("thumb", "stop", 3, "silences"),
    ]
    for number, (source, command, rows, sound) in enumerate(steps, 1):
        what = "%d: %s %s (%s)" % (number, source, command, sound)
        t = time.monotonic()
        p.driver.ask(source, command)
        got = p.wait_rows([shown] * rows)
        check(got == [shown] * rows, "%s: rows %r" % (what, got))
        p.check_caption(shown, what)
        if sound == "starts":
            heard(t, what)
        elif sound == "keeps playing":
            kept_playing(t, what)
        elif sound == "silences":
            silenced(t, what)
        else:
            stayed_silent(t, what)


# -- the keyboard and the screen reader --------------------------------------------

def windows_keyboard(suite):
    """The focus starts on 播放按钮; Tab goes through the units in the Linux
    program's reading order and round again, Shift+Tab back; Enter and Space
    press the focused button. F10 gives the menu bar the keyboard, Enter opens
    the first menu, Escape leaves it again."""
    p = suite.launch()
    desk = suite.desk
    order = access.FOCUS_ORDER
    wait_for(lambda: desk.active_window() == p.wid, 10, "the main window to take the keyboard")
    wait_for(lambda: focus(p)["focus"] == order[0], 5, "the focus on %s at start" % order[0])
    seen = [order[0]]
    for expected in order[1:] + order[:1]:
        desk.key("Tab")
        try:
            wait_for(lambda e=expected: focus(p)["focus"] == e, 5, "the focus on " + expected)
        except DriveError:
            raise AssertionError("Tab order %r, then %r" % (seen, focus(p)["focus"])) from None
        seen.append(expected)
    suite.measure("Tab order", " ".join(seen))

    desk.key("Return")
    check(p.wait_rows([""]) == [""], "Enter on 播放按钮: rows %r" % p.row_texts())
    desk.key("space")
    check(p.wait_rows(["", ""]) == ["", ""], "Space on 播放按钮: rows %r" % p.row_texts())
    desk.key("shift+Tab")
    desk.key("shift+Tab")
    wait_for(lambda: focus(p)["focus"] == "清空播放列表按钮", 5, "Shift+Tab back to 清空播放列表按钮")
    desk.key("Return")
    check(p.wait_rows([]) == [], "Enter on 清空播放列表按钮: rows %r" % p.row_texts())

    check(focus(p)["menumode"] == "no", "the menu bar has the keyboard before F10")
    desk.key("F10")
    wait_for(lambda: focus(p)["menumode"] == "yes", 5, "F10 to give the menu bar the keyboard")
    check(not p.menu_showing(None), "F10 alone opened a menu")
    desk.key("Return")
    wait_for(lambda: p.menu_showing(None), 5, "Enter on the menu bar to open 文件")
    desk.key("Escape")
    desk.key("Escape")
    wait_for(lambda: focus(p)["menumode"] == "no" and not p.menu_showing(None), 5, "Escape to leave the menus")
    wait_for(lambda: focus(p)["focus"] == "清空播放列表按钮", 5, "the focus back where it was")


def windows_screen_reader(suite):
    """What the controls' standard accessibility (MSAA, through the driver)
    reads for each unit: the names the Linux program gives over AT-SPI (the
    slider and the list box named by their headings, the progress bar
    播放进度). Roles are checked where Wine tells them apart from a plain
    client area."""
    p = suite.launch()
    read = {}
    for line in p.driver.ask("names"):
        unit, role, name = line.split("\t", 2)
        read[unit] = (role, name)
    suite.measure("MSAA (role, name)", read)
    wrong = {unit: (read.get(unit, (None, None))[1], name) for unit, (_role, name) in access.ACCESSIBLE.items()
             if read.get(unit, (None, None))[1] != name}
    check(not wrong, "names (read, expected): %r" % wrong)
    roles = {"push button": "push button", "slider": "slider", "list": "list", "progress bar": "progress bar",
             "label": "text"}
    generic = sorted(unit for unit, (role, _name) in read.items() if role in ("client", "?"))
    if generic:
        suite.measure("units whose role Wine reports only as a client area", generic)
    wrong = {unit: (read[unit][0], roles[role]) for unit, (role, _name) in access.ACCESSIBLE.items()
             if unit in read and unit not in generic and read[unit][0] != roles[role]}
    check(not wrong, "roles (read, expected): %r" % wrong)


# -- the window on the screen -------------------------------------------------------

# Units whose Chinese captions are drawn in each of the fonts the form uses.
CAPTIONS = ("标签1", "透明标签2", "清空播放列表按钮", "标签3", "透明标签1", "透明标签3")


def ink_rows(rows, background):
    """Per pixel row, how many pixels differ from the background, between the
    first and the last row with any."""
    counts = [sum(1 for p in row if access.distance(p, background) > 64) for row in rows]
    inked = [i for i, c in enumerate(counts) if c]
    return counts[inked[0]:inked[-1] + 1] if inked else []


def boxes(rows, background):
    """Whether the ink is a row of empty boxes (a font without the characters):
    inside their top and bottom edges nearly every row holds the same few
    pixels, the boxes' sides. Characters' strokes vary from row to row."""
    inner = ink_rows(rows, background)[1:-1]
    if len(inner) < 4:
        return False
    commonest = max(inner.count(c) for c in set(inner))
    return commonest >= 0.7 * len(inner)


def windows_screen(suite):
    """On a screenshot: the transparent labels in their colours on the
    window's own background (the black heading at 7:1 or more), the black
    pictures on their buttons, and every Chinese caption drawn as characters,
    not as the boxes of a font without them."""
    p = suite.launch()
    origin = p.client_origin
    shot = access.painted_shot(suite, "windows", origin, 1)
    # The window's background is the system's face colour: a spot no unit covers.
    face = shot.pixel(origin[0] + 780, origin[1] + 440)
    suite.measure("windows: the window's background", face)
    problems = []
    for name, designed in access.LABEL_COLOURS.items():
        left, top, w, h = UNITS[name]
        background, ink, stray = access.label_colours(shot, (origin[0] + left, origin[1] + top, w, h), designed)
        ratio = access.contrast(ink, background)
        suite.measure("windows %s: background, text, contrast, stray pixels" % name,
                      (background, ink, round(ratio, 2), stray))
        if background != face:
            problems.append("%s is on %r, not the window's %r" % (name, background, face))
        if access.distance(ink, designed) > 16:
            problems.append("%s is drawn in %r, not %r" % (name, ink, designed))
        if stray:
            problems.append("%s has %d pixels in other colours" % (name, stray))
        if designed == (0, 0, 0) and ratio < access.MIN_CONTRAST:
            problems.append("%s: contrast %.2f:1 against what is behind it" % (name, ratio))
    for name in access.PICTURE_BUTTONS:
        left, top, w, h = UNITS[name]
        button, ink, _rows = access.picture_pixels(shot, (origin[0] + left, origin[1] + top, w, h), 1)
        ratio = access.contrast(ink, button)
        suite.measure("windows %s picture: face, darkest, contrast" % name, (button, ink, round(ratio, 2)))
        if access.distance(ink, (0, 0, 0)) > 16 or ratio < access.MIN_CONTRAST:
            problems.append("the picture of %s: %r on %r, %.2f:1" % (name, ink, button, ratio))
    check(not problems, "; ".join(problems) + " (see %s)" % shot.path)
    for name in CAPTIONS:
        left, top, w, h = UNITS[name]
        inset = 4 if name.endswith("按钮") else 0     # inside a button's frame
        rows = shot.region((origin[0] + left + inset, origin[1] + top + inset, w - 2 * inset, h - 2 * inset))
        background = access.most_common([px for row in rows for px in row])
        counts = ink_rows(rows, background)
        suite.measure("%s: ink per row" % name, counts)
        check(counts, "%s: no caption drawn (see %s)" % (name, shot.path))
        check(not boxes(rows, background), "%s: the caption is drawn as boxes (see %s)" % (name, shot.path))


# -- the button pictures at each density ------------------------------------------

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "assets")
PICTURE_FILES = {"播放按钮": "play", "暂停按钮": "pause", "停止按钮": "stop"}
# The scales app/assets/make_assets.py draws each picture at, and their files' suffixes.
PICTURE_SCALES = {1.0: "", 1.5: "@1.5x", 2.0: "@2x"}
PICTURE_SIZE = 24
# Inside a button's frame, and clear of the dotted focus rectangle.
BUTTON_INSET = 4
# The largest difference of a channel from the picture put on the face: the
# system's blending rounds.
PICTURE_TOLERANCE = 8


def asset(name, scale):
    """The picture app/assets holds for a unit at a scale: rows of (r, g, b, a)."""
    path = os.path.join(ASSETS, PICTURE_FILES[name] + PICTURE_SCALES[scale] + ".png")
    pam = subprocess.run(["convert", path, "pam:-"], capture_output=True, check=True, timeout=60).stdout
    header, data = pam.split(b"ENDHDR\n", 1)
    fields = dict(line.split(b" ", 1) for line in header.splitlines()[1:])
    width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
    return [[tuple(data[4 * (r * width + c):4 * (r * width + c) + 4]) for c in range(width)] for r in range(height)]


def resized(picture, size):
    """A picture made size x size pixels big: each pixel the average of the
    area of the picture's pixels it covers, the colours weighted by their
    alpha. The same picture at its own size."""
    n = len(picture)
    if n == size:
        return picture
    step = n / size

    def cover(i):
        begin, end = i * step, (i + 1) * step
        return [(j, (min(j + 1, end) - max(j, begin)) / step) for j in range(int(begin), min(n, math.ceil(end)))
                if min(j + 1, end) > max(j, begin)]
    along = [cover(i) for i in range(size)]
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0.0] * 4
            for r, ry in along[y]:
                for c, cx in along[x]:
                    px = picture[r][c]
                    weight = ry * cx * px[3]
                    for k in range(3):
                        total[k] += weight * px[k]
                    total[3] += weight
            row.append(tuple(round(total[k] / total[3]) if total[3] else 0 for k in range(3)) + (round(total[3]),))
        out.append(row)
    return out


def picture_error(shot, button, picture):
    """How far the best place for `picture` on `button` (a screen rectangle)
    is from what the screen shows there: (the largest difference of a
    channel, the place), the picture put on the button's face (its
    commonest colour), compared inside the button's frame."""
    x, y, w, h = button
    rows = shot.region(button)
    inner = [px for row in rows[BUTTON_INSET:h - BUTTON_INSET] for px in row[BUTTON_INSET:w - BUTTON_INSET]]
    face = access.most_common(inner)
    size = len(picture)
    drawn = [[tuple(round((px[3] * c + (255 - px[3]) * f) / 255) for c, f in zip(px[:3], face)) for px in row]
             for row in picture]
    best = None
    # The picture stands at the button's left, centred between its top and bottom.
    for top in range((h - size) // 2 - 2, (h - size) // 2 + 3):
        for left in range(0, w // 2):
            worst = 0
            for r in range(max(0, BUTTON_INSET - top), min(size, h - BUTTON_INSET - top)):
                screen, mine = rows[top + r], drawn[r]
                for c in range(max(0, BUTTON_INSET - left), min(size, w - BUTTON_INSET - left)):
                    worst = max(worst, max(abs(a - b) for a, b in zip(screen[left + c], mine[c])))
                    if best is not None and worst >= best[0]:
                        break
                if best is not None and worst >= best[0]:
                    break
            if best is None or worst < best[0]:
                best = (worst, (x + left, y + top))
    return best


def picture_problems(suite, p, dpi):
    """The pictures on the buttons at `dpi` (the window told so): each is the
    one drawn for the smallest scale whose size is at least the picture's at
    that density (else the largest), made that size. Each scale's picture,
    made that size, is measured against the screen; the right one must
    match it nearly pixel for pixel."""
    size = (PICTURE_SIZE * dpi + 48) // 96
    scale = min((s for s in PICTURE_SCALES if PICTURE_SIZE * s >= size), default=max(PICTURE_SCALES))
    origin = tuple(int(v) for v in p.driver.pairs("window")["client"].split()[:2])
    now = p.units()
    buttons = {name: (origin[0] + now[name][1][0], origin[1] + now[name][1][1], *now[name][1][2:])
               for name in PICTURE_FILES}
    pictures = {name: {s: resized(asset(name, s), size) for s in PICTURE_SCALES} for name in PICTURE_FILES}
    # Painted after the change: the screen is read again until the pictures
    # show, or a generous bound has passed.
    seen = {}

    def shown():
        seen["shot"] = access.Shot(suite, "density-%d" % dpi)
        seen["errors"] = {name: picture_error(seen["shot"], buttons[name], pictures[name][scale])[0]
                          for name in PICTURE_FILES}
        return all(e <= PICTURE_TOLERANCE for e in seen["errors"].values())
    try:
        wait_for(shown, 20, "the pictures at %d dpi" % dpi, interval=0.5)
    except DriveError:
        pass
    shot = seen["shot"]
    others = {name: {s: picture_error(shot, buttons[name], pictures[name][s])[0] for s in PICTURE_SCALES}
              for name in PICTURE_FILES}
    suite.measure("%d dpi: the %d px pictures, largest difference from each scale's made that size" % (dpi, size),
                  others)
    return ["at %d dpi %s does not show its %gx picture at %d px (%d off; see %s)"
            % (dpi, name, scale, size, e, shot.path) for name, e in seen["errors"].items() if e > PICTURE_TOLERANCE]


DESKTOP_KEY = "HKCU\\Control Panel\\Desktop"


def system_density(suite, dpi):
    """Sets the system's density (LogPixels) for the programs started from
    now on; None removes it (96 then). The density it had before."""
    env = suite.wine.env
    r = subprocess.run([wine.WINE, "reg", "query", DESKTOP_KEY, "/v", "LogPixels"], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    found = [line.split()[-1] for line in r.stdout.decode("utf-8", "replace").splitlines() if "LogPixels" in line]
    before = int(found[0], 0) if r.returncode == 0 and found else None
    change = (["add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"] if dpi
              else ["delete", DESKTOP_KEY, "/v", "LogPixels", "/f"])
    r = subprocess.run([wine.WINE, "reg", *change], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    check(r.returncode == 0 or dpi is None, "reg %s: status %d" % (" ".join(change), r.returncode))
    return before


def windows_start_at_150(suite):
    """Started on a system at 144 dpi (150 %), as a user with that setting
    starts it: the buttons show their 1.5x pictures at 36 pixels."""
    before = system_density(suite, 144)
    try:
        p = suite.launch()
        rect = p.units()["播放按钮"][1]
        suite.measure("144 dpi at start: 播放按钮", rect)
        problems = picture_problems(suite, p, 144)
    finally:
        suite.end_player()
        system_density(suite, before)
    check(not problems, "; ".join(problems))
