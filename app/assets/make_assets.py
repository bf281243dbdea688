#!/usr/bin/env python3
"""Draws the window icon and the three button pictures.

Run from anywhere: writes next to this script
  play.png, pause.png, stop.png      the button pictures at 24x24 (1x), with
  NAME@1.5x.png, NAME@2x.png         the same drawn at 36x36 and 48x48;
  icon-N.png                         the window icon at N = 16, 22, 24, 32, 48,
                                     64, 128 and 256 pixels (icon.png is the
                                     32-pixel one);
  icon.ico                           16, 24, 32, 48, 64 and 256 pixels (the
                                     256-pixel entry stored as PNG);
  icon.svg                           the icon as a scalable drawing, from the
                                     same description.
Every size is drawn afresh from the shapes, never scaled from another
picture, so edges that fall on pixel boundaries stay hard at every size.
Python standard library only; the output is byte-for-byte reproducible.

Shapes are described in continuous pixel coordinates: pixel (col, row) covers
the square [col, col+1) x [row, row+1). Every pixel is sampled on an 8x8 grid
and its alpha is the covered fraction, which gives the slanted edges their
soft, partly transparent rim while edges that lie on pixel boundaries stay
crisp.
"""

import math
import os
import struct
import sys
import zlib

SUBSAMPLES = 8

CYAN = (0, 255, 255)
GREEN = (0, 255, 0)
BLACK = (0, 0, 0)


# --- shapes: each is a predicate inside(x, y) on continuous coordinates -----


def rect(left, top, right, bottom, radius=0.0):
    """Filled rectangle [left, right) x [top, bottom), corners rounded by radius."""

    def inside(x, y):
        if not (left <= x < right and top <= y < bottom):
            return False
        if radius <= 0:
            return True
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    return inside


def triangle(a, b, c):
    """Filled triangle with corners a, b, c."""

    def edge(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        d1, d2, d3 = edge(a, b, x, y), edge(b, c, x, y), edge(c, a, x, y)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)

    return inside


def outline(points, width):
    """Closed polyline through points, stroked `width` wide with round joins."""
    segments = list(zip(points, points[1:] + points[:1]))
    half = width / 2.0

    def near(p, q, x, y):
        vx, vy = q[0] - p[0], q[1] - p[1]
        t = ((x - p[0]) * vx + (y - p[1]) * vy) / (vx * vx + vy * vy)
        t = min(max(t, 0.0), 1.0)
        return math.hypot(x - (p[0] + t * vx), y - (p[1] + t * vy)) <= half

    def inside(x, y):
        return any(near(p, q, x, y) for p, q in segments)

    return inside


# --- rasteriser --------------------------------------------------------------


class Canvas:
    """Straight (non-premultiplied) RGBA, transparent to start with."""

    def __init__(self, size):
        self.size = size
        self.pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def fill(self, shape, colour, scale=1.0):
        """Paints `shape` (drawn for a 32- or 24-pixel grid) scaled by `scale`."""
        n = SUBSAMPLES
        for row in range(self.size):
            for col in range(self.size):
                hits = 0
                for sy in range(n):
                    y = (row + (sy + 0.5) / n) / scale
                    for sx in range(n):
                        if shape((col + (sx + 0.5) / n) / scale, y):
                            hits += 1
                if hits:
                    self.blend(col, row, colour, hits / (n * n))

    def blend(self, col, row, colour, coverage):
        """Source-over of `colour` at alpha `coverage`."""
        r0, g0, b0, a0 = self.pixels[row][col]
        sa = coverage
        da = a0 / 255.0
        oa = sa + da * (1 - sa)
        mix = [
            (s * sa + d * da * (1 - sa)) / oa for s, d in zip(colour, (r0, g0, b0))
        ]
        self.pixels[row][col] = tuple(round(v) for v in mix) + (round(oa * 255),)


# --- pictures ----------------------------------------------------------------


# The window icon on its 32-pixel grid: (colour, shape, the same as SVG).
ICON_FRAME = (0, 0, 32, 32)
ICON_FIELD = (4, 4, 28, 28)
ICON_TRIANGLE = [(6.5, 6.5), (17.5, 15.0), (6.5, 23.5)]  # outline, 1.5 wide
ICON_TRIANGLE_WIDTH = 1.5
ICON_BLOCKS = [(19, 6, 21, 13), (23, 6, 25, 13), (19, 16, 25, 22)]  # corners rounded by 1
ICON_BLOCK_RADIUS = 1.0


