"""Encrypted entries under wine: self-extractors of archives enciphered by
Info-ZIP (zip -e) and 7-Zip (7zz -p), the password prompt PASSWD, the three
tries with a beep after each wrong password (counted in a relay trace of
user32.MessageBeep), cancelling, two passwords in one archive, a wrong
password that passes the one-byte check, empty and too short entries, the
length of password each build reads, the progress bar while the prompt
waits, and what stays of the password and the cipher keys in the stub's
memory (searched by the driver's memscan step)."""

import struct
import zipfile

import pytest

from korvae2e import make_sfx, q, registry, run_sfx, to_wine, zips
from korvae2e.programs import stub
from korvae2e.zipcrypto import RawEntry, passing_wrong_password, raw_entries
from korvae2e.wineenv import Paths

CAPTION = "Password test"
MAIN = f"caption={q(CAPTION)}"
PASSWORD = "Sesame-42"
FILES = {"a.txt": b"alpha " * 300, "c.bin": bytes(range(256)) * 8, "docs/b.txt": b"beta\r\n" * 40}
NAMES = sorted(FILES)  # the order of the archive and the list
DONE = "All files have been extracted."
SELECTED_FAILED = "The selected file(s) couldn''t get extracted."
PROMPT = "dialog caption~\"Enter password for \""
BEEP = "user32.MessageBeep"
MB_ICONHAND = "00000010"


@pytest.fixture(scope="module", autouse=True)
def relay_beeps(wine_session):
    """The relay trace of a run with WINEDEBUG=+relay holds only MessageBeep."""
    registry.set(r"HKCU\Software\Wine\Debug", "RelayInclude", BEEP)


def encrypted(path, files=FILES, password=PASSWORD, tool="zip", wrong=()):
    """The archive enciphered by the tool. Both tools draw the encryption
    header at random, so a wrong password passes the one-byte check once in
    256 archives: it is made again until none of the passwords wrong (that a
    test types and expects refused) fits any of its entries."""
    for _ in range(50):
        made = _encrypt(path, files, password, tool)
        if not any(e.fits(w.encode()) for e in raw_entries(made) for w in wrong):
            return made
        made.unlink()
    raise AssertionError(f"every archive let one of {wrong} in")


def _encrypt(path, files, password, tool):
    if tool == "zip":
        return zips.info_zip(path, files, args=("-X", "-e", "-P", password))
    return zips.seven_zip(path, files, args=(f"-p{password}",))


def make(work, zip_path, language_stub=None, **header):
    header.setdefault("caption", CAPTION)
    header.setdefault("dir", to_wine(work / "out"))
    return make_sfx(zip_path, work / "t.exe", stub=language_stub, **header)


def run(exe, steps, work, **kw):
    r = run_sfx(exe, steps, cwd=work, env={"WINEDEBUG": "+relay"}, **kw)
    assert (r.step_failed, r.timeout) == (False, False), r.failure()
    return r


def type_password(password):
    """Steps: a new prompt gets the password and Ok."""
    return [f"new {PROMPT} : settext 201 {q(password)}", f"{PROMPT} enabled=1 : click 1"]


def prompts(r):
    return [d.caption for d in r.dialogs if d.caption.startswith("Enter password for ")]


def beeps(r):
    calls = r.relay_calls(BEEP)
    assert set(calls) <= {MB_ICONHAND}, calls
    return len(calls)


def extracted(work):
    out = work / "out"
    return {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}


def failed_start(steps_at_prompt):
    """Steps from Start to the failure box, which is clicked away."""
    return [f"{MAIN} items:401=3 : click 1", *steps_at_prompt,
            f"new msgbox text={q(SELECTED_FAILED)} : click 1"]


# ---- One password for the whole archive -----------------------------------------

@pytest.mark.parametrize("tool", ["zip", "7zz"])
@pytest.mark.parametrize("typed, beeped", [
    ([PASSWORD], 0),
    (["wrong", PASSWORD], 1),
    (["wrong", "Sesame-41", PASSWORD], 2),
], ids=["right", "wrong-then-right", "two-wrong-then-right"])
def test_one_password_is_asked_once_for_every_entry(work, tool, typed, beeped):
    exe = make(work, encrypted(work / "a.zip", tool=tool, wrong=typed[:-1]))
    steps = [f"{MAIN} items:401=3 : click 1"]
    for password in typed:
        steps += type_password(password)
    r = run(exe, steps + [f"new msgbox text={q(DONE)} : click 1"], work)
    assert r.exit_code == 0
    assert prompts(r) == ["Enter password for a.txt:"] * len(typed)
    assert beeps(r) == beeped
    assert extracted(work) == FILES


