"""Scenarios for everyone who uses the Linux program: a screen reader's view
of the window (roles, names, the caption announced when it changes), the
keyboard (the menu bar from F10 and Alt, the Tab order, Enter and Space on
buttons), dark desktops and a doubled screen scale (screenshots checked pixel
by pixel).

run_e2e.py registers them (register()); they run on the Linux program only.
Screenshots of the dark and scaled runs are kept in ARTIFACTS/screens.
"""

import contextlib
import os
import subprocess

from desktop import DriveError, atspi, wait_for
from form import UNITS

# The background the window keeps on every desktop, and the colours the form
# gives its transparent labels.
FACE = (240, 240, 240)
LABEL_COLOURS = {"透明标签3": (255, 80, 128), "透明标签2": (0, 0, 0), "透明标签1": (0, 255, 0)}
PICTURE_BUTTONS = ("播放按钮", "暂停按钮", "停止按钮")
# Pictures whose every edge is hard at 1x (the play triangle's sides slant),
# with their width at 1x (the pause bars span columns 4-19, the stop square
# columns 3-20 of the 24-pixel picture).
HARD_EDGED = {"暂停按钮": 16, "停止按钮": 18}
MIN_CONTRAST = 7.0

# What a screen reader finds at each unit's place: (role, name).
ACCESSIBLE = {
    "播放按钮": ("push button", "播放"),
    "暂停按钮": ("push button", "暂停"),
    "停止按钮": ("push button", "停止"),
    "退出按钮": ("push button", "退出程序"),
    "清空播放列表按钮": ("push button", "清空播放列表"),
    "从列表中删除选中项按钮": ("push button", "从列表中删除选中项"),
    "滑块条1": ("slider", "调节音量"),
    "列表框1": ("list", "播放列表"),
    "进度条1": ("progress bar", "播放进度"),
    "标签1": ("label", "调节音量"),
    "标签3": ("label", "正在播放："),
    "透明标签1": ("label", "您尚未选择文件！"),
    "透明标签2": ("label", "播放列表"),
    "透明标签3": ("label", "欢迎使用Velquora播放器"),
}

# Tab goes through the units in reading order.
FOCUS_ORDER = ["播放按钮", "暂停按钮", "停止按钮", "退出按钮", "滑块条1", "列表框1", "清空播放列表按钮",
               "从列表中删除选中项按钮"]

