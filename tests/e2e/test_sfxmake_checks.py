"""sfxmake reads the archive with the stub's own reader before it writes:
it refuses what the stub would refuse (exit 2, the reason, nothing
written), names the entries the stub cannot extract, converts the texts
from UTF-8 to the stub's code page, hints at headers that surprise, and
--show prints what a self-extractor holds. Host side only (no wine)."""

import io
import os
import struct
import subprocess
import zipfile

import pytest

from korvae2e import programs

def stub():
    return programs.stub()


def make_zip(path, entries, **kw):
    """entries: [(name, data, method)]"""
    with zipfile.ZipFile(path, "w", **kw) as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), data, compress_type=method)
    return path


def run(tmp_path, *args, zip_path=None, stub_path=None, env=None):
    out = tmp_path / "out.exe"
    cmd = [os.fsencode(programs.sfxmake()), *[os.fsencode(a) if isinstance(a, str) else a for a in args],
           os.fsencode(stub_path or stub()), os.fsencode(zip_path or tmp_path / "a.zip"), os.fsencode(out)]
    r = subprocess.run(cmd, cwd=tmp_path, capture_output=True, timeout=60,
                       env={**os.environ, **(env or {})})
    return r, out


def header_strings(out, stub_size):
    """The five texts of record 1 as bytes."""
    data = out.read_bytes()[stub_size:]
    assert data[:4] == b"QJ\x00\x01"
    lengths = data[9:14]
    texts, at = [], 18
    for n in lengths:
        texts.append(data[at:at + n])
        at += n
    return texts


STORED = [("readme.txt", b"hello\r\n", zipfile.ZIP_STORED), ("bin/setup.exe", b"MZ" * 100, zipfile.ZIP_DEFLATED)]


@pytest.fixture
def good_zip(tmp_path):
    return make_zip(tmp_path / "a.zip", STORED)


def central_offset(data):
    return struct.unpack_from("<I", data, len(data) - 22 + 16)[0]


