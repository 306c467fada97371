"""The removal of a fresh temporary folder at the next start of Windows,
under wine: the RunOnce value a successful run from "<VOLATILE>" writes, and
what wine's start-up step (wineboot, which runs and deletes the HKLM RunOnce
values at each new session) then removes. The persistent session serves
every test file at once, so the start-up step is run again in it
(wineboot -r) instead of starting a new session."""

# The start-up step runs in the session that every file shares: once in a
# dozen loaded runs another file's UI driver, started while it ran, came back
# at once with exit code 0 and no output. The file runs by itself.
# e2e: run alone

import time

import pytest

from korvae2e import make_sfx, programs, q, registry, run_program, run_sfx, to_wine, zips
from korvae2e.wineenv import Paths

CAPTION = "Clean-up test"
MAIN = f"caption={q(CAPTION)}"
DONE = "All files have been extracted."
RUN_ONCE = r"Software\Microsoft\Windows\CurrentVersion\RunOnce"
FIRST = "sfx0000"  # the first free name in an empty temporary folder


@pytest.fixture
def temp(work):
    """The stub's own temporary folder (TEMP and TMP), empty, and no RunOnce
    value of the name it will pick."""
    folder = work / "temp"
    folder.mkdir()
    for root in ("HKLM", "HKCU"):
        registry.delete(rf"{root}\{RUN_ONCE}", FIRST)
    return folder


def make(work, command="><setup.exe", options=()):
    files = [("setup.exe", programs.recorder().read_bytes()), ("readme.txt", b"read me\r\n")]
    return make_sfx(zips.make_zip(work / "a.zip", files), work / "t.exe", caption=CAPTION,
                    dir="<VOLATILE>", command=command, options=list(options))


def run(exe, work, temp, steps):
    env = {"TEMP": to_wine(temp), "TMP": to_wine(temp), "KORVA_RECORD": to_wine(work / "record.jsonl")}
    r = run_sfx(exe, [f"{MAIN} : dump", *steps], cwd=work, env=env)
    assert (r.step_failed, r.timeout, r.exit_code) == (False, False, 0), r.failure()
    return r


def wait_for_record(work):
    deadline = time.monotonic() + 10
    while not (work / "record.jsonl").exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    return (work / "record.jsonl").exists()


def run_once_values(name=FIRST):
    return {root: registry.query(rf"{root}\{RUN_ONCE}", name) for root in ("HKLM", "HKCU")}


def next_start(temp):
    """Wine's start-up step, run by an account whose temporary folder is temp."""
    wineboot = Paths.get().prefix / "drive_c" / "windows" / "system32" / "wineboot.exe"
    r = run_program(wineboot, args=["-r"], env={"TEMP": to_wine(temp), "TMP": to_wine(temp)})
    assert r.exit_code == 0, r.failure()


def test_the_folder_made_is_registered_and_removed_at_the_next_start(work, temp):
    """The value names the folder by the full path it was made with. The
    next start runs it in an account whose %temp% holds another folder of
    the same name: that one stays."""
    exe = make(work)
    r = run(exe, work, temp, [f"{MAIN} : click 1", f"new msgbox text={q(DONE)} : click 1"])
    folder = temp / FIRST
    assert r.dumps[0].field(201) == to_wine(folder) + "\\"
    assert wait_for_record(work)
    assert (folder / "readme.txt").exists()
    assert run_once_values() == {
        "HKLM": f'cmd.exe /c @rd /s /q "{to_wine(folder)}">nul 2>nul', "HKCU": None}

    other_temp = work / "other-temp"
    (other_temp / FIRST).mkdir(parents=True)
    (other_temp / FIRST / "keep.txt").write_bytes(b"another account's\r\n")
    next_start(other_temp)
    assert not folder.exists()
    assert (other_temp / FIRST / "keep.txt").exists()
    assert run_once_values() == {"HKLM": None, "HKCU": None}


@pytest.mark.parametrize("case", ["destination-changed", "box-unticked", "start-failed"])
def test_nothing_is_registered_without_a_start_from_the_fresh_folder(work, temp, case):
    steps = [f"{MAIN} : click 1", f"new msgbox text={q(DONE)} : click 1"]
    command, options = "><setup.exe", ()
    if case == "destination-changed":
        steps.insert(0, f"{MAIN} : settext 201 {q(to_wine(work / 'elsewhere'))}")
    if case == "box-unticked":
        options = ("offer-run",)
        steps.insert(0, f"{MAIN} : uncheck 302")
        steps[1] = f"{MAIN} unchecked=302 : click 1"
    if case == "start-failed":
        command = "><missing.exe"
        steps.append("new msgbox text=" + q("Couldn't run missing.exe") + " : click 1")
    r = run(make(work, command, options), work, temp, steps)
    assert r.dumps[0].field(201) == to_wine(temp / FIRST) + "\\"
    if case == "destination-changed":
        assert wait_for_record(work)
        assert (work / "elsewhere" / "readme.txt").exists() and not (temp / FIRST).exists()
    else:
        time.sleep(0.5)
        assert not (work / "record.jsonl").exists()  # nothing was started
        assert (temp / FIRST / "readme.txt").exists()
    assert run_once_values() == {"HKLM": None, "HKCU": None}