@pytest.mark.parametrize("tool", ["zip", "7zz"])
def test_three_wrong_passwords_end_the_start_and_keep_the_dialog(work, tool):
    """Three prompts, three beeps, no fourth prompt: the failure message, and
    the main dialog stays with every item still selected."""
    exe = make(work, encrypted(work / "a.zip", tool=tool, wrong=("one", "two", "three")))
    steps = failed_start(type_password("one") + type_password("two") + type_password("three"))
    r = run(exe, steps + [f"{MAIN} enabled=1 : dump", f"{MAIN} : click 2"], work)
    assert r.exit_code == 0
    assert prompts(r) == ["Enter password for a.txt:"] * 3
    assert beeps(r) == 3
    assert r.message_texts() == [SELECTED_FAILED]
    assert [i.selected for i in r.dumps[0].items()] == [True] * 3
    assert extracted(work) == {}


@pytest.mark.parametrize("way", ["click 2", "close"], ids=["cancel", "close-box"])
def test_a_cancelled_prompt_extracts_nothing_and_the_next_start_asks_again(work, way):
    exe = make(work, encrypted(work / "a.zip"))
    seen = {}

    def look(event, result):
        seen["files"] = extracted(work)

    steps = [f"{MAIN} items:401=3 : click 1", f"new {PROMPT} : settext 201 {q(PASSWORD)}",
             f"{PROMPT} enabled=1 : {way}", f"new msgbox text={q(SELECTED_FAILED)} : pause 10",
             "msgbox : click 1", f"{MAIN} enabled=1 : click 1", *type_password(PASSWORD),
             f"new msgbox text={q(DONE)} : click 1"]
    r = run(exe, steps, work, on_pause=look)
    assert r.exit_code == 0
    assert seen["files"] == {}
    assert prompts(r) == ["Enter password for a.txt:"] * 2
    assert beeps(r) == 0
    assert extracted(work) == FILES


# ---- More than one password ---------------------------------------------------------

def two_password_archive(path):
    """a.txt and c.txt enciphered with "first", b.txt with "second", made
    again until the stored password of the entry before (the one tried
    first) fails each entry's check."""
    for _ in range(50):
        for name, password in (("a.txt", "first"), ("b.txt", "second"), ("c.txt", "first")):
            encrypted(path, {name: name.encode() * 100}, password)
        a, b, c = raw_entries(path)
        if not b.fits(b"first") and not c.fits(b"second"):
            return path
        path.unlink()
    raise AssertionError("every archive let a stored password in")


def test_an_entry_with_another_password_is_asked_for_and_replaces_the_first(work):
    """a.txt and c.txt have the first password, b.txt the second: after b.txt
    the second is the stored one, so c.txt asks again. The progress bar
    names the item asked about every time."""
    exe = make(work, two_password_archive(work / "a.zip"))
    steps = [f"{MAIN} items:401=3 : click 1"]
    for password in ("first", "second", "first"):
        steps += [f"new {PROMPT} : dumpall", f"{PROMPT} : settext 201 {q(password)}",
                  f"{PROMPT} enabled=1 : click 1"]
    r = run(exe, steps + [f"new msgbox text={q(DONE)} : click 1"], work)
    assert r.exit_code == 0
    assert prompts(r) == ["Enter password for a.txt:", "Enter password for b.txt:",
                          "Enter password for c.txt:"]
    assert beeps(r) == 0
    assert extracted(work) == {n: n.encode() * 100 for n in ("a.txt", "b.txt", "c.txt")}
    bars = [[c.raw for d in dialogs if d.caption == CAPTION for c in d.controls if c.id == 801][0]
            for dialogs in r.dumpalls]
    assert [(b["pos"], b["range_high"]) for b in bars] == [(1, 3), (2, 3), (3, 3)]


@pytest.mark.parametrize("prompt", ["password", "overwrite", "error"])
def test_the_progress_bar_shows_the_first_item_while_its_prompt_waits(work, prompt):
    files = {f"f{i}.txt": b"%d" % i * 100 for i in range(20)}
    answer = "click 2"
    if prompt == "password":
        exe = make(work, encrypted(work / "a.zip", files))
        waiting = PROMPT
    elif prompt == "overwrite":
        (work / "out").mkdir()
        (work / "out" / "f0.txt").write_bytes(b"old")
        exe = make(work, zips.info_zip(work / "a.zip", files), overwrite=2)
        waiting = "dialog caption=\"Confirm overwrite\""
    else:
        # A folder where the first file should go: the file cannot be made.
        (work / "out" / "f0.txt").mkdir(parents=True)
        exe = make(work, zips.info_zip(work / "a.zip", files), overwrite=0)
        waiting, answer = "msgbox caption=\"Error...\"", "click 1"
    r = run(exe, [f"{MAIN} items:401=20 : click 1", f"new {waiting} : dumpall",
                  f"{waiting} : {answer}", f"new msgbox text={q(SELECTED_FAILED)} : click 1",
                  f"{MAIN} enabled=1 : click 2"], work)
    bar = [c.raw for d in r.dumpalls[0] if d.caption == CAPTION for c in d.controls if c.id == 801][0]
    assert (bar["pos"], bar["range_low"], bar["range_high"]) == (1, 0, 20)


