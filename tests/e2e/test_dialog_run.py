"""The main dialog at work under wine: which items Start extracts, the
messages after a complete and after a failed extraction, auto start and the
program names that keep it, the destination field at Start, the About box,
the folder chooser, Cancel and the caption's close box during a long
extraction, and the overwrite question once the choice is hidden."""

import os
import shutil
import zipfile
from pathlib import Path

import pytest

from korvae2e import make_sfx, q, run_sfx, to_wine, zips
from korvae2e.wineenv import Paths
from korvae2e.zips import Entry

CAPTION = "Dialog run test"
MAIN = f"caption={q(CAPTION)}"
FILES = [("readme.txt", b"read me\r\n"), ("docs/guide.txt", b"guide " * 50),
         ("data.bin", bytes(range(256)) * 16)]
ALL = {"readme.txt", "docs/guide.txt", "data.bin"}
READY = f"{MAIN} items:401=3"

DONE = "All files have been extracted."
SELECTED_FAILED = "The selected file(s) couldn''t get extracted."
SOME_FAILED = "Some file(s) couldn''t get extracted."
CANCEL_QUESTION = "Do you want to cancel extraction?"
ABOUT_TITLE = "About KorvaZip Self-Extractor..."
CHOOSER_TITLE = "Please choose the destination directory"

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7


def about_text():
    """Message text 25 of the English build, as its table file holds it."""
    table = Path(__file__).resolve().parents[2] / "lang" / "US" / "messages.txt"
    for line in table.read_text("utf-8").splitlines():
        if line.startswith("25 "):
            return line[3:].replace("\\n", "\n").replace("\\\\", "\\")
    raise AssertionError("message 25 not found")


def make(work, files=FILES, name="t.exe", **header):
    header.setdefault("caption", CAPTION)
    header.setdefault("dir", to_wine(work / "out"))
    return make_sfx(zips.make_zip(work / "a.zip", files), work / name, **header)


def on_disk(folder):
    """The files below folder, as relative paths with slashes."""
    folder = str(folder)
    return {os.path.relpath(os.path.join(root, f), folder).replace(os.sep, "/")
            for root, _, names in os.walk(folder) for f in names}


def existing_output(work, names=("data.bin",)):
    """Files already in the destination, each holding "old NAME"."""
    out = work / "out"
    for name in names:
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        (out / name).write_bytes(b"old " + name.encode())
    return out


def run(exe, steps, work, **kw):
    r = run_sfx(exe, steps, cwd=work, **kw)
    assert (r.step_failed, r.timeout) == (False, False), r.failure()
    return r


def selected_names(dialog):
    return [item.text for item in dialog.items(401) if item.selected]


# ---- Which items Start extracts ---------------------------------------------

@pytest.mark.parametrize("options, steps, extracted", [
    (["user-selects-files"], ["selectonly 401 0,2", "selected:401=2 enabled=1 : click 1"],
     {"readme.txt", "data.bin"}),
    # Nothing selected: Start is disabled; one item selected enables it again.
    (["user-selects-files"], ["deselect 401 all", "selected:401=0 : dump", "select 401 1",
                              "selected:401=1 enabled=1 : click 1"], {"docs/guide.txt"}),
    ([], ["select 401 1", "selected:401=1 : click 1"], ALL),
    ([], ["select 401 1", "selected:401=1 : deselect 401 1", "selected:401=0 : dump",
          "selected:401=0 enabled=1 : click 1"], ALL),
], ids=["user-selects-two", "user-selects-none-then-one", "all-whatever-one", "all-whatever-none"])
def test_start_extracts_the_selection_only_when_the_user_selects(work, options, steps, extracted):
    exe = make(work, options=options)
    r = run(exe, [f"{READY} : dump", *steps, f"msgbox text={q(DONE)} : click 1"], work)
    assert r.exit_code == 0
    user_selects = "user-selects-files" in options
    # Items start selected exactly when the user selects.
    assert [i.selected for i in r.dumps[0].items()] == [user_selects] * 3
    for d in r.dumps[1:]:
        assert d.control(IDOK).enabled is not user_selects
    assert on_disk(work / "out") == extracted
    assert r.message_texts() == [DONE]


