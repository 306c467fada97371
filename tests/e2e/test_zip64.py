"""ZIP64 archives behind the stub: the ZIP64 end record and locator, the
ZIP64 extra field, sizes and offsets beyond 32 bits, more than 65,535
entries, spanned ZIP64 volumes, and hostile ZIP64 values.

Every self-extractor here is written by sfxmake (make_sfx), so the sound
cases are also its ZIP64 end-to-end tests. Archives come from Info-ZIP zip
(-fz forces the ZIP64 records and fields), 7-Zip and Python's zipfile; the
damaged ones are written byte by byte (korvae2e.zip64). Big entries are made
from sparse files of zeros (deflated, the archive stays small) and checked
by streaming their CRC-32 and size; each big output is deleted at once."""

import os
import shutil
import struct
import zipfile
import zlib

import pytest

from korvae2e import make_sfx, q, run_sfx, to_wine, zips
from korvae2e import zip64 as z64
from test_span import info_zip_volumes, put_numbered, run as run_span
from test_span import spanned_sfx

CAPTION = "Zip64 test"
MAIN = f"caption={q(CAPTION)}"
DONE = "All files have been extracted."
FAILED = "The selected file(s) couldn''t get extracted."
CORRUPTED = "Archive corrupted, please try to download this file again."
GB = 1 << 30


def sfx(work, archive, **header):
    header.setdefault("caption", CAPTION)
    header.setdefault("dir", to_wine(work / "out"))
    return make_sfx(archive, work / "z64.exe", **header)


def start(work, exe, boxes, timeout=60, dump=True):
    """Start, then OK on each box in order; a failed run's dialog is closed."""
    steps = [f"{MAIN} : dump"] if dump else []
    steps += [f"{MAIN} : click 1"] + [f"msgbox text={q(t)} : click 1" for t in boxes]
    if boxes and boxes[-1] == FAILED:
        steps += [f"{MAIN} : click 2"]
    r = run_sfx(exe, steps, cwd=work, timeout=timeout)
    assert not r.step_failed and not r.timeout, r.failure()
    assert r.message_texts() == list(boxes), r.failure()
    return r


def listed(r):
    return [(i.text, i.size) for i in r.dumps[0].items(401)]


