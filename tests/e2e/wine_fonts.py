"""The fonts of a Chinese Windows in a Wine prefix: the end-to-end suite's
prefix (wine.py) and the installer's (tests/package/check.py) are set up
alike, with set_up() once wineboot has made the prefix.
"""

import os
import struct
import subprocess
import time

# A fresh prefix has no font with Chinese glyphs linked to the faces Windows
# draws its captions in, so every Chinese caption in the default fonts comes
# out as empty boxes. A Chinese Windows has them: here the Chinese faces are
# the installed CJK font (fonts-wqy-zenhei) in its face with bitmaps for the
# small sizes, as SimSun has, the default faces fall back to it for the
# characters they lack, as Windows' font linking does, and the system's
# message font (the captions of dialogs and controls) is the Chinese UI face
# at 9 points, as on a Chinese Windows. (Drawn from its outlines at the
# default 8 points the CJK font loses strokes.) The menu font stays: at 9
# points Wine's menu bar grows a pixel past the height the frame is measured
# with, and the menu's captions are still drawn at 8 points.
CJK_FILE = "wqy-zenhei.ttc"
CJK_FACE = "WenQuanYi Zen Hei Sharp"
# "Microsoft YaHei UI" is the face of Windows' own Chinese UI, which the
# installer's pages ask for (packaging/windows/velquora.nsi).
CHINESE_FACES = ("SimSun", "宋体", "NSimSun", "新宋体", "SimHei", "黑体", "Microsoft YaHei", "微软雅黑",
                 "Microsoft YaHei UI")
LINKED_FACES = ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "Segoe UI", "Arial",
                "Times New Roman", "Courier New")

CHINESE_UI_FACE = "Microsoft YaHei"
GB2312_CHARSET = 134


def logfont(face, height, weight=400):
    """A LOGFONTW as the registry keeps the system's fonts."""
    name = face.encode("utf-16-le")[:62].ljust(64, b"\0")
    return struct.pack("<5i8B", height, 0, 0, 0, weight, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0) + name


def font_registry():
    """The registry file (regedit's, UTF-16) that sets the prefix's fonts up as above."""
    def string(value):
        return '"%s"' % value

    def multi_string(values):
        raw = ("\0".join(values) + "\0\0").encode("utf-16-le")
        return "hex(7):" + ",".join("%02x" % b for b in raw)

    lines = ["Windows Registry Editor Version 5.00", "",
             "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]"]
    lines += ["%s=%s" % (string(face), string(CJK_FACE)) for face in CHINESE_FACES]
    lines += ["", "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]"]
    lines += ["%s=%s" % (string(face), multi_string(["%s,%s" % (CJK_FILE, CJK_FACE)])) for face in LINKED_FACES]
    # The system's fonts of a Chinese Windows.
    lines += ["", "[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]"]
    lines += ['"%s"=hex:%s' % (name, ",".join("%02x" % b for b in logfont(CHINESE_UI_FACE, -12)))
              for name in ("MessageFont", "StatusFont", "IconFont", "SmCaptionFont")]
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


def set_up(wine, env, folder, log):
    """Sets the fonts up in the prefix of `env` through regedit (run by the
    `wine` loader), with the registry file written in `folder`; Wine's output
    goes to the file `log`. RuntimeError, with what Wine said, if it fails."""
    fonts = os.path.join(folder, "fonts.reg")
    with open(fonts, "w", encoding="utf-16-le") as f:
        f.write(font_registry())
    # On a loaded machine regedit has been seen to fail (status 1) right
    # after the prefix was made: it is tried again, and what Wine said
    # goes with the error.
    path = "Z:" + os.path.abspath(fonts).replace("/", "\\")    # through Wine's Z: drive
    for attempt in range(1, 4):
        r = subprocess.run([wine, "regedit", "/S", path], env=env,
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=120)
        if r.returncode == 0:
            break
        print("   (regedit failed with status %d on attempt %d)" % (r.returncode, attempt), flush=True)
        time.sleep(2.0)
    else:
        with open(log.name, "rb") as f:
            said = f.read()[-2000:].decode("utf-8", "replace")
        raise RuntimeError("the prefix's fonts could not be set up (regedit status %d, 3 attempts); "
                           "Wine said:\n%s" % (r.returncode, said))
