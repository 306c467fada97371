"""Start-up of the stub: the header records, the start-up message, the own
file opened exclusively elsewhere, TICKS and the fixed order of the run."""

import re
import struct

import pytest

from korvae2e import make_sfx, programs, q, run_sfx, to_wine, zips

CORRUPTED = "Archive corrupted, please try to download this file again."
CLOSE_MAIN = "dialog : click 2"  # Close in the main dialog
ANSWER_ERROR = "msgbox caption=Error... : click 1"


def image_end(stub_bytes):
    """End of the stub's PE image: the largest section end."""
    pe = struct.unpack_from("<I", stub_bytes, 0x3C)[0]
    sections = struct.unpack_from("<H", stub_bytes, pe + 6)[0]
    ends = [sum(struct.unpack_from("<II", stub_bytes, pe + 0xF8 + 40 * i + 16))
            for i in range(sections)]
    return max(ends)


@pytest.fixture
def archive(work):
    return zips.make_zip(work / "a.zip", [("a.txt", b"hello")])


def sfx_bytes(work, archive, **header):
    return make_sfx(archive, work / "made.exe", **header).read_bytes()


def write_exe(work, data, name="t.exe"):
    exe = work / name
    exe.write_bytes(data)
    return exe


def patch(data, offset, new):
    return data[:offset] + new + data[offset + len(new):]


def assert_fatal(r, text):
    assert r.exit_code == 1, r.failure()
    assert r.main_dialog() is None, r.failure()
    box = r.message_boxes()[-1]
    assert (box.caption, box.text, box.owner) == ("Error...", text, 0)


# Each case turns a good self-extractor (bytes, offset of record 1) into a damaged one.
def rec2(data, at):
    return at + struct.unpack_from("<H", data, at + 4)[0]


DAMAGED = {
    "record 1 letters": lambda d, at: patch(d, at, b"QK"),
    "record 1 kind": lambda d, at: patch(d, at + 2, b"\x01"),
    "record 1 version": lambda d, at: patch(d, at + 3, b"\x02"),
    "ends inside record 1": lambda d, at: d[:at + 10],
    "ends before record 1": lambda d, at: d[:at],
    "record 2 letters": lambda d, at: patch(d, rec2(d, at), b"qJ"),
    "record 2 kind": lambda d, at: patch(d, rec2(d, at) + 2, b"\x0b"),
    "ends inside record 2": lambda d, at: d[:rec2(d, at) + 3],
    "RecordSize too large": lambda d, at: patch(d, at + 4, struct.pack("<H", 18 + 7 + 1)),
    "RecordSize too small": lambda d, at: patch(d, at + 4, struct.pack("<H", 18)),
}


@pytest.mark.parametrize("damage", DAMAGED, ids=list(DAMAGED))
def test_damaged_header_is_reported_as_corrupted(work, archive, damage):
    good = sfx_bytes(work, archive, caption="Cap", dir="C:\\x")  # 3 + 4 string bytes
    at = image_end(good)
    exe = write_exe(work, DAMAGED[damage](good, at))
    r = run_sfx(exe, [ANSWER_ERROR], cwd=work, timeout=20)
    assert_fatal(r, CORRUPTED)


def test_record_size_decides_only_where_record_2_is(work, archive):
    # The strings are read right after the fixed part, whatever RecordSize
    # says; record 2 is looked for where RecordSize points, here at a copy of
    # its signature inside the caption.
    caption = b"Cap" + b"QJ\x0a\x01" + b"....tail"
    exe = make_sfx(archive, work / "t.exe", caption=caption, record_size=18 + 3)
    r = run_sfx(exe, [CLOSE_MAIN], cwd=work)
    assert r.exit_code == 0, r.failure()
    assert r.main_dialog().caption == caption.decode()


@pytest.mark.parametrize("options, record, opens", [
    (["spanned"], "never", False),   # the ZIP data is read as record 3
    ([], "always", True),            # record 3 is taken as the start of the ZIP data
    ([0xF800], "never", True),       # unused option bits change nothing
], ids=["spanned-without-record-3", "record-3-without-spanned", "unused-bits"])
def test_volume_record_presence(work, archive, options, record, opens):
    names = {"volume_base": "part", "volume_ext": "zip"} if "spanned" in options else {}
    exe = make_sfx(archive, work / "t.exe", caption="Vol", options=options, volume_record=record,
                   **names)
    r = run_sfx(exe, [CLOSE_MAIN if opens else ANSWER_ERROR], cwd=work)
    if opens:
        assert r.exit_code == 0 and r.main_dialog().caption == "Vol", r.failure()
    else:
        assert_fatal(r, CORRUPTED)


@pytest.mark.parametrize("damage", ["record 3 kind", "huge base length", "huge ext length",
                                    "name past 259 characters"])
def test_damaged_volume_record(work, archive, damage):
    base = "v" * 250 if damage == "name past 259 characters" else "part"
    good = sfx_bytes(work, archive, options=["spanned"], volume_base=base, volume_ext="zip")
    rec3 = rec2(good, image_end(good)) + 8
    if damage == "record 3 kind":
        data = patch(good, rec3 + 2, b"\x15")
    elif damage == "huge base length":
        data = patch(good, rec3 + 4, b"\xff\xff\xff\xff")
    elif damage == "huge ext length":
        data = patch(good, rec3 + 8, b"\xff\xff\xff\xff")
    else:
        data = good
    r = run_sfx(write_exe(work, data), [ANSWER_ERROR], cwd=work, timeout=20)
    assert_fatal(r, CORRUPTED)


