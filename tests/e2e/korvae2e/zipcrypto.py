"""The traditional ZIP cipher in Python, for fixtures and checks of the
encrypted-entry tests: the key state a password leaves after given bytes
(to look for it in the stub's memory) and the one-byte password check."""

import struct
import zipfile
from dataclasses import dataclass


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc_table()


class Keys:
    def __init__(self, password):
        self.k0, self.k1, self.k2 = 0x12345678, 0x23456789, 0x34567890
        for b in password:
            self.update(b)

    def update(self, plain):
        self.k0 = _TABLE[(self.k0 ^ plain) & 0xFF] ^ (self.k0 >> 8)
        self.k1 = ((self.k1 + (self.k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        self.k2 = _TABLE[(self.k2 ^ (self.k1 >> 24)) & 0xFF] ^ (self.k2 >> 8)

    def stream_byte(self):
        t = (self.k2 & 0xFFFF) | 2
        return ((t * (t ^ 1)) >> 8) & 0xFF

    def decipher(self, data):
        out = bytearray()
        for c in data:
            p = c ^ self.stream_byte()
            self.update(p)
            out.append(p)
        return bytes(out)

    def packed(self):
        """The three keys as the stub holds them: 12 little-endian bytes."""
        return struct.pack("<III", self.k0, self.k1, self.k2)


@dataclass
class RawEntry:
    name: str
    flags: int
    crc: int
    time: int
    data: bytes  # the compressed data as stored: encryption header first

    @property
    def check_byte(self):
        return (self.time >> 8) & 0xFF if self.flags & 0x0008 else self.crc >> 24

    def fits(self, password):
        """Whether the password passes the entry's one-byte check."""
        return Keys(password).decipher(self.data[:12])[11] == self.check_byte

    def keys_after(self, password, count=None):
        """The key state after the first count bytes of the data (all by
        default) were deciphered with the password."""
        keys = Keys(password)
        keys.decipher(self.data if count is None else self.data[:count])
        return keys.packed()


def raw_entries(path):
    """The entries of a ZIP file with their stored bytes."""
    found = []
    with open(path, "rb") as f, zipfile.ZipFile(path) as z:
        for info in z.infolist():
            f.seek(info.header_offset)
            local = f.read(30)
            name_length, extra_length = struct.unpack("<HH", local[26:30])
            f.seek(info.header_offset + 30 + name_length + extra_length)
            dos_time = info.date_time[3] << 11 | info.date_time[4] << 5 | info.date_time[5] // 2
            found.append(RawEntry(info.filename, info.flag_bits, info.CRC, dos_time,
                                  f.read(info.compress_size)))
    return found


def passing_wrong_password(entry, right, prefix="x"):
    """A password other than right that passes the entry's check byte."""
    for n in range(100000):
        candidate = f"{prefix}{n}".encode()
        if candidate != right and entry.fits(candidate):
            return candidate
    raise AssertionError("no password passes the check byte")