# The dark palettes two desktops hand to Qt. GNOME: Qt's GTK 3 platform theme
# with GTK's own dark theme. KDE: Qt reads the colour scheme from kdeglobals
# when the session says it is KDE's; these are Breeze Dark's colours.
BREEZE_DARK = """[General]
ColorScheme=BreezeDark

[Colors:Window]
BackgroundNormal=32,35,38
BackgroundAlternate=41,44,48
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177

[Colors:View]
BackgroundNormal=20,22,24
BackgroundAlternate=29,31,34
ForegroundNormal=252,252,252

[Colors:Button]
BackgroundNormal=41,44,48
BackgroundAlternate=50,54,59
ForegroundNormal=252,252,252

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252

[Colors:Tooltip]
BackgroundNormal=41,44,48
ForegroundNormal=252,252,252
"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def register(scenario):
    for fn in (accessible_units, menu_bar_from_the_keyboard, tab_order_and_keys, dark_desktops,
               double_scale):
        scenario(fn, platforms=("linux",), timed=False)


# -- starting the program on another desktop -----------------------------------

def desktop_env(suite, which):
    """Environment variables that make Qt see a dark GNOME or KDE desktop."""
    if which == "gnome-dark":
        # GTK, loaded by the theme, would put an empty application of its
        # own on the accessibility bus beside the program's.
        return {"QT_QPA_PLATFORMTHEME": "gtk3", "GTK_THEME": "Adwaita:dark", "NO_AT_BRIDGE": "1"}
    if which == "kde-breeze-dark":
        config = os.path.join(suite.work, "kde-config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "kdeglobals"), "w") as f:
            f.write(BREEZE_DARK)
        return {"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5", "XDG_CONFIG_HOME": config}
    raise ValueError(which)


@contextlib.contextmanager
def environment(suite, extra):
    """The program started within sees these variables as well."""
    saved = suite.rig.env
    suite.rig.env = dict(saved, **extra)
    try:
        yield
    finally:
        suite.rig.env = saved


# -- reading the screen ---------------------------------------------------------

class Shot:
    """A screenshot of the whole screen, kept as a PNG and read pixel by pixel."""

    def __init__(self, suite, name):
        folder = os.path.join(suite.artifacts, "screens")
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, name + ".png")
        suite.rig.screenshot(self.path)
        ppm = subprocess.run(["convert", self.path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                             timeout=60).stdout
        fields = ppm.split(maxsplit=4)      # P6, width, height, 255, pixels
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = fields[4]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def region(self, rect):
        x, y, w, h = rect
        return [[self.pixel(c, r) for c in range(max(0, x), min(self.width, x + w))]
                for r in range(max(0, y), min(self.height, y + h))]


def painted_shot(suite, name, origin, scale):
    """A screenshot once the window has been painted: the heading 播放列表
    shows its text (whatever its colours), or after a generous bound."""
    left, top, w, h = UNITS["透明标签2"]
    rect = (origin[0] + left * scale, origin[1] + top * scale, w * scale, h * scale)

    def shown():
        shot = Shot(suite, name)
        pixels = [p for row in shot.region(rect) for p in row]
        background = most_common(pixels)
        return shot if sum(1 for p in pixels if distance(p, background) > 32) >= 10 else None
    try:
        return wait_for(shown, 20, "the window to be painted", interval=0.2)
    except DriveError:
        return Shot(suite, name)


def luminance(rgb):
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def most_common(pixels):
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    return max(counts, key=counts.get)


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def blend_error(p, background, colour):
    """How far p lies from the nearest mix of background and colour (0: on the line)."""
    span = [c - b for b, c in zip(background, colour)]
    length = sum(s * s for s in span)
    t = 0.0 if length == 0 else max(0.0, min(1.0, sum((x - b) * s for x, b, s in zip(p, background, span)) / length))
    return max(abs(x - (b + t * s)) for x, b, s in zip(p, background, span))


def label_colours(shot, rect, designed):
    """(background, ink, stray) of a transparent label's box: the colour behind
    it, the pixel of its text farthest from that background, and how many
    pixels are neither background nor a mix of it with the designed colour."""
    pixels = [p for row in shot.region(rect) for p in row]
    background = most_common(pixels)
    ink = max(pixels, key=lambda p: distance(p, background))
    stray = sum(1 for p in pixels if blend_error(p, background, designed) > 40)
    return background, ink, stray


def picture_pixels(shot, rect, scale):
    """(face, ink, rows) of a picture button: the colour of the button's face
    (the commonest inside its frame once the picture's darkest pixels are left
    out: the face is shaded row by row, the picture is one colour), the
    picture's darkest pixel, and the pixels of the part of the button that
    holds the picture (its left end, before the caption)."""
    x, y, w, h = rect
    margin = 3 * scale
    inside = [p for row in shot.region((x + margin, y + margin, w - 2 * margin, h - 2 * margin)) for p in row]
    rows = shot.region((x + margin, y + margin, min(w, 28 * scale) - margin, h - 2 * margin))
    ink = min((p for row in rows for p in row), key=luminance)
    face = most_common([p for p in inside if distance(p, ink) > 24])
    return face, ink, rows


def darkness(p, face, ink):
    """0 on the face, 1 on the ink, between for a mix."""
    lf, li = luminance(face), luminance(ink)
    return 0.0 if lf == li else (lf - luminance(p)) / (lf - li)


def soft_pixels(rows, face, ink, width):
    """Pixels partway between the face and the picture's ink around a picture
    `width` screen pixels wide, the leftmost dark thing on its button: none
    where every edge is hard."""
    dark = [(c, r) for r, row in enumerate(rows) for c, p in enumerate(row) if darkness(p, face, ink) > 0.5]
    if not dark:
        return None
    c0 = min(c for c, _ in dark)
    c1 = c0 + width - 1
    r0 = min(r for c, r in dark if c <= c1)
    r1 = max(r for c, r in dark if c <= c1)
    return sum(1 for r in range(max(0, r0 - 1), min(len(rows), r1 + 2))
               for c in range(max(0, c0 - 1), min(len(rows[0]), c1 + 2))
               if 0.15 < darkness(rows[r][c], face, ink) < 0.85)


def soft_upright_side(rows, face, ink):
    """Pixels partway between the face and the ink along the upright left
    side of the play triangle (its middle half, away from the slanted
    corners): none when that side is hard."""
    dark = [(c, r) for r, row in enumerate(rows) for c, p in enumerate(row) if darkness(p, face, ink) > 0.5]
    if not dark:
        return None
    c0 = min(c for c, _ in dark)
    side = [r for c, r in dark if c == c0]
    r0, r1 = min(side), max(side)
    quarter = (r1 - r0) // 4
    return sum(1 for r in range(r0 + quarter, r1 - quarter + 1) for c in (c0 - 1, c0, c0 + 1)
               if 0 <= c < len(rows[r]) and 0.15 < darkness(rows[r][c], face, ink) < 0.85)


# -- the window as assistive technology sees it -----------------------------------

def focused_unit(p):
    for name in UNITS:
        n = p.unit(name)
        try:
            if n is not None and n.focused:
                return name
        except Exception:  # noqa: BLE001 - an object that went away
            continue
    return None


def focused_menu(p):
    for n in p.menubar.children:
        try:
            if n.role == "menu item" and n.focused:
                return n.name
        except Exception:  # noqa: BLE001
            continue
    return None


def showing_dialog(p):
    return p.app.find(role="dialog", showing=True)


class Announcements:
    """Name changes the program announces on the accessibility bus."""

    def __init__(self):
        self.names = []
        self.pyatspi = atspi()
        self.pyatspi.Registry.registerEventListener(self._heard, "object:property-change:accessible-name")

    def _heard(self, event):
        try:
            self.names.append((event.source.getRoleName(), event.source.name))
        except Exception:  # noqa: BLE001 - a source that went away
            pass

    def pump(self):
        from gi.repository import GLib  # noqa: PLC0415 - pyatspi's main context
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        return self.names

    def close(self):
        self.pyatspi.Registry.deregisterEventListener(self._heard, "object:property-change:accessible-name")


# -- scenarios ----------------------------------------------------------------------

def accessible_units(suite):
    """Every unit a user can reach has its role and a name; the slider is
    labelled by its heading; Play announces the new caption."""
    p = suite.launch()
    found = {}
    for name in ACCESSIBLE:
        n = p.unit(name)
        found[name] = (n.role, n.name) if n is not None else None
    wrong = {name: (found[name], want) for name, want in ACCESSIBLE.items() if found[name] != want}
    check(not wrong, "(found, expected) role and name: %r" % wrong)

    slider = p.unit("滑块条1")
    pyatspi = atspi()
    labels = [r.getTarget(i).name for r in slider.acc.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY for i in range(r.getNTargets())]
    check(labels == ["调节音量"], "the slider is labelled by %r" % labels)

    p.open_file(suite.mp3)
    heard = Announcements()
    try:
        heard.pump()
        heard.names.clear()
        p.click_unit("播放按钮")
        shown = p.native(suite.mp3)
        try:
            wait_for(lambda: ("label", shown) in heard.pump(), 10, "the caption's change to be announced")
        except DriveError:
            raise AssertionError("Play set the caption but announced %r" % heard.names) from None
    finally:
        heard.close()
    p.check_caption(shown, "after Play")


def menu_bar_from_the_keyboard(suite):
    """F10 opens the first menu, Down and Enter choose 打开 (the file dialog);
    Alt alone highlights the menu bar, arrows move along it, Enter opens a
    menu, Escape leaves it."""
    p = suite.launch()
    desk = suite.desk
    wait_for(lambda: desk.active_window() == p.wid, 10, "the main window to take the keyboard")

    desk.key("F10")
    wait_for(lambda: focused_menu(p) == "文件" and p.menu_showing("打开"), 5, "F10 to open the 文件 menu")
    desk.key("Down")
    desk.key("Return")
    wait_for(lambda: showing_dialog(p), 10, "the file dialog, chosen from the keyboard")
    desk.key("Escape")
    wait_for(lambda: not showing_dialog(p), 10, "the file dialog to close on Escape")
    wait_for(lambda: desk.active_window() == p.wid, 10, "the main window to take the keyboard back")

    desk.key("alt")
    wait_for(lambda: focused_menu(p) == "文件", 5, "Alt alone to highlight the menu bar")
    check(not p.menu_showing("打开"), "Alt alone opened a menu")
    desk.key("Right")
    wait_for(lambda: focused_menu(p) == "其他", 5, "Right to move to 其他")
    desk.key("Left")
    wait_for(lambda: focused_menu(p) == "文件", 5, "Left to move back to 文件")
    desk.key("Return")
    wait_for(lambda: p.menu_showing("打开"), 5, "Enter to open the 文件 menu")
    desk.key("Escape")
    desk.key("Escape")
    wait_for(lambda: focused_menu(p) is None and not p.menu_showing("打开"), 5, "Escape to leave the menu bar")
    check(p.row_texts() == [] and not showing_dialog(p), "leaving the menu bar did something")


def tab_order_and_keys(suite):
    """The focus starts on 播放按钮 and Tab goes through the units in reading
    order and round again; Enter and Space press the focused button."""
    p = suite.launch()
    desk = suite.desk
    wait_for(lambda: desk.active_window() == p.wid, 10, "the main window to take the keyboard")
    wait_for(lambda: focused_unit(p) == FOCUS_ORDER[0], 5, "the focus on %s at start" % FOCUS_ORDER[0])
    seen = [FOCUS_ORDER[0]]
    for expected in FOCUS_ORDER[1:] + FOCUS_ORDER[:1]:
        desk.key("Tab")
        try:
            wait_for(lambda e=expected: focused_unit(p) == e, 5, "the focus on " + expected)
        except DriveError:
            raise AssertionError("Tab order %r, then %r" % (seen, focused_unit(p))) from None
        seen.append(expected)

    # On 播放按钮: Enter and Space each play (nothing is open: an empty row each).
    desk.key("Return")
    check(p.wait_rows([""]) == [""], "Enter on 播放按钮: rows %r" % p.row_texts())
    desk.key("space")
    check(p.wait_rows(["", ""]) == ["", ""], "Space on 播放按钮: rows %r" % p.row_texts())
    # Shift+Tab twice from the first unit reaches 清空播放列表按钮.
    desk.key("shift+Tab")
    desk.key("shift+Tab")
    wait_for(lambda: focused_unit(p) == "清空播放列表按钮", 5, "Shift+Tab back to 清空播放列表按钮")
    desk.key("Return")
    check(p.wait_rows([]) == [], "Enter on 清空播放列表按钮: rows %r" % p.row_texts())


def colour_problems(suite, shot, origin, scale, what):
    """What differs from the design: the transparent labels in their colours
    on the window's background, the black pictures on their buttons' faces.
    Every figure is measured."""
    problems = []
    for name, designed in LABEL_COLOURS.items():
        left, top, w, h = UNITS[name]
        rect = (origin[0] + left * scale, origin[1] + top * scale, w * scale, h * scale)
        background, ink, stray = label_colours(shot, rect, designed)
        ratio = contrast(ink, background)
        suite.measure("%s %s: background, text, contrast, stray pixels" % (what, name),
                      (background, ink, round(ratio, 2), stray))
        if background != FACE:
            problems.append("%s is on %r, not the window's %r" % (name, background, FACE))
        if distance(ink, designed) > 16:
            problems.append("%s is drawn in %r, not %r" % (name, ink, designed))
        if stray:
            problems.append("%s has %d pixels in other colours" % (name, stray))
        if designed == (0, 0, 0) and ratio < MIN_CONTRAST:
            problems.append("%s: contrast %.2f:1 against what is behind it" % (name, ratio))
    for name in PICTURE_BUTTONS:
        left, top, w, h = UNITS[name]
        rect = (origin[0] + left * scale, origin[1] + top * scale, w * scale, h * scale)
        face, ink, rows = picture_pixels(shot, rect, scale)
        ratio = contrast(ink, face)
        suite.measure("%s %s picture: face, darkest, contrast" % (what, name), (face, ink, round(ratio, 2)))
        if distance(ink, (0, 0, 0)) > 16:
            problems.append("the picture of %s is not black (%r)" % (name, ink))
        if ratio < MIN_CONTRAST:
            problems.append("the picture of %s: contrast %.2f:1 against its button" % (name, ratio))
    return ["%s: %s" % (what, problem) for problem in problems] + (["see %s" % shot.path] if problems else [])


def desktop_palette(p):
    """The background of the program's menus, which follow the desktop: dark
    when the desktop's dark palette reached the program (else a run would
    prove nothing)."""
    p.menu_path("文件")
    wait_for(lambda: p.menu_showing("打开"), 5, "the 文件 menu to open")
    item = next(n for n in p.app.find_all(role="menu item", name="打开") if n.showing)
    x, y, w, h = item.extents
    ppm = subprocess.run(["import", "-display", p.desk.env["DISPLAY"], "-window", "root", "-crop",
                          "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "ppm:-"],
                         capture_output=True, check=True, timeout=60).stdout
    data = ppm.split(maxsplit=4)[4]
    menu = most_common([tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)])
    p.desk.key("Escape")
    wait_for(lambda: not p.menu_showing("打开"), 5, "the 文件 menu to close")
    return menu


def dark_desktops(suite):
    """On a dark GNOME and a dark KDE desktop the window looks as designed:
    every transparent label in its colour on the light background it was
    chosen for (the black heading at a contrast of at least 7:1), the black
    pictures on light buttons."""
    problems = []
    for which in ("gnome-dark", "kde-breeze-dark"):
        with environment(suite, desktop_env(suite, which)):
            p = suite.launch()
        wait_for(lambda: suite.desk.active_window() == p.wid, 10, "the main window to take the keyboard")
        shot = painted_shot(suite, which, p.client_origin, 1)
        problems += colour_problems(suite, shot, p.client_origin, 1, which)
        menu = desktop_palette(p)
        suite.measure("%s: the menus' background (the desktop's)" % which, menu)
        check(luminance(menu) < 0.1, "%s: the desktop's palette did not reach Qt (menus on %r)" % (which, menu))
        suite.end_player()
    check(not problems, "; ".join(problems))


def double_scale(suite):
    """At twice the scale, on a dark desktop: the labels and pictures as
    designed, and the pictures drawn from their 2x versions: as hard-edged
    as at 1x (the pause bars, the stop square, the play triangle's upright
    side), not enlarged and blurred."""
    with environment(suite, dict(desktop_env(suite, "gnome-dark"), QT_SCALE_FACTOR="2")):
        p = suite.launch()
    x, y, w, h = suite.desk.geometry(p.wid)
    frame = p.frame.extents
    # Screen pixels per unit of the accessible extents (Qt may give them in
    # either).
    k = round(w / frame[2]) if frame[2] else 0
    check(k in (1, 2), "window %dx%d, accessible frame %r" % (w, h, frame))
    # The client area's top: the menu bar's bottom, in screen pixels.
    mb = p.menubar.extents
    origin = (x, y + (mb[1] + mb[3] - frame[1]) * k)
    suite.measure("scale 2: window on screen, screen pixels per accessible unit", ((x, y, w, h), k))
    check(w >= 2 * 851, "at QT_SCALE_FACTOR=2 the window is %d pixels wide" % w)
    shot = painted_shot(suite, "scale-2-dark", origin, 2)
    soft = {}
    for name, width in HARD_EDGED.items():
        left, top, uw, uh = UNITS[name]
        face, ink, rows = picture_pixels(shot, (origin[0] + 2 * left, origin[1] + 2 * top, 2 * uw, 2 * uh), 2)
        soft[name] = soft_pixels(rows, face, ink, 2 * width)
    left, top, uw, uh = UNITS["播放按钮"]
    face, ink, rows = picture_pixels(shot, (origin[0] + 2 * left, origin[1] + 2 * top, 2 * uw, 2 * uh), 2)
    soft["播放按钮 (upright side)"] = soft_upright_side(rows, face, ink)
    suite.measure("scale 2: pixels partway between face and picture (hard edges: 0)", soft)
    problems = colour_problems(suite, shot, origin, 2, "scale 2")
    if any(v != 0 for v in soft.values()):
        problems.append("the 2x pictures have soft edges: %r (see %s)" % (soft, shot.path))
    check(not problems, "; ".join(problems))
