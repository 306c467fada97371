"""Unicode entry names and paths: names flagged UTF-8 (bit 11) by 7-Zip,
Info-ZIP zip and Python's zipfile, the Info-ZIP Unicode Path field (0x7075),
ill-formed UTF-8 refused like an unsafe name, fullwidth look-alikes of "/",
"\\" and "." kept as the characters they are, and the self-extractor working
from, into and with folders whose names no code page holds. Names are read
back from the file system (wine stores the UTF-16 names as UTF-8 on Linux)
and from the list in UTF-16. Screenshots of the list in the English, Korean
and Polish builds land in build/e2e/shots/unicode/."""

import json
import os
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

import pytest

from korvae2e import in_locale, make_sfx, programs, q, run_sfx, screenshot, to_wine, wine_session, zips
from korvae2e.languages import language
from korvae2e.wineenv import Paths, ensure_locale
from korvae2e.zips import Entry

CAPTION = "Unicode test"
MAIN = f"caption={q(CAPTION)}"
DONE = "All files have been extracted."
FAILED = "The selected file(s) couldn''t get extracted."
OK = b"ordinary\r\n"

# Greek, Cyrillic, CJK, an emoji outside the BMP, a combining accent.
NAMES = ["Ελληνικά.txt", "Кириллица/файл.txt", "世界/漢字.txt", "emoji \U0001F600.txt",
         "e\u0301cole.txt"]
BUILDS = ["US", "KO", "PL"]


