"""ZIP fixtures made at test time.

- make_zip: Python's zipfile with exact control of names (raw bytes allowed),
  flags, create_system, times, attributes and methods.
- info_zip / seven_zip: the real tools on files written to a scratch folder.
"""

import os
import subprocess
import tempfile
import zipfile
from dataclasses import dataclass
from pathlib import Path

STORED = zipfile.ZIP_STORED
DEFLATED = zipfile.ZIP_DEFLATED
BZIP2 = zipfile.ZIP_BZIP2
LZMA = zipfile.ZIP_LZMA


@dataclass
class Entry:
    """One archive member. name: str (UTF-8 flag when not ASCII) or bytes
    (stored as given, no UTF-8 flag unless flag_bits says so)."""
    name: object
    data: bytes = b""
    method: int = DEFLATED
    date_time: tuple = (2020, 6, 15, 12, 30, 44)
    create_system: int = 0          # 0 MS-DOS, 3 Unix
    external_attr: int = 0
    flag_bits: int = 0              # OR-ed into the general purpose flags
    comment: bytes = b""
    extra: bytes = b""
    compresslevel: int = None

    @property
    def is_dir(self):
        n = self.name if isinstance(self.name, bytes) else self.name.encode()
        return n.endswith(b"/")


class _RawNameInfo(zipfile.ZipInfo):
    """A ZipInfo whose file name is written as the given bytes."""

    def __init__(self, raw_name, date_time):
        super().__init__(raw_name.decode("latin-1"), date_time)
        self._raw_name = raw_name

    def _encodeFilenameFlags(self):
        return self._raw_name, self.flag_bits


def _info(entry):
    if isinstance(entry.name, bytes):
        zi = _RawNameInfo(entry.name, entry.date_time)
    else:
        zi = zipfile.ZipInfo(entry.name, entry.date_time)
    zi.compress_type = entry.method
    zi.create_system = entry.create_system
    zi.external_attr = entry.external_attr or (0x10 if entry.is_dir else 0)
    zi.flag_bits |= entry.flag_bits
    zi.comment = entry.comment
    zi.extra = entry.extra
    if entry.compresslevel is not None:
        zi._compresslevel = entry.compresslevel
    return zi


def make_zip(path, entries, comment=b""):
    """Writes entries (Entry, or (name, data) pairs) to path; returns Path."""
    path = Path(path)
    with zipfile.ZipFile(path, "w") as z:
        z.comment = comment
        for e in entries:
            if not isinstance(e, Entry):
                e = Entry(*e)
            z.writestr(_info(e), e.data)
    return path


def _write_tree(root, files, mtimes=None):
    for name, data in files.items():
        p = Path(root) / name
        if name.endswith("/"):
            p.mkdir(parents=True, exist_ok=True)
            continue
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    for name, when in (mtimes or {}).items():
        os.utime(Path(root) / name, (when, when))


def _run_tool(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    if r.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({r.returncode}): {r.stdout.decode(errors='replace')}"
                           f"{r.stderr.decode(errors='replace')}")


def info_zip(path, files, args=("-X",), names=None, mtimes=None):
    """Info-ZIP zip of {name: bytes} (a name ending in "/" is a folder):
    `zip ARGS path NAMES` run in a scratch folder holding the files.
    E.g. args=("-0",) stored, ("-e", "-P", "pw") encrypted, ("-s", "64k")
    split. mtimes: {name: Unix time} given to the files before zipping.
    Returns the Path of the archive."""
    path = Path(path).absolute()
    with tempfile.TemporaryDirectory() as d:
        _write_tree(d, files, mtimes)
        _run_tool(["zip", "-q", *args, str(path), *(names or sorted(files))], d)
    return path


def seven_zip(path, files, args=(), names=None, mtimes=None):
    """7-Zip (`7zz a -tzip ARGS path NAMES`) of {name: bytes}; e.g.
    args=("-pSecret",) traditional encryption, ("-mm=Deflate64",).
    names and mtimes as for info_zip."""
    path = Path(path).absolute()
    with tempfile.TemporaryDirectory() as d:
        _write_tree(d, files, mtimes)
        _run_tool(["7zz", "a", "-tzip", "-bd", "-bso0", *args, str(path),
                   *(names or sorted(files))], d)
    return path


def info_zip_stream(path, data, args=()):
    """Info-ZIP zip reading DATA from a pipe and writing to a pipe
    (`... | zip ARGS - - | ...`): one entry named "-" whose local header has
    no sizes and whose data is followed by a data descriptor (flag bit 3).
    E.g. args=("-fz-",) without the Zip64 local extra field."""
    path = Path(path).absolute()
    r = subprocess.run(["zip", "-q", *args, "-", "-"], input=data, capture_output=True,
                       timeout=300)
    if r.returncode != 0:
        raise RuntimeError(f"zip failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    path.write_bytes(r.stdout)
    return path


def empty_zip(path):
    """An archive without entries: only the end record (the stub calls
    such a ZIP part corrupted)."""
    return make_zip(path, [])


def tiny_zip(path):
    """The smallest archive a dialog opens for: one short stored file."""
    return make_zip(path, [Entry("hello.txt", b"hello\r\n", method=zipfile.ZIP_STORED)])
