"""stubpack's outside tools on their own, under wine: the resource compiler
rescomp (its results read with an independent reader of the format),
langforge and lenstamp; and sfxmake taking a stub from a compiled resource
file, with the checks that refuse a damaged or inconsistent one."""

import os
import random
import struct
import subprocess

import pytest

from korvae2e import programs, wine, zips
from korvae2e.resfile import RT_RCDATA, Resource, read_res, write_res
from korvae2e.wineenv import Paths


def run_tool(name, args, cwd):
    rc, text = wine([programs.win32_tool(name), *args], check=False, cwd=cwd)
    return rc, text


# ---- rescomp ---------------------------------------------------------------------

DATA = bytes(range(256)) * 3 + b"tail"


@pytest.mark.parametrize("script, expected", [
    (b'ONE RCDATA "data.bin"\ntwo RCDATA\nBegin\n"ab", 0x0412, 7L\nEnd\n',
     [("ONE", DATA), ("TWO", b"ab\x12\x04\x07\0\0\0")]),
    # Escapes; a doubled quote; an unknown escape keeps its backslash.
    (b'E RCDATA\nBEGIN\n"a\\n\\t\\x41\\101\\\\""q\\z" "\\0"\nEND\n',
     [("E", b'a\n\tAA\\"q\\z\0')]),
    (b"N RCDATA { 0, 65535, -1, 0x7fffffffL, 12l, -2147483648L }\n",
     [("N", b"\0\0\xff\xff\xff\xff\xff\xff\xff\x7f\x0c\0\0\0\0\0\0\x80")]),
    # Comments, a numeric id, items over several lines, lower-case keywords, CR LF.
    (b'// first\r\n/* two\r\nlines */ 5 RCDATA "data.bin" // after\r\nx rcdata\r\nbegin\r\n"v",\r\n'
     b'1\r\nend\r\n', [(5, DATA), ("X", b"v\x01\0")]),
    (b"", []),
    (b"EMPTY RCDATA\nBegin\nEnd\n", [("EMPTY", b"")]),
], ids=["file-and-block", "escapes", "numbers", "comments-id-crlf", "empty-script", "empty-block"])
def test_rescomp_compiles_rcdata(work, script, expected):
    (work / "data.bin").write_bytes(DATA)
    (work / "x.rc").write_bytes(script)
    rc, text = run_tool("rescomp", ["x.rc"], work)
    assert rc == 0, text
    found = read_res((work / "x.RES").read_bytes())
    assert [(r.type, r.name, r.data) for r in found] == [(RT_RCDATA, n, d) for n, d in expected]
    assert all((r.flags, r.language) == (0x0030, 0) for r in found)


@pytest.mark.parametrize("script, line, complaint", [
    (b'A ICON "data.bin"\n', 1, "expected RCDATA"),
    (b'A RCDATA\nBegin\n"x"\n', 2, "Begin without End"),
    (b'A RCDATA\nBegin\n"abc\nEnd\n', 3, "closing quote"),
    (b'\nA RCDATA "nothere.bin"\n', 2, "cannot read"),
    (b'A RCDATA "data.bin"\na RCDATA "data.bin"\n', 2, "also defined in line 1"),
    (b'#include "x.h"\n', 1, "preprocessor"),
    (b"A RCDATA\nBegin\n65536\nEnd\n", 3, "does not fit"),
    (b"A RCDATA\nBegin\n0x100000000L\nEnd\n", 3, "does not fit"),
    (b"A RCDATA\nBegin\nhello\nEnd\n", 3, "neither a number nor a string"),
    (b"/* open\n\nA RCDATA {}\n", 1, "comment without"),
    (b'70000 RCDATA "data.bin"\n', 1, "above 65535"),
    (b"A RCDATA\n", 1, "expected a quoted file name or Begin"),
    (b"A\n", 1, "expected RCDATA"),
    (b'"A" RCDATA "data.bin"\n', 1, "expected a resource name"),
])
def test_rescomp_refuses_bad_scripts_and_leaves_the_old_result(work, script, line, complaint):
    (work / "data.bin").write_bytes(DATA)
    (work / "x.rc").write_bytes(script)
    (work / "x.RES").write_bytes(b"old")
    rc, text = run_tool("rescomp", ["x.rc"], work)
    assert rc == 1
    assert f"x.rc({line}): " in text and complaint in text, text
    assert (work / "x.RES").read_bytes() == b"old"
    assert sorted(p.name for p in work.iterdir()) == ["data.bin", "x.RES", "x.rc"]


