"""AES-encrypted entries under wine: archives of 7zz (AE-2 at 128, 192 and
256 bits, stored and deflated inside) and bsdtar (AE-1 for entries of 20
bytes or more, AE-2 below, data descriptors), traditional and AES entries in
one archive, tampered data, code and CRC, wrong passwords, Cancel and the
close box, a wrong password that passes the 2-byte verifier (found by a
search, see LUCKY), the strong-encryption scheme and damaged AES fields, a
system without CNG (bcrypt.dll disabled), a planted bcrypt.dll, and what
stays of passwords and keys in the stub's memory."""

import shutil
import struct
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pytest

from korvae2e import make_sfx, programs, q, registry, run_sfx, to_wine, zips
from korvae2e.aeszip import Member, aes_entries, derive, key_stream, write_zip
from test_password import BEEP, PROMPT, beeps, prompts, type_password

CAPTION = "AES test"
MAIN = f"caption={q(CAPTION)}"
PASSWORD = "Sesame-42"
DONE = "All files have been extracted."
SELECTED_FAILED = "The selected file(s) couldn''t get extracted."
UNKNOWN = "Unknown compression type"
# Larger than one batch of key stream (32 KB), not a multiple of 16 bytes.
FILES = {"big.txt": b"".join(b"line %05d of a text that deflates\r\n" % i for i in range(3000)),
         "noise.bin": bytes((i * 7919 + (i >> 5)) & 0xFF for i in range(70001)),
         "short.txt": b"hi\r\n"}
NAMES = sorted(FILES)
# A password other than PASSWORD whose verifier matches PASSWORD's under
# LUCKY_SALT at 128 bits (one in 65,536): found with hashlib.pbkdf2_hmac over
# the candidates "lucky0", "lucky1", ...; test_the_lucky_pair_is_one checks it.
LUCKY_SALT, LUCKY = b"KorvaAE1", "lucky9182"


@pytest.fixture(scope="module", autouse=True)
def relay_beeps(wine_session):
    registry.set(r"HKCU\Software\Wine\Debug", "RelayInclude", BEEP)


def seven_zip(path, files=FILES, strength=256, stored=False, password=PASSWORD):
    args = [f"-mem=AES{strength}", f"-p{password}"] + (["-mx0"] if stored else [])
    return zips.seven_zip(path, files, args=args)


def bsdtar(path, files=FILES, strength=256, password=PASSWORD):
    path = Path(path).absolute()
    with tempfile.TemporaryDirectory() as d:
        for name, data in files.items():
            (Path(d) / name).write_bytes(data)
        subprocess.run(["bsdtar", "--format", "zip", "--options", f"zip:encryption=aes{strength}",
                        "--passphrase", password, "-cf", str(path), *sorted(files)],
                       cwd=d, check=True, capture_output=True)
    return path


def make(work, zip_path, name="t.exe", **header):
    header.setdefault("caption", CAPTION)
    header.setdefault("dir", to_wine(work / "out"))
    return make_sfx(zip_path, work / name, **header)


def run(exe, steps, work, env=None, **kw):
    r = run_sfx(exe, steps, cwd=work, env={"WINEDEBUG": "+relay", **(env or {})}, **kw)
    assert (r.step_failed, r.timeout) == (False, False), r.failure()
    return r


def extracted(work):
    out = work / "out"
    return {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}


def crc_error(work, name):
    return f"CRC32 Error in {to_wine(work / 'out' / name)}"


def extract_all(work, exe, count, typed=(PASSWORD,), env=None):
    steps = [f"{MAIN} items:401={count} : click 1"]
    for password in typed:
        steps += type_password(password)
    return run(exe, steps + [f"new msgbox text={q(DONE)} : click 1"], work, env)


# ---- Archives of the real tools ------------------------------------------------------

