"""Making self-extractors with sfxmake."""

import os
import subprocess
from pathlib import Path

from . import programs

# Readable names of the option bits, as sfxmake takes them.
OPTION_BITS = {
    "offer-run": 0x0001,
    "user-selects-files": 0x0002,
    "hide-overwrite-choice": 0x0004,
    "auto-start": 0x0008,
    "no-done-message": 0x0010,
    "expand-env": 0x0020,
    "files-hidden-at-start": 0x0040,
    "no-files-button": 0x0080,
    "auto-start-as-setup": 0x0100,
    "cancel-while-extracting": 0x0200,
    "spanned": 0x0400,
}

_STRINGS = {"caption": "--caption", "dir": "--dir", "command": "--command",
            "regfail": "--regfail", "message": "--message",
            "volume_base": "--volume-base", "volume_ext": "--volume-ext"}
_NUMBERS = {"message_style": "--message-style", "overwrite": "--overwrite",
            "record_size": "--record-size"}


def _bytes(value, codepage):
    return value if isinstance(value, bytes) else str(value).encode(codepage)


def sfxmake_args(options=(), codepage="cp1252", volume_record=None, **header):
    """The sfxmake option list for a header; see make_sfx. The texts are
    bytes here already (encoded in `codepage`), so sfxmake writes them as given."""
    args = [b"--raw-bytes"]
    for key, value in header.items():
        if key in _STRINGS:
            if value is not None:
                args += [_STRINGS[key].encode(), _bytes(value, codepage)]
        elif key in _NUMBERS:
            if value is not None:
                args += [_NUMBERS[key].encode(), str(int(value)).encode()]
        else:
            raise TypeError(f"make_sfx: unknown header field {key!r}")
    if isinstance(options, int):
        args += [b"--options", hex(options).encode()]
    else:
        for name in options:
            if isinstance(name, int):
                args += [b"--options", hex(name).encode()]
            else:
                args += [b"--option", name.encode()]
    if volume_record is not None:
        args += [b"--volume-record", volume_record.encode()]
    return args


def make_sfx(zip_path, out, stub=None, force=True, **header):
    """Writes the self-extractor OUT = stub + header + ZIP and returns its Path.

    Header fields (all optional; a text is str, encoded in `codepage`,
    default cp1252, or bytes; None or "" leaves it absent):
      caption, dir, command, regfail, message   the five strings
      message_style, overwrite                  numbers
      options        a list of names (OPTION_BITS keys) and/or ints, or an int
      volume_base, volume_ext                   spanned volume naming
      record_size, volume_record ("auto"/"always"/"never")  damaged headers
    zip_path may also be bytes: the ZIP data itself.
    force: write it even when the stub would refuse the archive (the damaged
    archives of the tests); sfxmake's own check is tested in test_sfxmake.py.
    """
    out = Path(out)
    stub = Path(stub) if stub else programs.stub()
    if isinstance(zip_path, (bytes, bytearray)):
        data_file = out.with_name(out.name + ".zipdata")
        data_file.write_bytes(zip_path)
        zip_path = data_file
    cmd = [os.fsencode(programs.sfxmake()), *([b"--force"] if force else []), *sfxmake_args(**header),
           os.fsencode(stub), os.fsencode(zip_path), os.fsencode(out)]
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError(f"sfxmake failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return out


def header_bytes(**header):
    """The header records alone (made by sfxmake with an empty stub and ZIP)."""
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        empty = Path(d) / "empty"
        empty.write_bytes(b"")
        out = make_sfx(empty, Path(d) / "out", stub=empty, **header)
        return out.read_bytes()