def draw_icon(size):
    """Window icon: cyan 4-pixel frame, green outlined triangle, two bars and a square."""
    scale = size / 32.0
    c = Canvas(size)
    frame = rect(*ICON_FRAME)
    field = rect(*ICON_FIELD)
    c.fill(lambda x, y: frame(x, y) and not field(x, y), CYAN, scale)
    # Upright side on column 6 (rows 6-23), tip about column 17 between rows 14 and 15.
    c.fill(outline(ICON_TRIANGLE, ICON_TRIANGLE_WIDTH), GREEN, scale)
    # Bars: columns 19-20 and 23-24, rows 6-12; square: columns 19-24, rows 16-21.
    for block in ICON_BLOCKS:
        c.fill(rect(*block, radius=ICON_BLOCK_RADIUS), GREEN, scale)
    return c


def icon_svg():
    """The icon's description as a scalable drawing on the same 32-unit grid."""

    def colour(rgb):
        return "#%02x%02x%02x" % rgb

    def box(r):
        return r[0], r[1], r[2] - r[0], r[3] - r[1]

    points = " ".join("%g,%g" % p for p in ICON_TRIANGLE)
    fl, ft, fr, fb = ICON_FRAME
    il, it, ir, ib = ICON_FIELD
    lines = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">',
        '  <path fill="%s" fill-rule="evenodd" d="M%g %gH%gV%gH%gZ M%g %gH%gV%gH%gZ"/>'
        % (colour(CYAN), fl, ft, fr, fb, fl, il, it, ir, ib, il),
        '  <polygon points="%s" fill="none" stroke="%s" stroke-width="%g" stroke-linejoin="round"/>'
        % (points, colour(GREEN), ICON_TRIANGLE_WIDTH),
    ]
    for block in ICON_BLOCKS:
        lines.append('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
                     % (box(block) + (ICON_BLOCK_RADIUS, colour(GREEN))))
    lines.append("</svg>")
    return ("\n".join(lines) + "\n").encode("ascii")


# The button pictures on their 24-pixel grid; drawn at `scale` (1, 1.5, 2).


def draw_play(scale=1.0):
    """Solid black triangle: upright side at column 3 (rows 2-20), tip near column 19, row 11."""
    c = Canvas(round(24 * scale))
    c.fill(triangle((3.0, 2.0), (20.0, 11.5), (3.0, 21.0)), BLACK, scale)
    return c


def draw_pause(scale=1.0):
    """Two solid black bars, columns 4-7 and 16-19, rows 2-21."""
    c = Canvas(round(24 * scale))
    c.fill(rect(4, 2, 8, 22), BLACK, scale)
    c.fill(rect(16, 2, 20, 22), BLACK, scale)
    return c


def draw_stop(scale=1.0):
    """Solid black rectangle, columns 3-20, rows 2-20."""
    c = Canvas(round(24 * scale))
    c.fill(rect(3, 2, 21, 21), BLACK, scale)
    return c


PICTURE_SCALES = {"": 1.0, "@1.5x": 1.5, "@2x": 2.0}
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)


# --- file formats ------------------------------------------------------------


def png_bytes(canvas):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    size = canvas.size
    raw = b"".join(
        b"\x00" + b"".join(bytes(p) for p in canvas.pixels[row]) for row in range(size)
    )
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def dib_bytes(canvas):
    """32-bit BGRA device-independent bitmap as an icon stores it (XOR + AND mask)."""
    size = canvas.size
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(
        bytes((b, g, r, a)) for row in reversed(range(size)) for (r, g, b, a) in canvas.pixels[row]
    )
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(range(size)):
        bits = bytearray(mask_stride)
        for col, px in enumerate(canvas.pixels[row]):
            if px[3] == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + xor + bytes(mask)


def ico_bytes(canvases):
    """An icon file; entries of 256 pixels are stored as PNG, the others as bitmaps."""
    count = len(canvases)
    images = [png_bytes(c) if c.size >= 256 else dib_bytes(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    for c, data in zip(canvases, images):
        dim = c.size if c.size < 256 else 0
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    icons = {size: draw_icon(size) for size in ICON_SIZES}
    outputs = {}
    for suffix, scale in PICTURE_SCALES.items():
        for name, draw in (("play", draw_play), ("pause", draw_pause), ("stop", draw_stop)):
            outputs["%s%s.png" % (name, suffix)] = png_bytes(draw(scale))
    outputs["icon.png"] = png_bytes(icons[32])
    for size in ICON_SIZES:
        outputs["icon-%d.png" % size] = png_bytes(icons[size])
    outputs["icon.ico"] = ico_bytes([icons[s] for s in ICO_SIZES])
    outputs["icon.svg"] = icon_svg()
    for name, data in outputs.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
        print(f"wrote {name} ({len(data)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