def files_under(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def corrupted_at_start(work, archive):
    r = run_sfx(sfx(work, archive), ["msgbox : click 1"], cwd=work, timeout=30)
    assert not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (1, [CORRUPTED]), r.failure()
    assert not (work / "out").exists()


FILES = {"readme.txt": b"zip64 readme\r\n" * 300, "data/table.bin": bytes(range(256)) * 40,
         "data/empty.txt": b""}


# ---- Sound archives from real tools --------------------------------------------------

def python_force_zip64(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            with z.open(name, "w", force_zip64=True) as f:
                f.write(data)
    return path


def hand_all_fields(path, files):
    # All four values in the ZIP64 field, after another extra field.
    path.write_bytes(z64.build([z64.Entry(n.encode(), d, wide="ucod", extra_before=b"UT\x01\x00\x00")
                                for n, d in files.items()]))
    return path


MAKERS = {
    "infozip-fz": lambda p: zips.info_zip(p, FILES, args=("-X", "-fz")),
    "infozip-fz-stored": lambda p: zips.info_zip(p, FILES, args=("-X", "-fz", "-0")),
    "python-force-zip64": lambda p: python_force_zip64(p, FILES),
    "hand-all-fields": lambda p: hand_all_fields(p, FILES),
}


@pytest.mark.parametrize("maker", MAKERS, ids=list(MAKERS))
def test_zip64_archive_lists_and_extracts(work, maker):
    archive = MAKERS[maker](work / "a.zip")
    r = start(work, sfx(work, archive), [DONE])
    assert r.exit_code == 0
    assert sorted(listed(r)) == sorted((n.replace("/", "\\"), str(len(d))) for n, d in FILES.items())
    assert files_under(work / "out") == FILES


def sfx_head(work):
    """The bytes sfxmake writes before the ZIP part (stub and header)."""
    small = sfx(work, zips.tiny_zip(work / "tiny.zip"))
    return small.read_bytes()[:-(work / "tiny.zip").stat().st_size]


@pytest.mark.parametrize("base", ["zip-start", "file-start", "file-start-plus-junk"])
def test_zip64_offsets_from_the_zip_part_or_the_file_start(work, base):
    # Offsets stored from the ZIP part's start (sfxmake appends the file
    # unchanged) or from the file's start (as after the stub, or after the
    # stub and other bytes, once a tool has fixed them): the ZIP64 records'
    # offsets take the same adjustment as every other.
    head = sfx_head(work)
    junk = b"J" * 777 if base == "file-start-plus-junk" else b""
    shift = 0 if base == "zip-start" else len(head)
    entries = [z64.Entry(n.encode(), d, wide="uco") for n, d in FILES.items()]
    exe = work / "fixed.exe"
    exe.write_bytes(head + z64.build(entries, prefix=junk, base=shift))
    start(work, exe, [DONE], dump=False)
    assert files_under(work / "out") == FILES


# ---- Big entries ---------------------------------------------------------------------

def need_room(path, gb):
    free = shutil.disk_usage(path).free
    if free < gb * GB:
        pytest.skip(f"needs {gb} GB of free disk for the big output, {free / GB:.1f} GB free")


def sparse_zeros(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def crc_and_size(path):
    crc, size = 0, 0
    with open(path, "rb") as f:
        while chunk := f.read(16 << 20):
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)
    return crc, size


def zeros_crc(size):
    crc, block = 0, bytes(16 << 20)
    while size:
        n = min(size, len(block))
        crc = zlib.crc32(block[:n] if n < len(block) else block, crc)
        size -= n
    return crc


BIG = 4_900_000_000


@pytest.fixture(scope="module")
def big_zeros(tmp_path_factory):
    folder = tmp_path_factory.mktemp("big")
    sparse_zeros(folder / "zeros.bin", BIG)
    yield folder / "zeros.bin", zeros_crc(BIG)
    shutil.rmtree(folder)


@pytest.mark.parametrize("tool", ["infozip-fz", "7zip"])
def test_entry_over_4_gib_of_zeros(work, big_zeros, tool):
    need_room(work, 6)
    source, crc = big_zeros
    if tool == "7zip":
        archive = work / "big.zip"
        zips._run_tool(["7zz", "a", "-tzip", "-bd", "-bso0", "-mx1", str(archive), source.name],
                       source.parent)
    else:
        archive = work / "big.zip"
        zips._run_tool(["zip", "-q", "-fz", "-1", str(archive), source.name], source.parent)
    assert archive.stat().st_size < 64 << 20
    exe = sfx(work, archive)
    output = work / "out" / "zeros.bin"
    try:
        r = start(work, exe, [DONE], timeout=900)
        assert listed(r) == [("zeros.bin", str(BIG))]
        assert crc_and_size(output) == (crc, BIG)
    finally:
        output.unlink(missing_ok=True)


def stored_zip_with_hole(path, prefix_hole, entries):
    """A ZIP file of stored entries whose data are sparse zeros: `entries` is
    a list of (name, size). A hole of prefix_hole bytes that no entry uses
    comes first. ZIP64 fields and records wherever a value needs them."""
    with open(path, "wb") as f:
        f.truncate(prefix_hole)
        f.seek(prefix_hole)
        centrals = []
        for name, size in entries:
            offset = f.tell()
            big = size >= 0xFFFFFFFF or offset >= 0xFFFFFFFF
            extra = struct.pack("<HHQQ", 1, 16, size, size) if big else b""
            s32 = 0xFFFFFFFF if big else size
            crc = zeros_crc(size)
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0x6000, 0x50CF, crc, s32, s32,
                                len(name), len(extra)) + name + extra)
            f.seek(size, os.SEEK_CUR)
            centrals.append((name, size, offset, crc))
        start_at = f.tell()
        for name, size, offset, crc in centrals:
            wide = [v for v in (size, size, offset) if v >= 0xFFFFFFFF]
            big_size = size >= 0xFFFFFFFF
            values = ([size, size] if big_size else []) + ([offset] if offset >= 0xFFFFFFFF else [])
            extra = struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values) \
                if wide else b""
            s32 = 0xFFFFFFFF if big_size else size
            o32 = 0xFFFFFFFF if offset >= 0xFFFFFFFF else offset
            f.write(struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 45, 0, 45, 0, 0, 0x6000, 0x50CF,
                                crc, s32, s32, len(name), len(extra), 0, 0, 0, 0, o32) + name + extra)
        size = f.tell() - start_at
        record = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries),
                            size, start_at))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, record, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                            min(size, 0xFFFFFFFF), 0xFFFFFFFF, 0))
    return path


