"""The catalogue: the ZIP end record found at the end of the self-extractor,
the central directory read into the file list (names, sizes, selection,
OEM conversion), the stored offsets corrected either way, and every damaged
or lying catalogue field reported with the exact message and exit code."""

import struct
import subprocess

import pytest

from korvae2e import make_sfx, q, registry, run_sfx, to_wine, zips
from korvae2e.zips import Entry

CAPTION = "Catalogue test"
CORRUPTED = "Archive corrupted, please try to download this file again."

END_SIG = b"PK\x05\x06"
CENTRAL_SIG = b"PK\x01\x02"


# ---- ZIP bytes, read and patched here independently of the stub ----------

def end_record_offset(data):
    """Offset of the last end record (archives made here have no tricks)."""
    return data.rindex(END_SIG)


def central_offsets(data):
    """Offsets of the central headers, walked from the end record."""
    end = end_record_offset(data)
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    offsets, pos = [], start
    for _ in range(count):
        assert data[pos:pos + 4] == CENTRAL_SIG
        offsets.append(pos)
        n, m, k = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + n + m + k
    return offsets


def patched(data, offset, fmt, *values):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, *values)
    return bytes(data)


def patch_end(data, field_offset, fmt, value):
    return patched(data, end_record_offset(data) + field_offset, fmt, value)


def patch_central(data, index, field_offset, fmt, value):
    return patched(data, central_offsets(data)[index] + field_offset, fmt, value)


def zip_bytes(tmp, entries, comment=b""):
    return zips.make_zip(tmp / "src.zip", entries, comment=comment).read_bytes()


# ---- Running ------------------------------------------------------------------

def open_list(work, archive, ready="", **header):
    """Shows the dialog for the archive (bytes), reads the list (once the
    selectors `ready` match) and closes."""
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"), **header)
    r = run_sfx(exe, [f"caption={q(CAPTION)} {ready} : dump", f"caption={q(CAPTION)} : click 2"], cwd=work)
    assert (r.exit_code, r.step_failed) == (0, False), r.failure()
    return r, r.dumps[0]


def fatal_run(work, archive, steps=(), **header):
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"), **header)
    r = run_sfx(exe, [*steps, "msgbox : click 1"], cwd=work)
    assert not r.step_failed, r.failure()
    return r, exe


# ---- The list -------------------------------------------------------------------

def test_list_shows_files_in_directory_order_with_sizes_and_backslashes(work):
    archive = zip_bytes(work, [
        Entry("zeta.txt", b"z" * 1234),
        Entry("docs/", b""),
        Entry("docs/readme.txt", b"read me"),
        Entry("docs/sub/deep name & more.bin", bytes(70000), method=zips.STORED),
        Entry("empty.txt", b""),
        Entry("alpha.txt", b"a"),
    ])
    r, dialog = open_list(work, archive)
    assert [(i.text, i.size, i.selected) for i in dialog.items(401)] == [
        ("zeta.txt", "1234", False),
        ("docs\\readme.txt", "7", False),
        ("docs\\sub\\deep name & more.bin", "70000", False),
        ("empty.txt", "0", False),
        ("alpha.txt", "1", False),
    ]
    assert r.message_texts() == []


def test_user_selects_files_inserts_every_item_selected(work):
    archive = zip_bytes(work, [("a.txt", b"1"), ("b/", b""), ("b/c.txt", b"22")])
    _, dialog = open_list(work, archive, options=["user-selects-files"])
    assert [(i.text, i.selected) for i in dialog.items(401)] == [("a.txt", True), ("b\\c.txt", True)]