@pytest.mark.parametrize("script, result", [
    ("sub\\my.script.rc", "my.script.RES"),   # the stem only, into the current folder
    ("plain", "plain.RES"),
])
def test_rescomp_writes_the_stem_with_extension_res(work, script, result):
    (work / "sub").mkdir()
    path = work / script.replace("\\", "/")
    path.write_bytes(b"A RCDATA { 1 }\n")
    rc, text = run_tool("rescomp", [script], work)
    assert rc == 0, text
    assert [r.data for r in read_res((work / result).read_bytes())] == [b"\x01\0"]


def test_rescomp_usage(work):
    rc, text = run_tool("rescomp", [], work)
    assert rc == 2 and "usage: rescomp SCRIPT" in text
    rc, text = run_tool("rescomp", ["missing.rc"], work)
    assert rc == 1 and "cannot read 'missing.rc'" in text
    assert list(work.iterdir()) == []


# ---- langforge -------------------------------------------------------------------

TEMPLATE = b"KORVASFXKO_BIN_LANG RCDATA\nBegin\n##LANG_ID##\nEnd\n"
HEAD = b"; KorvaZip SFX language text file\nIndicator=KO\n"


@pytest.mark.parametrize("text, template, script", [
    (HEAD + b"LangId=0x0412\nCodePage=949\n[Messages]\n0=\xc6\xc4\xc0\xcf\n", TEMPLATE,
     TEMPLATE.replace(b"##LANG_ID##", b"0x0412")),
    # CR LF files: the line ends are kept; lower-case digits come out upper case.
    (HEAD.replace(b"\n", b"\r\n") + b"LangId=0x0c0a\r\n[Messages]\r\n", TEMPLATE.replace(b"\n", b"\r\n"),
     TEMPLATE.replace(b"\n", b"\r\n").replace(b"##LANG_ID##", b"0x0C0A")),
    # Only the exact line is the placeholder; the last line may lack its line feed.
    (HEAD + b"LangId=0x0409\n", b"x ##LANG_ID##\n##LANG_ID##", b"x ##LANG_ID##\n0x0409"),
], ids=["korean", "crlf", "exact-line"])
def test_langforge_fills_in_the_identifier(work, text, template, script):
    (work / "SFXKO.TXT").write_bytes(text)
    (work / "xxx.r1").write_bytes(template)
    rc, out = run_tool("langforge", ["SFXKO.TXT", "xxx.r1", "xxx.rc"], work)
    assert rc == 0, out
    assert (work / "xxx.rc").read_bytes() == script


@pytest.mark.parametrize("text, template, complaint", [
    (HEAD + b"CodePage=949\n", TEMPLATE, "no LangId= line"),
    (HEAD + b"[Messages]\nLangId=0x0412\n", TEMPLATE, "no LangId= line"),   # only the head counts
    (HEAD + b"LangId=0x412\n", TEMPLATE, "not 0x and four hex digits"),
    (HEAD + b"LangId=0x04120\n", TEMPLATE, "not 0x and four hex digits"),
    (HEAD + b"LangId=1042\n", TEMPLATE, "not 0x and four hex digits"),
    (HEAD + b"LangId=0xZZ12\n", TEMPLATE, "not 0x and four hex digits"),
    (HEAD + b"LangId=0x0412\n", b"Begin\n ##LANG_ID##\nEnd\n", "no line ##LANG_ID##"),
    (None, TEMPLATE, "cannot open 'SFXKO.TXT'"),
])
def test_langforge_refuses_and_writes_no_script(work, text, template, complaint):
    if text is not None:
        (work / "SFXKO.TXT").write_bytes(text)
    (work / "xxx.r1").write_bytes(template)
    rc, out = run_tool("langforge", ["SFXKO.TXT", "xxx.r1", "xxx.rc"], work)
    assert rc == 1 and complaint in out, out
    assert not (work / "xxx.rc").exists()


