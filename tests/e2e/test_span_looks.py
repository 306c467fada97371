"""How the insert-disk prompt looks under wine, with the header's caption
and without one: saved as screenshots under build/e2e/shots/span/ while the
stub waits for the disk, and checked for what a screenshot can tell (the
box lies wholly on the desktop and is drawn)."""
# e2e: run alone

import time

import pytest

from korvae2e import colours, screenshot
from korvae2e.disks import removable_drive
from korvae2e.wineenv import DESKTOP, Paths
from test_span import CAPTION, answer, drive_run, info_zip_volumes, label_disks, noise, prompt, spanned_sfx

DESKTOP_SIZE = tuple(int(n) for n in DESKTOP.split("x"))


@pytest.mark.parametrize("caption", [CAPTION, None], ids=["caption", "no-caption"])
def test_look_of_the_insert_disk_prompt(work, caption):
    files = {"first.bin": noise(40, 70000), "second.txt": b"second\r\n"}
    parts = info_zip_volumes(work / "zip", files)
    disks = label_disks(work, parts)
    exe = spanned_sfx(work, parts, path=disks[0] / "setup.exe", caption=caption)
    folder = Paths.get().state / "shots" / "span"
    folder.mkdir(parents=True, exist_ok=True)
    shot = folder / f"insert-disk-{'caption' if caption else 'no-caption'}.png"

    def take():
        time.sleep(0.3)  # the box finishes painting
        screenshot(shot)
    with removable_drive() as drive:
        drive.insert(disks[0])
        r = drive_run(work, drive, exe, answer(drive, 2, disks[1], also=take))
    assert r.exit_code == 0, r.failure()
    [box] = r.message_boxes()
    assert (box.caption, box.text) == (caption or "", prompt(2, "A:\\"))
    left, top, right, bottom = box.window
    assert 0 <= left < right <= DESKTOP_SIZE[0] and 0 <= top < bottom <= DESKTOP_SIZE[1], box.window
    assert colours(shot, box.client) > 8