def files_under(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def listed(dump):
    return [i.text for i in dump.items(401)]


def utf8_locale_env():
    """The environment for Info-ZIP zip/unzip under en_US.UTF-8 (generated)."""
    paths = wine_session().paths
    ensure_locale(paths, "en_US.UTF-8")
    return {**os.environ, "LOCPATH": str(paths.locale), "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}


def info_zip_utf8(path, files):
    """Info-ZIP zip under en_US.UTF-8, which sets bit 11 for these names."""
    with tempfile.TemporaryDirectory() as d:
        for name, data in files.items():
            (Path(d) / name).parent.mkdir(parents=True, exist_ok=True)
            (Path(d) / name).write_bytes(data)
        subprocess.run(["zip", "-q", "-X", "-r", str(Path(path).absolute()), *sorted(files)], cwd=d,
                       check=True, env=utf8_locale_env(), stdin=subprocess.DEVNULL, capture_output=True)
    return Path(path)


def make_archive(tool, path, files):
    if tool == "7zz":
        return zips.seven_zip(path, files)
    if tool == "infozip":
        return info_zip_utf8(path, files)
    return zips.make_zip(path, [Entry(n, d) for n, d in files.items()])


def central_flags(archive):
    """(general purpose flags, name bytes) of every central header."""
    data = Path(archive).read_bytes()
    found, at = [], data.find(b"PK\x01\x02")
    while at >= 0:
        flags, = struct.unpack_from("<H", data, at + 8)
        n, = struct.unpack_from("<H", data, at + 28)
        found.append((flags, data[at + 46:at + 46 + n]))
        at = data.find(b"PK\x01\x02", at + 46)
    return found


def run_in(ind, exe, steps, work, **kw):
    return run_sfx(exe, steps, cwd=work, session=in_locale(language(ind).locale), **kw)


def extract_all(work, archive, ind="US", dest=None, expect=None, shot=None):
    """Shows the list (dumped, and photographed as shot), presses Start and
    answers the boxes expect; a failed run's dialog is dumped and closed."""
    dest = dest or work / "out"
    expect = expect or (language(ind).messages[21],)  # "All files have been extracted."
    exe = make_sfx(archive, work / "t.exe", stub=programs.stub(ind), caption=CAPTION, dir=to_wine(dest))
    steps = [f"{MAIN} : dump"]
    shots = {}
    if shot:
        steps += [f"{MAIN} : pause 500", f"{MAIN} : pause 100"]
    steps += [f"{MAIN} : click 1"] + [f"msgbox text={q(t)} : click 1" for t in expect]
    if expect[-1] == language(ind).messages[22]:
        steps += [f"{MAIN} : dump", f"{MAIN} : click 2"]

    def take(event, result):
        if shot and event["index"] == 2:  # after the settling pause
            folder = Paths.get().state / "shots" / "unicode"
            folder.mkdir(parents=True, exist_ok=True)
            shots[shot] = screenshot(folder / f"{shot}.png")

    r = run_in(ind, exe, steps, work, on_pause=take)
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    assert r.message_texts() == list(expect), r.failure()
    assert not shot or shot in shots
    return r


# ---- Names from real tools, in the three code pages -----------------------------------

@pytest.mark.parametrize("tool", ["7zz", "infozip", "zipfile"])
@pytest.mark.parametrize("ind", BUILDS)
def test_utf8_names_from_real_tools_extract_and_list_under_their_names(work, ind, tool):
    files = {name: name.encode("utf-8") for name in NAMES}
    archive = make_archive(tool, work / "a.zip", files)
    flagged = [flags & 0x0800 for flags, raw in central_flags(archive) if not raw.endswith(b"/")]
    assert flagged and all(flagged)  # every tool marked the names UTF-8
    r = extract_all(work, archive, ind, shot=f"{ind}-{tool}" if tool == "7zz" else None)
    assert files_under(work / "out") == files
    assert sorted(listed(r.dumps[0])) == sorted(n.replace("/", "\\") for n in NAMES)


def test_names_in_the_code_pages_still_extract_as_before(work):
    # Unflagged bytes: OEM for an MS-DOS host, ANSI for Windows NTFS.
    archive = zips.make_zip(work / "a.zip", [Entry("caf\x82.txt".encode("latin-1"), b"oem", create_system=0),
                                             Entry("caf\xe9!.txt".encode("latin-1"), b"ansi", create_system=10)])
    r = extract_all(work, archive)
    assert files_under(work / "out") == {"café.txt": b"oem", "café!.txt": b"ansi"}
    assert listed(r.dumps[0]) == ["café.txt", "café!.txt"]


# ---- The Unicode Path field -------------------------------------------------------------

def unicode_path_field(stored, name, crc=None):
    data = b"\x01" + struct.pack("<I", zlib.crc32(stored) if crc is None else crc) + name
    return struct.pack("<HH", 0x7075, len(data)) + data


def test_unicode_path_field_gives_the_name_when_its_crc_matches(work):
    stored = "Gr\x81\xe1e.txt".encode("latin-1")  # "Grüße.txt" in code page 437
    extra = struct.pack("<HH", 0x5455, 5) + b"\x01\x00\x00\x00\x00"  # another field first
    archive = zips.make_zip(work / "a.zip", [
        Entry(b"stored-name.txt", b"u", create_system=3,
              extra=extra + unicode_path_field(b"stored-name.txt", "世界.txt".encode())),
        Entry(stored, b"o", create_system=0, extra=unicode_path_field(stored, "Grüße.txt".encode())),
        Entry(b"wrong-crc.txt", b"w", create_system=3,
              extra=unicode_path_field(b"wrong-crc.txt", "ignored.txt".encode(), crc=1)),
    ])
    # Info-ZIP UnZip reads the fixture the same way.
    unzip = subprocess.run(["unzip", "-Z1", str(archive)], env=utf8_locale_env(), capture_output=True,
                           check=True, stdin=subprocess.DEVNULL)
    assert unzip.stdout.decode().split() == ["世界.txt", "Grüße.txt", "wrong-crc.txt"]
    r = extract_all(work, archive)
    assert files_under(work / "out") == {"世界.txt": b"u", "Grüße.txt": b"o", "wrong-crc.txt": b"w"}
    assert listed(r.dumps[0]) == ["世界.txt", "Grüße.txt", "wrong-crc.txt"]


# ---- Refused names --------------------------------------------------------------------

ILL_FORMED = {
    "overlong": b"over\xc0\xaf.txt",
    "overlong-3": b"over3\xe0\x80\xaf.txt",
    "surrogate": b"sur\xed\xa0\x80.txt",
    "truncated": b"cut\xe4\xb8",
    "above-10ffff": b"big\xf4\x90\x80\x80.txt",
    "stray-continuation": b"stray\x80.txt",
    "zero-byte": b"zero\x00.txt",
}


def flag_utf8(archive, names):
    """Sets bit 11 in the local and central headers of the entries named
    (zipfile clears the flags a ZipInfo brings when it writes)."""
    data = bytearray(Path(archive).read_bytes())
    for signature, flags_at, length_at, name_at in ((b"PK\x03\x04", 6, 26, 30), (b"PK\x01\x02", 8, 28, 46)):
        at = data.find(signature)
        while at >= 0:
            n, = struct.unpack_from("<H", data, at + length_at)
            if bytes(data[at + name_at:at + name_at + n]) in names:
                struct.pack_into("<H", data, at + flags_at,
                                 struct.unpack_from("<H", data, at + flags_at)[0] | 0x0800)
            at = data.find(signature, at + 4)
    Path(archive).write_bytes(data)
    return archive


def test_ill_formed_utf8_names_fail_and_the_others_extract(work):
    entries = [Entry(raw, b"bad") for raw in ILL_FORMED.values()]
    # A Unicode Path field with ill-formed UTF-8 refuses its entry too.
    entries.append(Entry(b"field.txt", b"bad", create_system=3,
                         extra=unicode_path_field(b"field.txt", b"f\xed\xb0\x80.txt")))
    archive = flag_utf8(zips.make_zip(work / "a.zip", entries + [Entry("ok.txt", OK)]),
                        set(ILL_FORMED.values()))
    assert [f & 0x0800 for f, _ in central_flags(archive)] == [0x0800] * len(ILL_FORMED) + [0, 0]
    r = extract_all(work, archive, expect=(language("US").messages[22],))
    assert files_under(work / "out") == {"ok.txt": OK}
    items = r.dumps[-1].items(401)
    assert [i.selected for i in items] == [True] * len(entries) + [False]


@pytest.mark.parametrize("ind", ["US", "PL"])
def test_fullwidth_look_alikes_stay_one_file_inside_the_destination(work, ind):
    # U+FF0F and U+2215 look like "/", U+FF3C like "\", U+FF0E like ".":
    # best-fit conversion to 1252 or 1250 would make paths of them.
    names = ["..\uff0f..\uff0fevil.txt", "..\uff3c..\uff3cevil2.txt", "..\u2215evil3.txt",
             "\uff0e\uff0e/evil4.txt"]
    archive = zips.make_zip(work / "a.zip", [Entry(n, n.encode()) for n in names])
    dest = work / "deep" / "er" / "out"
    extract_all(work, archive, ind, dest=dest)
    assert files_under(dest) == {n: n.encode() for n in names}
    assert sorted(p.name for p in work.iterdir()) == ["a.zip", "deep", "t.exe"]
    assert sorted(p.name for p in (work / "deep" / "er").iterdir()) == ["out"]


def test_valid_names_windows_forbids(work):
    # A stream name is refused; a trailing dot is dropped by the system's
    # path rules, inside the destination.
    archive = zips.make_zip(work / "a.zip", [Entry("a:b.txt", b"s"), Entry("dot\u00e9.", b"d"),
                                             Entry("ok.txt", OK)])
    r = extract_all(work, archive, expect=(language("US").messages[22],))
    assert files_under(work / "out") == {"doté": b"d", "ok.txt": OK}
    assert [(i.text, i.selected) for i in r.dumps[-1].items(401)] == [
        ("a:b.txt", True), ("dot\u00e9.", False), ("ok.txt", False)]


# ---- Long names and paths --------------------------------------------------------------

def test_long_cjk_name_is_not_cut(work):
    # 213 characters, 633 bytes of UTF-8, in components the file system takes.
    name = "漢" * 70 + "/" + "字" * 70 + "/" + "語" * 67 + ".txt"
    archive = zips.make_zip(work / "a.zip", [Entry(name, b"cjk")])
    r = extract_all(work, archive)
    assert listed(r.dumps[0]) == [name.replace("/", "\\")]
    assert files_under(work / "out") == {name: b"cjk"}


def test_deep_path_from_info_zip(work):
    folders = "/".join(f"{i:02d}" + "ø" * 60 for i in range(6))
    name = folders + "/deep.txt"
    archive = info_zip_utf8(work / "a.zip", {name: b"deep"})
    r = extract_all(work, archive)
    assert len(to_wine(work / "out") + "\\" + name) > 259 + 100
    assert files_under(work / "out") == {name: b"deep"}
    assert listed(r.dumps[0]) == [name.replace("/", "\\")]


# ---- The self-extractor's own folders -------------------------------------------------

def test_runs_from_a_folder_no_code_page_holds_and_extracts_beside_it(work):
    archive = zips.make_zip(work / "a.zip", [Entry("файл.txt", b"f")])
    folder = work / "Загрузки 下载"
    folder.mkdir()
    exe = make_sfx(archive, folder / "setup.exe", caption=CAPTION)  # no folder: the current one
    r = run_sfx(exe, [f"{MAIN} : dump", f"{MAIN} : click 1", f"msgbox text={q(DONE)} : click 1"],
                cwd=folder)
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    assert r.dumps[0].control(201).text == to_wine(folder)
    assert (folder / "файл.txt").read_bytes() == b"f"


def test_temp_folder_no_code_page_holds(work):
    temp = work / "Временные 临时"
    temp.mkdir()
    archive = zips.make_zip(work / "a.zip", [Entry("名前.txt", b"t")])
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir="><sub")
    r = run_sfx(exe, [f"{MAIN} : dump", f"{MAIN} : click 1", f"msgbox text={q(DONE)} : click 1"],
                cwd=work, env={"TEMP": to_wine(temp), "TMP": to_wine(temp)})
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    assert r.dumps[0].control(201).text == to_wine(temp) + "\\sub"
    assert (temp / "sub" / "名前.txt").read_bytes() == b"t"


def test_folder_typed_with_any_characters(work):
    archive = zips.make_zip(work / "a.zip", [Entry("a.txt", b"a")])
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "ignored"))
    typed = to_wine(work / "Ünïcødé ü 한국어 ł")
    r = run_in("KO", exe, [f"{MAIN} : settext 201 {q(typed)}", f"{MAIN} : click 1",
                           f"msgbox text={q(DONE)} : click 1"], work)
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    assert files_under(work / "Ünïcødé ü 한국어 ł") == {"a.txt": b"a"}