def sparse_sfx(work, zip_path):
    """stub + header + zip_path, without copying the zip's holes: the bytes
    sfxmake writes before the ZIP part, then the part appended sparsely."""
    head = sfx_head(work)
    exe = work / "sparse.exe"
    with open(exe, "wb") as out, open(zip_path, "rb") as src:
        out.write(head)
        while True:
            # Holes stay holes: runs of zeros are skipped with a seek.
            chunk = src.read(1 << 20)
            if not chunk:
                break
            if chunk.count(0) == len(chunk):
                out.seek(len(chunk), os.SEEK_CUR)
            else:
                out.write(chunk)
        out.truncate()
    return exe


def test_stored_entry_of_2_2_gb(work):
    need_room(work, 3)
    size = 2_200_000_000
    exe = sparse_sfx(work, stored_zip_with_hole(work / "s.zip", 0, [(b"stored.bin", size)]))
    output = work / "out" / "stored.bin"
    try:
        r = start(work, exe, [DONE], timeout=900)
        assert listed(r) == [("stored.bin", str(size))]
        assert crc_and_size(output) == (zeros_crc(size), size)
    finally:
        output.unlink(missing_ok=True)


def test_entry_beyond_4_gib_in_a_file_over_4_gib(work):
    # The entry's local header and the directory lie beyond 4 GiB of the
    # file: 64-bit offsets, seeks and end record search.
    hole = 4_400_000_000
    exe = sparse_sfx(work, stored_zip_with_hole(work / "h.zip", hole, [(b"after.txt", 1000)]))
    assert exe.stat().st_size > hole
    start(work, exe, [DONE], dump=False)
    assert files_under(work / "out") == {"after.txt": bytes(1000)}


# ---- Spanned volumes with ZIP64 records ---------------------------------------------------

PASSWORD = "Zip64 spanned"


@pytest.mark.parametrize("encrypted", [False, True], ids=["plain", "encrypted-with-descriptors"])
def test_spanned_zip64_volumes_from_infozip(work, encrypted):
    # Encrypted entries carry data descriptors (bit 3), 24 bytes with ZIP64
    # local fields; the staging copies them whole.
    files = {f"part{i}.bin": os.urandom(50_000) for i in range(4)}
    args = ("-fz", "-e", "-P", PASSWORD) if encrypted else ("-fz",)
    parts = info_zip_volumes(work / "src", files, args=args)
    assert len(parts) >= 3 and b"PK\x06\x06" in parts[-1]
    put_numbered(work, parts)
    disks = [struct.unpack_from("<H", parts[-1], m + 34)[0] for m in range(len(parts[-1]) - 4)
             if parts[-1][m:m + 4] == b"PK\x01\x02"]
    assert max(disks) > 0  # entries start on several volumes
    asking = 'dialog caption~"Enter password"'
    steps = [f"{asking} : settext 201 {q(PASSWORD)}", f"{asking} : click 1"] if encrypted else []
    r = run_span(work, spanned_sfx(work, parts), steps)
    assert (r.exit_code, r.message_texts()) == (0, []), r.failure()
    assert files_under(work / "out") == files


# ---- Hostile ZIP64 values --------------------------------------------------------------------

ENTRIES = [z64.Entry(b"a.txt", b"first entry\r\n" * 100), z64.Entry(b"b.txt", b"second\r\n" * 50, z64.STORED)]

