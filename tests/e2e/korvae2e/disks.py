"""Removable disks in the wine session.

A disk is a Unix folder with a .windows-label file (its volume label). A
RemovableDrive is a drive letter of the session that holds one such disk at
a time: inserting another one redefines the letter through wine's mount
manager (swapdisk.exe), which is also how a program that waits for a disk
sees the change (wine reads a drive's label once and keeps it until the
drive is defined anew).

    with removable_drive() as drive:
        drive.insert(disk(work / "d1", "PKBACK# 001", {"setup.exe": data}))
        run_sfx(work / "d1" / "setup.exe", steps, wine_exe=drive.path("setup.exe"))
"""

import contextlib
from pathlib import Path

from . import programs
from .session import wine
from .wineenv import Paths

# Letters no other test file maps; a: and b: are the floppy letters.
_LETTERS = "abjklmnop"


def disk(folder, label=None, files=None):
    """Makes the folder a disk labelled `label` (no label file when None)
    holding {name: bytes}; returns its Path."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if label is not None:
        (folder / ".windows-label").write_text(label, encoding="ascii")
    for name, data in (files or {}).items():
        (folder / name).write_bytes(data)
    return folder


class RemovableDrive:
    """A drive letter of the session whose disk the test changes."""

    def __init__(self, letter, kind="floppy"):
        self.letter = letter.upper()
        self.kind = kind
        self.root = f"{self.letter}:\\"
        self.folder = None

    def path(self, name=""):
        """The wine path of a name on the drive: A:\\name."""
        return self.root + name

    def insert(self, folder):
        """Puts the disk `folder` into the drive (in place of the one in it)."""
        wine([programs.swapdisk(), f"{self.letter}:", Path(folder).absolute(), self.kind])
        self.folder = Path(folder)

    def remove(self):
        wine([programs.swapdisk(), f"{self.letter}:"], check=False)
        self.folder = None


@contextlib.contextmanager
def removable_drive(kind="floppy"):
    """A free drive letter made a drive of that kind (floppy: removable);
    the letter is removed again afterwards."""
    dosdevices = Paths.get().prefix / "dosdevices"
    for letter in _LETTERS:
        link = dosdevices / f"{letter}:"
        if link.is_symlink() or link.exists():
            continue
        drive = RemovableDrive(letter, kind)
        try:
            yield drive
        finally:
            drive.remove()
        return
    raise RuntimeError("no free drive letter for a removable drive")