@pytest.mark.parametrize("strength", [128, 192, 256])
@pytest.mark.parametrize("stored", [False, True], ids=["deflated", "stored"])
def test_7zz_archives_extract_with_one_prompt(work, strength, stored):
    path = seven_zip(work / "a.zip", strength=strength, stored=stored)
    entries = aes_entries(path)
    assert [(e.version, e.strength, e.flags & 9) for e in entries] == [(2, strength // 64 - 1, 1)] * 3
    # 7zz stores the 4-byte file in any case.
    assert [e.method for e in entries] == [0, 0, 0] if stored else [8, 8, 0]
    r = extract_all(work, make(work, path), 3)
    assert r.exit_code == 0
    assert prompts(r) == ["Enter password for big.txt:"] and beeps(r) == 0
    assert extracted(work) == FILES


@pytest.mark.parametrize("strength", [128, 256])
def test_bsdtar_archives_with_data_descriptors_extract(work, strength):
    """bsdtar writes AE-1 (CRC kept) for entries of 20 bytes or more, AE-2
    below, and a data descriptor after each entry (zero CRC and sizes in the
    local header)."""
    path = bsdtar(work / "a.zip", strength=strength)
    entries = {e.name: e for e in aes_entries(path)}
    assert {n: (e.version, e.flags & 9) for n, e in entries.items()} == \
        {"big.txt": (1, 9), "noise.bin": (1, 9), "short.txt": (2, 9)}
    assert entries["big.txt"].crc != 0 and entries["short.txt"].crc == 0
    r = extract_all(work, make(work, path), 3)
    assert r.exit_code == 0 and prompts(r) == ["Enter password for big.txt:"]
    assert extracted(work) == FILES


def test_traditional_and_aes_entries_share_the_password(work):
    """a.txt traditional (Info-ZIP), b.txt AES-256 and c.txt plain, all in one
    archive: the password typed for a.txt opens b.txt without a prompt."""
    path = zips.info_zip(work / "a.zip", {"a.txt": b"traditional\r\n" * 50},
                         args=("-X", "-e", "-P", PASSWORD))
    seven_zip(path, {"b.txt": b"aes\r\n" * 60})
    zips.seven_zip(path, {"c.txt": b"plain\r\n"})
    with zipfile.ZipFile(path) as z:
        assert [(i.filename, i.compress_type == 99, i.flag_bits & 1) for i in z.infolist()] == \
            [("a.txt", False, 1), ("b.txt", True, 1), ("c.txt", False, 0)]
    r = extract_all(work, make(work, path), 3)
    assert r.exit_code == 0 and prompts(r) == ["Enter password for a.txt:"]
    assert extracted(work) == {"a.txt": b"traditional\r\n" * 50, "b.txt": b"aes\r\n" * 60,
                               "c.txt": b"plain\r\n"}


def test_an_aes_password_opens_a_later_traditional_entry(work):
    path = seven_zip(work / "a.zip", {"a.txt": b"aes first\r\n"})
    zips.info_zip(path, {"b.txt": b"then traditional\r\n"}, args=("-X", "-e", "-P", PASSWORD))
    r = extract_all(work, make(work, path), 2)
    assert prompts(r) == ["Enter password for a.txt:"]
    assert extracted(work) == {"a.txt": b"aes first\r\n", "b.txt": b"then traditional\r\n"}


# ---- Authentication ---------------------------------------------------------------------

def central_header(data, name):
    """Offset of the central header of the entry called name."""
    at = struct.unpack_from("<I", data, len(data) - 22 + 16)[0]  # no archive comment
    while True:
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        if data[at + 46:at + 46 + n] == name.encode():
            return at
        at += 46 + n + m + k


def tampered(work, what):
    """A copy of an archive with one entry spoilt: a byte of its encrypted
    data or of its code (AE-2, stored, so only the code can tell), or its CRC
    in the central directory (AE-1, whose code is still right)."""
    if what == "crc":
        path = bsdtar(work / "a.zip")
        name = "big.txt"
    else:
        path = seven_zip(work / "a.zip", stored=True)
        name = "noise.bin"
    entry = next(e for e in aes_entries(path) if e.name == name)
    data = bytearray(path.read_bytes())
    if what == "data":
        data[entry.data_offset + len(entry.salt) + 2 + 40000] ^= 0x01
    elif what == "code":
        data[entry.data_offset + len(entry.data) - 3] ^= 0x80
    else:
        struct.pack_into("<I", data, central_header(data, name) + 16, entry.crc ^ 0x10000)
    path.write_bytes(bytes(data))
    return path, name


@pytest.mark.parametrize("what", ["data", "code", "crc"])
def test_an_entry_that_fails_authentication_is_deleted(work, what):
    path, name = tampered(work, what)
    exe = make(work, path)
    seen = {}

    def look(event, result):
        seen["files"] = extracted(work)

    r = run(exe, [f"{MAIN} items:401=3 : click 1", *type_password(PASSWORD),
                  f"new msgbox text={q(crc_error(work, name))} : pause 10", "msgbox : click 1",
                  f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{MAIN} enabled=1 : dump",
                  f"{MAIN} : click 2"], work, on_pause=look)
    assert r.exit_code == 0
    others = {n: d for n, d in FILES.items() if n != name}
    assert seen["files"] == {n: d for n, d in others.items() if n < name}
    assert extracted(work) == others
    assert [(i.text, i.selected) for i in r.dumps[0].items()] == [(n, n == name) for n in NAMES]


def test_the_lucky_pair_is_one():
    assert derive(LUCKY.encode(), LUCKY_SALT, 1).verifier == derive(PASSWORD.encode(), LUCKY_SALT, 1).verifier


def test_a_wrong_password_that_passes_the_verifier_fails_the_code_and_stays_stored(work):
    """a.txt (AES-128, PASSWORD) takes LUCKY, whose verifier matches: its data
    decipher to garbage, the code fails, the file is deleted. LUCKY stays
    stored: b.txt, encrypted with it, extracts without a prompt."""
    path = write_zip(work / "a.zip", [
        Member("a.txt", b"the real text\r\n" * 200, PASSWORD.encode(), strength=1, method=0,
               salt=LUCKY_SALT),
        Member("b.txt", b"lucky text\r\n" * 20, LUCKY.encode(), strength=2)])
    r = run(make(work, path), [f"{MAIN} items:401=2 : click 1", *type_password(LUCKY),
                               f"new msgbox text={q(crc_error(work, 'a.txt'))} : click 1",
                               f"new msgbox text={q(SELECTED_FAILED)} : click 1",
                               f"{MAIN} enabled=1 : click 2"], work)
    assert r.exit_code == 0 and prompts(r) == ["Enter password for a.txt:"] and beeps(r) == 0
    assert extracted(work) == {"b.txt": b"lucky text\r\n" * 20}


# ---- The password flow ------------------------------------------------------------------

def test_wrong_then_right_beeps_once(work):
    r = extract_all(work, make(work, seven_zip(work / "a.zip")), 3, typed=("wrong", PASSWORD))
    assert prompts(r) == ["Enter password for big.txt:"] * 2 and beeps(r) == 1
    assert extracted(work) == FILES


def test_three_wrong_passwords_end_the_start(work):
    exe = make(work, seven_zip(work / "a.zip", strength=128))
    steps = [f"{MAIN} items:401=3 : click 1", *type_password("one"), *type_password("two"),
             *type_password("three"), f"new msgbox text={q(SELECTED_FAILED)} : click 1",
             f"{MAIN} enabled=1 : dump", f"{MAIN} : click 2"]
    r = run(exe, steps, work)
    assert prompts(r) == ["Enter password for big.txt:"] * 3 and beeps(r) == 3
    assert [i.selected for i in r.dumps[0].items()] == [True] * 3
    assert extracted(work) == {}


@pytest.mark.parametrize("way", ["click 2", "close"], ids=["cancel", "close-box"])
def test_a_cancelled_prompt_extracts_nothing_and_the_next_start_asks_again(work, way):
    exe = make(work, seven_zip(work / "a.zip"))
    steps = [f"{MAIN} items:401=3 : click 1", f"new {PROMPT} : settext 201 {q(PASSWORD)}",
             f"{PROMPT} enabled=1 : {way}", f"new msgbox text={q(SELECTED_FAILED)} : click 1",
             f"{MAIN} enabled=1 : click 1", *type_password(PASSWORD),
             f"new msgbox text={q(DONE)} : click 1"]
    r = run(exe, steps, work)
    assert r.exit_code == 0 and prompts(r) == ["Enter password for big.txt:"] * 2
    assert beeps(r) == 0 and extracted(work) == FILES


# ---- What the stub does not extract ----------------------------------------------------------

def unextractable(work, case):
    """bad.txt made unextractable one way, between two plain entries."""
    plain = [zips.Entry("a.txt", b"first\r\n"), zips.Entry("c.txt", b"last\r\n")]
    if case == "strong":
        # The other strong-encryption scheme: flag bits 0 and 6, no 0x9901
        # field; the data begin with its decryption header.
        path = zips.make_zip(work / "a.zip", [plain[0], zips.Entry("bad.txt", bytes(64)), plain[1]])
        data = bytearray(path.read_bytes())
        with zipfile.ZipFile(path) as z:
            local = z.getinfo("bad.txt").header_offset
        for at in (local + 6, central_header(data, "bad.txt") + 8):
            data[at] |= 0x41
        path.write_bytes(bytes(data))
        return path
    member = Member("bad.txt", b"inside\r\n" * 10, PASSWORD.encode(), strength=3)
    path = write_zip(work / "a.zip", [Member("a.txt", b"first\r\n"), member, Member("c.txt", b"last\r\n")])
    data = bytearray(path.read_bytes())
    field = data.index(b"\x01\x99\x07\x00")  # the local header's 0x9901 field
    if case == "no-field":
        data[field:field + 2] = b"\x02\x99"
    elif case == "vendor":
        data[field + 6:field + 8] = b"AX"
    elif case == "strength":
        data[field + 8] = 4
    elif case == "method-inside":
        data[field + 9] = 12
    elif case == "field-too-long":
        data[field + 2] = 8  # runs past the extra field
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("case", ["strong", "no-field", "vendor", "strength", "method-inside",
                                  "field-too-long"])
def test_an_entry_the_stub_cannot_decipher_says_so_and_the_others_extract(work, case):
    r = run(make(work, unextractable(work, case)),
            [f"{MAIN} items:401=3 : click 1", f"new msgbox text={q(UNKNOWN)} : click 1",
             f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{MAIN} enabled=1 : click 2"], work)
    assert r.exit_code == 0 and prompts(r) == []
    assert extracted(work) == {"a.txt": b"first\r\n", "c.txt": b"last\r\n"}


def test_without_cng_aes_entries_fail_and_the_others_extract(work):
    """bcrypt.dll disabled for the self-extractor (wine's per-program DLL
    override; WINEDLLOVERRIDES in the environment does not reach a DLL
    loaded by its full path): each AES entry fails with the message, before
    any prompt; the traditional one still asks and extracts."""
    registry.set(r"HKCU\Software\Wine\AppDefaults\nocng.exe\DllOverrides", "bcrypt", "")
    path = seven_zip(work / "a.zip", {"a.txt": b"aes a\r\n", "b.txt": b"aes b\r\n"})
    zips.info_zip(path, {"c.txt": b"traditional\r\n"}, args=("-X", "-e", "-P", PASSWORD))
    zips.seven_zip(path, {"d.txt": b"plain\r\n"})
    r = run(make(work, path, "nocng.exe"),
            [f"{MAIN} items:401=4 : click 1", f"new msgbox text={q(UNKNOWN)} : click 1",
             f"new msgbox text={q(UNKNOWN)} : click 1", *type_password(PASSWORD),
             f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{MAIN} enabled=1 : click 2"], work,
            env={"WINEDEBUG": "+loaddll"})
    assert prompts(r) == ["Enter password for c.txt:"]
    assert "bcrypt" not in r.log_file.read_text(errors="replace").lower()
    assert extracted(work) == {"c.txt": b"traditional\r\n", "d.txt": b"plain\r\n"}


def test_a_bcrypt_dll_beside_the_self_extractor_is_not_loaded(work):
    exe = make(work, seven_zip(work / "a.zip", {"a.txt": b"aes\r\n"}))
    planted = work / "bcrypt.dll"
    shutil.copy(programs.plantlog(), planted)
    r = extract_all(work, exe, 1)
    assert r.exit_code == 0 and extracted(work) == {"a.txt": b"aes\r\n"}
    assert not Path(str(planted) + ".loaded").exists()


# ---- What stays in memory ------------------------------------------------------------------------

def scan(data):
    return f"memscan {(data.encode() if isinstance(data, str) else data).hex()}"


# What the scans judge is what the stub leaves in memory it holds. The
# system's cryptography keeps copies of the keys handed to it, and wine's
# frees its copy at the stub's destroy call without wiping it; a later
# allocation could take such a block whole and
# the scan found the authentication key there (about one run in eight with
# every call traced, now and then untraced). So these self-extractors run
# with the heap's free check on (the system's GlobalFlag for their image
# name, as gflags sets it): a freed block is filled at once, whoever frees
# it. Live memory is scanned as before, so a key object left undestroyed or
# a key stream left unwiped is still found (both checked by breaking the
# stub). The password's wiping before it is freed is judged by the
# traditional cipher's scans (test_password.py), which run without the fill.
SCANNED = "wipe-check.exe"
FREE_CHECK = 0x20  # FLG_HEAP_ENABLE_FREE_CHECK
IMAGE_OPTIONS = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options"


@pytest.fixture(scope="module")
def free_check(wine_session):
    key = rf"{IMAGE_OPTIONS}\{SCANNED}"
    registry.set(key, "GlobalFlag", FREE_CHECK, kind="REG_DWORD")
    yield
    registry.delete(key)


def run_scanned(work, path, steps):
    """The self-extractor of path run under the free check, without the
    relay trace (no beeps are counted here)."""
    return run(make(work, path, SCANNED), steps, work, env={"WINEDEBUG": "-all"})


def secrets(path, password):
    """Per AES entry: its cipher key, its authentication key and its first
    block of key stream."""
    found = []
    for e in aes_entries(path):
        keys = e.keys(password.encode())
        found += [keys.cipher, keys.mac, key_stream(keys.cipher, 16)]
    return found


def test_memory_after_extraction_holds_only_the_password_in_use(work, free_check):
    path = seven_zip(work / "a.zip")
    keys = secrets(path, PASSWORD) + secrets(path, "wrong-one")
    steps = [f"{MAIN} items:401=3 : click 1", *type_password("wrong-one"), *type_password(PASSWORD),
             f"new msgbox text={q(DONE)} : {scan(PASSWORD)}", f"msgbox : {scan('wrong-one')}"]
    steps += [f"msgbox : {scan(k)}" for k in keys] + ["msgbox : click 1"]
    r = run_scanned(work, path, steps)
    hits = list(map(len, r.memscans))
    assert hits[0] >= 1
    assert hits[1:] == [0] * (1 + len(keys))


def test_memory_after_a_cancel_holds_neither_password_nor_keys(work, free_check):
    path = seven_zip(work / "a.zip", strength=128)
    keys = secrets(path, "wrong-one")
    steps = [f"{MAIN} items:401=3 : click 1", *type_password("wrong-one"),
             f"new {PROMPT} : {scan('wrong-one')}", f"{PROMPT} : click 2",
             f"new msgbox text={q(SELECTED_FAILED)} : {scan('wrong-one')}"]
    steps += [f"msgbox : {scan(k)}" for k in keys] + ["msgbox : click 1", f"{MAIN} : click 2"]
    r = run_scanned(work, path, steps)
    hits = list(map(len, r.memscans))
    assert hits[0] >= 1
    assert hits[1:] == [0] * (1 + len(keys))


def test_memory_at_a_fatal_error_holds_neither_password_nor_keys(work, free_check):
    """big.txt extracts; noise.bin's local header is damaged, which ends the
    run with an error box: while it waits, password and keys are wiped."""
    path = seven_zip(work / "a.zip")
    keys = secrets(path, PASSWORD)
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        data[z.getinfo("noise.bin").header_offset + 3] ^= 0x55
    path.write_bytes(bytes(data))
    r = run_scanned(work, path, [f"{MAIN} items:401=3 : click 1", *type_password(PASSWORD),
                                 f"new msgbox : {scan(PASSWORD)}", *[f"msgbox : {scan(k)}" for k in keys],
                                 "msgbox : click 1"])
    assert r.exit_code == 1
    assert list(map(len, r.memscans)) == [0] * (1 + len(keys))
    assert extracted(work) == {"big.txt": FILES["big.txt"]}
