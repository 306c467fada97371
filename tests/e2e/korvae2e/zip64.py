"""ZIP64 archives written byte by byte, with every value open to change:
the fixtures of the damaged and hostile cases (real tools make the sound
ones). Also used by tests/fuzz/make-seeds-catalog."""

import struct
import zlib
from dataclasses import dataclass, field

ONES32, ONES16 = 0xFFFFFFFF, 0xFFFF
STORED, DEFLATED = 0, 8


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


@dataclass
class Entry:
    name: bytes
    content: bytes
    method: int = DEFLATED
    # Which of "u", "c", "o", "d" (uncompressed, compressed, offset, disk) the
    # central header puts in its ZIP64 field (the 32-bit field all ones).
    wide: str = "uco"
    usize: int = None        # stated sizes (default: the real ones)
    csize: int = None
    offset: int = None       # stated local header offset (default: the real one)
    zip64_field: bytes = None  # the central ZIP64 field's data as given
    extra_before: bytes = b""  # other extra fields before the ZIP64 one

    def data(self):
        return deflate(self.content) if self.method == DEFLATED else self.content


@dataclass
class Ends:
    """The records at the end; None takes the real value."""
    zip64: bool = True
    narrow_ones: bool = True      # the 32-bit end record holds all ones
    disk: int = 0
    total: int = None
    size: int = None
    offset: int = None
    locator_offset: int = None
    record_at: int = 0            # bytes of padding between the record and the locator
    narrow: dict = field(default_factory=dict)  # 32-bit field overrides


def _local(e, data):
    extra = struct.pack("<HHQQ", 1, 16, len(e.content), len(data))
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, e.method, 0x6000, 0x50CF,
                       zlib.crc32(e.content), ONES32, ONES32, len(e.name), len(extra)) + e.name + extra


def _central(e, data, offset):
    values = {"u": (len(e.content) if e.usize is None else e.usize, "Q"),
              "c": (len(data) if e.csize is None else e.csize, "Q"),
              "o": (offset if e.offset is None else e.offset, "Q"),
              "d": (0, "I")}
    wide = b"".join(struct.pack("<" + values[k][1], values[k][0]) for k in "ucod" if k in e.wide)
    body = wide if e.zip64_field is None else e.zip64_field
    extra = e.extra_before + (struct.pack("<HH", 1, len(body)) + body if e.wide or e.zip64_field else b"")
    narrow = {k: (ONES32 if k in e.wide else values[k][0]) for k in "uco"}
    disk = ONES16 if "d" in e.wide else 0
    return struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 45, 0, 45, 0, e.method, 0x6000, 0x50CF,
                       zlib.crc32(e.content), narrow["c"], narrow["u"], len(e.name), len(extra),
                       0, disk, 0, 0, narrow["o"]) + e.name + extra


def build(entries, ends=None, prefix=b"", base=0):
    """prefix, the local headers with their data, the central directory, the
    ZIP64 end record and locator (ends.zip64), the end record. Stored offsets
    count from base bytes before the start of what is returned."""
    ends = ends or Ends()
    out, offsets = bytearray(prefix), []
    for e in entries:
        data = e.data()
        offsets.append(len(out) + base)
        out += _local(e, data) + data
    start = len(out) + base
    for e, offset in zip(entries, offsets):
        out += _central(e, e.data(), offset)
    real = {"total": len(entries), "size": len(out) + base - start, "offset": start}
    value = {k: real[k] if getattr(ends, k) is None else getattr(ends, k) for k in real}
    if ends.zip64:
        record_offset = len(out) + base
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, ends.disk, ends.disk,
                           value["total"], value["total"], value["size"], value["offset"])
        out += b"\0" * ends.record_at
        locator = record_offset if ends.locator_offset is None else ends.locator_offset
        out += struct.pack("<IIQI", 0x07064B50, ends.disk, locator, ends.disk + 1)
    ones = ends.zip64 and ends.narrow_ones
    narrow = {"disk": ONES16 if ones else ends.disk,
              "total": ONES16 if ones else value["total"] & ONES16,
              "size": ONES32 if ones else value["size"] & ONES32,
              "offset": ONES32 if ones else value["offset"] & ONES32}
    narrow.update(ends.narrow)
    out += struct.pack("<IHHHHIIH", 0x06054B50, narrow["disk"], narrow["disk"], narrow["total"],
                       narrow["total"], narrow["size"], narrow["offset"], 0)
    return bytes(out)