def test_long_list_answers_every_item_from_the_table_and_extracts_the_chosen(work):
    """1,200 items, more names than one allocation of the name table holds:
    every item's name and size in order, also far past the visible rows, and
    Start extracts exactly the items the user left selected."""
    names = [f"folder {i // 100:02}/a rather long file name number {i:04}.txt" for i in range(1200)]
    archive = zip_bytes(work, [(name, b"x" * (i % 97)) for i, name in enumerate(names)])
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"),
                   options=["user-selects-files", "no-done-message"])
    ready = f"caption={q(CAPTION)}"
    # Reading and selecting 1,200 items through a busy wine server took more
    # than the default 30 s of a run on a loaded machine.
    r = run_sfx(exe, [f"{ready} : dump", f"{ready} : selectonly 401 0,777,1199",
                      f"{ready} selected:401=3 : dump", f"{ready} : click 1"], cwd=work, timeout=180)
    assert (r.exit_code, r.step_failed) == (0, False), r.failure()
    first, chosen = r.dumps
    assert [(i.text, i.size, i.selected) for i in first.items(401)] == [
        (name.replace("/", "\\"), str(i % 97), True) for i, name in enumerate(names)]
    assert [i.text for i in chosen.items(401) if i.selected] == [names[k].replace("/", "\\")
                                                               for k in (0, 777, 1199)]
    out = work / "out"
    assert sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()) == sorted(
        names[k] for k in (0, 777, 1199))
    assert (out / names[777]).read_bytes() == b"x" * (777 % 97)


@pytest.fixture
def icon_types():
    """Two file types with icons of their own (a fresh prefix gives every
    name the same icon)."""
    keys = []
    for ext, icon in ((".kvta", "shell32.dll,3"), (".kvtb", "shell32.dll,4")):
        kind = "KorvaIcon" + ext[1:]
        registry.set(f"HKLM\\Software\\Classes\\{ext}", None, kind)
        registry.set(f"HKLM\\Software\\Classes\\{kind}\\DefaultIcon", None, icon)
        keys += [f"HKLM\\Software\\Classes\\{ext}", f"HKLM\\Software\\Classes\\{kind}"]
    yield
    for key in keys:
        registry.delete(key)


@pytest.mark.parametrize("hidden", [False, True], ids=["shown-at-start", "shown-by-button"])
def test_icons_follow_the_extension_of_the_last_name_component(work, icon_types, hidden):
    # More distinct extensions than the stub remembers, and extensions too
    # long to remember, must get the shell's answer all the same: for an
    # unknown type that is the icon of a name without extension. A list
    # hidden at start gets the shell's image list after it is shown. The
    # list is read once it has its icons (icons=401 waits for them: a step
    # that would time out if they never came).
    unknown = [f"many/f{i:02}.q{i:02}" for i in range(70)] + ["long.abcdefghijklmnopq", "x.abcdefghijklmnopq"]
    names = ["a.kvta", "b.kvta", "docs.d/c.kvta", "d.kvtb", "e.kvtb", "noext", "dir.kvta/noext2", *unknown]
    archive = zip_bytes(work, [(n, b"x") for n in names])
    if hidden:
        exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"),
                       options=["files-hidden-at-start"])
        r = run_sfx(exe, [f"caption={q(CAPTION)} hidden=401 : click 105",
                          f"caption={q(CAPTION)} visible=401 icons=401 : dump", f"caption={q(CAPTION)} : click 2"],
                    cwd=work)
        assert (r.exit_code, r.step_failed) == (0, False), r.failure()
        dialog = r.dumps[0]
    else:
        _, dialog = open_list(work, archive, ready="icons=401")
    assert dialog.control(401).raw["small_images"]
    icon = {i.text.replace("\\", "/"): i.image for i in dialog.items(401)}
    assert len(icon) == len(names) and min(icon.values()) >= 0, icon
    assert icon["a.kvta"] == icon["b.kvta"] == icon["docs.d/c.kvta"]
    assert icon["d.kvtb"] == icon["e.kvtb"] != icon["a.kvta"]
    assert icon["noext"] == icon["dir.kvta/noext2"] not in (icon["a.kvta"], icon["d.kvtb"])
    assert {icon[n] for n in unknown} == {icon["noext"]}


def test_names_and_sizes_show_at_once_and_the_icons_come_after_the_first_paint(work, icon_types):
    """The shell's icon list takes longer to make than the rest of the start.
    The dialog turns visible with the names and sizes and without it (the
    driver reads the dialog as it turns visible, while the dialog's thread
    waits for the driver, before its first paint): the items have no icon
    yet, and an empty icon list of the same size holds their room, so the
    rows keep their height and the names their place when the icons come.
    After the first paint the list gets it and every item its type's icon."""
    files = [("a.kvta", b"x" * 3), ("b.kvtb", b"x" * 70000), ("c.kvta", b"")]
    r, later = open_list(work, zip_bytes(work, files), ready="icons=401")
    first = r.main_dialog(CAPTION).control(401)
    assert [(i.text, i.size) for i in first.items] == [(n, str(len(d))) for n, d in files]
    assert [i.image for i in first.items] == [-2] * len(files)  # I_IMAGENONE: no icon yet
    assert later.control(401).raw["small_images"]
    icon = [i.image for i in later.items(401)]
    assert min(icon) >= 0 and icon[0] == icon[2] != icon[1], icon
    labels = [i.label for i in later.items(401)]
    assert labels[0][0] >= 16 and labels[0][3] - labels[0][1] >= 16, labels  # room for a 16-pixel icon
    assert [i.label for i in first.items] == labels


