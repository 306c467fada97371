"""Hostile archives, made byte by byte here: local names that differ from
the central ones, entries whose data overlap each other or the central
directory, a central directory that points into the stub's image, sizes
that lie, a 1 GB run of zeros, control characters in names.

Nothing may crash, hang, write outside the destination or report a damaged
entry as extracted. The rules these cases pin down:
  - the data of an entry follow its local header's own name and extra
    field; the output is named by the central header;
  - an entry is right only when its output has the CRC-32 and the size its
    central header states; the write stops at the stated size, and an
    entry that gives more or less fails with "CRC32 Error in ><";
  - entries are judged one by one by their own central header: two that
    share data both extract, and no overlap is looked for;
  - names the system refuses (control characters) are not extracted."""

import os
import struct
import threading
import zlib
from dataclasses import dataclass
from pathlib import Path

import pytest

from korvae2e import make_sfx, q, run_sfx, to_wine

CAPTION = "Hostile test"
DONE = "All files have been extracted."
FAILED = "The selected file(s) couldn''t get extracted."
CORRUPTED = "Archive corrupted, please try to download this file again."
STORED, DEFLATED = 0, 8
DOS_TIME, DOS_DATE = 0x6000, 0x50CF  # 2020-06-15 12:00:00


# ---- Archives byte by byte -------------------------------------------------------

def deflate(data, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


@dataclass
class Member:
    name: bytes                 # the central header's name
    data: bytes                 # the bytes stored after the local header
    crc: int
    usize: int                  # stated uncompressed size
    method: int = DEFLATED
    csize: int = None           # stated compressed size (default: len(data))
    local_name: bytes = None    # the local header's name (default: name)
    extra: bytes = b""          # both headers' extra field
    local_of: int = None        # share the local header of an earlier member


def member(name, content, method=DEFLATED, **kw):
    data = deflate(content) if method == DEFLATED else content
    return Member(name, data, zlib.crc32(content), len(content), method, **kw)


def local_header(m):
    name = m.name if m.local_name is None else m.local_name
    csize = len(m.data) if m.csize is None else m.csize
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, m.method, DOS_TIME, DOS_DATE,
                       m.crc, csize, m.usize, len(name), len(m.extra)) + name + m.extra


def central_header(m, offset):
    csize = len(m.data) if m.csize is None else m.csize
    return struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 20, 0, 20, 0, m.method, DOS_TIME,
                       DOS_DATE, m.crc, csize, m.usize, len(m.name), len(m.extra), 0, 0, 0, 0,
                       offset) + m.name + m.extra


