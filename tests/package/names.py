#!/usr/bin/env python3
"""The program's two names, said the same way everywhere: form/names.h holds
them (the English one is the window title); every file that shows a name to
the user, and cannot include that header, must repeat them exactly, and no
other spelling of the product may be left anywhere in the tree.

    names.py SOURCE_DIR
"""

import os
import re
import subprocess
import sys


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8-sig") as f:
        return f.read()


def constant(header, name):
    found = re.search(r'%s = "([^"]+)";' % name, header)
    if not found:
        raise SystemExit("form/names.h has no %s" % name)
    return found.group(1)


def main():
    root = sys.argv[1]
    header = read(root, "form/names.h")
    en, zh = constant(header, "kEnglishName"), constant(header, "kChineseName")

    # (file, what must be in it): each place where a name is shown.
    wanted = [
        ("packaging/linux/com.velquora.player.desktop", ["\nName=%s\n" % en, "\nName[zh_CN]=%s\n" % zh]),
        ("packaging/linux/com.velquora.player.metainfo.xml",
         ["<name>%s</name>" % en, '<name xml:lang="zh-CN">%s</name>' % zh]),
        ("packaging/windows/velquora.nsi", ['!define NAME_EN "%s"' % en, '!define NAME_ZH "%s"' % zh]),
        ("packaging/windows/README.txt", ["%s 1.0.0 (%s)" % (zh, en), "“%s”" % zh, '("%s")' % zh]),
        ("app/win32/velquora.rc", ['"ProductName", "%s"' % en, '"FileDescription", "%s"' % zh]),
        ("app/win32/velquora.manifest", ["<description>%s</description>" % en]),
        ("debian/copyright", ["Upstream-Name: %s\n" % en]),
        ("debian/control", [en]),
        ("tests/e2e/desktop.py", ['TITLE = "%s"' % en]),
        ("tests/e2e/media_controls.py", ['IDENTITY = "%s"' % zh]),
        ("tests/package/check.py", ['TITLE = "%s"' % en]),
    ]
    faults = []
    for path, needles in wanted:
        text = read(root, path)
        faults += ["%s does not say %r" % (path, n) for n in needles if n not in text]

    # Any other name for the product: the brand followed by capitalised
    # English words or by Chinese characters, unless it is one of the two
    # names (the Chinese one may run on into the words that use it, as in the
    # file dialog's "...播放器支持的文件").
    other = re.compile(r"Velquora(?: [A-Z][a-z]+(?: [A-Z][a-z]+)*|[\u4e00-\u9fff]+)")
    allowed = re.compile(r"^(?:%s|%s.*)$" % (re.escape(en), re.escape(zh)))
    files = subprocess.run(["git", "-C", root, "ls-files", "-z"], stdout=subprocess.PIPE,
                           check=True).stdout.decode().split("\0")
    for path in filter(None, files):
        try:
            text = read(root, path)
        except (UnicodeDecodeError, IsADirectoryError, FileNotFoundError):
            continue
        for m in other.finditer(text):
            if not allowed.match(m.group(0)):
                line = text.count("\n", 0, m.start()) + 1
                faults.append("%s:%d: another name: %r" % (path, line, m.group(0)))

    for f in faults:
        print(f)
    if faults:
        return 1
    print("%s / %s: the same everywhere" % (en, zh))
    return 0


if __name__ == "__main__":
    sys.exit(main())
