#!/usr/bin/env python3
"""Draws the stub's icon at every size it is shown at and writes the images
as PNG files with the icon group directory that lists them.

    makeicon.py OUTDIR

The picture is a parcel with an arrow pointing out of it, drawn afresh for
each size (16, 24, 32, 48 and 64 pixels: the small and the large icon at
100, 150 and 200 per cent), so no size is a scaled copy of another; sizes
between (125 per cent) are scaled down from the next larger image. Each
image is a 2-bit palette PNG (transparent, outline, parcel, arrow),
compressed with the filter and deflate settings that give the fewest bytes.
OUTDIR receives icon<size>.png and korvasfx.grp, the RT_GROUP_ICON data
naming the images as RT_ICON 1 to 5 in that order. The files in
korvasfx/res/ were made with this script.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64)
# index 0 transparent; outline, parcel, arrow (R, G, B)
PALETTE = [(0, 0, 0), (40, 32, 16), (200, 140, 60), (40, 170, 60)]
CLEAR, LINE, PARCEL, ARROW = 0, 1, 2, 3


def picture(n):
    """n x n palette indexes."""
    px = [[CLEAR] * n for _ in range(n)]
    line = max(1, round(n / 24))

    def fill(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(n, y1)):
            for x in range(max(0, x0), min(n, x1)):
                px[y][x] = colour

    # The parcel: the lower five eighths, an outline, a string down its middle.
    left, right, top, bottom = round(n * 0.09), n - round(n * 0.09), round(n * 0.44), n - round(n * 0.03)
    fill(left, top, right, bottom, LINE)
    fill(left + line, top + line, right - line, bottom - line, PARCEL)
    middle = n // 2
    # The arrow: a shaft out of the parcel and a head at the top, outlined.
    shaft = max(1, round(n / 10))
    head_top, head_base = round(n * 0.03), round(n * 0.36)
    fill(middle - shaft - line, head_base - line, middle + shaft + line, top + (bottom - top) // 2, LINE)
    fill(middle - shaft, head_base - line, middle + shaft, top + (bottom - top) // 2 - line, ARROW)
    reach = round(n * 0.30)
    for y in range(head_top, head_base):
        w = (y - head_top + 1) * reach // (head_base - head_top)
        fill(middle - w - line, y, middle + w + line, y + 1, LINE)
        if y >= head_top + line:
            fill(middle - w, y, middle + w, y + 1, ARROW)
    fill(middle - reach - line, head_base, middle + reach + line, head_base + line, LINE)
    fill(middle - shaft, head_base, middle + shaft, head_base + line, ARROW)
    return px


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def packed_rows(px):
    rows = []
    for row in px:
        data = bytearray()
        for x in range(0, len(row), 4):
            quad = (row[x:x + 4] + [0, 0, 0])[:4]
            data.append(quad[0] << 6 | quad[1] << 4 | quad[2] << 2 | quad[3])
        rows.append(bytes(data))
    return rows


def filtered(rows, kind):
    """The rows with PNG filter `kind` (0 none, 2 up) on every row."""
    out, previous = bytearray(), bytes(len(rows[0]))
    for row in rows:
        if kind == 2:
            out += b"\2" + bytes((a - b) & 0xFF for a, b in zip(row, previous))
        else:
            out += b"\0" + row
        previous = row
    return bytes(out)


def smallest_stream(data):
    best = None
    for level in (9,):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE,
                         zlib.Z_FIXED):
            for mem in (1, 5, 9):
                c = zlib.compressobj(level, zlib.DEFLATED, 9, mem, strategy)
                stream = c.compress(data) + c.flush()
                if best is None or len(stream) < len(best):
                    best = stream
    return best


def png(n):
    rows = packed_rows(picture(n))
    stream = min((smallest_stream(filtered(rows, kind)) for kind in (0, 2)), key=len)
    header = struct.pack(">IIBBBBB", n, n, 2, 3, 0, 0, 0)
    palette = b"".join(struct.pack("BBB", *rgb) for rgb in PALETTE)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette)
            + chunk(b"tRNS", b"\0") + chunk(b"IDAT", stream) + chunk(b"IEND", b""))


def group(images):
    """GRPICONDIR: one 14-byte entry per image, ids from 1."""
    out = struct.pack("<HHH", 0, 1, len(images))
    for ident, (n, data) in enumerate(images, 1):
        out += struct.pack("<BBBBHHIH", n % 256, n % 256, 0, 0, 1, 32, len(data), ident)
    return out


def main(outdir):
    out = Path(outdir)
    images = [(n, png(n)) for n in SIZES]
    for n, data in images:
        (out / f"icon{n}.png").write_bytes(data)
    (out / "korvasfx.grp").write_bytes(group(images))
    for n, data in images:
        print(f"icon{n}.png {len(data)} bytes")


if __name__ == "__main__":
    main(sys.argv[1])
