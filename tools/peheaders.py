#!/usr/bin/env python3
"""Fits the headers of a linked PE image into as few bytes of the file as they need.

    peheaders.py IMAGE

GNU ld puts the PE headers at offset 0x80, behind its DOS header and a
64-byte DOS program; with four section headers they then end at 536 bytes,
so the file gives them 1,024 bytes (two units of the file alignment). This
step moves the PE headers (signature, file header, optional header, section
table) forward over ld's DOS program, puts a shorter DOS program of its own
in front of them when there is room (it prints a line and exits, as any DOS
program of a Windows image does), and moves every section's raw data
forward by the bytes the headers no longer need. SizeOfHeaders, the
sections' PointerToRawData and the checksum are updated. Nothing that the
loader maps changes place in memory: section addresses, sizes, the data
directories and the code are the same bytes.

An image whose headers cannot get smaller (or that has a symbol table, or
file pointers this step does not know) is left unchanged. Exit status 1 on
a file that is not a PE image.
"""

import struct
import sys

# A DOS program: push cs; pop ds; mov dx, message; mov ah, 9; int 21h;
# mov ax, 4C01h; int 21h; then the '$'-ended message. Loaded at offset 0x40
# of the file (four paragraphs of DOS header), so the message's offset from
# the program's start is its offset in these bytes.
DOS_MESSAGE = b"Needs Windows.\r\n$"
DOS_CODE = bytes([0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21])
DOS_PROGRAM = DOS_CODE + DOS_MESSAGE
DOS_HEADER_SIZE = 0x40


def align(value, unit):
    return (value + unit - 1) // unit * unit


def pe_checksum(data, field):
    """The image checksum: the 16-bit words of the file (the checksum field
    at `field` counted as zero) added with end-around carry, plus the length."""
    data = data[:field] + b"\0\0\0\0" + data[field + 4:]
    padded = data + b"\0" * (len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(data)


def shrink(data):
    """Returns the image with its headers fitted, or None when nothing can be gained."""
    if data[:2] != b"MZ":
        raise ValueError("not an MZ file")
    old_pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[old_pe:old_pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, = struct.unpack_from("<H", data, old_pe + 6)
    symbols, = struct.unpack_from("<I", data, old_pe + 12)
    optional_size, = struct.unpack_from("<H", data, old_pe + 20)
    optional = old_pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        return None  # not PE32: the offsets below are PE32's
    file_alignment, = struct.unpack_from("<I", data, optional + 36)
    old_headers, = struct.unpack_from("<I", data, optional + 60)
    directories, = struct.unpack_from("<I", data, optional + 92)
    security = struct.unpack_from("<II", data, optional + 96 + 4 * 8) if directories > 4 else (0, 0)
    debug = struct.unpack_from("<II", data, optional + 96 + 6 * 8) if directories > 6 else (0, 0)
    if symbols or security != (0, 0) or debug != (0, 0):
        return None  # file pointers outside the sections: leave the image alone
    pe_size = 24 + optional_size + 40 * sections
    headers = align(DOS_HEADER_SIZE + pe_size, file_alignment)
    if headers >= old_headers:
        return None
    dos = DOS_PROGRAM if DOS_HEADER_SIZE + align(len(DOS_PROGRAM), 8) + pe_size <= headers else b""
    new_pe = DOS_HEADER_SIZE + align(len(dos), 8)
    shift = old_headers - headers

    out = bytearray(data[:DOS_HEADER_SIZE])
    # DOS header: the file's bytes as DOS sees them (last page size, pages),
    # no relocations, entry at the program's start, e_lfanew.
    dos_image = new_pe
    struct.pack_into("<HH", out, 2, dos_image % 512, (dos_image + 511) // 512)
    struct.pack_into("<H", out, 6, 0)
    struct.pack_into("<HH", out, 0x14, 0, 0)  # IP, CS
    struct.pack_into("<I", out, 0x3C, new_pe)
    out += dos + b"\0" * (new_pe - DOS_HEADER_SIZE - len(dos))
    out += data[old_pe:old_pe + pe_size]
    out += b"\0" * (headers - len(out))
    out += data[old_headers:]

    optional = new_pe + 24
    struct.pack_into("<I", out, optional + 60, headers)
    table = optional + optional_size
    for i in range(sections):
        entry = table + 40 * i
        raw, = struct.unpack_from("<I", out, entry + 20)
        if raw:
            if raw < old_headers:
                raise ValueError("section data inside the headers")
            struct.pack_into("<I", out, entry + 20, raw - shift)
    struct.pack_into("<I", out, optional + 64, pe_checksum(bytes(out), optional + 64))
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        print("usage: peheaders.py IMAGE", file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        fitted = shrink(data)
    except (ValueError, struct.error) as error:
        print(f"peheaders.py: {path}: {error}", file=sys.stderr)
        return 1
    if fitted is not None:
        with open(path, "wb") as f:
            f.write(fitted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