def end_record(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def build(members, directory_size=None, tail=b""):
    """Local headers with their data, then `tail`, the central directory and
    the end record (which states directory_size when given)."""
    out, offsets = bytearray(), []
    for m in members:
        if m.local_of is not None:
            offsets.append(offsets[m.local_of])
            continue
        offsets.append(len(out))
        out += local_header(m) + m.data
    out += tail
    start = len(out)
    for m, offset in zip(members, offsets):
        out += central_header(m, offset)
    size = len(out) - start if directory_size is None else directory_size
    return bytes(out + end_record(len(members), size, start))


def unicode_path(name_field, real_name):
    """Extra field 0x7075: version 1, CRC-32 of the header's name, UTF-8 name."""
    body = struct.pack("<BI", 1, zlib.crc32(name_field)) + real_name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


# ---- Running ------------------------------------------------------------------------

def files_under(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def run_start(work, archive, boxes, timeout=30, **kw):
    """Presses Start and answers each expected box in order; a failed run's
    dialog is dumped and closed. Returns the run."""
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"))
    steps = [f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 1"]
    steps += [f"msgbox text={q(text)} : click 1" for text in boxes]
    if boxes and boxes[-1] == FAILED:
        steps += [f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 2"]
    r = run_sfx(exe, steps, cwd=work, timeout=timeout, **kw)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (0, list(boxes)), r.failure()
    return r


def listed(r):
    return [(i.text, i.size) for i in r.dumps[0].items(401)]


def still_selected(r):
    return {i.text for i in r.dumps[-1].items(401) if i.selected}


def crc_error(work, name):
    return "CRC32 Error in " + to_wine(work / "out") + "\\" + name


TEXT = b"".join(b"line %05d of a text that deflates well\r\n" % i for i in range(2000))
NEXT = b"the entry after it\r\n" * 50


# ---- Local names that differ from the central name -----------------------------------

CENTRAL_437 = b"File 2 - \x94.txt"   # 14 bytes, code page 437: o with diaeresis
SHOWN = "File 2 - \u00f6.txt"        # the name the stub shows and writes


@pytest.mark.parametrize("local_name", [b"File 2 - xx.txt", b"F2.txt", b""],
                         ids=["local-longer", "local-shorter", "local-empty"])
@pytest.mark.parametrize("method", [DEFLATED, STORED], ids=["deflated", "stored"])
def test_data_follow_the_local_name_and_the_central_name_names_the_file(work, local_name, method):
    # The writer kept the real name in a Unicode path field and put other
    # raw names in the two headers, as some tools do.
    members = [member(CENTRAL_437, TEXT, method, local_name=local_name,
                      extra=unicode_path(CENTRAL_437, SHOWN)),
               member(b"next.txt", NEXT, method, local_name=b"n.txt")]
    r = run_start(work, build(members), [DONE])
    assert [name for name, _ in listed(r)] == [SHOWN, "next.txt"]
    assert files_under(work / "out") == {SHOWN: TEXT, "next.txt": NEXT}


# ---- Overlapping data -----------------------------------------------------------------

def test_two_entries_sharing_one_local_header_both_extract(work):
    first = member(b"a.txt", TEXT)
    twin = member(b"b.txt", TEXT, local_of=0)
    r = run_start(work, build([first, twin, member(b"c.txt", NEXT)]), [DONE])
    assert files_under(work / "out") == {"a.txt": TEXT, "b.txt": TEXT, "c.txt": NEXT}


def stated_past_data(members, index, extra):
    members[index].csize = len(members[index].data) + extra
    return members


@pytest.mark.parametrize("index, reach, outcome", [
    # A stored entry whose compressed size runs over the next local header
    # and its data: more bytes than its uncompressed size.
    (0, lambda ms: len(local_header(ms[1])) + len(ms[1].data), "fails"),
    # The last stored entry's size runs into the central directory.
    (1, lambda ms: 46 + len(ms[0].name), "fails"),
    # A deflated entry's data end at its last block, whatever follows.
    (0, lambda ms: len(local_header(ms[1])) + len(ms[1].data), "ok"),
    (1, lambda ms: 46 + len(ms[0].name), "ok"),
], ids=["stored-over-next-entry", "stored-into-directory", "deflated-over-next-entry",
        "deflated-into-directory"])
def test_data_that_overlap_what_follows(work, index, reach, outcome):
    method = STORED if outcome == "fails" else DEFLATED
    members = [member(b"a.txt", TEXT, method), member(b"b.txt", NEXT, method)]
    stated_past_data(members, index, reach(members))
    name = members[index].name.decode()
    if outcome == "ok":
        run_start(work, build(members), [DONE])
        assert files_under(work / "out") == {"a.txt": TEXT, "b.txt": NEXT}
        return
    r = run_start(work, build(members), [crc_error(work, name), FAILED])
    got = files_under(work / "out")
    # The write stopped at the stated size: the file holds the entry's own
    # bytes (a damaged file stays, as after every CRC error).
    assert got == {"a.txt": TEXT, "b.txt": NEXT}
    assert still_selected(r) == {name}


# ---- The central directory where it cannot be ------------------------------------------

def fatal_at_open(work, archive):
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"))
    r = run_sfx(exe, [f"msgbox text={q(CORRUPTED)} : click 1"], cwd=work)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (1, [CORRUPTED]), r.failure()
    assert not (work / "out").exists()
    return exe


@pytest.mark.parametrize("where", ["image-start", "image-middle", "before-the-file",
                                   "inside-entry-data"])
def test_central_directory_pointing_into_the_stub_image_or_entry_data_is_corrupted(work, where):
    members = [member(b"a.txt", TEXT), member(b"b.txt", NEXT)]
    archive = build(members)
    real_size = struct.unpack_from("<I", archive, len(archive) - 10)[0]
    # The stub and its header come first; the directory is read at the end
    # record's offset minus the size the end record states.
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"))
    zip_start = exe.stat().st_size - len(archive)
    end = zip_start + len(archive) - 22
    stated = {"image-start": end,                        # the MZ header
              "image-middle": end - zip_start // 2,      # inside the stub's sections
              "before-the-file": end + 4096,
              "inside-entry-data": real_size + len(members[1].data) // 2}[where]
    fatal_at_open(work, build(members, directory_size=stated))


# ---- Sizes that lie ------------------------------------------------------------------------

@pytest.mark.parametrize("method", [DEFLATED, STORED], ids=["deflated", "stored"])
def test_tiny_entry_claiming_4_gb_fails(work, method):
    liar = member(b"tiny.txt", b"tiny\r\n", method)
    liar.usize = 0xFFFFFFF0
    r = run_start(work, build([liar, member(b"next.txt", NEXT)]), [crc_error(work, "tiny.txt"), FAILED])
    assert listed(r) == [("tiny.txt", "4294967280"), ("next.txt", str(len(NEXT)))]
    assert files_under(work / "out") == {"tiny.txt": b"tiny\r\n", "next.txt": NEXT}
    assert still_selected(r) == {"tiny.txt"}


GB = 1 << 30


@pytest.fixture(scope="module")
def gigabyte_of_zeros():
    """(deflated data, CRC-32) of 1 GB of zero bytes (about 1 MB deflated)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_RLE)
    chunk, parts, crc = bytes(1 << 24), [], 0
    for _ in range(GB // len(chunk)):
        parts.append(c.compress(chunk))
        crc = zlib.crc32(chunk, crc)
    parts.append(c.flush())
    return b"".join(parts), crc


def test_deflated_entry_expanding_far_beyond_its_size_stops_there_and_fails(work, gigabyte_of_zeros):
    # 1 GB of zeros claiming to be 1,000 bytes, with the CRC-32 of 1,000
    # zeros: the CRC alone would pass the first 1,000 bytes.
    data, _ = gigabyte_of_zeros
    bomb = Member(b"bomb.bin", data, zlib.crc32(bytes(1000)), 1000)
    r = run_start(work, build([bomb, member(b"next.txt", NEXT)]), [crc_error(work, "bomb.bin"), FAILED])
    assert files_under(work / "out") == {"bomb.bin": bytes(1000), "next.txt": NEXT}
    assert still_selected(r) == {"bomb.bin"}


class PeakMemory:
    """Polls the peak resident size (VmHWM) of the wine process of
    `program` (its first command-line word ends with the name) while it runs."""

    def __init__(self, program):
        self.program = b"\\" + program.encode()
        self.peak_kb = 0
        self.seen = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)

    def _poll(self):
        while not self._stop.wait(0.05):
            for proc in Path("/proc").iterdir():
                if not proc.name.isdigit():
                    continue
                try:
                    if not (proc / "cmdline").read_bytes().split(b"\0")[0].endswith(self.program):
                        continue
                    status = (proc / "status").read_text()
                except OSError:
                    continue
                for line in status.splitlines():
                    if line.startswith("VmHWM:"):
                        self.seen = True
                        self.peak_kb = max(self.peak_kb, int(line.split()[1]))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def peak_of_run(work, name, archive, timeout=30):
    """Extracts archive with a self-extractor called name; returns the peak
    resident size of its process in KB."""
    with PeakMemory(name) as memory:
        exe = make_sfx(archive, work / name, caption=CAPTION, dir=to_wine(work / "out"))
        r = run_sfx(exe, [f"caption={q(CAPTION)} : click 1", f"msgbox text={q(DONE)} : click 1"],
                    cwd=work, timeout=timeout)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (0, [DONE])
    assert memory.seen
    return memory.peak_kb


def test_gigabyte_of_zeros_extracts_in_bounded_memory(work, gigabyte_of_zeros):
    data, crc = gigabyte_of_zeros
    baseline = peak_of_run(work, "small-sfx.exe", build([member(b"next.txt", NEXT)]))
    peak = peak_of_run(work, "zeros-sfx.exe",
                       build([Member(b"zeros.bin", data, crc, GB), member(b"next.txt", NEXT)]),
                       timeout=180)
    out = work / "out" / "zeros.bin"
    try:
        assert out.stat().st_size == GB
        got = 0
        with open(out, "rb") as f:
            while block := f.read(1 << 24):
                got = zlib.crc32(block, got)
        assert got == crc
    finally:
        out.unlink()
    assert (work / "out" / "next.txt").read_bytes() == NEXT
    # The process of a 1 GB extraction is as large as that of a 1 KB one
    # (the decoder's buffers are fixed): a few MB of slack for the system.
    assert peak < baseline + 8 * 1024, (peak, baseline)


# ---- Control characters in names ------------------------------------------------------------

CONTROLS = [b"ctl\x01.txt", b"tab\there.txt", b"two\r\nlines.txt", b"esc\x1b[31m.txt"]


def test_names_with_control_characters_are_refused_by_the_system(work):
    members = [member(n, b"data " + n) for n in CONTROLS]
    members += [member(b"del\x7f.txt", b"DEL is a name character"), member(b"ok.txt", NEXT)]
    boxes = ["Cannot open " + to_wine(work / "out") + "\\" + n.decode() for n in CONTROLS]
    r = run_start(work, build(members), boxes + [FAILED])
    assert files_under(work / "out") == {"del\x7f.txt": b"DEL is a name character", "ok.txt": NEXT}
    assert still_selected(r) == {n.decode() for n in CONTROLS}
    assert sorted(os.listdir(work)) == ["out", "t.exe", "t.exe.zipdata"]
