"""The header's command after a complete extraction, under wine: programs
started with their parameters in the extraction folder, a document and the
folder itself opened by the shell, an .inf file installed through setupapi,
the run check box's text for each, and the failure message. The program
started is the harness's recorder (argv, current folder and TICKS into a
file); the shell's document and folder handlers are pointed at it too."""

import json
import ntpath
import re
import time

import pytest

from korvae2e import make_sfx, programs, q, registry, run_sfx, to_wine, zips

CAPTION = "Run test"
MAIN = f"caption={q(CAPTION)}"
DONE = "All files have been extracted."
DOC_TYPE = "KorvaTestDocument"
FOLDER_OPEN = r"HKCR\Folder\shell\open"


@pytest.fixture(scope="module", autouse=True)
def shell_handlers(wine_session):
    """.kzd documents and folders open with the recorder. A folder's DDE
    command is set aside meanwhile: with it wine would talk to its own
    folder window after starting the command, and report a failure."""
    recorder = f'"{to_wine(programs.recorder())}"'
    registry.set(r"HKCR\.kzd", None, DOC_TYPE)
    registry.set(rf"HKCR\{DOC_TYPE}\shell\open\command", None, f'{recorder} "%1"')
    dde = {key: registry.values(rf"{FOLDER_OPEN}\{key}") for key in ("ddeexec", r"ddeexec\application")}
    registry.delete(rf"{FOLDER_OPEN}\ddeexec")
    registry.set(rf"{FOLDER_OPEN}\command", None, f"{recorder} %1")
    yield
    registry.delete(rf"{FOLDER_OPEN}\command")
    for key, values in dde.items():
        for name, value in values.items():
            registry.set(rf"{FOLDER_OPEN}\{key}", None if name == "(Default)" else name, value)
    registry.delete(r"HKCR\.kzd")
    registry.delete(rf"HKCR\{DOC_TYPE}")


def make(work, files, command, options=("offer-run",), **header):
    return make_sfx(zips.make_zip(work / "a.zip", files), work / "t.exe", caption=CAPTION,
                    dir=to_wine(work / "out"), command=command, options=list(options), **header)


def run(exe, work, steps_after_done=()):
    """Start, the done message, then steps_after_done. Returns the result and
    the run check box as the dialog showed it (None when there is none)."""
    r = run_sfx(exe, [f"{MAIN} : dump", f"{MAIN} : click 1", f"new msgbox text={q(DONE)} : click 1",
                      *steps_after_done], cwd=work, env={"KORVA_RECORD": to_wine(work / "record.jsonl")})
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    return r, r.dumps[0].control(302)


def records(work, wait=True):
    """What the recorder wrote; waits a few seconds for the first line."""
    path = work / "record.jsonl"
    deadline = time.monotonic() + (10 if wait else 0)
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.2)
    return [json.loads(line) for line in path.read_text("utf-8").splitlines()] if path.exists() else []


def recorder_bytes():
    return programs.recorder().read_bytes()


def out_path(work, *parts):
    return ntpath.join(to_wine(work / "out"), *parts)


# ---- Programs --------------------------------------------------------------------

@pytest.mark.parametrize("command, packed, check_text, arguments", [
    ('><rec.exe|first "two words" ><sub', "rec.exe", "After extraction, run: rec.exe sub",
     ["first", "two words", "{out}\\sub"]),
    ("><rec.exe|-a|-b", "rec.exe", "After extraction, run: rec.exe -a|-b", ["-a|-b"]),
    ("><rec.exe", "rec.exe", "After extraction, run: rec.exe", []),
    # The long name exists after extraction; its short form has no blanks.
    ("><Setup Program.exe", "Setup Program.exe", "After extraction, run: Setup", []),
    # A program outside the folder, started in it.
    ("{recorder}|/S", None, "After extraction, run: recorder.exe S", ["/S"]),
], ids=["folder-in-both-parts", "two-bars", "program-alone", "name-with-blanks", "outside-program"])
def test_the_program_starts_in_the_folder_with_its_arguments(work, command, packed, check_text, arguments):
    files = [("readme.txt", b"read me\r\n")] + ([(packed, recorder_bytes())] if packed else [])
    exe = make(work, files, command.replace("{recorder}", to_wine(programs.recorder())))
    r, check_box = run(exe, work)
    assert (check_box.text, check_box.check) == (check_text, 1)
    assert r.message_texts() == [DONE]
    [record] = records(work)
    assert record["long_argv"][1:] == [a.replace("{out}", to_wine(work / "out")) for a in arguments]
    assert record["cwd"].rstrip("\\").lower() == to_wine(work / "out").lower()
    assert re.fullmatch(r"-?\d+", record["ticks"])  # set by the stub at its start
    started = record["long_argv"][0]
    assert started.lower() == (out_path(work, packed) if packed else to_wine(programs.recorder())).lower()
    if packed and " " in packed:
        assert " " not in record["argv"][0]  # the short form was started


