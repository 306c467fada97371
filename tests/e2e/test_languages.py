"""The twelve language builds under wine, each run in a locale whose ANSI
code page is the build's: the main dialog, a message box with its
placeholder filled, the insert-disk prompt, and the version differences of
the 3.2.3.1 builds. The driver reads every text back; message texts must
equal the translation's bytes in the build's code page exactly (two-byte
Korean characters included), dialog texts the translation itself.

Screenshots of every build's main dialog (before and after Show files), its
About box, error box, password and overwrite questions land in
build/e2e/shots/languages/."""
# e2e: run alone

import tempfile
from pathlib import Path

import pytest

from korvae2e import in_locale, make_sfx, programs, q, run_sfx, screenshot, to_wine, zips
from korvae2e.languages import all_languages, language
from korvae2e.wineenv import REMOVABLE_DRIVE, Paths, removable_folder
from korvae2e.zips import Entry

CAPTION = "Language test"
MAIN = f"caption={q(CAPTION)}"
LANGUAGES = [lang.indicator for lang in all_languages()]
# Builds whose prompt and placeholders are checked in depth: the three code
# pages, and the two longest languages.
DEEP = ["KO", "PL", "DE", "NL", "HU", "FR"]
MAIN_TEXT_IDS = (601, 104, 602, 703, 702, 701, 103, 105, 1, 2)
MSG_FILENAME, MSG_SIZE, MSG_CANNOT_OPEN, MSG_ERROR_TITLE = 0, 1, 8, 12
MSG_ERROR_IN_DIRECTORY, MSG_ENTER_PASSWORD, MSG_RUN_CHECK, MSG_ALREADY_EXISTS = 5, 17, 18, 20
MSG_ABOUT_TITLE, MSG_SELECTED_FAILED, MSG_ABOUT_TEXT, MSG_INSERT_DISK = 15, 22, 25, 26
IDOK, IDCANCEL = 1, 2


def shots_dir():
    d = Paths.get().state / "shots" / "languages"
    d.mkdir(parents=True, exist_ok=True)
    return d


def as_built(lang, text):
    """A text read back from a window (Unicode) as the bytes the build
    handed to the ANSI call, or None when the code page cannot hold it."""
    try:
        return text.encode(lang.encoding)
    except UnicodeEncodeError:
        return None


def filled(lang, index, *args):
    """Message text index with its placeholders filled, as bytes."""
    text = lang.message_bytes(index)
    if index == MSG_INSERT_DISK:
        return text.replace(b"%d", b"%d" % args[0]).replace(b"%s", args[1].encode(lang.encoding))
    first, *rest = [a.encode(lang.encoding) for a in args]
    head, *tail = text.split(b"><")
    out = head
    for i, part in enumerate(tail):
        out += (first if i == 0 or not rest else rest[-1]) + part
    return out


def run_in(lang, exe, steps, work, **kw):
    """Runs the self-extractor exe (or wine_exe=...) in the language's locale."""
    return run_sfx(exe, steps, cwd=work, session=in_locale(lang.locale), **kw)


def destination(lang, work):
    """A destination folder named in the language's own script (its word
    for "Size"), so placeholders carry characters of the code page."""
    return work / (lang.messages[MSG_SIZE] + "-1")


class Script:
    """Driver steps with screenshots: shot() adds a settling pause, then a
    pause at whose start the display is saved as <indicator>-<name>.png."""

    def __init__(self, ind):
        self.ind, self.steps, self.names, self.shots = ind, [], {}, {}

    def add(self, *steps):
        self.steps += steps

    def shot(self, selector, name):
        self.steps.append(f"{selector} : pause 500")
        self.names[len(self.steps)] = name
        self.steps.append(f"{selector} : pause 100")

    def take(self, event, result):
        name = self.names.get(event["index"])
        if name:
            self.shots[name] = screenshot(shots_dir() / f"{self.ind}-{name}.png")

    def run(self, lang, exe, work, **kw):
        r = run_in(lang, exe, self.steps, work, on_pause=self.take, **kw)
        assert (r.exit_code, r.step_failed, r.timeout) == (0, False, False), r.failure()
        assert set(self.shots) == set(self.names.values())
        return r