@pytest.mark.parametrize("options", [[], ["user-selects-files"]], ids=["all", "user-selects"])
def test_archive_of_only_directory_entries_shows_an_empty_list(work, options):
    """Start stays usable with nothing to choose, also when the user selects."""
    archive = zips.info_zip(work / "d.zip", {"top/": b"", "top/inner/": b"", "other/": b""},
                            args=("-r",)).read_bytes()
    assert len(central_offsets(archive)) == 3
    _, dialog = open_list(work, archive, options=options)
    assert dialog.items(401) == []
    assert dialog.control(1).enabled


# CP437 bytes: 0x82 e-acute, 0x94 o-diaeresis, 0x8E A-diaeresis; in code page
# 1252 the same bytes are a low quotation mark, a right double quotation mark
# and Z-caron.
OEM_NAME = b"caf\x82 \x94\x8e.txt"
CONVERTED = "café öÄ.txt"
UNCONVERTED = OEM_NAME.decode("cp1252")


@pytest.mark.parametrize("host, version, shown", [
    (0, 20, CONVERTED),     # MS-DOS, FAT
    (6, 20, CONVERTED),     # OS/2 HPFS
    (11, 50, CONVERTED),    # host 11 with ZIP version 5.0
    (11, 20, UNCONVERTED),
    (3, 20, UNCONVERTED),   # Unix
    (10, 63, UNCONVERTED),  # Windows NTFS
], ids=["dos", "hpfs", "host11-v50", "host11-v20", "unix", "ntfs"])
def test_oem_names_are_converted_by_host_system_and_version(work, host, version, shown):
    archive = zip_bytes(work, [Entry(OEM_NAME, b"oem", create_system=host)])
    archive = patch_central(archive, 0, 4, "<B", version)
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"))
    r = run_sfx(exe, [f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 1",
                      "msgbox : click 1"], cwd=work)
    assert r.exit_code == 0, r.failure()
    assert [i.text for i in r.dumps[0].items(401)] == [shown]
    assert [p.name for p in (work / "out").iterdir()] == [shown]
    assert (work / "out" / shown).read_bytes() == b"oem"


def test_name_longer_than_519_bytes_is_listed_whole(work):
    # Three folders of 200 characters: a name of 605 bytes the file system takes.
    long_name = "/".join(c * 200 for c in "def") + ".txt"
    archive = zip_bytes(work, [Entry(long_name, b"x"), Entry("after.txt", b"y")])
    _, dialog = open_list(work, archive)
    assert [i.text for i in dialog.items(401)] == [long_name.replace("/", "\\"), "after.txt"]


# ---- The end record -------------------------------------------------------------

def test_end_record_behind_a_65535_byte_comment_is_found(work):
    archive = zip_bytes(work, [("a.txt", b"abc")], comment=b"c" * 65535)
    _, dialog = open_list(work, archive)
    assert [i.text for i in dialog.items(401)] == ["a.txt"]


def test_first_fitting_candidate_wins_over_a_fake_one_in_the_comment(work):
    # The comment ends with an end record of its own whose (empty) comment
    # also ends at the end of the file; the real record lies farther back.
    fake = END_SIG + struct.pack("<HHHHIIH", 0, 0, 0, 0, 0, 0, 0)
    archive = zip_bytes(work, [("real.txt", b"abc")], comment=b"x" * 40 + fake)
    _, dialog = open_list(work, archive)
    assert [i.text for i in dialog.items(401)] == ["real.txt"]


