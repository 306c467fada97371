"""Where the built programs are. CTest passes their paths in the
environment; run on its own, the harness looks in the build folder."""

import os
from pathlib import Path

from .wineenv import Paths


def _program(variable, *relative):
    given = os.environ.get(variable)
    path = Path(given) if given else Paths.get().build.joinpath(*relative)
    if not path.is_file():
        raise FileNotFoundError(
            f"{path} is missing ({variable}); build the native and the Win32 tree first "
            "(see README: cmake -S . -B build/native ...; cmake -S . -B build/win32 ...)")
    return path.resolve()


def uidriver():
    return _program("KORVA_UIDRIVER", "win32bin", "uidriver.exe")


def probe():
    return _program("KORVA_E2EPROBE", "win32bin", "e2eprobe.exe")


def plantlog():
    return _program("KORVA_PLANTLOG", "win32bin", "plantlog.dll")


def recorder():
    """The program that records its start (argv, folder, TICKS); see
    recorder/recorder.cpp."""
    return _program("KORVA_RECORDER", "win32bin", "recorder.exe")


def swapdisk():
    return _program("KORVA_SWAPDISK", "win32bin", "swapdisk.exe")


def sfxmake():
    return _program("KORVA_SFXMAKE", "bin", "sfxmake")


def stub(language="US"):
    if language == "US" and os.environ.get("KORVA_STUB"):
        return _program("KORVA_STUB")
    return _program("KORVA_STUB_" + language, "sfx", f"korvasfx{language}.bin")


def win32_tool(name):
    """A Win32 program of build/win32bin by its stem, e.g. "stubpack"."""
    return _program("KORVA_" + name.upper(), "win32bin", name + ".exe")
