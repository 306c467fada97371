"""Extraction: archives of Info-ZIP zip, 7-Zip and Python's zipfile
extracted by the stub byte for byte with their time stamps; methods it
cannot decode, damaged and lying entries, the overwrite policies with the
file-exists question, and folders or files in the way."""

import os
import random
import struct
import zipfile

import pytest

from korvae2e import local_epoch, make_sfx, q, run_sfx, to_wine, zips
from korvae2e.wineenv import Paths
from korvae2e.zips import Entry

CAPTION = "Extraction test"
DONE = "All files have been extracted."
FAILED = "The selected file(s) couldn''t get extracted."
UNKNOWN = "Unknown compression type"
QUESTION = "Confirm overwrite"

LOCAL_SIG = b"PK\x03\x04"
END_SIG = b"PK\x05\x06"


def stub_3231():
    path = Paths.get().build / "sfxtest" / "korvasfxTEST3231.bin"
    assert path.is_file(), f"{path} is missing: run scripts/build"
    return path


# ---- Archive bytes, read and patched here -------------------------------------

def central_headers(data):
    """[(offset of the central header, its fields)] walked from the end record."""
    end = data.rindex(END_SIG)
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    found, pos = [], start
    for _ in range(count):
        fields = dict(zip(("method", "crc", "csize", "usize", "nlen", "xlen", "clen"),
                          struct.unpack_from("<H4xIIIHHH", data, pos + 10)))
        fields["local"] = struct.unpack_from("<I", data, pos + 42)[0]
        fields["name"] = data[pos + 46:pos + 46 + fields["nlen"]]
        found.append((pos, fields))
        pos += 46 + fields["nlen"] + fields["xlen"] + fields["clen"]
    return found


def data_span(data, index):
    """(start, end) of the stored data of entry index."""
    _, f = central_headers(data)[index]
    local = f["local"]
    assert data[local:local + 4] == LOCAL_SIG
    start = local + 30 + f["nlen"] + struct.unpack_from("<H", data, local + 28)[0]
    return start, start + f["csize"]


def patched(data, offset, fmt, *values):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, *values)
    return bytes(data)


def patch_central(data, index, field_offset, fmt, value):
    return patched(data, central_headers(data)[index][0] + field_offset, fmt, value)


# ---- Files -------------------------------------------------------------------------

def text_block(seed, size):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
             for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rnd.choice(words) for _ in range(12)) + b"\r\n"
    return bytes(out[:size])