# ---- Wrong passwords that pass the check, odd entries ------------------------------------

def test_a_wrong_password_that_passes_the_check_gives_a_crc_error_and_stays_stored(work):
    """The one-byte check lets one wrong password in 256 through. a.txt then
    fails its CRC test and its file stays; the password stays stored, and
    b.txt, which has exactly that password, is extracted without a prompt."""
    path = work / "a.zip"
    encrypted(path, {"a.txt": FILES["a.txt"]}, PASSWORD)
    lucky = passing_wrong_password(raw_entries(path)[0], PASSWORD.encode()).decode()
    encrypted(path, {"b.txt": b"bee\r\n" * 30}, lucky)
    exe = make(work, path)
    crc_error = f"CRC32 Error in {to_wine(work / 'out' / 'a.txt')}"
    r = run(exe, [f"{MAIN} items:401=2 : click 1", *type_password(lucky),
                  f"new msgbox text={q(crc_error)} : click 1",
                  f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{MAIN} enabled=1 : dump",
                  f"{MAIN} : click 2"], work)
    assert r.exit_code == 0
    assert prompts(r) == ["Enter password for a.txt:"]
    assert beeps(r) == 0
    files = extracted(work)
    assert set(files) == {"a.txt", "b.txt"} and files["a.txt"] != FILES["a.txt"]
    assert files["b.txt"] == b"bee\r\n" * 30
    assert [(i.text, i.selected) for i in r.dumps[0].items()] == [("a.txt", True), ("b.txt", False)]


@pytest.mark.parametrize("tool", ["zip", "7zz"])
def test_an_encrypted_empty_stored_entry_gives_an_empty_file(work, tool):
    path = encrypted(work / "a.zip", {"empty.txt": b"", "full.txt": b"full\r\n"}, tool=tool)
    entry = next(e for e in raw_entries(path) if e.name == "empty.txt")
    assert (entry.flags & 1, len(entry.data)) == (1, 12)
    exe = make(work, path)
    r = run(exe, [f"{MAIN} items:401=2 : click 1", *type_password(PASSWORD),
                  f"new msgbox text={q(DONE)} : click 1"], work)
    assert r.exit_code == 0 and prompts(r) == ["Enter password for empty.txt:"]
    assert extracted(work) == {"empty.txt": b"", "full.txt": b"full\r\n"}