@pytest.mark.parametrize("tool, args", [("langforge", ["a", "b"]), ("lenstamp", ["a"])])
def test_tool_usage(work, tool, args):
    rc, out = run_tool(tool, args, work)
    assert rc == 2 and f"usage: {tool}" in out


# ---- lenstamp ----------------------------------------------------------------------

@pytest.mark.parametrize("size", [0, 1, 54272, 1 << 20])
def test_lenstamp_writes_the_size_as_four_little_endian_bytes(work, size):
    (work / "sfx").mkdir()
    (work / "sfx" / "stub.bin").write_bytes(os.urandom(size))
    (work / "US.siz").write_bytes(b"older and longer")
    rc, out = run_tool("lenstamp", [".\\sfx\\stub.bin", "US.siz"], work)
    assert rc == 0, out
    assert (work / "US.siz").read_bytes() == struct.pack("<I", size)


def test_lenstamp_missing_file_writes_no_size_file(work):
    rc, out = run_tool("lenstamp", ["nothere.bin", "US.siz"], work)
    assert rc == 1 and "cannot open 'nothere.bin'" in out
    assert list(work.iterdir()) == []


# ---- sfxmake --res ----------------------------------------------------------------

def rc_entries(lang, stub, size=None, version=None, ident=0x0409):
    """The four RCDATA resources stubpack packs for one language; size and
    version default to the right ones, False leaves a resource out."""
    stem = "KORVASFX" + lang
    out = [Resource(RT_RCDATA, stem + "_BIN_LANG", struct.pack("<H", ident)),
           Resource(RT_RCDATA, stem + "_BIN", stub)]
    if size is not False:
        out.append(Resource(RT_RCDATA, stem + "_BIN_SIZE",
                            struct.pack("<I", len(stub)) if size is None else size))
    if version is not False:
        out.append(Resource(RT_RCDATA, stem + "_BIN_VERSION", version))
    return out


@pytest.fixture(scope="module")
def stubs():
    """Two stubs with version blocks (3.2.0.1 and 3.2.3.1) and one executable without."""
    return {"3.2.0.1": programs.stub().read_bytes(),
            "3.2.3.1": (Paths.get().build / "sfxtest" / "korvasfxTEST3231.bin").read_bytes(),
            None: programs.win32_tool("lenstamp").read_bytes()}


def sfxmake_res(tmp_path, res_bytes, lang, *extra):
    (tmp_path / "r.res").write_bytes(res_bytes)
    zips.make_zip(tmp_path / "a.zip", [("a.txt", b"a")])
    r = subprocess.run([programs.sfxmake(), "--caption", "c", "--res", "r.res", "--lang", lang,
                        *extra, "a.zip", "out.exe"], cwd=tmp_path, capture_output=True, timeout=30)
    return r, tmp_path / "out.exe"


def test_sfxmake_takes_the_stub_of_the_language(tmp_path, stubs):
    res = write_res(rc_entries("US", stubs["3.2.0.1"], version=b"3.2.0.1")
                    + rc_entries("KO", stubs["3.2.3.1"], version=b"3.2.3.1", ident=0x0412))
    for lang, stub in (("us", stubs["3.2.0.1"]), ("Ko", stubs["3.2.3.1"])):
        r, out = sfxmake_res(tmp_path, res, lang)
        assert r.returncode == 0, r.stderr
        data = out.read_bytes()
        assert data[:len(stub)] == stub and data[len(stub):len(stub) + 4] == b"QJ\x00\x01"


