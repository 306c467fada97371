"""Unix paths and wine paths. Wine maps the unix root to Z:, and C: to the
prefix's drive_c; other letters are symlinks in dosdevices."""

import os
from pathlib import Path, PureWindowsPath

from .wineenv import Paths


def to_wine(path):
    """/tmp/a b/x.exe -> Z:\\tmp\\a b\\x.exe (absolute, through Z:)."""
    return "Z:" + str(Path(path).absolute()).replace("/", "\\")


def from_wine(path):
    """Z:\\tmp\\x -> /tmp/x; C:\\windows -> <prefix>/drive_c/windows; any
    other drive through the prefix's dosdevices links."""
    p = PureWindowsPath(path)
    drive = p.drive.lower()
    if len(drive) != 2 or drive[1] != ":":
        raise ValueError(f"not an absolute wine path: {path}")
    rest = Path(*p.parts[1:]) if len(p.parts) > 1 else Path()
    if drive == "z:":
        return Path("/") / rest
    root = Paths.get().prefix / "dosdevices" / drive
    return Path(os.path.realpath(root)) / rest
