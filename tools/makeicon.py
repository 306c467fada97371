#!/usr/bin/env python3
"""Draws the stub's icon: 32 x 32 pixels, 16 colours, written as an .ico file.

    makeicon.py OUT.ico

The picture is a parcel with an arrow pointing out of it. The committed
korvasfx/res/korvasfx.ico was made with this script.
"""
import struct
import sys

# The 16-colour VGA palette (index: B, G, R, 0).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
TRANSPARENT, BLACK, BROWN, YELLOW, GREEN, DARKGREEN = None, 0, 3, 11, 10, 2


def picture():
    px = [[TRANSPARENT] * 32 for _ in range(32)]
    for y in range(12, 30):            # the parcel
        for x in range(4, 28):
            edge = y in (12, 29) or x in (4, 27)
            px[y][x] = BLACK if edge else (BROWN if (x + y) % 7 else YELLOW)
    for y in range(13, 29):            # its tape
        px[y][15] = px[y][16] = YELLOW
    for y in range(2, 16):             # the arrow's shaft
        for x in range(14, 18):
            px[y][x] = GREEN
    for row, y in enumerate(range(2, 9)):   # the arrow's head
        for x in range(16 - row - 1, 16 + row + 1):
            if 0 <= x < 32:
                px[y][x] = DARKGREEN if x in (16 - row - 1, 16 + row) else GREEN
    return px


def ico_bytes():
    px = picture()
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, 512 + 128, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor, mask = bytearray(), bytearray()
    for y in range(31, -1, -1):        # bottom-up rows
        row = px[y]
        for x in range(0, 32, 2):
            hi, lo = row[x] or 0, row[x + 1] or 0
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(32):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    image = header + palette + bytes(xor) + bytes(mask)
    assert len(image) == 744
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4,
                                                             len(image), 22)
    return directory + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(ico_bytes())