# ---- After a complete extraction ------------------------------------------------

@pytest.mark.parametrize("options, steps, messages", [
    ([], [f"{READY} : click 1", f"msgbox text={q(DONE)} : click 1"], [DONE]),
    (["no-done-message"], [f"{READY} : click 1"], []),
    # Start pressed by the program itself, and no message afterwards.
    (["auto-start"], [], []),
    (["auto-start", "files-hidden-at-start", "no-files-button"], [], []),
], ids=["done-message", "no-done-message", "auto-start", "auto-start-list-hidden"])
def test_complete_extraction_ends_with_exit_code_0(work, options, steps, messages):
    exe = make(work, options=options)
    r = run(exe, steps, work)
    assert r.exit_code == 0
    assert r.message_texts() == messages
    assert [d.caption for d in r.dialogs if not d.is_msgbox] == [CAPTION]
    assert on_disk(work / "out") == ALL
    assert (work / "out" / "data.bin").read_bytes() == FILES[2][1]


@pytest.mark.parametrize("name, autostarts", [
    ("SETUP.EXE", True), ("setup.exe", True), ("!go.exe", True), ("other.exe", False),
    ("setup.exe.exe", False), ("go!.exe", False),
])
def test_auto_start_as_setup_keeps_auto_start_by_program_name(work, name, autostarts):
    exe = make(work, name=name, options=["auto-start", "auto-start-as-setup"])
    seen = {}

    def look(event, result):
        seen["files"] = on_disk(work / "out") if (work / "out").exists() else set()

    # Waiting a while with the dialog open shows whether Start came by itself.
    steps = [] if autostarts else [f"{READY} : pause 1500", f"{READY} : click 1",
                                   f"msgbox text={q(DONE)} : click 1"]
    r = run(exe, steps, work, on_pause=look)
    assert r.exit_code == 0
    assert r.message_texts() == ([] if autostarts else [DONE])
    if not autostarts:
        assert seen["files"] == set()
    assert on_disk(work / "out") == ALL


def test_auto_start_as_setup_alone_does_not_start(work):
    exe = make(work, name="SETUP.EXE", options=["auto-start-as-setup"])
    r = run(exe, [f"{READY} : pause 1000", f"{READY} : click 2"], work)
    assert r.exit_code == 0 and r.message_texts() == []
    assert not (work / "out").exists()


def test_archive_of_directory_entries_only_extracts_at_once(work):
    exe = make(work, files=[Entry("empty/"), Entry("more/deeper/")])
    r = run(exe, [f"{MAIN} items:401=0 : click 1", f"msgbox text={q(DONE)} : click 1"], work)
    assert r.exit_code == 0 and r.message_texts() == [DONE]
    # A folder is made only for a file that lies in it.
    assert not (work / "out" / "empty").exists()


@pytest.mark.parametrize("options, untick, messages", [
    (["offer-run"], False, [DONE, "Couldn't run nothing.exe"]),
    (["offer-run"], True, [DONE]),
    # Without the offer there is no check box and the command always runs.
    ([], False, [DONE, "Couldn't run nothing.exe"]),
], ids=["offered-ticked", "offered-unticked", "not-offered"])
def test_command_runs_unless_the_offer_is_declined(work, options, untick, messages):
    """A command naming a missing program: trying to run it gives the
    failure box after the done message; the dialog still ends with 0."""
    exe = make(work, command="><nothing.exe", options=options)
    steps = [f"{READY} : uncheck 302", f"{READY} unchecked=302 : click 1"] if untick else [
        f"{READY} : click 1"]
    steps += [f"msgbox text={q(DONE)} : click 1"]
    if len(messages) > 1:
        steps += [f"new msgbox text={q(messages[1])} : click 1"]
    r = run(exe, steps, work)
    assert r.exit_code == 0
    assert r.message_texts() == messages
    assert r.message_boxes()[-1].caption == ("Error..." if len(messages) > 1 else "Finished.")
    assert r.main_dialog(CAPTION).has(302) is ("offer-run" in options)
    assert on_disk(work / "out") == ALL