def damaged(kind):
    """A small archive damaged in one way, as bytes: the same bytes at every
    call (fixed time stamps), so a test may build it twice and compare."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name in ("a.txt", "b.txt"):
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), name[0].encode() * 50)
    data = bytearray(buf.getvalue())
    end = len(data) - 22
    if kind == "text file":
        return b"@echo off\r\nrem not an archive\r\n"
    if kind == "appended":
        return bytes(data) + b"trailing junk"
    if kind == "directory too large":
        struct.pack_into("<I", data, end + 12, 0x7FFFFFFF)  # more than the whole file
    if kind == "header missing":
        struct.pack_into("<HH", data, end + 8, 3, 3)   # three entries said, two there
    if kind == "header signature":
        data[central_offset(data) + 1] = ord("X")
    return bytes(data)


@pytest.mark.parametrize("kind, reason", [
    ("text file", b"no ZIP end record"),
    ("appended", b"no ZIP end record"),
    ("directory too large", b"does not fit before the end record"),
    ("header missing", b"header 3 of 3 is damaged or missing"),
    ("header signature", b"header 1 of 2 is damaged or missing"),
])
def test_an_archive_the_stub_refuses_is_refused_and_nothing_written(tmp_path, kind, reason):
    archive = damaged(kind)
    (tmp_path / "a.zip").write_bytes(archive)
    r, out = run(tmp_path)
    assert r.returncode == 2, r.stderr
    assert reason in r.stderr and b'"Archive corrupted"' in r.stderr
    assert not out.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.zip"]
    # --force writes it all the same, saying so.
    r, out = run(tmp_path, "--force")
    assert r.returncode == 0 and reason in r.stderr and b"--force" in r.stderr
    assert out.read_bytes().endswith(archive)


@pytest.mark.parametrize("name", ["../evil.txt", "sub/../../evil.txt", "/etc/evil", "C:evil.txt",
                                  "a/con.txt", "dots/. ./x", "stream.txt:hidden"])
def test_an_entry_name_the_stub_refuses_is_named(tmp_path, name):
    make_zip(tmp_path / "a.zip", [("good.txt", b"g", zipfile.ZIP_STORED), (name, b"x", zipfile.ZIP_STORED)])
    r, out = run(tmp_path)
    assert r.returncode == 2 and not out.exists()
    shown = name.replace("/", "\\").encode()
    assert b"entry '" + shown + b"': the stub refuses this name" in r.stderr


def test_entries_the_stub_cannot_extract_are_warned_about_by_name(tmp_path):
    make_zip(tmp_path / "a.zip", [("plain.txt", b"p" * 40, zipfile.ZIP_DEFLATED),
                                  ("packed.bz2.txt", b"b" * 400, zipfile.ZIP_BZIP2),
                                  ("packed.xz.txt", b"l" * 400, zipfile.ZIP_LZMA)])
    data = bytearray((tmp_path / "a.zip").read_bytes())
    # The strong-encryption flag (bit 6, with bit 0) on the first entry's central header.
    at = central_offset(data)
    struct.pack_into("<H", data, at + 8, 0x41)
    (tmp_path / "a.zip").write_bytes(bytes(data))
    r, out = run(tmp_path)
    assert r.returncode == 0 and out.exists()
    lines = r.stderr.decode().splitlines()
    assert "sfxmake: warning: entry 'plain.txt' uses strong encryption, which the stub cannot extract" in lines
    assert "sfxmake: warning: entry 'packed.bz2.txt' uses method 12 (bzip2), which the stub cannot extract" in lines
    assert "sfxmake: warning: entry 'packed.xz.txt' uses method 14 (LZMA), which the stub cannot extract" in lines


@pytest.mark.parametrize("inner, warned", [("Deflate", False), ("Copy", False), ("BZip2", True)])
def test_aes_entries_are_judged_by_the_method_inside(tmp_path, inner, warned):
    """7-Zip's AES entries (method 99) extract when their data inside are
    stored or deflated; the 0x9901 field names that method."""
    (tmp_path / "f.txt").write_bytes(b"secret " * 20)
    subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", f"-mm={inner}", "-ppw", "a.zip", "f.txt"],
                   cwd=tmp_path, check=True, capture_output=True)
    (tmp_path / "f.txt").unlink()
    r, out = run(tmp_path)
    assert r.returncode == 0 and out.exists()
    assert (b"entry 'f.txt' uses method 99 (AES encryption), which the stub cannot extract" in r.stderr) == warned


def test_a_zip64_archive_is_read_as_the_stub_reads_it(tmp_path):
    """Info-ZIP's -fz writes the ZIP64 end records and extra fields: accepted
    without --force, and --show counts its entries."""
    (tmp_path / "src").mkdir()
    for i in range(3):
        (tmp_path / "src" / f"f{i}.txt").write_bytes(b"z" * 1000 * (i + 1))
    subprocess.run(["zip", "-q", "-fz", "-r", "../a.zip", "."], cwd=tmp_path / "src", check=True)
    data = (tmp_path / "a.zip").read_bytes()
    assert b"PK\x06\x06" in data and b"PK\x06\x07" in data
    r, out = run(tmp_path)
    assert (r.returncode, r.stderr) == (0, b""), r.stderr
    shown = subprocess.run([programs.sfxmake(), "--show", str(out)], capture_output=True, text=True)
    assert shown.returncode == 0 and "3 files" in shown.stdout, shown.stdout


def test_a_name_flagged_utf8_is_judged_as_the_stub_decodes_it(tmp_path):
    """Bit 11: a well-formed UTF-8 name passes; one that is not well-formed is
    never extracted by the stub, so sfxmake refuses it."""
    make_zip(tmp_path / "a.zip", [("Ωmega/名前.txt", b"u", zipfile.ZIP_STORED)])
    r, out = run(tmp_path)
    assert (r.returncode, r.stderr) == (0, b""), r.stderr
    data = bytearray((tmp_path / "a.zip").read_bytes())
    at = central_offset(data)
    data[at + 46] = 0xC0  # an overlong lead byte in the central name
    (tmp_path / "a.zip").write_bytes(bytes(data))
    out.unlink()
    r, out = run(tmp_path)
    assert r.returncode == 2 and not out.exists()
    assert b"is not well-formed UTF-8" in r.stderr and b"would refuse to extract that entry" in r.stderr


def test_a_good_archive_gives_no_warning_and_an_executable_file(tmp_path, good_zip):
    r, out = run(tmp_path, "--caption", "Setup", "--dir", "C:\\Tools", "--command", "><bin\\setup.exe|/S")
    assert (r.returncode, r.stderr) == (0, b"")
    assert out.stat().st_mode & 0o111 == 0o111 & ~current_umask()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("args, text, stored", [
    (["--caption"], "Café Setup", "Café Setup".encode("cp1252")),
    (["--message"], "Price: 5 €, «ok»", "Price: 5 €, «ok»".encode("cp1252")),
    (["--codepage", "1250", "--caption"], "Zażółć gęślą", "Zażółć gęślą".encode("cp1250")),
    (["--codepage", "949", "--caption"], "설치 프로그램", "설치 프로그램".encode("cp949")),
    (["--raw-bytes", "--caption"], b"Caf\xc3\xa9", b"Caf\xc3\xa9"),
    (["--raw-bytes", "--caption"], b"\x81\xff", b"\x81\xff"),
], ids=["e-acute", "euro-guillemets", "polish-1250", "korean-949", "raw-utf8", "raw-any"])
def test_texts_are_written_in_the_stubs_code_page(tmp_path, good_zip, args, text, stored):
    r, out = run(tmp_path, *args, text)
    assert r.returncode == 0, r.stderr
    field = 4 if "--message" in args else 0
    assert header_strings(out, stub().stat().st_size)[field] == stored


@pytest.mark.parametrize("args, text, complaint", [
    (["--caption"], "Snow ☃", "the character U+2603 '☃' cannot be written in code page 1252"),
    (["--dir"], "C:\\Łódź", "the character U+0141 'Ł' cannot be written in code page 1252"),
    (["--codepage", "1250", "--command"], "><mañana.exe", "the character U+00F1 'ñ' cannot be written in code page 1250"),
    (["--caption"], b"Caf\xe9", "byte 0xE9 at position 4 is not UTF-8"),
    (["--caption"], "Setup " + "é" * 250, "--caption: 256 bytes, at most 255"),
], ids=["snowman", "polish-in-1252", "tilde-in-1250", "not-utf8", "too-long-converted"])
def test_a_text_the_code_page_cannot_hold_is_refused(tmp_path, good_zip, args, text, complaint):
    r, out = run(tmp_path, *args, text)
    assert r.returncode == 2 and not out.exists()
    assert complaint in r.stderr.decode("utf-8", "replace")


def test_the_code_page_comes_from_the_language_of_a_packed_stub(tmp_path, good_zip):
    """--lang picks the build's code page, even for a stub of no version."""
    bare = tmp_path / "bare.bin"
    bare.write_bytes(b"MZ" + bytes(200))
    r, out = run(tmp_path, "--caption", "Zażółć", stub_path=bare)
    assert r.returncode == 2 and b"names no code page" in r.stderr
    r, out = run(tmp_path, "--codepage", "1250", "--caption", "Zażółć", stub_path=bare)
    assert r.returncode == 0
    assert header_strings(out, 202)[0] == "Zażółć".encode("cp1250")