# ---- Main dialog and error box, every build ------------------------------------------

@pytest.mark.parametrize("ind", LANGUAGES)
def test_main_dialog_and_error_box_in_the_builds_code_page(work, ind):
    lang = language(ind)
    dest = destination(lang, work)
    (dest / "one.txt").mkdir(parents=True)  # a folder in the way: "Cannot open ><"
    archive = zips.make_zip(work / "a.zip", [Entry("one.txt", b"1"), Entry("two.txt", b"2")])
    exe = make_sfx(archive, work / "t.exe", stub=programs.stub(ind), caption=CAPTION,
                   dir=to_wine(dest), command="><two.txt|-quiet", codepage=lang.encoding,
                   options=["offer-run", "files-hidden-at-start"])
    path = to_wine(dest) + "\\one.txt"
    cannot_open = filled(lang, MSG_CANNOT_OPEN, path).decode(lang.encoding)
    failed = lang.messages[MSG_SELECTED_FAILED]
    about = lang.messages[MSG_ABOUT_TITLE]
    script = Script(ind)
    script.shot(MAIN, "main")
    script.add(f"{MAIN} : dump", f"{MAIN} : click 103")
    script.shot(f"msgbox caption={q(about)}", "about")
    script.add(f"msgbox caption={q(about)} : click 1", f"{MAIN} : click 105")
    script.shot(f"{MAIN} visible=401", "list")
    script.add(f"{MAIN} visible=401 : dump", f"{MAIN} : click 1")
    script.shot(f"msgbox text={q(cannot_open)}", "msgbox")
    script.add(f"msgbox text={q(cannot_open)} : click 1", f"msgbox text={q(failed)} : click 1",
               f"{MAIN} : click 2")
    r = script.run(lang, exe, work)

    first, listed = r.dumps
    assert (first.overlapping_controls(), listed.overlapping_controls()) == ([], [])
    for cid in MAIN_TEXT_IDS:
        assert first.control(cid).text == lang.dialogs[f"MAINDIALOG.{cid}"], cid
    assert listed.control(501).text == lang.dialogs["MAINDIALOG.501"]
    assert as_built(lang, first.field(201)) == to_wine(dest).encode(lang.encoding) + b"\\"
    run_text = as_built(lang, first.control(302).text)
    assert run_text == filled(lang, MSG_RUN_CHECK, "two.txt", "-quiet")
    columns = [as_built(lang, c["text"]) for c in listed.control(401).columns]
    assert columns == [lang.message_bytes(MSG_FILENAME), lang.message_bytes(MSG_SIZE)]

    about_box, error, failure = r.message_boxes()
    assert as_built(lang, about_box.text) == lang.message_bytes(MSG_ABOUT_TEXT)
    assert as_built(lang, error.text) == filled(lang, MSG_CANNOT_OPEN, path)
    assert as_built(lang, error.caption) == lang.message_bytes(MSG_ERROR_TITLE)
    assert as_built(lang, failure.text) == lang.message_bytes(MSG_SELECTED_FAILED)


# ---- Password and overwrite questions, every build ------------------------------------------