@pytest.mark.parametrize("mode, radio, outcome", [
    (1, 701, "overwritten"), (0, 702, "kept"), (1, 703, "asked"),
])
def test_overwrite_radio_buttons_set_the_policy_for_start(work, mode, radio, outcome):
    out = existing_output(work)
    exe = make(work, overwrite=mode)
    steps = [f"{READY} : click {radio}", f"{READY} checked={radio} : click 1"]
    if outcome == "asked":
        steps += [f"new dialog caption=\"Confirm overwrite\" : click 1"]
    if outcome == "kept":
        steps += [f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{READY} enabled=1 : click 2"]
    else:
        steps += [f"new msgbox text={q(DONE)} : click 1"]
    r = run(exe, steps, work)
    assert r.exit_code == 0
    assert [d.caption for d in r.dialogs if not d.is_msgbox] == [CAPTION] + (
        ["Confirm overwrite"] if outcome == "asked" else [])
    assert (out / "data.bin").read_bytes() == (b"old data.bin" if outcome == "kept" else FILES[2][1])
    assert on_disk(out) == ALL


def test_large_entries_after_an_overwrite_question_are_written_whole(work):
    """Entries of 1 MB and more are written by a thread of their own, which
    sleeps between them; while the dialog asks about an existing file, it
    sleeps for as long as the user takes. The large entries after the
    answer, of both methods, are written whole, and the run ends."""
    large = [Entry("first.bin", bytes(range(256)) * 8192),
             Entry("asked.bin", bytes(range(255, -1, -1)) * 8192),
             Entry("stored.bin", bytes(range(0, 256, 3)) * 24672, method=zips.STORED)]
    out = existing_output(work, ["asked.bin"])
    exe = make_sfx(zips.make_zip(work / "a.zip", large), work / "t.exe", caption=CAPTION, dir=to_wine(out),
                   overwrite=1)
    r = run(exe, [f"{MAIN} items:401=3 : click 703", f"{MAIN} checked=703 : click 1",
                  "new dialog caption=\"Confirm overwrite\" : pause 500",
                  "dialog caption=\"Confirm overwrite\" : click 1", f"new msgbox text={q(DONE)} : click 1"], work)
    assert (r.exit_code, r.message_texts()) == (0, [DONE])
    assert {e.name: (out / e.name).read_bytes() for e in large} == {e.name: e.data for e in large}


# ---- The destination field at Start ------------------------------------------------

@pytest.fixture
def drive(work):
    """A drive letter mapped to a fresh folder (wine's dosdevices link):
    (letter, unix folder)."""
    dosdevices = Paths.get().prefix / "dosdevices"
    root = work / "drive"
    (root / "sub").mkdir(parents=True)
    for letter in "qrstuvwxy":
        link = dosdevices / f"{letter}:"
        try:
            link.symlink_to(root)
        except FileExistsError:
            continue
        try:
            yield letter.upper(), root
        finally:
            link.unlink()
        return
    pytest.skip("no free drive letter")


def test_empty_field_takes_the_current_directory_and_shows_it(work):
    cwd = work / "here"
    cwd.mkdir()
    exe = make(work)
    r = run(exe, [f"{READY} : settext 201 \"\"", f"{MAIN} ctl:201=\"\" : click 1",
                  f"msgbox text={q(DONE)} : dumpall", "msgbox : click 1"], cwd)
    assert r.exit_code == 0
    assert on_disk(cwd) == ALL and not (work / "out").exists()
    [main] = [d for d in r.dumpalls[0] if not d.is_msgbox]
    assert main.field(201) == to_wine(cwd)


@pytest.mark.parametrize("suffix", ["\\", "\\\\"])
def test_trailing_backslash_of_the_field(work, suffix):
    """One backslash is stripped at Start and the join puts one back: the
    files land in the folder, and the field keeps what was typed."""
    exe = make(work)
    field = to_wine(work / "typed") + suffix
    r = run(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 1",
                  f"msgbox text={q(DONE)} : dumpall", "msgbox : click 1"], work)
    assert r.exit_code == 0
    assert on_disk(work / "typed") == ALL
    [main] = [d for d in r.dumpalls[0] if not d.is_msgbox]
    assert main.field(201) == field