def test_start_message_comes_before_a_damaged_record_2(work, archive):
    good = sfx_bytes(work, archive, caption="Cap", message="Read me first", message_style=0x40)
    at = image_end(good)
    exe = write_exe(work, patch(good, rec2(good, at), b"XX"))
    r = run_sfx(exe, ["msgbox text=" + q("Read me first") + " : click 1", "msgbox : click 1"],
                cwd=work)
    assert_fatal(r, CORRUPTED)
    first = r.message_boxes()[0]
    assert (first.caption, first.text, first.buttons) == ("Cap", "Read me first", [(1, "OK")])


# MessageBoxA styles with the answer given and whether the main dialog follows.
ANSWERS = [
    (0x04, 7, False),   # Yes/No answered No
    (0x04, 6, True),    # ... Yes
    (0x01, 2, False),   # OK/Cancel answered Cancel
    (0x01, 1, True),
    (0x02, 3, False),   # Abort/Retry/Ignore answered Abort
    (0x02, 5, True),    # ... Ignore
    (0x03, 2, False),   # Yes/No/Cancel answered Cancel
]


@pytest.mark.parametrize("style, answer, opens", ANSWERS)
def test_start_message_answer(work, archive, style, answer, opens):
    exe = make_sfx(archive, work / "t.exe", caption="Setup", message="Install now?",
                   message_style=style | 0x20)
    steps = [f"msgbox text={q('Install now?')} : click {answer}"] + ([CLOSE_MAIN] if opens else [])
    r = run_sfx(exe, steps, cwd=work)
    assert r.exit_code == 0, r.failure()
    box = r.message_boxes()[0]
    assert (box.caption, box.owner) == ("Setup", 0)
    assert (r.main_dialog() is not None) == opens


def test_own_file_opened_exclusively_elsewhere(work, archive):
    exe = make_sfx(archive, work / "locked.exe", caption="Locked")
    r = run_sfx(exe, [ANSWER_ERROR], cwd=work, lock=exe, timeout=20)
    assert_fatal(r, "Error reading archive " + to_wine(exe))
    assert len(r.dialogs) == 1


def test_all_strings_absent(work, archive):
    exe = make_sfx(archive, work / "bare.exe")
    r = run_sfx(exe, [CLOSE_MAIN], cwd=work / ".")
    assert r.exit_code == 0, r.failure()
    main = r.main_dialog()
    assert main.caption == ""
    assert main.field(201) == to_wine(work)
    assert r.message_boxes() == []


def test_ticks_and_undefined_variables_under_expand_env(work, archive):
    exe = make_sfx(archive, work / "t.exe", caption="T=%TICKS% U=%KORVA_UNDEFINED%",
                   options=["expand-env"])
    r = run_sfx(exe, [CLOSE_MAIN], cwd=work)
    assert r.exit_code == 0, r.failure()
    assert re.fullmatch(r"T=-?\d+ U=%KORVA_UNDEFINED%", r.main_dialog().caption)


def test_strings_stay_unexpanded_without_expand_env(work, archive):
    exe = make_sfx(archive, work / "t.exe", caption="T=%TICKS%", message="M=%TICKS%")
    r = run_sfx(exe, ["msgbox : click 1", CLOSE_MAIN], cwd=work)
    assert r.exit_code == 0, r.failure()
    assert r.message_texts()[0] == "M=%TICKS%"
    assert r.main_dialog().caption == "T=%TICKS%"


def test_long_caption_with_placeholders_is_shown_as_written(work, archive):
    caption = ("><" * 127) + "!"
    exe = make_sfx(archive, work / "t.exe", caption=caption, message="m")
    r = run_sfx(exe, ["msgbox : click 1", CLOSE_MAIN], cwd=work)
    assert r.exit_code == 0, r.failure()
    assert r.message_boxes()[0].caption == caption
    assert r.main_dialog().caption == caption


def test_a_main_dialog_that_cannot_be_created_ends_with_exit_code_1(work, archive):
    """The stub's dialog template renamed in its resource directory: the
    dialog cannot be created, nothing is extracted, and the exit code says
    so (it was 0, as if the run had succeeded)."""
    # The resource directory names it by a counted UTF-16 string (the code's
    # own L"MAINDIALOG" has no count before it).
    name = b"\x0a\x00" + "MAINDIALOG".encode("utf-16-le")
    stub = programs.stub().read_bytes()
    assert stub.count(name) == 1
    broken = work / "broken.bin"
    broken.write_bytes(stub.replace(name, b"\x0a\x00" + "MAINDIALOX".encode("utf-16-le")))
    exe = make_sfx(archive, work / "t.exe", stub=broken, dir=to_wine(work / "out"))
    r = run_sfx(exe, cwd=work)
    assert (r.exit_code, r.timeout) == (1, False), r.failure()
    assert r.dialogs == [] and not (work / "out").exists()
    # The same file with the stub's own template opens its dialog.
    good = make_sfx(archive, work / "good.exe", dir=to_wine(work / "out"))
    r = run_sfx(good, [CLOSE_MAIN], cwd=work)
    assert r.exit_code == 0 and r.main_dialog() is not None
