"""The layout of every stub image (korvasfx/stub.ld, tools/peheaders.py):
one read-only section for code, constants, imports and texts, headers in
512 bytes, and the security properties the layout must keep - relocatable
(ASLR) with every absolute address through the import table relocated,
DEP-compatible, no section both writable and executable.

Needs the Win32 tree built (scripts/build) and Debian's python3-pefile."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pefile
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KORVA_BUILD_DIR") or ROOT / "build")
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from korvae2e.languages import all_languages  # noqa: E402

STUBS = [BUILD / "sfx" / f"korvasfx{lang.indicator}.bin" for lang in all_languages()] + [
    BUILD / "sfxtest" / "korvasfxTEST3231.bin"]
IDS = [p.stem for p in STUBS]

WRITE, EXECUTE = 0x80000000, 0x20000000
DYNAMIC_BASE, NX_COMPAT = 0x0040, 0x0100


def image(path):
    if not path.is_file():
        pytest.fail(f"{path} is missing: run scripts/build")
    return pefile.PE(str(path))


def section(pe, name):
    [s] = [s for s in pe.sections if s.Name.rstrip(b"\0") == name]
    return s


@pytest.mark.parametrize("path", STUBS, ids=IDS)
def test_sections_and_headers(path):
    pe = image(path)
    names = [s.Name.rstrip(b"\0") for s in pe.sections]
    assert names == [b".text", b".bss", b".rsrc", b".reloc"]
    for s in pe.sections:
        assert not (s.Characteristics & WRITE and s.Characteristics & EXECUTE), s.Name
    assert not section(pe, b".text").Characteristics & WRITE
    assert not section(pe, b".bss").Characteristics & EXECUTE
    assert pe.OPTIONAL_HEADER.SizeOfHeaders == pe.OPTIONAL_HEADER.FileAlignment == 512
    assert pe.sections[0].PointerToRawData == 512
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()
    assert not pe.get_warnings()


@pytest.mark.parametrize("path", STUBS, ids=IDS)
def test_import_tables_in_the_read_only_section(path):
    pe = image(path)
    text = section(pe, b".text")
    inside = range(text.VirtualAddress, text.VirtualAddress + text.Misc_VirtualSize)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    imports = directory[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    iat = directory[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IAT"]]
    assert imports.VirtualAddress in inside and iat.VirtualAddress in inside
    assert imports.Size == 20 * (len(pe.DIRECTORY_ENTRY_IMPORT) + 1)
    dlls = sorted(d.dll.decode().lower() for d in pe.DIRECTORY_ENTRY_IMPORT)
    assert dlls == ["advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll"]
    # Every import's address slot lies in the IAT directory the loader
    # unprotects while it fills the table.
    for d in pe.DIRECTORY_ENTRY_IMPORT:
        for i in d.imports:
            rva = i.address - pe.OPTIONAL_HEADER.ImageBase
            assert iat.VirtualAddress <= rva < iat.VirtualAddress + iat.Size, i.name


@pytest.mark.parametrize("path", STUBS, ids=IDS)
def test_relocatable_and_every_import_call_relocated(path):
    pe = image(path)
    assert pe.OPTIONAL_HEADER.DllCharacteristics & (DYNAMIC_BASE | NX_COMPAT) == DYNAMIC_BASE | NX_COMPAT
    assert not pe.FILE_HEADER.Characteristics & 0x0001, "relocations stripped"
    relocated = {e.rva for b in pe.DIRECTORY_ENTRY_BASERELOC for e in b.entries if e.type == 3}
    base = pe.OPTIONAL_HEADER.ImageBase
    slots = {i.address for d in pe.DIRECTORY_ENTRY_IMPORT for i in d.imports}
    text = section(pe, b".text")
    code = text.get_data()[:text.Misc_VirtualSize]
    # call/jmp dword [slot]: FF 15 / FF 25 and the slot's absolute address.
    sites = [m.start() + 2 for m in re.finditer(rb"\xff[\x15\x25]", code)
             if int.from_bytes(code[m.start() + 2:m.start() + 6], "little") in slots]
    assert len(sites) > 50
    missing = [hex(text.VirtualAddress + s) for s in sites if text.VirtualAddress + s not in relocated]
    assert not missing
    # Every relocated address points into the image.
    mapped = pe.get_memory_mapped_image()
    for rva in relocated:
        value = int.from_bytes(mapped[rva:rva + 4], "little")
        assert base <= value < base + pe.OPTIONAL_HEADER.SizeOfImage, hex(rva)


def test_peheaders_leaves_a_fitted_image_as_it_is(tmp_path):
    copy = tmp_path / "stub.bin"
    shutil.copyfile(STUBS[0], copy)
    r = subprocess.run([sys.executable, str(ROOT / "tools" / "peheaders.py"), str(copy)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert copy.read_bytes() == STUBS[0].read_bytes()


def test_peheaders_refuses_a_file_that_is_not_an_image(tmp_path):
    bad = tmp_path / "bad.bin"
    bad.write_bytes(b"not an image at all" * 10)
    r = subprocess.run([sys.executable, str(ROOT / "tools" / "peheaders.py"), str(bad)],
                       capture_output=True, text=True)
    assert r.returncode == 1 and "not an MZ file" in r.stderr
    assert bad.read_bytes() == b"not an image at all" * 10
