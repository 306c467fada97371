"""The folder chooser behind the main dialog's browse button under wine:
Cancel leaves the destination field as it was; OK takes the folder the
chooser opened at, and Start extracts into it.

Wine's chooser opens at a folder by parsing its path into shell item ids
and then walking its tree, comparing each level's item id byte for byte
with the tree's own. A file-system item id holds the folder's times,
last access included (in DOS form, 2 s steps), and parsing the path reads
each folder above the last, to bind to it, after its id was made. On a
relatime mount the first read of a folder since it was changed moves its
access time: the tree, enumerated after the parse, then holds a different
id for that folder, the walk stops, and the folder is never selected
(the chooser stays at "Desktop", or at "/"). That happened whenever the
folder's creation and that read fell in different 2 s steps: about one
run in two, more under load. The tests therefore
open the chooser at folders that have been read once since they were
made; a folder that has been read keeps its access time (until it changes
again, or for a day). The file ran alone while that fault was taken for
one of load; it runs beside the others now."""

import contextlib
import os
import shutil
import tempfile
from pathlib import Path

from korvae2e import q, run_sfx, to_wine
from korvae2e.wineenv import Paths
from test_dialog_run import ALL, CAPTION, CHOOSER_TITLE, DONE, MAIN, READY, make, on_disk


@contextlib.contextmanager
def quiet_folder():
    """A new folder "picked" on the prefix's drive C:, read once so that its
    item id stays as it is (see above), and its wine path. The chooser walks
    its tree down to the folder it opens at; on wine's Z: drive (the whole
    Linux tree) the folders on the way change all the time under the other
    tests, drive C: of the prefix is small and still."""
    drive_c = Paths.get().prefix / "drive_c"
    picked = Path(tempfile.mkdtemp(prefix="korva-chooser-", dir=drive_c)) / "picked"
    picked.mkdir()
    for folder in (picked.parent, picked):
        os.listdir(folder)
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


def run_chooser(exe, steps, work):
    r = run_sfx(exe, steps, cwd=work, timeout=LONG_RUN)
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
