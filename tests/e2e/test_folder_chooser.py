"""The folder chooser behind the main dialog's browse button under wine:
Cancel leaves the destination field as it was; OK takes the folder the
chooser opened at, and Start extracts into it. Run alone: under the load of
the parallel files wine's chooser stopped walking its tree before it
reached the folder it was asked to open at. Under this wine, one chooser
in about two stays at "Desktop" and never selects the folder it was asked
to open at, whichever stub, prefix or session (a wine fault: the same call
opens the folder in the other runs); a case whose chooser shows exactly
that is run again, a few times at most. Any other failure fails at once."""
# e2e: run alone

import contextlib
import shutil
import tempfile
from pathlib import Path

from korvae2e import q, run_sfx, to_wine
from korvae2e.wineenv import Paths
from test_dialog_run import ALL, CAPTION, CHOOSER_TITLE, DONE, MAIN, READY, make, on_disk


@contextlib.contextmanager
def quiet_folder():
    """A new folder "picked" on the prefix's drive C: and its wine path. The
    chooser walks its tree down to the folder it opens at; on wine's Z: drive
    (the whole Linux tree) that walk stopped short in long sessions (at
    "build", at "Z:" itself), drive C: of the prefix is small and still."""
    drive_c = Paths.get().prefix / "drive_c"
    picked = Path(tempfile.mkdtemp(prefix="korva-chooser-", dir=drive_c)) / "picked"
    picked.mkdir()
    try:
        yield picked, "C:\\" + picked.parent.name + "\\picked"
    finally:
        shutil.rmtree(picked.parent, ignore_errors=True)


# The chooser is ready once it has selected the folder it opened at: its
# name box (wine's control 14149) shows that folder's name then. Steps wait
# for that state as long as the run may take; a loaded machine took tens of
# seconds for the walk.
READY_CHOOSER = f"new dialog caption={q(CHOOSER_TITLE)} ctl:14149=picked"
LONG_RUN = 120
ATTEMPTS = 5
STUCK_AFTER = 30  # seconds a chooser that still shows "Desktop" has had


def stuck_at_desktop(r):
    """The run timed out with wine's chooser showing "Desktop" all along."""
    names = [c.get("text") for e in r.events if e["event"] == "dialog"
             and e["dialog"].get("caption") == CHOOSER_TITLE
             for c in e["dialog"].get("controls", []) if c.get("id") == 14149]
    return r.timeout and not r.step_failed and names and set(names) == {"Desktop"}


def run_chooser(exe, steps, work):
    for attempt in range(ATTEMPTS):
        r = run_sfx(exe, steps, cwd=work, timeout=STUCK_AFTER if attempt < ATTEMPTS - 1 else LONG_RUN)
        if not stuck_at_desktop(r):
            break
    assert (r.step_failed, r.timeout) == (False, False), r.failure()
    return r


def test_folder_chooser_cancelled_leaves_the_field(work):
    with quiet_folder() as (picked, field):
        exe = make(work)
        chooser = f"dialog caption={q(CHOOSER_TITLE)}"
        r = run_chooser(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 104",
                              f"{READY_CHOOSER} : dump", f"{chooser} : click 2", f"{READY} : dump", "click 2"],
                        work)
        assert r.exit_code == 0
        box, after = r.dumps
        assert box.caption == CHOOSER_TITLE and box.owner == r.main_dialog(CAPTION).hwnd
        # The same text stands above the folder tree.
        assert CHOOSER_TITLE in [c.text for c in box.controls]
        assert after.field(201) == field
        assert on_disk(picked) == set() and not (work / "out").exists()


def test_folder_chooser_opens_at_the_field_and_ok_takes_that_folder(work):
    """The chooser starts at the folder in the field; OK without another
    choice gives that folder back, and Start extracts into it."""
    with quiet_folder() as (picked, field):
        exe = make(work)
        r = run_chooser(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 104",
                              f"{READY_CHOOSER} : click 1", f"{READY} ctl:201={q(field)} : click 1",
                              f"msgbox text={q(DONE)} : click 1"], work)
        assert r.exit_code == 0
        assert on_disk(picked) == ALL and not (work / "out").exists()