def test_drive_root_in_the_field_extracts_into_the_root(work, drive):
    """"Q:\\" gives the folder "Q:", joined with a backslash to every name:
    the files land in the drive's root, not in the drive's current folder
    (the program runs in Q:\\sub)."""
    letter, root = drive
    exe = make(work)
    field = f"{letter}:\\"
    r = run(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 1",
                  f"msgbox text={q(DONE)} : click 1"], work, wine_cwd=f"{letter}:\\sub")
    assert r.exit_code == 0, r.failure()
    assert on_disk(root) == ALL
    assert (root / "docs" / "guide.txt").read_bytes() == FILES[1][1]


# ---- About and the folder chooser ---------------------------------------------------

def test_about_box_and_back_to_the_dialog(work):
    exe = make(work)
    r = run(exe, [f"{READY} : click 103", f"new msgbox caption={q(ABOUT_TITLE)} : dumpall",
                  "msgbox : click 1", f"{READY} enabled=1 : dump", "click 2"], work)
    assert r.exit_code == 0
    [box] = r.message_boxes()
    main = r.main_dialog(CAPTION)
    assert (box.caption, box.text, box.buttons) == (ABOUT_TITLE, about_text(), [(1, "OK")])
    assert box.owner == main.hwnd
    # Task-modal: the main dialog waits behind the box.
    state = {d.caption: d.enabled for d in r.dumpalls[0]}
    assert state == {ABOUT_TITLE: True, CAPTION: False}
    assert r.dumps[0].enabled and not (work / "out").exists()


# ---- A failed extraction -----------------------------------------------------------

@pytest.mark.parametrize("options, list_after, text", [
    ([], True, SELECTED_FAILED),
    (["files-hidden-at-start"], True, SELECTED_FAILED),
    (["files-hidden-at-start", "no-files-button"], False, SOME_FAILED),
    (["no-files-button"], True, SOME_FAILED),
    (["auto-start"], True, SELECTED_FAILED),
    (["auto-start", "files-hidden-at-start"], True, SELECTED_FAILED),
], ids=["list-shown", "list-hidden", "list-never", "no-button", "auto-start", "auto-start-hidden"])
def test_failed_extraction_shows_what_was_left(work, options, list_after, text):
    """An existing file under "don't overwrite" stays selected: the dialog
    stays open with the failure text, the list shown where it can be."""
    out = existing_output(work)
    exe = make(work, options=options, overwrite=1)
    auto = "auto-start" in options
    steps = [] if auto else [f"{READY} : dump", f"{READY} : click 1"]
    steps += [f"new msgbox text={q(text)} : dumpall", "msgbox : click 1", f"{MAIN} enabled=1 : dump",
              # Start again: the same failure, and the list is not shown a second time.
              f"{MAIN} enabled=1 : click 1", f"new msgbox text={q(text)} : click 1",
              f"{MAIN} enabled=1 : dump", f"{MAIN} : click 2"]
    r = run(exe, steps, work)
    assert r.exit_code == 0
    assert r.message_texts() == [text, text]
    assert {box.caption for box in r.message_boxes()} == {"Error..."}
    assert r.dumps[-1].window == r.dumps[-2].window
    assert [c.rect for c in r.dumps[-1].controls] == [c.rect for c in r.dumps[-2].controls]
    if not auto:
        assert r.dumps[0].control(401).visible is ("files-hidden-at-start" not in options)
    # Show files is done before the box appears.
    [main] = [d for d in r.dumpalls[0] if not d.is_msgbox]
    # The second Start skips all three files, which exist by then.
    for d, left in ((main, ["data.bin"]), (r.dumps[-2], ["data.bin"]),
                    (r.dumps[-1], ["readme.txt", "docs\\guide.txt", "data.bin"])):
        assert d.control(401).visible is list_after
        assert not d.has(105)
        assert selected_names(d) == left
        # The destination row is back in place of the progress bar.
        assert [d.control(i).visible for i in (801, 601, 201, 104)] == [False, True, True, True]
        assert all(d.control(i).enabled for i in (IDOK, IDCANCEL, 103, 201, 104))
    assert on_disk(out) == ALL
    assert (out / "data.bin").read_bytes() == b"old data.bin"