@pytest.mark.parametrize("args, hint", [
    (["--dir", "%USERPROFILE%\\Tools"], "--dir holds %USERPROFILE%, which stays as written without --option expand-env"),
    (["--caption", "Setup of %APPNAME%"], "--caption holds %APPNAME%"),
    (["--command", "><install.exe|/quiet"], "--command runs 'install.exe' from the extraction folder, but the archive holds no such entry"),
    (["--command", "><bin\\missing\\"], "--command runs 'bin\\missing\\'"),
    (["--option", "auto-start"], "auto-start without --dir extracts at once into the current folder"),
    (["--option", "auto-start", "--dir", "<volatile>"], "auto-start into <VOLATILE> without --command"),
], ids=["env-in-dir", "env-in-caption", "command-not-an-entry", "command-folder-missing",
        "auto-start-no-dir", "auto-start-volatile"])
def test_hints_where_the_header_surprises_and_the_file_is_still_written(tmp_path, good_zip, args, hint):
    r, out = run(tmp_path, *args)
    assert r.returncode == 0 and out.exists()
    assert f"sfxmake: warning: {hint}" in r.stderr.decode()


@pytest.mark.parametrize("args", [
    ["--dir", "%USERPROFILE%\\Tools", "--option", "expand-env"],
    ["--command", "><README.TXT"],
    ["--command", "><bin/Setup.exe|/S", "--option", "auto-start", "--dir", "<VOLATILE>"],
    ["--command", "><bin\\"],
    ["--command", "><"],
    ["--option", "auto-start", "--dir", "C:\\Tools"],
], ids=["env-expanded", "entry-any-case", "volatile-run", "folder", "the-folder-itself", "auto-start-dir"])
def test_no_hint_for_a_header_that_does_what_it_says(tmp_path, good_zip, args):
    r, out = run(tmp_path, *args)
    assert (r.returncode, r.stderr) == (0, b"")


def test_show_prints_what_a_self_extractor_holds(tmp_path, good_zip):
    r, out = run(tmp_path, "--caption", "Café Setup", "--dir", "<VOLATILE>", "--command",
                 "><bin\\setup.exe|/S", "--option", "offer-run", "--option", "no-done-message",
                 "--overwrite", "2")
    assert r.returncode == 0, r.stderr
    s = subprocess.run([programs.sfxmake(), "--show", out], capture_output=True, text=True, timeout=30)
    assert s.returncode == 0, s.stderr
    lines = s.stdout.splitlines()
    assert lines[0].startswith(f"stub: {stub().stat().st_size} bytes, version 3.2.0.1")
    assert 'caption:  "Café Setup"' in lines
    assert 'dir:      "<VOLATILE>"' in lines
    assert 'command:  "><bin\\setup.exe|/S"' in lines
    assert "regfail:  (absent)" in lines
    assert "options:  0x0011 offer-run no-done-message" in lines
    assert lines[lines.index("options:  0x0011 offer-run no-done-message") + 1].startswith("overwrite: 2")
    assert "signed:   no" in lines
    assert any(l.startswith("archive:  ") and "2 files (0 folders), 207 bytes unpacked" in l for l in lines)
    assert "  stored: 1" in lines and "  deflated: 1" in lines


def test_show_refuses_a_file_that_is_no_self_extractor(tmp_path, good_zip):
    for data in (good_zip.read_bytes(), stub().read_bytes()):
        (tmp_path / "x.exe").write_bytes(data)
        s = subprocess.run([programs.sfxmake(), "--show", tmp_path / "x.exe"], capture_output=True,
                           text=True, timeout=30)
        assert s.returncode == 2 and "x.exe" in s.stderr and s.stdout == ""