def test_without_the_offer_there_is_no_check_box_and_the_program_runs(work):
    exe = make(work, [("rec.exe", recorder_bytes())], "><rec.exe|x", options=())
    r, check_box = run(exe, work)
    assert check_box is None
    assert [rec["long_argv"][1:] for rec in records(work)] == [["x"]]


@pytest.mark.parametrize("command, packed, message", [
    ("><missing.exe|/S", None, "Couldn't run missing.exe S"),
    # Not extracted: no short form, and the blank cuts the name.
    ("><Setup Program.exe", None, "Couldn't run Setup"),
    ("a.js", None, "Couldn't run a.js"),
], ids=["missing", "missing-name-with-blanks", "four-characters"])
def test_a_failed_start_shows_the_message_and_ends_normally(work, command, packed, message):
    exe = make(work, [("readme.txt", b"x")] + ([(packed, b"doc")] if packed else []), command)
    r, _ = run(exe, work, [f"new msgbox text={q(message)} : click 1"])
    assert r.message_texts() == [DONE, message]
    assert r.message_boxes()[-1].caption == "Error..."
    assert records(work, wait=False) == []


# ---- Documents and the folder ----------------------------------------------------------

@pytest.mark.parametrize("command, check_text, opened", [
    ("><notes.kzd", "After extraction, run: notes.kzd", "{out}\\notes.kzd"),
    ("><", "After extraction, run: out", "{out}\\"),
], ids=["document", "folder"])
def test_the_shell_opens_a_document_or_the_folder(work, command, check_text, opened):
    exe = make(work, [("notes.kzd", b"notes\r\n")], command)
    r, check_box = run(exe, work)
    assert check_box.text == check_text
    assert r.message_texts() == [DONE]
    [record] = records(work)
    assert record["long_argv"][1].lower() == opened.replace("{out}", to_wine(work / "out")).lower()


# ---- Installing an .inf file ------------------------------------------------------------------

INF = """[Version]
Signature="$Chicago$"

[DefaultInstall]
CopyFiles=Korva.Files
AddReg=Korva.Reg

[DestinationDirs]
Korva.Files=01,installed

[Korva.Files]
payload.txt

[Korva.Reg]
HKCU,"Software\\KorvaZip Tests\\{key}","Installed",,"yes"

[SourceDisksNames]
1="Korva",,,

[SourceDisksFiles]
payload.txt=1
"""


@pytest.mark.parametrize("plant", ["none", "beside-the-self-extractor", "in-the-archive"])
def test_an_inf_file_is_installed_by_the_systems_rundll32(work, plant):
    """The .inf copies a file and sets a registry value. A rundll32.exe
    (the recorder) beside the self-extractor or among the extracted files
    is never the one started."""
    key = rf"HKCU\Software\KorvaZip Tests\{work.name}"
    files = [("setup.inf", INF.replace("{key}", work.name).replace("\n", "\r\n").encode()),
             ("payload.txt", b"payload\r\n")]
    if plant == "beside-the-self-extractor":
        (work / "rundll32.exe").write_bytes(recorder_bytes())
    if plant == "in-the-archive":
        files.append(("rundll32.exe", recorder_bytes()))
    exe = make(work, files, "><setup.inf")
    try:
        r, check_box = run(exe, work)
        assert check_box.text == "After extraction, install: setup.inf"
        assert r.message_texts() == [DONE]
        copied = work / "out" / "installed" / "payload.txt"
        deadline = time.monotonic() + 20
        while not (copied.exists() and registry.query(key, "Installed")) and time.monotonic() < deadline:
            time.sleep(0.2)
        assert copied.read_bytes() == b"payload\r\n"
        assert registry.query(key, "Installed") == "yes"
        assert records(work, wait=False) == []
    finally:
        registry.delete(key)
