"""The folder chooser behind the main dialog's browse button under wine:
Cancel leaves the destination field as it was; OK takes the folder the
chooser opened at, and Start extracts into it. Run alone: under the load of
the parallel files wine's chooser stopped walking its tree before it
reached the folder it was asked to open at."""
# e2e: run alone

import shutil
import tempfile
from pathlib import Path

from korvae2e import q, to_wine
from korvae2e.wineenv import Paths
from test_dialog_run import ALL, CAPTION, CHOOSER_TITLE, DONE, MAIN, READY, make, on_disk, run


def test_folder_chooser_cancelled_leaves_the_field(work):
    exe = make(work)
    field = to_wine(work / "chosen")
    chooser = f"dialog caption={q(CHOOSER_TITLE)}"
    r = run(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 104",
                  f"new {chooser} : dump", f"{chooser} : click 2", f"{READY} : dump", "click 2"], work)
    assert r.exit_code == 0
    box, after = r.dumps
    assert box.caption == CHOOSER_TITLE and box.owner == r.main_dialog(CAPTION).hwnd
    # The same text stands above the folder tree.
    assert CHOOSER_TITLE in [c.text for c in box.controls]
    assert after.field(201) == field
    assert not (work / "chosen").exists() and not (work / "out").exists()


def test_folder_chooser_opens_at_the_field_and_ok_takes_that_folder(work):
    """The chooser starts at the folder in the field; OK without another
    choice gives that folder back, and Start extracts into it."""
    # The chooser walks its tree down to the folder it opens at. On wine's Z:
    # drive (the whole Linux tree) that walk stopped short in long sessions
    # (at "build", at "Z:" itself); drive C: of the prefix is small and still.
    drive_c = Paths.get().prefix / "drive_c"
    picked = Path(tempfile.mkdtemp(prefix="korva-chooser-", dir=drive_c)) / "picked"
    picked.mkdir()
    try:
        exe = make(work)
        field = "C:\\" + picked.parent.name + "\\picked"
        chooser = f"dialog caption={q(CHOOSER_TITLE)}"
        # OK only once the chooser has selected the folder it opened at: its
        # name box (wine's control 14149) shows it then.
        r = run(exe, [f"{READY} : settext 201 {q(field)}", f"{MAIN} ctl:201={q(field)} : click 104",
                      f"new {chooser} ctl:14149=picked : click 1", f"{READY} ctl:201={q(field)} : click 1",
                      f"msgbox text={q(DONE)} : click 1"], work)
        assert r.exit_code == 0
        assert on_disk(picked) == ALL and not (work / "out").exists()
    finally:
        shutil.rmtree(picked.parent, ignore_errors=True)