@pytest.mark.parametrize("ind", LANGUAGES)
def test_password_and_overwrite_dialogs(work, ind):
    lang = language(ind)
    out = work / "out"
    out.mkdir()
    (out / "b.txt").write_bytes(b"old")
    archive = zips.seven_zip(work / "e.zip", {"a.txt": b"new a", "b.txt": b"new b"}, args=("-pKorva",))
    exe = make_sfx(archive, work / "t.exe", stub=programs.stub(ind), caption=CAPTION,
                   dir=to_wine(out), overwrite=2)
    prompt = filled(lang, MSG_ENTER_PASSWORD, "a.txt").decode(lang.encoding)
    question = lang.dialogs["FILEEXIST.caption"]
    failed = lang.messages[MSG_SELECTED_FAILED]
    script = Script(ind)
    script.add(f"{MAIN} : click 1")
    script.shot(f"dialog caption={q(prompt)}", "passwd")
    script.add(f"dialog caption={q(prompt)} : dump", f"dialog caption={q(prompt)} : settext 201 Korva",
               f"dialog caption={q(prompt)} enabled=1 : click 1")
    script.shot(f"dialog caption={q(question)}", "fileexist")
    script.add(f"dialog caption={q(question)} : dump", f"dialog caption={q(question)} : click 2",
               f"msgbox text={q(failed)} : click 1", f"{MAIN} : click 2")
    r = script.run(lang, exe, work)
    password, exists = r.dumps
    assert as_built(lang, password.caption) == filled(lang, MSG_ENTER_PASSWORD, "a.txt")
    assert [password.control(i).text for i in (1, 2)] == [lang.dialogs[f"PASSWD.{i}"] for i in (1, 2)]
    assert exists.caption == question
    assert [exists.control(i).text for i in (1, 2, 301)] == [
        lang.dialogs[f"FILEEXIST.{i}"] for i in (1, 2, 301)]
    assert as_built(lang, exists.control(201).text) == filled(lang, MSG_ALREADY_EXISTS, "b.txt")
    assert (out / "a.txt").read_bytes() == b"new a" and (out / "b.txt").read_bytes() == b"old"


# ---- The insert-disk prompt ---------------------------------------------------------------

def volumes_on_removable_disk(work, lang, stub, numbered):
    """A self-extractor in its own folder on the removable drive R:, holding
    the last volume of a three-volume archive: b.txt starts on volume 2 (the
    sign of spanning), a.txt on volume 1. With numbered, the folder also
    holds volume 1 as disk001.zip. Returns the self-extractor's unix and
    wine paths."""
    data = bytearray(zips.make_zip(work / "a.zip", [Entry("a.txt", b"abc"), Entry("b.txt", b"def")])
                     .read_bytes())
    volume1 = bytes(data)  # a.txt at the offset the directory gives
    end = data.rindex(b"PK\x05\x06")
    data[end + 4:end + 6] = (2).to_bytes(2, "little")             # this is volume 3
    central = int.from_bytes(data[end + 16:end + 20], "little")
    second = data.index(b"PK\x01\x02", central + 4)
    data[second + 34:second + 36] = (1).to_bytes(2, "little")     # b.txt on volume 2
    folder = Path(tempfile.mkdtemp(dir=removable_folder(Paths.get())))
    if numbered:
        (folder / "disk001.zip").write_bytes(volume1)
    exe = make_sfx(bytes(data), folder / "t.exe", stub=stub, caption=CAPTION, codepage=lang.encoding,
             dir=to_wine(work / "out"), options=["spanned"], volume_base="disk", volume_ext="zip")
    return exe, f"{REMOVABLE_DRIVE}\\{folder.name}\\t.exe"


def prompts_and_cancel(lang, exe, work):
    """Starts the extraction and cancels the first insert-disk prompt."""
    steps = [f"{MAIN} : click 1", f"msgbox caption={q(CAPTION)} : click {IDCANCEL}"]
    r = run_in(lang, exe[0], steps, work, wine_exe=exe[1])
    assert not r.step_failed, r.failure()
    [box] = r.message_boxes()
    assert [b[0] for b in box.buttons] == [IDOK, IDCANCEL]
    assert r.exit_code == 1
    return as_built(lang, box.text)