@pytest.mark.parametrize("options", [[], ["files-hidden-at-start"]], ids=["list-shown", "list-hidden"])
def test_items_below_the_list_view_end_deselected_when_extracted(work, options):
    """More items than the list shows at once: every item extracted ends
    deselected, and the ones left (existing files under "don't overwrite")
    stay selected, in view and below it alike. A second Start selects all
    again and skips every file, which exist by then: all stay selected."""
    names = [f"f{i:03}.txt" for i in range(150)]
    left = ["f001.txt", "f070.txt", "f071.txt", "f149.txt"]
    out = existing_output(work, left)
    exe = make(work, files=[(n, n.encode()) for n in names], options=["auto-start", *options], overwrite=1)
    steps = [f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{MAIN} enabled=1 : dump",
             f"{MAIN} enabled=1 : click 1", f"new msgbox text={q(SELECTED_FAILED)} : click 1",
             f"{MAIN} enabled=1 : dump", f"{MAIN} : click 2"]
    r = run(exe, steps, work)
    assert r.exit_code == 0
    for dump, selected in zip(r.dumps, (left, names)):
        assert dump.control(401).visible
        assert selected_names(dump) == selected
    assert on_disk(out) == set(names)
    assert all((out / n).read_bytes() == (b"old " if n in left else b"") + n.encode() for n in names)


def test_hidden_overwrite_choice_asks_on_the_next_start(work):
    """Overwrite mode 1 with the choice hidden: the first Start skips the
    existing files; the next selects every item again and asks about each
    file that exists by now, the one extracted the first time included."""
    out = existing_output(work, ["readme.txt", "data.bin"])
    exe = make(work, options=["hide-overwrite-choice"], overwrite=1)
    ask = "dialog caption=\"Confirm overwrite\""
    answers = [("readme.txt", 2), ("guide.txt", 1), ("data.bin", 1)]
    steps = [f"{READY} : click 1", f"new msgbox text={q(SELECTED_FAILED)} : click 1",
             f"{READY} enabled=1 : dump", f"{READY} : click 1"]
    for name, button in answers:
        question = q(f"{name} already exists, overwrite ?")
        steps += [f"{ask} ctl:201={question} : dump", f"{ask} ctl:201={question} : click {button}"]
    steps += [f"new msgbox text={q(SELECTED_FAILED)} : click 1", f"{READY} enabled=1 : dump", "click 2"]
    r = run(exe, steps, work)
    assert r.exit_code == 0
    first, *questions, second = r.dumps
    assert selected_names(first) == ["readme.txt", "data.bin"]
    for d in questions:
        assert d.owner == first.hwnd and d.control(301).check == 0
    assert selected_names(second) == ["readme.txt"]
    assert (out / "readme.txt").read_bytes() == b"old readme.txt"
    assert (out / "data.bin").read_bytes() == FILES[2][1]
    assert on_disk(out) == ALL
    assert [d.caption for d in r.dialogs if not d.is_msgbox] == [CAPTION] + ["Confirm overwrite"] * 3


# ---- During a long extraction ---------------------------------------------------------

MANY = 1000
BUSY = f"{MAIN} visible=801 hidden=201 disabled=1"  # extracting: Start is greyed out


def many_content(i):
    return b"%d\r\n" % i * 20


