"""32-bit compiled resource files (.RES), read and written here independently
of the programs under test.

Each entry: DataSize, HeaderSize (u32), TYPE and NAME (0xFFFF and a 16-bit
id, or a zero-ended UTF-16 text), padding to 4, DataVersion (u32),
MemoryFlags, LanguageId (u16), Version, Characteristics (u32), the data,
padding to 4. The first entry is an empty one (type 0, name 0)."""

import struct
from dataclasses import dataclass

RT_RCDATA = 10


@dataclass
class Resource:
    type: object   # int id or str name
    name: object
    data: bytes
    flags: int = 0x0030
    language: int = 0


def _name_or_id(data, p, end):
    if p + 2 > end:
        raise ValueError("name runs past the header")
    if struct.unpack_from("<H", data, p)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, p + 2)[0], p + 4
    q = p
    while True:
        if q + 2 > end:
            raise ValueError("name without its zero")
        if data[q:q + 2] == b"\0\0":
            return data[p:q].decode("utf-16-le"), q + 2
        q += 2


def read_res(data):
    """The resources of a .RES file's bytes, in file order (the empty
    first entry checked and left out). Raises ValueError on damage."""
    out, off, first = [], 0, True
    while off < len(data):
        size, header = struct.unpack_from("<II", data, off)
        end = off + header
        kind, p = _name_or_id(data, off + 8, end)
        name, p = _name_or_id(data, p, end)
        p = off + ((p - off + 3) & ~3)
        _, flags, language, _, _ = struct.unpack_from("<IHHII", data, p)
        if p + 16 != end:
            raise ValueError(f"header size {header} does not fit its fields")
        body = data[end:end + size]
        if len(body) != size:
            raise ValueError("data runs past the end")
        if first:
            if (size, kind, name) != (0, 0, 0):
                raise ValueError("no empty first entry")
            first = False
        else:
            out.append(Resource(kind, name, body, flags, language))
        off = end + ((size + 3) & ~3)
    if first:
        raise ValueError("empty file")
    return out


def _pack_name(value):
    if isinstance(value, int):
        return struct.pack("<HH", 0xFFFF, value)
    return value.encode("utf-16-le") + b"\0\0"


def write_res(resources):
    """The bytes of a .RES file holding these resources."""
    def entry(r):
        head = _pack_name(r.type) + _pack_name(r.name)
        head += bytes(-len(head) % 4)
        head += struct.pack("<IHHII", 0, r.flags, r.language, 0, 0)
        return (struct.pack("<II", len(r.data), len(head) + 8) + head + r.data
                + bytes(-len(r.data) % 4))
    return entry(Resource(0, 0, b"", 0, 0)) + b"".join(map(entry, resources))


def rcdata(resources):
    """{name: data} of the RCDATA resources, refusing a name twice."""
    found = {}
    for r in resources:
        if r.type == RT_RCDATA:
            if r.name in found:
                raise ValueError(f"{r.name} twice")
            found[r.name] = r.data
    return found