# ---- Messages that name a file ----------------------------------------------------------

@pytest.mark.parametrize("ind", BUILDS)
def test_messages_name_the_file_in_utf16(work, ind):
    lang = language(ind)
    name = "Ελληνικά 世界.txt"
    dest = work / "out"
    (dest / name).mkdir(parents=True)  # a folder in the way: "Cannot open ><"
    archive = zips.make_zip(work / "a.zip", [Entry(name, b"x")])
    cannot_open = lang.messages[8].replace("><", to_wine(dest / name))
    r = extract_all(work, archive, ind, expect=(cannot_open, lang.messages[22]))
    assert listed(r.dumps[0]) == [name]


def test_overwrite_question_names_the_file(work):
    name = "Кириллица 😀.txt"
    (work / "out").mkdir()
    (work / "out" / name).write_bytes(b"old")
    archive = zips.make_zip(work / "a.zip", [Entry(name, b"new")])
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"), overwrite=2)
    ask = "dialog caption=\"Confirm overwrite\""
    r = run_sfx(exe, [f"{MAIN} : click 1", f"new {ask} : dump", f"{ask} : click 1",
                      f"msgbox text={q(DONE)} : click 1"], cwd=work)
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    assert name in r.dumps[0].control(201).text
    assert (work / "out" / name).read_bytes() == b"new"


