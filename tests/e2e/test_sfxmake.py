"""sfxmake writes stub + header records + ZIP. The expected headers are
packed here independently with struct, field by field."""

import io
import os
import struct
import subprocess
import zipfile

import pytest

from korvae2e import OPTION_BITS, programs, sfxmake_args

STUB = b"MZ" + bytes(range(256)) * 3


def small_zip():
    """An archive of one stored file (the stub refuses a bare end record)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(zipfile.ZipInfo("a.txt", (2020, 1, 1, 0, 0, 0)), b"a")
    return buf.getvalue()


ZIP = small_zip()


def record1(caption=b"", dir=b"", command=b"", regfail=b"", message=b"", options=0,
            overwrite=0, style=0, record_size=None):
    strings = [caption, dir, command, regfail, message]
    size = 18 + sum(map(len, strings)) if record_size is None else record_size
    return (b"QJ\x00\x01" + struct.pack("<HHB5BI", size, options, overwrite,
                                        *map(len, strings), style) + b"".join(strings))


RECORD2 = b"QJ\x0a\x01" + bytes(4)


def record3(base=b"", ext=b""):
    return b"QJ\x14\x01" + struct.pack("<II", len(base), len(ext)) + base + ext + bytes(12)


def sfxmake(work, *args, stub=STUB, zip_data=ZIP, after=()):
    (work / "stub.bin").write_bytes(stub)
    (work / "a.zip").write_bytes(zip_data)
    out = work / "out.exe"
    r = subprocess.run([os.fsencode(programs.sfxmake()), *args, b"stub.bin", b"a.zip", b"out.exe", *after],
                       cwd=work, capture_output=True, timeout=30)
    return r, out


@pytest.mark.parametrize("header, expected", [
    ({}, record1() + RECORD2),
    (dict(caption="Setup", dir=r"C:\Program Files\Demo", command="><setup.exe",
          regfail="%temp%", message="Install?", message_style=0x24, overwrite=2),
     record1(b"Setup", b"C:\\Program Files\\Demo", b"><setup.exe", b"%temp%", b"Install?",
             overwrite=2, style=0x24) + RECORD2),
    (dict(caption="Grüße"), record1(caption="Grüße".encode("cp1252")) + RECORD2),
    (dict(caption=b"\x81\xff"), record1(caption=b"\x81\xff") + RECORD2),
    (dict(options=["offer-run", "no-files-button", "cancel-while-extracting"]),
     record1(options=0x0281) + RECORD2),
    (dict(options=0xF802), record1(options=0xF802) + RECORD2),
    (dict(options=["auto-start", 0x8000], overwrite=255, message_style=0xFFFFFFFF),
     record1(options=0x8008, overwrite=255, style=0xFFFFFFFF) + RECORD2),
    (dict(volume_base="disk", volume_ext="zip"),
     record1(options=0x0400) + RECORD2 + record3(b"disk", b"zip")),
    (dict(options=["spanned"]), record1(options=0x0400) + RECORD2 + record3()),
    (dict(options=["spanned"], volume_record="never"), record1(options=0x0400) + RECORD2),
    (dict(volume_record="always", volume_base="v"), record1(options=0x0400) + RECORD2 + record3(b"v")),
    (dict(caption="abc", record_size=7), record1(b"abc", record_size=7) + RECORD2),
    (dict(caption="x" * 255, message="y" * 255),
     record1(b"x" * 255, message=b"y" * 255) + RECORD2),
    (dict(volume_base="b" * 300, volume_ext="e"),
     record1(options=0x0400) + RECORD2 + record3(b"b" * 300, b"e")),
], ids=["absent", "all-strings", "cp1252", "raw-bytes", "named-options", "raw-options",
        "mixed-options", "volumes", "spanned-no-names", "spanned-no-record3",
        "record3-forced", "record-size", "longest-strings", "long-volume-name"])
def test_layout(tmp_path, header, expected):
    r, out = sfxmake(tmp_path, *sfxmake_args(**header))
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == STUB + expected + ZIP


def test_every_option_name_sets_its_bit(tmp_path):
    for name, bit in OPTION_BITS.items():
        r, out = sfxmake(tmp_path, b"--option", name.encode(), b"--volume-record", b"never")
        assert r.returncode == 0, r.stderr
        assert out.read_bytes()[len(STUB) + 6:len(STUB) + 8] == struct.pack("<H", bit), name


def test_large_inputs_are_copied_unchanged(tmp_path):
    stub, zip_data = os.urandom(300_000), os.urandom(2_000_000)
    # Random bytes are no archive: --force writes them all the same.
    r, out = sfxmake(tmp_path, b"--force", b"--caption", b"big", stub=stub, zip_data=zip_data)
    assert r.returncode == 0
    assert out.read_bytes() == stub + record1(b"big") + RECORD2 + zip_data


@pytest.mark.parametrize("args, complaint", [
    ([b"--caption", b"x" * 256], b"256 bytes"),
    ([b"--message", b"m" * 300], b"at most 255"),
    ([b"--bogus", b"1"], b"unknown option"),
    ([b"--option", b"sing-along"], b"unknown option name"),
    ([b"--overwrite", b"256"], b"--overwrite"),
    ([b"--options", b"0x10000"], b"--options"),
    ([b"--message-style", b"12abc"], b"--message-style"),
    ([b"--volume-record", b"sometimes"], b"--volume-record"),
    ([], b"missing argument"),   # --caption as the last word, below
])
def test_bad_arguments_write_nothing(tmp_path, args, complaint):
    r, out = sfxmake(tmp_path, *args, after=() if args else [b"--caption"])
    assert r.returncode == 2
    assert complaint in r.stderr
    assert not out.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.zip", "stub.bin"]


@pytest.mark.parametrize("files", [
    [b"missing.bin", b"a.zip", b"out.exe"],
    [b"stub.bin", b"missing.zip", b"out.exe"],
    [b"stub.bin", b"a.zip"],
    [b"stub.bin", b"a.zip", b"out.exe", b"extra"],
    [b"stub.bin", b"sub", b"out.exe"],          # a folder is not readable as a file
    [b"stub.bin", b"a.zip", b"nofolder/out.exe"],
])
def test_bad_files_leave_the_old_output_alone(tmp_path, files):
    (tmp_path / "stub.bin").write_bytes(STUB)
    (tmp_path / "a.zip").write_bytes(ZIP)
    (tmp_path / "sub").mkdir()
    (tmp_path / "out.exe").write_bytes(b"previous")
    r = subprocess.run([os.fsencode(programs.sfxmake()), *files], cwd=tmp_path,
                       capture_output=True, timeout=30)
    assert r.returncode == 2 and r.stderr.startswith(b"sfxmake: ")
    assert (tmp_path / "out.exe").read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.zip", "out.exe", "stub.bin", "sub"]


def test_help(tmp_path):
    r = subprocess.run([programs.sfxmake(), "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0
    assert r.stdout.startswith("usage: sfxmake [options] STUB ZIP OUT")
    for name in OPTION_BITS:
        assert name in r.stdout
