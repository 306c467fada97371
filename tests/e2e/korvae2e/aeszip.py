"""AES-encrypted ZIP entries (AE-1/AE-2) in Python, written from the format
with the cryptography package's AES and HMAC and hashlib's PBKDF2: the
independent side of the AES tests. It reads the entries of archives made by
7zz and bsdtar (salt, verifier, data, code, for tampering and for the keys a
memory search looks for) and writes hand-made ones (a chosen salt, a chosen
layout).

Layout of an entry's data: salt (8/12/16 bytes for strength 1/2/3) |
verifier (2) | AES-CTR data (little-endian counter from 1) | the first 10
bytes of HMAC-SHA1 of the encrypted data. Keys: PBKDF2-HMAC-SHA1, 1,000
iterations: cipher key, authentication key, verifier."""

import hashlib
import hmac
import struct
import zipfile
import zlib
from dataclasses import dataclass

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ITERATIONS = 1000
CODE_SIZE = 10


def key_size(strength):
    return 8 + 8 * strength


def salt_size(strength):
    return 4 + 4 * strength


@dataclass
class Keys:
    cipher: bytes
    mac: bytes
    verifier: bytes


def derive(password, salt, strength):
    n = key_size(strength)
    d = hashlib.pbkdf2_hmac("sha1", password, salt, ITERATIONS, 2 * n + 2)
    return Keys(d[:n], d[n:2 * n], d[2 * n:])


def key_stream(cipher_key, size, first_block=1):
    """AES of the counter blocks first_block, first_block + 1, ... (128-bit
    little-endian), size bytes."""
    blocks = (size + 15) // 16
    counters = b"".join((first_block + i).to_bytes(16, "little") for i in range(blocks))
    encryptor = Cipher(algorithms.AES(cipher_key), modes.ECB()).encryptor()
    return (encryptor.update(counters) + encryptor.finalize())[:size]


def xor(data, stream):
    return bytes(a ^ b for a, b in zip(data, stream)) if len(data) < 4096 else (
        (int.from_bytes(data, "little") ^ int.from_bytes(stream[:len(data)], "little"))
        .to_bytes(len(data), "little"))


def code_of(mac_key, encrypted):
    return hmac.new(mac_key, encrypted, "sha1").digest()[:CODE_SIZE]


def encrypt(plain, password, strength, salt):
    """The entry's data: salt, verifier, encrypted data, code."""
    keys = derive(password, salt, strength)
    encrypted = xor(plain, key_stream(keys.cipher, len(plain)))
    return salt + keys.verifier + encrypted + code_of(keys.mac, encrypted)


def aes_field(version, strength, method):
    return struct.pack("<HHH2sBH", 0x9901, 7, version, b"AE", strength, method)


@dataclass
class AesEntry:
    name: str
    version: int
    strength: int
    method: int       # of the data inside
    flags: int
    crc: int
    data_offset: int  # of the salt, in the archive file
    data: bytes       # salt | verifier | encrypted | code

    @property
    def salt(self):
        return self.data[:salt_size(self.strength)]

    @property
    def verifier(self):
        return self.data[salt_size(self.strength):salt_size(self.strength) + 2]

    @property
    def encrypted(self):
        return self.data[salt_size(self.strength) + 2:-CODE_SIZE]

    @property
    def code(self):
        return self.data[-CODE_SIZE:]

    def keys(self, password):
        return derive(password, self.salt, self.strength)

    def verifier_fits(self, password):
        return self.keys(password).verifier == self.verifier

    def code_fits(self, password):
        return code_of(self.keys(password).mac, self.encrypted) == self.code

    def plain(self, password):
        """The data inside (still compressed when method is 8)."""
        return xor(self.encrypted, key_stream(self.keys(password).cipher, len(self.encrypted)))


def find_field(extra):
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x9901 and size >= 7:
            version, vendor, strength, method = struct.unpack_from("<H2sBH", extra, at + 4)
            return version, strength, method
        at += 4 + size
    return None


def aes_entries(path):
    """The AES entries of an archive, in the central directory's order."""
    found = []
    with open(path, "rb") as f, zipfile.ZipFile(path) as z:
        for info in z.infolist():
            f.seek(info.header_offset)
            local = f.read(30)
            name_length, extra_length = struct.unpack("<HH", local[26:30])
            extra = f.read(name_length + extra_length)[name_length:]
            field = find_field(extra)
            if info.compress_type != 99 or field is None:
                continue
            at = info.header_offset + 30 + name_length + extra_length
            f.seek(at)
            found.append(AesEntry(info.filename, *field, info.flag_bits, info.CRC, at,
                                  f.read(info.compress_size)))
    return found


@dataclass
class Member:
    """One entry of a hand-made archive. password None: not encrypted."""
    name: str
    plain: bytes
    password: bytes = None
    strength: int = 3
    method: int = 8          # inside
    version: int = 2
    salt: bytes = None       # default: derived from the name
    date_time: tuple = (2022, 5, 6, 7, 8, 10)


def write_zip(path, members):
    """A ZIP of the members, AES entries laid out as 7-Zip does (no data
    descriptor, the 0x9901 field in both headers)."""
    out, central = bytearray(), bytearray()
    for m in members:
        y, mo, d, h, mi, s = m.date_time
        time, date = h << 11 | mi << 5 | s // 2, (y - 1980) << 9 | mo << 5 | d
        body = m.plain
        if m.method == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            body = c.compress(body) + c.flush()
        crc = zlib.crc32(m.plain)
        flags, method, extra = 0, m.method, b""
        if m.password is not None:
            salt = m.salt or hashlib.sha1(m.name.encode()).digest()[:salt_size(m.strength)]
            body = encrypt(body, m.password, m.strength, salt)
            flags, method, extra = 1, 99, aes_field(m.version, m.strength, m.method)
            if m.version == 2:
                crc = 0
        name = m.name.encode()
        fixed = struct.pack("<HHHHHIIIHH", 51, flags, method, time, date, crc, len(body),
                            len(m.plain), len(name), len(extra))
        offset = len(out)
        out += b"PK\x03\x04" + fixed + name + extra + body
        central += (b"PK\x01\x02" + struct.pack("<H", 51) + fixed +
                    struct.pack("<HHHII", 0, 0, 0, 0, offset) + name + extra)
    count = len(members)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(out), 0)
    with open(path, "wb") as f:
        f.write(bytes(out + central + end))
    return path