@pytest.mark.parametrize("ind", DEEP)
def test_insert_disk_prompt_shows_volume_and_drive(work, ind):
    lang = language(ind)
    exe = volumes_on_removable_disk(work, lang, programs.stub(ind), numbered=False)
    assert prompts_and_cancel(lang, exe, work) == filled(lang, MSG_INSERT_DISK, 1, REMOVABLE_DRIVE + "\\")


@pytest.mark.parametrize("ind", ["US", "HU"])
def test_first_numbered_volume_on_a_removable_disk(work, ind):
    # 3.2.3.1 opens volume 1 without asking and asks first for volume 2;
    # 3.2.0.1 asks for volume 1 as well.
    lang = language(ind)
    exe = volumes_on_removable_disk(work, lang, programs.stub(ind), numbered=True)
    first = 1 if lang.version == "3.2.0.1" else 2
    assert prompts_and_cancel(lang, exe, work) == filled(lang, MSG_INSERT_DISK, first, REMOVABLE_DRIVE + "\\")
    assert (work / "out" / "a.txt").exists() == (first == 2)


# ---- The 3.2.3.1 behaviour in a language build -------------------------------------------

@pytest.mark.parametrize("ind", ["US", "DE"])
def test_folder_in_error_in_directory_loses_its_trailing_backslash(work, ind):
    lang = language(ind)
    out = work / "out"
    out.mkdir()
    (out / "sub").write_bytes(b"a file where a folder is wanted")
    archive = zips.make_zip(work / "a.zip", [Entry("sub/inner.txt", b"2")])
    exe = make_sfx(archive, work / "t.exe", stub=programs.stub(ind), caption=CAPTION, dir=to_wine(out))
    folder = to_wine(out) + "\\sub" + ("\\" if lang.version == "3.2.0.1" else "")
    expected = filled(lang, MSG_ERROR_IN_DIRECTORY, folder)
    failed = lang.messages[MSG_SELECTED_FAILED]
    steps = [f"{MAIN} : click 1", f"msgbox text={q(expected.decode(lang.encoding))} : click 1",
             f"msgbox text={q(failed)} : click 1", f"{MAIN} : click 2"]
    r = run_in(lang, exe, steps, work)
    assert (r.exit_code, r.step_failed) == (0, False), r.failure()
    assert as_built(lang, r.message_boxes()[0].text) == expected


LONG_PASSWORD = "p" * 250 + "q" * 50  # 300 characters


@pytest.mark.parametrize("ind, length, extracted", [
    ("US", 300, True),    # 3.2.0.1 reads the field whole
    ("PL", 300, False),   # 3.2.3.1 reads 259 characters: the key is wrong
    ("PL", 259, True),
])
def test_password_field_length_by_version(work, ind, length, extracted):
    lang = language(ind)
    password = LONG_PASSWORD[:length]
    archive = zips.seven_zip(work / "e.zip", {"a.txt": b"secret\r\n"}, args=("-p" + password,))
    exe = make_sfx(archive, work / "t.exe", stub=programs.stub(ind), caption=CAPTION,
                   dir=to_wine(work / "out"), options=["no-done-message"])
    prompt = filled(lang, MSG_ENTER_PASSWORD, "a.txt").decode(lang.encoding)
    steps = [f"{MAIN} : click 1", f"dialog caption={q(prompt)} : settext 201 {q(password)}",
             f"dialog caption={q(prompt)} enabled=1 : click 1"]
    if not extracted:
        failed = lang.messages[MSG_SELECTED_FAILED]
        steps += [f"new dialog caption={q(prompt)} : click 2", f"msgbox text={q(failed)} : click 1",
                  f"{MAIN} : click 2"]
    r = run_in(lang, exe, steps, work)
    assert (r.exit_code, r.step_failed, r.timeout) == (0, False, False), r.failure()
    assert (work / "out" / "a.txt").exists() == extracted
    if extracted:
        assert (work / "out" / "a.txt").read_bytes() == b"secret\r\n"