CORRUPT = {
    "locator-outside-the-file": z64.Ends(locator_offset=1 << 62),
    "locator-at-the-end-record": None,  # filled below: the end record's own offset
    "no-record-before-the-locator": z64.Ends(record_at=8),
    "count-of-10^18": z64.Ends(total=10 ** 18),
    "directory-size-of-2^62": z64.Ends(size=1 << 62, locator_offset=None),
    "record-disagrees-with-32-bit-count": z64.Ends(narrow_ones=False, narrow={"total": 1}),
    "record-disagrees-with-32-bit-size": z64.Ends(narrow_ones=False, narrow={"size": 7}),
}


def corrupt_archive(case):
    if case == "locator-at-the-end-record":
        sound = z64.build(ENTRIES)
        return z64.build(ENTRIES, z64.Ends(locator_offset=len(sound) - 22))
    return z64.build(ENTRIES, CORRUPT[case])


@pytest.mark.parametrize("case", CORRUPT, ids=list(CORRUPT))
def test_hostile_zip64_end_records_are_corrupted(work, case):
    corrupted_at_start(work, corrupt_archive(case))


@pytest.mark.parametrize("field", [b"", b"\0" * 7, b"\0" * 16],
                         ids=["empty", "one-byte-short-of-one", "two-of-three"])
def test_zip64_extra_field_shorter_than_its_values_is_corrupted(work, field):
    entries = [z64.Entry(b"a.txt", b"x" * 100, wide="uco", zip64_field=field)]
    corrupted_at_start(work, z64.build(entries))


@pytest.mark.parametrize("change", [{"usize": 1 << 62}, {"csize": 1 << 62}, {"usize": 1 << 63 | 5},
                                    {"csize": (1 << 64) - 1}],
                         ids=["usize-2^62", "csize-2^62", "usize-2^63", "csize-all-ones"])
@pytest.mark.parametrize("method", [z64.DEFLATED, z64.STORED], ids=["deflated", "stored"])
def test_lying_zip64_sizes_fail_the_entry_and_the_run_goes_on(work, change, method):
    entries = [z64.Entry(b"a.txt", b"first entry\r\n" * 100, method, **change),
               z64.Entry(b"b.txt", b"second\r\n" * 50, method)]
    out = work / "out"
    if method == z64.DEFLATED and change == {"csize": 1 << 62}:
        # Deflated data end at their last block, whatever the size says
        # (the reads stop at the end of the file).
        start(work, sfx(work, z64.build(entries)), [DONE])
        assert files_under(out) == {"a.txt": b"first entry\r\n" * 100, "b.txt": b"second\r\n" * 50}
        return
    r = start(work, sfx(work, z64.build(entries)), [f"CRC32 Error in {to_wine(out)}\\a.txt", FAILED])
    assert (out / "b.txt").read_bytes() == b"second\r\n" * 50
    assert [i.text for i in r.dumps[0].items(401)] == ["a.txt", "b.txt"]


@pytest.mark.parametrize("offset", [1 << 63, (1 << 64) - 1, 1 << 40], ids=["2^63", "all-ones", "2^40"])
def test_zip64_offset_outside_the_file_is_an_archive_read_error(work, offset):
    entries = [z64.Entry(b"a.txt", b"x" * 100, offset=offset)]
    exe = sfx(work, z64.build(entries))
    r = run_sfx(exe, [f"{MAIN} : click 1", "msgbox : click 1"], cwd=work, timeout=30)
    assert not r.timeout, r.failure()
    assert r.exit_code == 1
    assert r.message_texts() == [f"Error reading archive {to_wine(exe)}"], r.failure()
    assert not (work / "out" / "a.txt").exists()


def test_32_bit_values_of_all_ones_without_zip64_records_stay_32_bit(work):
    # Without a locator a 32-bit end record of 0xFFFF entries means 65,535
    # entries; without a ZIP64 field a size of 0xFFFFFFFF is that size.
    entries = [z64.Entry(b"a.txt", b"x" * 100, wide="", usize=0xFFFFFFFF)]
    out = work / "out"
    start(work, sfx(work, z64.build(entries, z64.Ends(zip64=False))),
          [f"CRC32 Error in {to_wine(out)}\\a.txt", FAILED])