def short_entry_zip(path):
    """short.txt claims encryption with 5 stored bytes (below the 12 of the
    encryption header); after.txt, a plain entry, follows. Returns the
    path and a password that passes the check on the 12 bytes the stub
    reads at short.txt's data (its 5 and the start of the next record)."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("short.txt", (2021, 3, 4, 5, 6, 8)), b"hello")
        z.writestr(zipfile.ZipInfo("after.txt", (2021, 3, 4, 5, 6, 8)), b"after\r\n")
    data = bytearray(path.read_bytes())
    central = data.rindex(b"PK\x01\x02", 0, data.rindex(b"PK\x01\x02"))  # short.txt's
    for flags_at in (6, central + 8):
        struct.pack_into("<H", data, flags_at, struct.unpack_from("<H", data, flags_at)[0] | 1)
    path.write_bytes(bytes(data))
    at = 30 + len("short.txt")
    entry = RawEntry("short.txt", 1, zipfile.crc32(b"hello"), 0, bytes(data[at:at + 12]))
    return path, passing_wrong_password(entry, b"", prefix="short").decode()


def test_an_encrypted_entry_shorter_than_its_header_reads_no_data(work):
    path, password = short_entry_zip(work / "a.zip")
    exe = make(work, path)
    crc_error = f"CRC32 Error in {to_wine(work / 'out' / 'short.txt')}"
    r = run(exe, [f"{MAIN} items:401=2 : click 1", *type_password(password),
                  f"new msgbox text={q(crc_error)} : click 1",
                  f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{MAIN} enabled=1 : click 2"], work)
    assert r.exit_code == 0
    assert extracted(work) == {"short.txt": b"", "after.txt": b"after\r\n"}


# ---- The prompt itself ------------------------------------------------------------------------

def test_ok_is_enabled_only_while_the_field_holds_text(work):
    exe = make(work, encrypted(work / "a.zip"))
    r = run(exe, failed_start([f"new {PROMPT} : dump", f"{PROMPT} : settext 201 \"x\"",
                               f"{PROMPT} enabled=1 : dump", f"{PROMPT} : settext 201 \"\"",
                               f"{PROMPT} disabled=1 : dump", f"{PROMPT} : click 2"]) + [f"{MAIN} : click 2"],
            work)
    assert [d.control(1).enabled for d in r.dumps] == [False, True, False]
    assert r.dumps[0].control(201).style & 0x20  # ES_PASSWORD


LONG = "".join(chr(ord("a") + i % 26) for i in range(300))


@pytest.mark.parametrize("build, archive_password, fits", [
    ("US", LONG, True), ("US", LONG[:259], False),
    ("TEST3231", LONG, False), ("TEST3231", LONG[:259], True),
])
def test_each_build_reads_its_length_of_password(work, build, archive_password, fits):
    """The 300 characters typed: the English build (3.2.0.1) reads the
    field whole, version 3.2.3.1 its first 259 characters."""
    test_stub = Paths.get().build / "sfxtest" / "korvasfxTEST3231.bin" if build != "US" else stub()
    typed = LONG if build == "US" else LONG[:259]
    exe = make(work, encrypted(work / "a.zip", {"a.txt": b"long\r\n"}, archive_password,
                               wrong=() if fits else (typed,)), test_stub)
    steps = [f"{MAIN} items:401=1 : click 1", *type_password(LONG)]
    steps += [f"new msgbox text={q(DONE)} : click 1"] if fits else [
        f"new {PROMPT} : click 2", f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{MAIN} : click 2"]
    r = run(exe, steps, work)
    assert r.exit_code == 0
    assert beeps(r) == (0 if fits else 1)
    assert extracted(work) == ({"a.txt": b"long\r\n"} if fits else {})


# ---- What stays in memory ------------------------------------------------------------------------

def scan(text_or_bytes):
    data = text_or_bytes.encode() if isinstance(text_or_bytes, str) else text_or_bytes
    return f"memscan {data.hex()}"


def test_memory_after_a_cancel_holds_neither_password_nor_keys(work):
    """While the second prompt waits, the wrong password is the stored one
    (the search finds it); after Cancel neither it nor the keys it left
    after the encryption header are anywhere in the stub's memory."""
    path = encrypted(work / "a.zip", wrong=("wrong-one",))
    header_keys = raw_entries(path)[0].keys_after(b"wrong-one", 12)
    exe = make(work, path)
    r = run(exe, [f"{MAIN} items:401=3 : click 1", *type_password("wrong-one"),
                  f"new {PROMPT} : {scan('wrong-one')}", f"{PROMPT} : click 2",
                  f"new msgbox text={q(SELECTED_FAILED)} : {scan('wrong-one')}",
                  f"msgbox : {scan(header_keys)}", "msgbox : click 1", f"{MAIN} : click 2"], work)
    found_stored, found_after, keys_after = map(len, r.memscans)
    assert found_stored >= 1
    assert (found_after, keys_after) == (0, 0)


def test_memory_after_extraction_holds_only_the_password_in_use(work):
    """The password stays stored for later Starts; a wrong one typed before
    it and the keys of every entry (after its header and at its end) are
    gone."""
    path = encrypted(work / "a.zip", wrong=("wrong-one",))
    keys = [e.keys_after(PASSWORD.encode(), n) for e in raw_entries(path) for n in (12, None)]
    exe = make(work, path)
    steps = [f"{MAIN} items:401=3 : click 1", *type_password("wrong-one"), *type_password(PASSWORD),
             f"new msgbox text={q(DONE)} : {scan(PASSWORD)}", f"msgbox : {scan('wrong-one')}"]
    steps += [f"msgbox : {scan(k)}" for k in keys] + ["msgbox : click 1"]
    r = run(exe, steps, work)
    hits = list(map(len, r.memscans))
    assert hits[0] >= 1
    assert hits[1:] == [0] * (1 + len(keys))


def test_memory_at_a_fatal_error_holds_neither_password_nor_keys(work):
    """a.txt is extracted with the password; c.bin's local header is damaged,
    which ends the run with an error box: while it waits, the password and
    the keys are already wiped."""
    path = encrypted(work / "a.zip")
    entries = raw_entries(path)
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        data[z.getinfo("c.bin").header_offset + 3] ^= 0x55
    path.write_bytes(bytes(data))
    keys = [entries[0].keys_after(PASSWORD.encode(), n) for n in (12, None)]
    exe = make(work, path)
    r = run(exe, [f"{MAIN} items:401=3 : click 1", *type_password(PASSWORD),
                  f"new msgbox : {scan(PASSWORD)}", *[f"msgbox : {scan(k)}" for k in keys], "msgbox : click 1"],
            work)
    assert r.exit_code == 1
    assert r.message_boxes()[0].caption == "Error..."
    assert list(map(len, r.memscans)) == [0, 0, 0]
    assert extracted(work) == {"a.txt": FILES["a.txt"]}