# ---- The command run afterwards -------------------------------------------------------

def test_command_with_a_unicode_name_is_started(work):
    # The header holds the command in the build's code page (949).
    name = "名前 Ωmega.exe"
    archive = zips.make_zip(work / "a.zip", [Entry(name, programs.recorder().read_bytes())])
    exe = make_sfx(archive, work / "t.exe", stub=programs.stub("KO"), codepage="cp949", caption=CAPTION,
                   dir=to_wine(work / "out"), command="><" + name)
    record = work / "record.jsonl"
    done = language("KO").messages[21]
    r = run_in("KO", exe, [f"{MAIN} : click 1", f"msgbox text={q(done)} : click 1"], work,
               env={"KORVA_RECORD": to_wine(record)})
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    deadline = time.monotonic() + 10
    while not record.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.2)
    [started] = [json.loads(line) for line in record.read_text("utf-8").splitlines()]
    assert started["long_argv"][0].lower() == (to_wine(work / "out") + "\\" + name).lower()


# ---- Passwords keep the code page's bytes ------------------------------------------------

PROMPT = "dialog caption~\"Enter password for \""


def enciphered(work, password):
    """Info-ZIP zip with the password's bytes as given (what it does on any
    system; 7-Zip refuses to encipher with a password outside ASCII)."""
    return zips.info_zip(work / "p.zip", {"secret.txt": b"opened\r\n"}, args=("-X", "-e", "-P", password))


def password_run(work, archive, steps):
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"))
    r = run_sfx(exe, [f"{MAIN} : click 1", *steps], cwd=work)
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    return r


def test_password_is_the_typed_text_in_the_builds_code_page(work):
    archive = enciphered(work, "pässwörd".encode("cp1252"))
    password_run(work, archive, [f"new {PROMPT} : settext 201 {q('pässwörd')}", f"{PROMPT} : click 1",
                                 f"new msgbox text={q(DONE)} : click 1"])
    assert files_under(work / "out") == {"secret.txt": b"opened\r\n"}


def test_password_character_outside_the_code_page_is_no_look_alike(work):
    # U+0101 is not in code page 1252; its best fit would be "a".
    archive = enciphered(work, b"a")
    r = password_run(work, archive, [f"new {PROMPT} : settext 201 {q('ā')}", f"{PROMPT} : click 1",
                                     f"new {PROMPT} : click 2", f"new msgbox text={q(FAILED)} : click 1",
                                     f"{MAIN} : click 2"])
    assert not (work / "out" / "secret.txt").exists()
    assert len([d for d in r.dialogs if d.caption.startswith("Enter password for ")]) >= 2