@pytest.mark.parametrize("entries, complaint", [
    (lambda s: rc_entries("KO", s["3.2.3.1"], version=b"3.2.3.1"), b"no stub for language US"),
    (lambda s: rc_entries("US", s["3.2.0.1"], size=False, version=b"3.2.0.1"), b"_BIN_SIZE is missing"),
    (lambda s: rc_entries("US", s["3.2.0.1"], size=struct.pack("<I", 54), version=b"3.2.0.1"),
     b"does not hold the stub's size"),
    (lambda s: rc_entries("US", s["3.2.0.1"], size=b"\x00\xd4", version=b"3.2.0.1"),
     b"does not hold the stub's size"),
    (lambda s: rc_entries("US", s["3.2.0.1"], version=b"3.2.3.1"), b"the stub's FileVersion is '3.2.0.1'"),
    (lambda s: rc_entries("US", s["3.2.0.1"], version=False), b"_BIN_VERSION is missing"),
    (lambda s: rc_entries("US", s[None], version=b"1.0"), b"FileVersion is absent"),
    (lambda s: rc_entries("US", b"MZ" + bytes(300), version=False), b"not a readable executable"),
    (lambda s: rc_entries("US", b"plain data", version=False), b"not a readable executable"),
], ids=["other-language", "no-size", "wrong-size", "short-size", "wrong-version", "no-version",
        "version-without-block", "damaged-image", "not-an-image"])
def test_sfxmake_refuses_inconsistent_resources(tmp_path, stubs, entries, complaint):
    r, out = sfxmake_res(tmp_path, write_res(entries(stubs)), "US")
    assert r.returncode == 2 and complaint in r.stderr, r.stderr
    assert not out.exists()


def test_sfxmake_accepts_a_stub_without_version_and_no_version_resource(tmp_path, stubs):
    r, out = sfxmake_res(tmp_path, write_res(rc_entries("US", stubs[None], version=False)), "US")
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("args, complaint", [
    ([b"--res", b"r.res", b"a.zip", b"out.exe"], b"--res and --lang go together"),
    ([b"--lang", b"US", b"stub.bin", b"a.zip", b"out.exe"], b"--res and --lang go together"),
    ([b"--res", b"r.res", b"--lang", b"US", b"stub.bin", b"a.zip", b"out.exe"], b"expected ZIP OUT"),
    ([b"--res", b"missing.res", b"--lang", b"US", b"a.zip", b"out.exe"], b"cannot open resource file"),
])
def test_sfxmake_res_arguments(tmp_path, stubs, args, complaint):
    (tmp_path / "r.res").write_bytes(write_res(rc_entries("US", stubs["3.2.0.1"], version=b"3.2.0.1")))
    for name in ("a.zip", "stub.bin"):
        (tmp_path / name).write_bytes(b"x")
    r = subprocess.run([programs.sfxmake(), *args], cwd=tmp_path, capture_output=True, timeout=30)
    assert r.returncode == 2 and complaint in r.stderr, r.stderr
    assert not (tmp_path / "out.exe").exists()


def test_sfxmake_survives_damaged_resource_files(tmp_path, stubs):
    """Cut and flipped files, and stubs with damaged images: every run ends
    with a result or a message (exit code 0 or 2), never a crash."""
    good = write_res(rc_entries("US", stubs["3.2.0.1"], version=b"3.2.0.1"))
    rng = random.Random(10)
    cases = [good, b"", b"\0" * 8, good[:32]] + [good[:n] for n in list(range(0, 200, 3)) + [len(good) - 1]]
    for _ in range(60):
        flipped = bytearray(good)
        for _ in range(4):
            flipped[rng.randrange(0, 200)] = rng.randrange(256)
        cases.append(bytes(flipped))
    stub = stubs["3.2.0.1"]
    for _ in range(60):   # damage in the image's headers and its resource section
        image = bytearray(stub)
        for _ in range(8):
            at = rng.choice([rng.randrange(0, 1024), rng.randrange(len(stub) - 4096, len(stub))])
            image[at] = rng.randrange(256)
        cases.append(write_res(rc_entries("US", bytes(image), version=b"3.2.0.1")))
    for n in range(0, len(stub), 997):
        cases.append(write_res(rc_entries("US", stub[:n], version=b"3.2.0.1")))
    codes = set()
    for data in cases:
        r, _ = sfxmake_res(tmp_path, data, "US")
        assert r.returncode in (0, 2), (r.returncode, r.stderr)
        codes.add(r.returncode)
    assert codes == {0, 2}