@pytest.mark.parametrize("make", [
    lambda data: data + b"appended garbage",                           # after the end record
    lambda data: END_SIG + bytes(18),                                  # only an empty end record
    lambda data: patch_end(data, 20, "<H", 5),                         # comment length too long
    lambda data: data[:-1],                                            # end record cut short
    lambda data: patch_central(data, 1, 0, "<I", 0x02014B51),          # wrong central signature
    lambda data: patch_central(data, 0, 28, "<H", 0),                  # empty name
    lambda data: patch_end(data, 10, "<H", 3),                         # more entries than held
    lambda data: patch_end(data, 10, "<H", 65535),
    lambda data: patch_end(data, 12, "<I", 0xFFFFFFF0),                # directory larger than the file
    lambda data: patch_central(data, 0, 30, "<H", 0xFFFF),             # extra field runs over the rest
], ids=["garbage-after", "empty-end-record-only", "comment-past-end", "truncated", "central-signature",
        "empty-name", "count-too-high", "count-65535", "directory-size", "extra-length"])
def test_damaged_catalogue_is_fatal_before_the_dialog(work, make):
    archive = make(zip_bytes(work, [("a.txt", b"abc"), ("b.txt", b"def")]))
    r, _ = fatal_run(work, archive)
    assert (r.exit_code, r.message_texts()) == (1, [CORRUPTED])
    [box] = r.message_boxes()
    assert (box.caption, box.owner) == ("Error...", 0)
    assert r.main_dialog() is None
    assert not (work / "out").exists()


def test_entry_on_a_later_disk_without_the_spanned_option_is_rejected(work):
    archive = patch_central(zip_bytes(work, [("a.txt", b"abc"), ("b.txt", b"x")]), 1, 34, "<H", 1)
    r, exe = fatal_run(work, archive)
    assert (r.exit_code, r.message_texts()) == (1, ["Error reading archive " + to_wine(exe)])


def test_entry_on_disk_0_of_a_later_end_disk_is_not_a_sign_of_spanning(work):
    archive = patch_end(zip_bytes(work, [("a.txt", b"abc")]), 4, "<H", 2)
    _, dialog = open_list(work, archive)
    assert [i.text for i in dialog.items(401)] == ["a.txt"]


# ---- Where the stored offsets count from ------------------------------------------

def extract_all(work, exe):
    r = run_sfx(exe, [], cwd=work)
    assert (r.exit_code, r.message_texts()) == (0, []), r.failure()
    return {p.relative_to(work / "out").as_posix(): p.read_bytes()
            for p in (work / "out").rglob("*") if p.is_file()}


@pytest.mark.parametrize("fix_offsets", [False, True], ids=["from-zip-start", "after-zip-A"])
def test_offsets_from_zip_start_or_from_file_start_extract_the_same(work, fix_offsets):
    files = {"a.txt": b"alpha " * 500, "sub/b.bin": bytes(range(256)) * 40}
    archive = zips.info_zip(work / "s.zip", files)
    exe = make_sfx(archive, work / "t.exe", dir=to_wine(work / "out"),
                   options=["auto-start", "no-done-message"])
    stored = struct.unpack_from("<I", exe.read_bytes(), end_record_offset(exe.read_bytes()) + 16)[0]
    if fix_offsets:
        subprocess.run(["zip", "-qA", str(exe)], check=True, stdin=subprocess.DEVNULL)
        after = exe.read_bytes()
        assert struct.unpack_from("<I", after, end_record_offset(after) + 16)[0] > stored
    assert extract_all(work, exe) == files


def test_wrong_local_header_signature_is_fatal_at_start(work):
    archive = bytearray(zip_bytes(work, [("a.txt", b"abc")]))
    archive[0:4] = b"PK\x03\x05"
    r, exe = fatal_run(work, bytes(archive), steps=[f"caption={q(CAPTION)} : click 1"])
    assert (r.exit_code, r.message_texts()) == (1, ["Error reading archive " + to_wine(exe)])
    assert not (work / "out" / "a.txt").exists()


def test_local_header_offset_beyond_the_file_is_fatal_at_start(work):
    archive = patch_central(zip_bytes(work, [("a.txt", b"abc")]), 0, 42, "<I", 0xFFFFFF00)
    r, exe = fatal_run(work, archive, steps=[f"caption={q(CAPTION)} : click 1"])
    assert (r.exit_code, r.message_texts()) == (1, ["Error reading archive " + to_wine(exe)])