@pytest.fixture(scope="module")
def many_files_zip(tmp_path_factory):
    """An archive of many small files: extraction takes seconds, and the
    dialog answers only between files."""
    path = tmp_path_factory.mktemp("many") / "many.zip"
    return zips.make_zip(path, [Entry(f"many/f{i:04d}.txt", many_content(i), method=zips.STORED)
                                for i in range(MANY)])


def make_many(work, many_files_zip, **header):
    zip_copy = work / "many.zip"
    shutil.copyfile(many_files_zip, zip_copy)
    header.setdefault("caption", CAPTION)
    return make_sfx(zip_copy, work / "many.exe", dir=to_wine(work / "out"), **header)


def extracted_count(work):
    """How many of the many files are on disk; they must be the first ones in
    list order, each complete but perhaps the last (closed mid-file)."""
    folder = work / "out" / "many"
    names = sorted(os.listdir(folder)) if folder.exists() else []
    assert names == [f"f{i:04d}.txt" for i in range(len(names))]
    for i, name in enumerate(names[:-1]):
        assert (folder / name).read_bytes() == many_content(i), name
    return len(names)


def last_is_complete(work):
    names = sorted(os.listdir(work / "out" / "many"))
    return (work / "out" / "many" / names[-1]).read_bytes() == many_content(len(names) - 1)


@pytest.mark.parametrize("answer", [IDNO, IDYES], ids=["no", "yes"])
def test_cancel_while_extracting_asks_and_stops_on_yes(work, many_files_zip, answer):
    exe = make_many(work, many_files_zip, options=["cancel-while-extracting"])
    # Cancelled once the first file is on disk: on a loaded machine the
    # click came before the stub had written any, and then none stayed.
    first = q(to_wine(work / "out" / "many" / "f0000.txt"))
    steps = [f"{MAIN} items:401={MANY} : click 1", f"{BUSY} : waitfile {first}",
             f"{BUSY} enabled=2 : click 2",
             f"new msgbox text={q(CANCEL_QUESTION)} : dumpall", f"msgbox : click {answer}"]
    if answer == IDNO:
        steps.append(f"new msgbox text={q(DONE)} : click 1")
    r = run(exe, steps, work, timeout=120, step_timeout=60)
    assert r.exit_code == 0
    question = r.message_boxes()[0]
    assert (question.caption, question.text) == (CAPTION, CANCEL_QUESTION)
    assert question.buttons == [(IDYES, "&Yes"), (IDNO, "&No")]
    [main] = [d for d in r.dumpalls[0] if not d.is_msgbox]
    assert main.control(801).visible and not main.control(201).visible
    if answer == IDNO:
        assert r.message_texts() == [CANCEL_QUESTION, DONE]
        assert extracted_count(work) == MANY
    else:
        # A cancel is not reported; it stops before the next file, and the
        # files before it stay.
        assert r.message_texts() == [CANCEL_QUESTION]
        assert 0 < extracted_count(work) < MANY and last_is_complete(work)


def test_cancel_question_without_caption_has_an_empty_title(work, many_files_zip):
    """Like the dialog, whose caption is then empty: not the system's
    "Error" for a missing title."""
    exe = make_many(work, many_files_zip, caption=None, options=["cancel-while-extracting"])
    r = run(exe, [f"items:401={MANY} : click 1", "visible=801 enabled=2 : click 2",
                  f"new msgbox text={q(CANCEL_QUESTION)} : click {IDYES}"],
            work, timeout=120, step_timeout=60)
    assert r.exit_code == 0
    assert [(d.caption, d.is_msgbox) for d in r.dialogs] == [("", False), ("", True)]


def test_close_button_is_disabled_while_extracting_without_the_option(work, many_files_zip):
    exe = make_many(work, many_files_zip)
    r = run(exe, [f"{MAIN} items:401={MANY} enabled=2 : click 1", f"{BUSY} disabled=2 disabled=103 : nothing",
                  f"new msgbox text={q(DONE)} : click 1"], work, timeout=120, step_timeout=60)
    assert r.exit_code == 0 and r.message_texts() == [DONE]
    assert extracted_count(work) == MANY


