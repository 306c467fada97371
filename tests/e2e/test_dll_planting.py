"""No DLL planting: a self-extractor started from a folder that holds a DLL
named like a system DLL does not load it.

The stub imports only DLLs the system always takes from its known set, has
no delay-loaded imports, and limits the search of every later load to the
system folder before it does anything else.

What wine 8 lets us show: a DLL that the process loads late through
LoadLibrary (uxtheme.dll, which the common controls load for their first
window) is searched in the program's folder unless the program limits the
search; a dialog program of ours that does not (e2eprobe) gets the planted
one, the stub gets the system's. Wine has no known-DLL set and resolves the
delay-loaded imports of its own DLLs without the default DLL directories
(msimg32.dll, ole32.dll and their imports), so those names are loaded from
the program's folder whatever the program does; Windows covers both."""

import dataclasses
import re
import shutil
import struct

import pytest

from korvae2e import make_sfx, programs, q, run_program, run_sfx, to_wine, wine_session, zips
from korvae2e.wineenv import Paths

# DLLs Windows loads from its known set only (HKLM\System\CurrentControlSet\
# Control\Session Manager\KnownDLLs), whatever folder the program is in.
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "msvcrt.dll",
              "gdi32.dll", "ole32.dll", "shlwapi.dll", "comdlg32.dll"}
# Loaded late through LoadLibrary in a dialog program under wine.
LATE_DLLS = ["uxtheme.dll"]
CAPTION = "Planting test"


# ---- The import table --------------------------------------------------------

def pe_directories(image):
    """(sections, data directories) of a PE32 image: sections as
    (rva, size, file offset), directories as [(rva, size)]."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections_count, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    optional = pe + 24
    assert struct.unpack_from("<H", image, optional)[0] == 0x10B  # PE32
    count = struct.unpack_from("<I", image, optional + 92)[0]
    directories = [struct.unpack_from("<II", image, optional + 96 + 8 * i) for i in range(count)]
    table = optional + optional_size
    sections = []
    for i in range(sections_count):
        size, rva, _, offset = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        sections.append((rva, size, offset))
    return sections, directories


def file_offset(sections, rva):
    for start, size, offset in sections:
        if start <= rva < start + size:
            return offset + rva - start
    raise AssertionError(f"RVA {rva:#x} lies in no section")


def imported_dlls(image):
    """Names of the DLLs in the import table, in lower case; and the sizes
    of the bound-import and delay-import directories."""
    sections, directories = pe_directories(image)
    rva, _ = directories[1]
    names, at = [], file_offset(sections, rva)
    while True:
        name_rva = struct.unpack_from("<12xI", image, at)[0]
        if name_rva == 0:
            break
        start = file_offset(sections, name_rva)
        names.append(image[start:image.index(b"\0", start)].decode().lower())
        at += 20
    return names, directories[11][1], directories[13][1]


def stubs():
    build = Paths.get().build
    return [programs.stub(), build / "sfxtest" / "korvasfxTEST3231.bin"]


@pytest.mark.parametrize("which", [0, 1], ids=["US", "TEST3231"])
def test_stub_imports_only_known_dlls_and_nothing_delay_loaded(which):
    names, bound, delayed = imported_dlls(stubs()[which].read_bytes())
    assert "kernel32.dll" in names and "user32.dll" in names
    assert set(names) <= KNOWN_DLLS, names
    assert (bound, delayed) == (0, 0)


# ---- A planted DLL beside the program ------------------------------------------

def plant(folder, names):
    for name in names:
        shutil.copy(programs.plantlog(), folder / name)


def loaded_marks(folder):
    """{DLL name: program that loaded it} from the planted DLLs' marks."""
    return {p.name[:-len(".loaded")]: p.read_text(errors="replace")
            for p in folder.glob("*.loaded")}


def preferring_native(names, trace=False):
    """The session with wine told to prefer a native DLL of each name (the
    driver's own environment: wine takes WINE* variables of a process it
    starts from there) and, with trace, to log every DLL it loads."""
    sess = wine_session()
    overrides = ";".join([sess.env["WINEDLLOVERRIDES"]] + [f"{n[:-4]}=n,b" for n in names])
    env = {**sess.env, "WINEDLLOVERRIDES": overrides}
    if trace:
        env["WINEDEBUG"] = "+loaddll"
    return dataclasses.replace(sess, env=env)


def dlls_loaded_by(r, program):
    """[(path, kind)] of the DLLs the process of program loaded, from the
    wine trace in the driver's log (lines carry the thread id of the
    process's main thread, the one that loaded the program itself)."""
    log = r.events_file.with_suffix(".log").read_text(errors="replace")
    loads = re.findall(r'^([0-9a-f]{4}):trace:loaddll:\S+ Loaded L"(.*?)" at \S+: (\w+)', log, re.M)
    threads = {tid for tid, path, _ in loads if path.replace("\\\\", "\\").lower() == program.lower()}
    assert threads, f"no trace of {program} in {r.events_file.with_suffix('.log')}"
    return [(path.replace("\\\\", "\\"), kind) for tid, path, kind in loads if tid in threads]


def test_a_dialog_program_that_does_not_limit_the_search_loads_the_planted_dll(work):
    # The control: it shows that wine really plants these names here.
    probe = work / "probe.exe"
    shutil.copy(programs.probe(), probe)
    plant(work, LATE_DLLS)
    r = run_program(probe, ['caption="Probe dialog" : click 2'], cwd=work,
                    session=preferring_native(LATE_DLLS))
    assert r.exit_code == 5, r.failure()
    assert loaded_marks(work) == {name: to_wine(probe) for name in LATE_DLLS}


def test_stub_loads_system_dlls_from_the_system_folder_only(work):
    archive = zips.make_zip(work / "a.zip", [("readme.txt", b"planted?\r\n"), ("b/c.txt", b"c")])
    exe = make_sfx(archive, work / "setup.exe", caption=CAPTION, dir=to_wine(work / "out"))
    plant(work, LATE_DLLS)
    r = run_sfx(exe, [f"caption={q(CAPTION)} : click 1",
                      "msgbox text=\"All files have been extracted.\" : click 1"],
                cwd=work, session=preferring_native(LATE_DLLS, trace=True))
    assert not r.step_failed and r.exit_code == 0, r.failure()
    assert (work / "out" / "readme.txt").read_bytes() == b"planted?\r\n"
    assert loaded_marks(work) == {}
    # The stub did load each name, from the system's folders.
    loaded = dlls_loaded_by(r, to_wine(exe))
    for name in LATE_DLLS:
        paths = [path.lower() for path, _ in loaded if path.lower().endswith("\\" + name)]
        assert paths == ["c:\\windows\\system32\\" + name], loaded
