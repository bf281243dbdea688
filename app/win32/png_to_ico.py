#!/usr/bin/env python3
"""Wraps PNG pictures (8-bit RGBA, not interlaced) in one .ico file, one
image per picture, in the order given (each size once).

An image of up to 32 pixels is stored as a 32-bit BGRA bitmap with its AND
mask, the form that every version of Windows (and Wine) loads as an icon with
alpha; a larger one as its PNG file itself, which Windows (Vista on) and Wine
load as well, in a small part of a bitmap's size.

    png_to_ico.py in.png [in@1.5x.png ...] out.ico
"""
import struct
import sys
import zlib


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("only 8-bit RGBA, non-interlaced PNG is supported")
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise ValueError("bad PNG filter type %d" % kind)
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def image_bytes(width, height, rows):
    """One image of the file: its bitmap header, the colours and the mask."""
    xor = b"".join(  # bottom-up, BGRA
        b"".join(bytes((r[x + 2], r[x + 1], r[x], r[x + 3])) for x in range(0, width * 4, 4))
        for r in reversed(rows))
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for r in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(width):
            if r[x * 4 + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    dib = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return dib + xor + bytes(mask)


def ico_bytes(pictures):
    """The .ico file of (PNG file, (width, height, rows)) pictures: the
    directory, then the images."""
    images = [png if width > 32 else image_bytes(width, height, rows) for png, (width, height, rows) in pictures]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for (_, (width, height, _)), image in zip(pictures, images):
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pictures = []
    for path in sys.argv[1:-1]:
        with open(path, "rb") as f:
            png = f.read()
        pictures.append((png, read_png(png)))
    sizes = [(w, h) for _, (w, h, _) in pictures]
    if len(set(sizes)) != len(sizes):
        sys.exit("png_to_ico.py: two pictures of the same size: %s" % sizes)
    with open(sys.argv[-1], "wb") as f:
        f.write(ico_bytes(pictures))


if __name__ == "__main__":
    main()
