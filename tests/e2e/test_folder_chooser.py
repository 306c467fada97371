"""The folder chooser behind the main dialog's browse button under wine:
Cancel leaves the destination field as it was; OK takes the folder the
chooser opened at, and Start extracts into it. Run alone: under the load of
the parallel files wine's chooser stopped walking its tree before it
reached the folder it was asked to open at."""
# e2e: run alone

import contextlib
import shutil
import tempfile
from pathlib import Path

from korvae2e import q, to_wine
from korvae2e.wineenv import Paths
from test_dialog_run import ALL, CAPTION, CHOOSER_TITLE, DONE, MAIN, READY, make, on_disk, run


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


def test_folder_chooser_cancelled_leaves_the_field(work):
    with quiet_folder() as (picked, field):
        exe = make(work)
        chooser = f"dialog caption={q(CHOOSER_TITLE)}"
        r = run(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 104",
                      f"{READY_CHOOSER} : dump", f"{chooser} : click 2", f"{READY} : dump", "click 2"],
                work, timeout=LONG_RUN)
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
        r = run(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 104",
                      f"{READY_CHOOSER} : click 1", f"{READY} ctl:201={q(field)} : click 1",
                      f"msgbox text={q(DONE)} : click 1"], work, timeout=LONG_RUN)
        assert r.exit_code == 0
        assert on_disk(picked) == ALL and not (work / "out").exists()