def mixed(seed, size):
    """Compressible text with stretches of noise and of zeros."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rnd.randrange(3)
        n = rnd.randint(1000, 200000)
        out += text_block(rnd.random(), n) if kind == 0 else rnd.randbytes(n) if kind == 1 else bytes(n)
    return bytes(out[:size])


FILES = {
    "readme.txt": text_block(1, 30000),
    "empty.txt": b"",
    "noise.sto": random.Random(2).randbytes(40000),       # stored: incompressible / zip -n .sto
    "a & b/with space.txt": text_block(3, 5000),
    "deep/er/nest/leaf.dat": text_block(4, 777),
    "big.bin": mixed(5, 6 * 1024 * 1024),
}
FOLDERS = ["a & b", "deep", "deep/er", "deep/er/nest"]
# Distinct modification times (odd seconds too), one per file.
MTIMES = {name: 1262304000 + 86400 * 37 * i + 3600 * i + 61 * i + 1 for i, name in enumerate(FILES)}


def tool_archive(work, tool, with_folders):
    tops = sorted({n.split("/")[0] for n in FILES})
    path = work / "src.zip"
    if tool == "info-zip":
        args = ("-X", "-n", ".sto") + (("-r",) if with_folders else ("-D",))
        return zips.info_zip(path, FILES, args=args, names=tops if with_folders else None,
                             mtimes=MTIMES)
    if tool == "7zz":
        return zips.seven_zip(path, FILES, names=tops if with_folders else None, mtimes=MTIMES)
    entries = []
    for i, (name, data) in enumerate(FILES.items()):
        if with_folders and "/" in name:
            parts = name.split("/")[:-1]
            entries += [Entry("/".join(parts[:k + 1]) + "/", date_time=(2001, 2, 3, 4, 5, 6))
                        for k in range(len(parts))]
        entries.append(Entry(name, data, method=zips.STORED if name.endswith(".sto") else zips.DEFLATED,
                             date_time=(2000 + i, 1 + i, 3 + i, 4 + i, 5 + 7 * i, 2 * i)))
    return zips.make_zip(path, entries)


def files_under(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def folders_under(root):
    return sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_dir())


# ---- Running -------------------------------------------------------------------

def sfx(work, archive, **header):
    header.setdefault("caption", CAPTION)
    header.setdefault("dir", to_wine(work / "out"))
    return make_sfx(archive, work / "t.exe", **header)


def run_start(work, exe, boxes, answers=()):
    """Presses Start, then answers: FILEEXIST steps first (given as driver
    steps), then each expected message box by its text, in order. The last
    box is dumped with everything else on screen before it is answered.
    When the dialog stays open (a failed run), it is dumped and closed."""
    steps = [f"caption={q(CAPTION)} : click 1", *answers]
    for i, text in enumerate(boxes):
        if i == len(boxes) - 1:
            steps.append(f"msgbox text={q(text)} : dumpall")
        steps.append(f"msgbox text={q(text)} : click 1")
    if boxes and boxes[-1] == FAILED:
        steps += [f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 2"]
    r = run_sfx(exe, steps, cwd=work)
    assert not r.step_failed and not r.timeout, r.failure()
    assert r.message_texts() == list(boxes), r.failure()
    return r


def progress_of(r):
    """(position, low, high) of the progress bar when the last box was up."""
    [main] = [d for d in r.dumpalls[-1] if not d.is_msgbox]
    bar = main.control(801).raw
    return bar["pos"], bar["range_low"], bar["range_high"]


def selection(r):
    """{item text: selected} of the list as the failed run left it."""
    return {i.text: i.selected for i in r.dumps[-1].items(401)}


# ---- Archives of the real tools --------------------------------------------------

@pytest.mark.parametrize("tool, with_folders", [
    ("info-zip", True), ("info-zip", False), ("7zz", True), ("7zz", False),
    ("python", True), ("python", False),
], ids=["info-zip-r", "info-zip-D", "7zz-folders", "7zz-files", "python-folders", "python-files"])
def test_archive_of_each_tool_extracts_bytes_and_times(work, tool, with_folders):
    archive = tool_archive(work, tool, with_folders)
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
    # The archive holds what the case claims: both methods, folders or not.
    assert {i.compress_type for i in infos if not i.is_dir()} == {zips.STORED, zips.DEFLATED}
    assert any(i.is_dir() for i in infos) == with_folders
    exe = sfx(work, archive)
    r = run_start(work, exe, [DONE])
    assert r.exit_code == 0, r.failure()
    [box] = r.message_boxes()
    assert (box.caption, box.owner) == ("Finished.", r.main_dialog().hwnd)

    out = work / "out"
    assert files_under(out) == FILES
    assert folders_under(out) == FOLDERS
    # The MS-DOS time stamp of each entry, read as local time of the stub.
    stamps = {i.filename: local_epoch(i.date_time) for i in infos if not i.is_dir()}
    assert {n: (out / n).stat().st_mtime for n in FILES} == stamps
    assert progress_of(r) == (len(FILES), 0, len(FILES))


@pytest.mark.parametrize("args", [("-fz-",), ()], ids=["plain", "zip64-local-extra"])
def test_entry_with_data_descriptor_from_a_pipe(work, args):
    data = mixed(7, 300000)
    archive = zips.info_zip_stream(work / "pipe.zip", data, args=args)
    with zipfile.ZipFile(archive) as z:
        [info] = z.infolist()
    assert info.flag_bits & 0x08 and info.filename == "-"
    # The local header was written before the data: no CRC-32 in it.
    assert struct.unpack_from("<I", archive.read_bytes(), 14) == (0,)
    r = run_start(work, sfx(work, archive), [DONE])
    assert r.exit_code == 0
    assert files_under(work / "out") == {"-": data}
    assert (work / "out" / "-").stat().st_mtime == local_epoch(info.date_time)


def deflate64_archive(work):
    path = zips.seven_zip(work / "d.zip", {"d64.txt": text_block(8, 20000)}, args=("-mm=Deflate64",))
    return zips.seven_zip(path, {"next.txt": text_block(9, 3000)}, args=("-mm=Deflate",))


@pytest.mark.parametrize("make, method", [
    (deflate64_archive, 9),
    (lambda work: zips.make_zip(work / "b.zip", [Entry("bz.txt", text_block(8, 20000), method=zips.BZIP2),
                                                 Entry("next.txt", text_block(9, 3000))]), 12),
    (lambda work: zips.make_zip(work / "l.zip", [Entry("lz.txt", text_block(8, 20000), method=zips.LZMA),
                                                 Entry("next.txt", text_block(9, 3000))]), 14),
], ids=["7zz-deflate64", "python-bzip2", "python-lzma"])
def test_unknown_method_is_reported_and_the_run_goes_on(work, make, method):
    archive = make(work)
    with zipfile.ZipFile(archive) as z:
        [first, after] = z.infolist()
    assert (first.compress_type, after.compress_type) == (method, zips.DEFLATED)
    r = run_start(work, sfx(work, archive), [UNKNOWN, FAILED])
    assert r.exit_code == 0
    box = r.message_boxes()[0]
    assert (box.caption, box.owner) == ("Error...", r.main_dialog().hwnd)
    assert files_under(work / "out") == {"next.txt": text_block(9, 3000)}
    assert selection(r) == {first.filename: True, "next.txt": False}


# ---- Damaged and lying entries ---------------------------------------------------

BAD = text_block(10, 50000)
SMALL = {"first.txt": b"first\r\n", "next.txt": text_block(11, 2000)}


def three_entries(work, method=zips.DEFLATED):
    return zips.make_zip(work / "src.zip", [Entry("first.txt", SMALL["first.txt"]),
                                            Entry("bad.txt", BAD, method=method),
                                            Entry("next.txt", SMALL["next.txt"])]).read_bytes()


def flip_middle(data):
    start, end = data_span(data, 1)
    data = bytearray(data)
    for k in range(8):
        data[(start + end) // 2 + k] ^= 0x5A
    return bytes(data)


def zero_tail(data):
    start, end = data_span(data, 1)
    return data[:end - 40] + bytes(40) + data[end:]


@pytest.mark.parametrize("method, damage", [
    (zips.DEFLATED, flip_middle), (zips.DEFLATED, zero_tail), (zips.STORED, flip_middle),
], ids=["deflated-flipped", "deflated-zeroed-tail", "stored-flipped"])
def test_damaged_entry_gives_crc_error_keeps_file_and_goes_on(work, method, damage):
    exe = sfx(work, damage(three_entries(work, method)))
    bad = to_wine(work / "out") + "\\bad.txt"
    r = run_start(work, exe, ["CRC32 Error in " + bad, FAILED])
    assert r.exit_code == 0
    got = files_under(work / "out")
    assert {n: got[n] for n in SMALL} == SMALL
    assert set(got) == {"bad.txt", *SMALL}     # the damaged file stays
    assert got["bad.txt"] != BAD
    if method == zips.STORED:
        assert len(got["bad.txt"]) == len(BAD)
    # The dialog stays open, the failed item still selected and in view.
    assert selection(r) == {"first.txt": False, "bad.txt": True, "next.txt": False}
    assert r.dumps[-1].control(401).visible


def test_wrong_local_signature_of_a_later_entry_is_fatal_mid_run(work):
    data = three_entries(work)
    local = central_headers(data)[1][1]["local"]
    exe = sfx(work, patched(data, local, "<I", 0x04034B51))
    r = run_sfx(exe, [f"caption={q(CAPTION)} : click 1", "msgbox : click 1"], cwd=work)
    assert not r.step_failed, r.failure()
    assert (r.exit_code, r.message_texts()) == (1, ["Error reading archive " + to_wine(exe)])
    [box] = r.message_boxes()
    assert (box.caption, box.owner) == ("Error...", 0)
    assert files_under(work / "out") == {"first.txt": SMALL["first.txt"]}


def bad_file_is_crc_error(work):
    return ["CRC32 Error in " + to_wine(work / "out") + "\\bad.txt", FAILED]


# Each case: a lie about entry 1 ("bad.txt") and what the run must show.
@pytest.mark.parametrize("method, damage, outcome", [
    # Stored: the copy runs on into what follows the data, or to the end of the file.
    (zips.STORED, lambda d: patch_central(d, 1, 20, "<I", len(BAD) + 100), "crc"),
    (zips.STORED, lambda d: patch_central(d, 1, 20, "<I", 0x7FFFFFFF), "crc"),
    (zips.STORED, lambda d: patch_central(d, 1, 20, "<I", 0xFFFFFFF0), "crc"),
    (zips.STORED, lambda d: patch_central(d, 1, 20, "<I", 0), "crc"),
    # Deflated: the decoder stops at the last block, however much more the
    # size promises (sizes are unsigned: 0xFFFFFFFF is 4 GB less one byte;
    # test_zip64.py has sizes of 2^63 and more, which count as no data).
    (zips.DEFLATED, lambda d: patch_central(d, 1, 20, "<I", 0x7FFFFFFF), "ok"),
    (zips.DEFLATED, lambda d: patch_central(d, 1, 20, "<I", 0xFFFFFFFF), "ok"),
    (zips.DEFLATED, lambda d: patch_central(d, 1, 20, "<I", 1000), "crc"),
    (zips.DEFLATED, lambda d: patch_central(d, 1, 20, "<I", 0), "crc"),
    # The uncompressed size must be what comes out: a smaller one stops the
    # write there and fails the entry.
    (zips.DEFLATED, lambda d: patch_central(d, 1, 24, "<I", 3), "crc"),
    # A local extra field that reaches past the data.
    (zips.DEFLATED, lambda d: patched(d, central_headers(d)[1][1]["local"] + 28, "<H", 0xFFFF), "crc"),
    # Local header offsets: into the entry's data, wrapping round below the
    # archive into the stub's image, at the central directory.
    (zips.DEFLATED, lambda d: patch_central(d, 1, 42, "<I", central_headers(d)[1][1]["local"] + 40),
     "fatal"),
    (zips.DEFLATED, lambda d: patch_central(d, 1, 42, "<I", 0xFFFFF000), "fatal"),
    (zips.DEFLATED, lambda d: patch_central(d, 1, 42, "<I", central_headers(d)[0][0]), "fatal"),
], ids=["stored-size-past-data", "stored-size-2g", "stored-size-negative", "stored-size-0",
        "deflated-size-2g", "deflated-size-4g", "deflated-size-short", "deflated-size-0", "usize-small",
        "local-extra-huge", "offset-into-data", "offset-wraps-into-stub", "offset-at-directory"])
def test_lying_sizes_and_offsets(work, method, damage, outcome):
    exe = sfx(work, damage(three_entries(work, method)))
    if outcome == "fatal":
        r = run_sfx(exe, [f"caption={q(CAPTION)} : click 1", "msgbox : click 1"], cwd=work)
        assert not r.step_failed, r.failure()
        assert (r.exit_code, r.message_texts()) == (1, ["Error reading archive " + to_wine(exe)])
        assert files_under(work / "out") == {"first.txt": SMALL["first.txt"]}
        return
    r = run_start(work, exe, [DONE] if outcome == "ok" else bad_file_is_crc_error(work))
    assert r.exit_code == 0
    got = files_under(work / "out")
    assert {n: got[n] for n in SMALL} == SMALL
    if outcome == "ok":
        assert got["bad.txt"] == BAD
    else:
        assert selection(r) == {"first.txt": False, "bad.txt": True, "next.txt": False}


# ---- Existing files ------------------------------------------------------------------

OLD = b"old contents\r\n"
OLD_TIME = 946684800  # 2000-01-01
NEW = {"one.txt": b"new one\r\n", "a&b.txt": b"new a&b\r\n", "three.txt": b"new three\r\n",
       "fresh.txt": b"fresh\r\n"}
EXISTING = ["one.txt", "a&b.txt", "three.txt"]


def with_existing(work, names=EXISTING):
    out = work / "out"
    out.mkdir()
    for name in names:
        (out / name).write_bytes(OLD)
        os.utime(out / name, (OLD_TIME, OLD_TIME))
    return sfx_overwrite_archive(work)


def sfx_overwrite_archive(work):
    return zips.make_zip(work / "src.zip", [Entry(n, d) for n, d in NEW.items()])


def state_of(out, name):
    p = out / name
    return ("new" if p.read_bytes() == NEW[name] else "old" if p.read_bytes() == OLD else "?",
            p.stat().st_mtime == OLD_TIME)


def test_overwrite_mode_0_replaces_existing_files_silently(work):
    archive = with_existing(work)
    r = run_start(work, sfx(work, archive, overwrite=0), [DONE])
    assert r.exit_code == 0
    assert files_under(work / "out") == NEW
    assert all((work / "out" / n).stat().st_mtime != OLD_TIME for n in EXISTING)


def test_overwrite_mode_1_leaves_existing_files_and_reports(work):
    archive = with_existing(work, ["a&b.txt"])
    r = run_start(work, sfx(work, archive, overwrite=1), [FAILED])
    assert r.exit_code == 0
    out = work / "out"
    assert state_of(out, "a&b.txt") == ("old", True)
    assert {n: state_of(out, n)[0] for n in NEW if n != "a&b.txt"} == {
        "one.txt": "new", "three.txt": "new", "fresh.txt": "new"}
    assert selection(r) == {"one.txt": False, "a&b.txt": True, "three.txt": False, "fresh.txt": False}
    assert r.dumps[-1].control(702).check == 1


def answer(button, tick):
    sel = f"caption={q(QUESTION)}"
    if not tick:
        return [f"new {sel} : click {button}"]
    return [f"new {sel} : check 301", f"{sel} checked=301 : click {button}"]


# answers: (button, tick "Don't ask again") for each question in order;
# then which files end up new, and the radio button ticked afterwards.
@pytest.mark.parametrize("answers, asked, overwritten, radio", [
    ([(1, False), (2, False), (1, False)], 3, {"one.txt", "three.txt"}, 703),
    ([(1, True)], 1, set(EXISTING), 701),
    ([(2, True)], 1, set(), 702),
    ([(2, False), (1, True)], 2, {"a&b.txt", "three.txt"}, 701),
], ids=["yes-no-yes", "yes-always", "no-always", "no-then-yes-always"])
def test_overwrite_mode_2_asks_with_file_exists(work, answers, asked, overwritten, radio):
    archive = with_existing(work)
    steps = [s for b, t in answers for s in answer(b, t)]
    failed = overwritten != set(EXISTING)
    r = run_start(work, sfx(work, archive, overwrite=2), [FAILED if failed else DONE], answers=steps)
    assert r.exit_code == 0
    questions = [d for d in r.dialogs if d.caption == QUESTION]
    assert [d.field(201) for d in questions] == [f"{n} already exists, overwrite ?"
                                                  for n in EXISTING[:asked]]
    main = r.main_dialog()
    assert all(d.owner == main.hwnd and not d.is_msgbox for d in questions)
    assert [(b.id, b.text) for b in (questions[0].control(1), questions[0].control(2),
                                     questions[0].control(301))] == [
        (1, "&Yes"), (2, "&No"), (301, "Don't &ask again")]
    out = work / "out"
    assert {n: state_of(out, n)[0] for n in EXISTING} == {
        n: "new" if n in overwritten else "old" for n in EXISTING}
    assert state_of(out, "fresh.txt")[0] == "new"
    # The main dialog as the last box found it.
    [shown] = [d for d in r.dumpalls[-1] if not d.is_msgbox]
    assert {i: shown.control(i).check for i in (701, 702, 703)} == {
        i: int(i == radio) for i in (701, 702, 703)}
    if failed:
        assert selection(r) == {n: n in EXISTING and n not in overwritten for n in NEW}


# ---- Folders and files in the way -------------------------------------------------

def test_folder_in_the_way_of_a_file_cannot_be_opened(work):
    (work / "out" / "one.txt").mkdir(parents=True)
    r = run_start(work, sfx(work, sfx_overwrite_archive(work), overwrite=0),
                  ["Cannot open " + to_wine(work / "out") + "\\one.txt", FAILED])
    assert r.exit_code == 0
    assert (work / "out" / "one.txt").is_dir()
    assert files_under(work / "out") == {n: d for n, d in NEW.items() if n != "one.txt"}
    assert selection(r) == {n: n == "one.txt" for n in NEW}


@pytest.mark.parametrize("version", ["3.2.0.1", "3.2.3.1"])
def test_file_in_the_way_of_a_folder_ends_the_loop(work, version):
    out = work / "out"
    out.mkdir()
    (out / "sub").write_bytes(OLD)
    archive = zips.make_zip(work / "src.zip", [Entry("first.txt", b"1"), Entry("sub/inner.txt", b"2"),
                                               Entry("last.txt", b"3")])
    stub = stub_3231() if version == "3.2.3.1" else None
    folder = to_wine(out) + "\\sub" + ("\\" if version == "3.2.0.1" else "")
    r = run_start(work, sfx(work, archive, stub=stub), ["Error in directory " + folder, FAILED])
    assert r.exit_code == 0
    assert files_under(out) == {"first.txt": b"1", "sub": OLD}
    assert selection(r) == {"first.txt": False, "sub\\inner.txt": True, "last.txt": True}


# ---- Cancel while extracting ----------------------------------------------------------

CANCEL_QUESTION = "Do you want to cancel extraction?"
MANY = {f"part{i:04}.txt": text_block(20, 40000)[i:] + b"%d" % i for i in range(1500)}


@pytest.mark.parametrize("steps, boxes, finished", [
    ([f"caption={q(CAPTION)} visible=801 : click 2", f"msgbox text={q(CANCEL_QUESTION)} : click 6"],
     [CANCEL_QUESTION], False),
    ([f"caption={q(CAPTION)} visible=801 : click 2", f"msgbox text={q(CANCEL_QUESTION)} : click 7",
      f"msgbox text={q(DONE)} : dumpall", f"msgbox text={q(DONE)} : click 1"],
     [CANCEL_QUESTION, DONE], True),
    ([f"caption={q(CAPTION)} visible=801 : close"], [], False),
], ids=["cancel-yes", "cancel-no", "close-box"])
def test_cancel_while_extracting(work, steps, boxes, finished):
    archive = zips.make_zip(work / "many.zip", [Entry(n, d, compresslevel=1) for n, d in MANY.items()])
    exe = sfx(work, archive, options=["cancel-while-extracting"])
    r = run_sfx(exe, [f"caption={q(CAPTION)} : click 1", *steps], cwd=work, timeout=120)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (0, boxes)
    question = [d for d in r.message_boxes() if d.text == CANCEL_QUESTION]
    assert all((d.caption, d.buttons) == (CAPTION, [(6, "&Yes"), (7, "&No")]) for d in question)
    got = files_under(work / "out")
    # Stopped between files: every file written is whole.
    assert all(MANY[n] == data for n, data in got.items())
    assert (len(got) == len(MANY)) == finished
    if finished:
        # The bar, hidden again, ends at the last item.
        assert progress_of(r) == (len(MANY), 0, len(MANY))