@pytest.mark.parametrize("options, asked", [(["cancel-while-extracting"], True), ([], False)],
                         ids=["cancel-offered", "not-offered"])
def test_close_request_while_extracting_is_a_cancel_only_when_offered(work, many_files_zip, options, asked):
    """WM_CLOSE from outside (the taskbar, another program) is turned into
    the Cancel command by the default dialog handling; without the option
    the disabled button's command must not reach the cancel question."""
    exe = make_many(work, many_files_zip, options=options)
    steps = [f"{MAIN} items:401={MANY} : click 1", f"{BUSY} : wmclose"]
    if asked:
        steps += [f"new msgbox text={q(CANCEL_QUESTION)} : click {IDNO}"]
    steps += [f"new msgbox text={q(DONE)} : click 1"]
    r = run(exe, steps, work, timeout=120, step_timeout=60)
    assert r.exit_code == 0
    assert r.message_texts() == ([CANCEL_QUESTION] if asked else []) + [DONE]
    assert extracted_count(work) == MANY


ZEROS_MB = 1024
FIRST = b"first file\r\n" * 100


@pytest.fixture(scope="module")
def large_entry_zip(tmp_path_factory):
    """A small file, 1 GB of zeros (about 1 MB deflated: the decoding runs far
    ahead of the writes, which take a second or more) and a file after it."""
    path = tmp_path_factory.mktemp("large") / "large.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("first.txt", FIRST)
        with z.open("zeros.bin", "w") as f:
            block = bytes(1 << 20)
            for _ in range(ZEROS_MB):
                f.write(block)
        z.writestr("last.txt", FIRST)
    return path


@pytest.mark.parametrize("how", ["cancel", "close box"])
def test_cancel_or_close_box_in_a_large_entry_stops_within_a_block(work, large_entry_zip, how):
    """Once the large file is on disk the writes are behind the decoding;
    the dialog still answers within a block, and the cut file is deleted
    (none is left under its name as if extracted). The file before it
    stays; the one after it is never started."""
    zip_copy = work / "large.zip"
    shutil.copyfile(large_entry_zip, zip_copy)
    exe = make_sfx(zip_copy, work / "large.exe", caption=CAPTION, dir=to_wine(work / "out"),
                   options=["cancel-while-extracting"])
    large = q(to_wine(work / "out" / "zeros.bin"))
    steps = [f"{MAIN} items:401=3 : click 1", f"{BUSY} : waitfile {large}"]
    if how == "cancel":
        steps += [f"{BUSY} enabled=2 : click 2", f"new msgbox text={q(CANCEL_QUESTION)} : click {IDYES}"]
    else:
        steps += [f"{BUSY} : close"]
    r = run(exe, steps, work, timeout=120, step_timeout=60)
    assert r.exit_code == 0
    assert r.message_texts() == ([CANCEL_QUESTION] if how == "cancel" else [])
    assert on_disk(work / "out") == {"first.txt"}
    assert (work / "out" / "first.txt").read_bytes() == FIRST


@pytest.mark.parametrize("extracting", [True, False], ids=["extracting", "idle"])
def test_caption_close_box_ends_the_process_at_once(work, many_files_zip, extracting):
    exe = make_many(work, many_files_zip)
    # Closed once the first file is on disk: on a loaded machine the close
    # came before the stub had written any, and then nothing was extracted.
    first = q(to_wine(work / "out" / "many" / "f0000.txt"))
    steps = [f"{MAIN} items:401={MANY} : click 1", f"{BUSY} : waitfile {first}",
             f"{BUSY} : close"] if extracting else [f"{MAIN} items:401={MANY} : close"]
    r = run(exe, steps, work, timeout=120, step_timeout=60)
    assert r.exit_code == 0
    assert r.message_texts() == []
    if extracting:
        assert 0 < extracted_count(work) < MANY
    else:
        assert not (work / "out").exists()
