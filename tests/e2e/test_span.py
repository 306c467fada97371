"""Spanned archives: the catalogue in the self-extractor, the entries' data in
volumes, either numbered files beside it or removable disks labelled
"PKBACK# 001", "PKBACK# 002", ... that the user is asked to insert.

The volumes come from Info-ZIP's `zip -s 64k` (parts .z01, .z02, ..., .zip,
renamed to the header's scheme) and, for shapes a splitting archiver does
not make on demand (a local header or a data descriptor cut in two, data
ending exactly at a volume's end), from one ZIP file cut into volumes here
with the disk numbers and offsets rewritten. The self-extractor holds the
last part, which carries the central directory and the end record.

Removable disks are Unix folders with a .windows-label file, put into a wine
drive of type floppy; the disk is changed while the stub waits at its
prompt (swapdisk through the mount manager), then OK is pressed."""

import io
import random
import struct
import zipfile
from bisect import bisect_right
from pathlib import Path

import pytest

from korvae2e import local_epoch, make_sfx, q, run_sfx, to_wine, zips
from korvae2e.disks import disk, removable_drive
from korvae2e.wineenv import Paths
from korvae2e.zips import Entry

CAPTION = "Span test"
MAIN = f"caption={q(CAPTION)}"
CORRUPTED = "Archive corrupted, please try to download this file again."
PASSWORD = "Spanned secret"
END_SIG = b"PK\x05\x06"
CENTRAL_SIG = b"PK\x01\x02"
LOCAL_SIG = b"PK\x03\x04"


def prompt(volume, root):
    return f"Please insert disk volume {volume} in drive: {root}"


def stub_of(version):
    if version == "3.2.0.1":
        return None  # the English build
    path = Paths.get().build / "sfxtest" / "korvasfxTEST3231.bin"
    assert path.is_file(), f"{path} is missing: run scripts/build"
    return path


def noise(seed, size):
    return random.Random(seed).randbytes(size)


def text(seed, size):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghij klmnop") for _ in range(rnd.randint(3, 9))) for _ in range(200)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rnd.choice(words) for _ in range(10)) + b"\r\n"
    return bytes(out[:size])


# ---- The catalogue, read here ----------------------------------------------------

def central(data):
    """Entries of the central directory of a (last) part: name, disk, local
    header offset, flags, compressed size, and the MS-DOS time as a tuple."""
    end = data.rindex(END_SIG)
    count, size = struct.unpack_from("<HI", data, end + 10)
    # It ends where the end record begins (its stored offset may name the
    # end of the volume before, as Info-ZIP writes it when that one is full).
    found, pos = [], end - size
    for _ in range(count):
        assert data[pos:pos + 4] == CENTRAL_SIG
        flags, _, dostime, dosdate, _, csize, _, nlen, xlen, clen, disk_, _, _, local = \
            struct.unpack_from("<HHHHIIIHHHHHII", data, pos + 8)
        found.append(dict(
            name=data[pos + 46:pos + 46 + nlen].decode(), disk=disk_, local=local, flags=flags,
            csize=csize, pos=pos,
            date_time=(1980 + (dosdate >> 9), (dosdate >> 5) & 15, dosdate & 31,
                       dostime >> 11, (dostime >> 5) & 63, (dostime & 31) * 2)))
        pos += 46 + nlen + xlen + clen
    return found


def end_disk(data):
    return struct.unpack_from("<H", data, data.rindex(END_SIG) + 4)[0]


def with_start_disk(last_part, name, disk_number):
    """The last part with the named entry claiming to start on another disk."""
    data = bytearray(last_part)
    [entry] = [e for e in central(last_part) if e["name"] == name]
    struct.pack_into("<H", data, entry["pos"] + 34, disk_number)
    return bytes(data)


# ---- Volumes -------------------------------------------------------------------------

def info_zip_volumes(folder, files, args=()):
    """Info-ZIP `zip -s 64k` of {name: bytes}: the parts' bytes, first to last."""
    folder.mkdir(parents=True, exist_ok=True)
    mtimes = {name: 1500000000 + 86400 * 41 * i + 3607 * i + 1 for i, name in enumerate(files)}
    zips.info_zip(folder / "t.zip", files, args=("-X", "-s", "64k", *args), mtimes=mtimes)
    parts = sorted(folder.glob("t.z[0-9][0-9]")) + [folder / "t.zip"]
    return [p.read_bytes() for p in parts]


def split_archive(data, cuts):
    """One ZIP file cut into volumes at the given offsets (all before its
    central directory), as a spanning archiver writes them: every offset
    counts from the start of its volume, every entry names its first disk,
    and the last volume holds the central directory and the end record."""
    end = data.rindex(END_SIG)
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    assert all(0 < c <= start for c in cuts) and list(cuts) == sorted(cuts)
    bounds = [0, *cuts, start]
    parts = [data[a:b] for a, b in zip(bounds, bounds[1:])]
    directory = bytearray(data[start:start + size])
    pos = 0
    for _ in range(count):
        local = struct.unpack_from("<I", directory, pos + 42)[0]
        number = bisect_right(cuts, local)
        struct.pack_into("<H", directory, pos + 34, number)
        struct.pack_into("<I", directory, pos + 42, local - bounds[number])
        nlen, xlen, clen = struct.unpack_from("<HHH", directory, pos + 28)
        pos += 46 + nlen + xlen + clen
    last = len(cuts)
    record = END_SIG + struct.pack("<HHHHIIH", last, last, count, count, size, len(parts[-1]), 0)
    return parts[:-1] + [parts[-1] + bytes(directory) + record]


class _Unseekable(io.RawIOBase):
    """An output zipfile cannot seek back in: it writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)

    def tell(self):
        return len(self.data)

    def seek(self, *args):
        raise OSError("not seekable")


def zip_bytes(entries, descriptors=False):
    out = _Unseekable() if descriptors else io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for i, (name, data, method) in enumerate(entries):
            info = zipfile.ZipInfo(name, (2011 + i, 2 + i, 3 + i, 4 + i, 5 + i, 6 + 2 * i))
            info.compress_type = method
            z.writestr(info, data)
    return bytes(out.data if descriptors else out.getvalue())


def layout(data):
    """[(name, local header offset, data start, data end)] of a one-file ZIP."""
    spans = []
    for e in central(data):
        local = e["local"]
        assert data[local:local + 4] == LOCAL_SIG
        nlen, xlen = struct.unpack_from("<HH", data, local + 26)
        begin = local + 30 + nlen + xlen
        spans.append((e["name"], local, begin, begin + e["csize"]))
    return spans


# ---- Archives, made once ----------------------------------------------------------------

SHAPES = {}


def shape(name):
    def register(make):
        SHAPES[name] = make
        return make
    return register


@shape("two-volumes")
def _two(folder):
    # The shape of a reported failure: g1.bin runs from the first volume into
    # the second, g2.txt lies on the second.
    files = {"g1.bin": noise(1, 70000), "g2.txt": b"the second file\r\n"}
    return files, info_zip_volumes(folder, files)


@shape("one-entry")
def _one(folder):
    files = {"only.bin": noise(2, 70000)}
    return files, info_zip_volumes(folder, files)


@shape("first-and-last-disk")
def _first_last(folder):
    # Three volumes; the entries begin on the first and on the last only.
    files = {"long.bin": noise(3, 140000), "tail.txt": text(3, 3000)}
    return files, info_zip_volumes(folder, files)


@shape("three-volumes")
def _three(folder):
    files = {"a.bin": noise(4, 90000), "b.txt": text(4, 60000), "c.bin": noise(5, 60000),
             "sub/d.txt": text(5, 500), "empty.txt": b""}
    return files, info_zip_volumes(folder, files)


@shape("many-volumes")
def _many(folder):
    files = {f"part{i}.bin": noise(10 + i, 70000) for i in range(5)}
    files["last.txt"] = text(6, 20000)
    return files, info_zip_volumes(folder, files)


@shape("ends-at-volume-end")
def _ends_at_end(folder):
    # Stored, sized so that x.bin's data end exactly at the end of volume 1
    # (after the spanning mark and a 35-byte local header) and y.bin's at
    # the end of volume 2: the last volume holds only the central directory.
    files = {"x.bin": noise(7, 65536 - 4 - 35), "y.bin": noise(8, 65536 - 35)}
    return files, info_zip_volumes(folder, files, args=("-0",))


@shape("header-cut")
def _header_cut(folder):
    # y.txt's local header runs from volume 1 into volume 2, its name from
    # volume 2 into volume 3; z.bin begins at the first byte of volume 4 and
    # runs into volume 5.
    files = {"x.bin": noise(8, 3000), "y.txt": text(8, 7000), "z.bin": noise(9, 2000)}
    data = zip_bytes([(n, d, zips.DEFLATED) for n, d in files.items()])
    _, (_, y_local, _, _), (_, z_local, z_begin, _) = layout(data)
    return files, split_archive(data, [y_local + 11, y_local + 31, z_local, z_begin + 500])


@shape("data-descriptors")
def _descriptors(folder):
    # Entries with data descriptors (flag bit 3): the first descriptor is cut
    # in two by the end of volume 1, the second entry's data by volume 2's.
    files = {"p.txt": text(11, 8000), "q.bin": noise(11, 6000), "r.txt": text(12, 100)}
    data = zip_bytes([(n, d, zips.DEFLATED) for n, d in files.items()], descriptors=True)
    assert all(e["flags"] & 8 for e in central(data))
    (_, _, _, p_end), (_, _, q_begin, q_end), _ = layout(data)
    return files, split_archive(data, [p_end + 7, (q_begin + q_end) // 2])


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    """{shape: (files, parts)}, each made on first use."""
    made = {}

    def get(name):
        if name not in made:
            made[name] = SHAPES[name](tmp_path_factory.mktemp(name))
        return made[name]
    return get


# ---- Self-extractors and runs ---------------------------------------------------------

def put_numbered(folder, parts, base="vol", ext="zip", skip=()):
    """The parts as volume files base001.ext, base002.ext, ... in folder."""
    folder.mkdir(parents=True, exist_ok=True)
    for i, part in enumerate(parts):
        if i not in skip:
            (folder / f"{base}{i + 1:03}.{ext}").write_bytes(part)


def spanned_sfx(work, parts, path=None, base="vol", ext="zip", options=("auto-start",), **header):
    """A self-extractor of the last part whose header names the volumes."""
    header.setdefault("caption", CAPTION)
    header.setdefault("dir", to_wine(work / "out"))
    path = path or work / "setup.exe"
    path.parent.mkdir(parents=True, exist_ok=True)
    return make_sfx(parts[-1], path, options=["spanned", *options], volume_base=base,
                    volume_ext=ext, **header)


def temp_folder(work):
    folder = work / "temp"
    folder.mkdir(exist_ok=True)
    return folder


def run(work, exe, steps=(), boxes=(), env=None, **kw):
    """Runs the self-extractor with a temporary folder of its own: the
    steps, then OK on each of the message boxes, in order, by their text.
    A step may be (selector, action): once the selector matches, the driver
    waits while action() runs here (a disk change, a look at the temporary
    folder). Checks that every step was done."""
    script, actions = [], {}
    for step in steps:
        if isinstance(step, tuple):
            selector, action = step
            marker = work / f"done-{len(script)}"
            actions[len(script)] = (action, marker)
            script.append(f"{selector} : waitfile {q(to_wine(marker))}")
        else:
            script.append(step)
    script += [f"msgbox text={q(box)} : click 1" for box in boxes]

    def meanwhile(event, result):
        action, marker = actions[event["index"]]
        action()
        marker.touch()

    env = {"TEMP": to_wine(temp_folder(work)), "TMP": to_wine(temp_folder(work)), **(env or {})}
    r = run_sfx(exe, script, cwd=work, env=env, timeout=60, on_pause=meanwhile, **kw)
    assert not r.step_failed and not r.timeout, r.failure()
    return r


def extracted(work):
    out = work / "out"
    if not out.exists():
        return {}
    return {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}


def assert_extracted(work, files, last_part):
    """Every file byte for byte, each with its entry's time stamp."""
    assert extracted(work) == files
    stamps = {e["name"]: local_epoch(e["date_time"]) for e in central(last_part)}
    assert {n: (work / "out" / n).stat().st_mtime for n in files} == {n: stamps[n] for n in files}


def assert_no_staging_left(work):
    assert list(temp_folder(work).iterdir()) == []


def prompts(r):
    return [(d.caption, d.text, d.buttons) for d in r.message_boxes() if d.text.startswith("Please insert")]


# ---- Numbered files on a fixed disk ---------------------------------------------------

@pytest.mark.parametrize("name", ["two-volumes", "one-entry", "first-and-last-disk", "three-volumes",
                                  "many-volumes", "ends-at-volume-end", "header-cut",
                                  "data-descriptors"])
def test_numbered_volumes_extract_without_a_question(work, archives, name):
    files, parts = archives(name)
    assert len(parts) >= 2 and end_disk(parts[-1]) == len(parts) - 1
    put_numbered(work, parts)
    r = run(work, spanned_sfx(work, parts))
    assert (r.exit_code, r.message_texts()) == (0, []), r.failure()
    assert_extracted(work, files, parts[-1])
    assert_no_staging_left(work)


def test_shapes_are_what_they_claim(archives):
    """The archives above hold the shapes the cases are named after."""
    def starts(name):
        return sorted({e["disk"] for e in central(archives(name)[1][-1])})
    assert starts("two-volumes") == [0, 1] and len(archives("two-volumes")[1]) == 2
    assert starts("one-entry") == [0]
    assert starts("first-and-last-disk") == [0, 2]
    assert len(archives("many-volumes")[1]) >= 6
    assert first_entry_over_a_volume_end(archives("three-volumes")[1]) == "a.bin"
    # Volumes 1 and 2 full, the second entry at the first byte of volume 2.
    ends = archives("ends-at-volume-end")[1]
    assert [len(p) for p in ends[:2]] == [65536, 65536]
    assert [(e["disk"], e["local"]) for e in central(ends[-1])] == [(0, 4), (1, 0)]
    cut = archives("header-cut")[1]
    assert len(cut[0]) - cut[0].rfind(LOCAL_SIG) < 30
    assert [(e["disk"], e["local"]) for e in central(cut[-1])][2] == (3, 0)


@pytest.mark.parametrize("version", ["3.2.0.1", "3.2.3.1"])
def test_encrypted_spanned_archive_asks_once_for_the_password(work, version):
    files = {"a.bin": noise(20, 80000), "b.txt": text(20, 50000), "c.txt": text(21, 400)}
    parts = info_zip_volumes(work / "zip", files, args=("-e", "-P", PASSWORD))
    assert all(e["flags"] & 9 == 9 for e in central(parts[-1]))  # encrypted, data descriptor
    put_numbered(work, parts)
    exe = spanned_sfx(work, parts, stub=stub_of(version))
    r = run(work, exe, [f"dialog caption~\"Enter password\" : settext 201 {q(PASSWORD)}",
                        "dialog caption~\"Enter password\" : click 1"])
    assert (r.exit_code, r.message_texts()) == (0, []), r.failure()
    assert [d.caption for d in r.dialogs if not d.is_msgbox] == [CAPTION, "Enter password for a.bin:"]
    assert_extracted(work, files, parts[-1])
    assert_no_staging_left(work)


def test_closing_the_program_while_an_entry_is_staged_removes_the_staging_file(work):
    """The taskbar's Close while the password of a staged entry is asked ends
    the program on the spot; the staging file goes with it."""
    files = {"a.bin": noise(22, 80000), "b.bin": noise(23, 60000), "c.txt": text(22, 300)}
    parts = info_zip_volumes(work / "zip", files, args=("-e", "-P", PASSWORD))
    put_numbered(work, parts)
    seen = []
    asking = "dialog caption~\"Enter password\""
    r = run(work, spanned_sfx(work, parts),
            [(asking, lambda: seen.extend(temp_folder(work).iterdir())), f"{asking} : closeowner"])
    assert (r.exit_code, r.message_texts()) == (0, []), r.failure()
    assert len(seen) == 1
    assert extracted(work) == {}
    assert_no_staging_left(work)


def test_spanned_header_over_a_one_volume_catalogue_reads_the_volume_file(work):
    """A header with the volume record over a catalogue on disk 0 only: the
    data are read from the one volume file (base + extension), on a fixed
    disk without a question."""
    files = {"one.txt": text(30, 20000), "two.bin": noise(30, 3000)}
    data = zip_bytes([(n, d, zips.DEFLATED) for n, d in files.items()])
    (work / "data.zip").write_bytes(data)
    exe = spanned_sfx(work, [data], base="data")
    r = run(work, exe)
    assert (r.exit_code, r.message_texts()) == (0, []), r.failure()
    assert_extracted(work, files, data)
    assert_no_staging_left(work)


# ---- Volumes missing, damaged or out of reach ---------------------------------------------

def first_entry_over_a_volume_end(parts):
    """The name of the first entry whose data run from its disk into the next."""
    entries = central(parts[-1])
    for e, after in zip(entries, entries[1:]):
        if after["disk"] > e["disk"]:
            return e["name"]
    raise AssertionError("no entry runs over a volume end")


def test_missing_volume_file_ends_the_run_with_its_name(work, archives):
    files, parts = archives("three-volumes")
    put_numbered(work, parts, skip={1})
    r = run(work, spanned_sfx(work, parts), boxes=["Cannot open " + to_wine(work / "vol002.zip")])
    assert (r.exit_code, r.message_texts()) == (1, ["Cannot open " + to_wine(work / "vol002.zip")])
    [box] = r.message_boxes()
    assert (box.caption, box.owner) == ("Error...", 0)
    # Stopped while the entry over the volume end was staged: no file of it.
    assert first_entry_over_a_volume_end(parts) not in extracted(work)
    assert all(files[n] == d for n, d in extracted(work).items())
    assert_no_staging_left(work)


def truncated_last_volume(parts):
    """The parts with the last volume cut inside the data of its last entry
    (100 bytes before they end where the central directory begins)."""
    last = parts[-1]
    cut = last.index(CENTRAL_SIG) - 100
    entry = central(last)[-1]
    assert entry["disk"] == len(parts) - 1 and entry["local"] + 30 + 100 < cut
    return parts[:-1] + [last[:cut]]


@pytest.mark.parametrize("damage", ["first-volume-short", "last-volume-truncated", "volume-empty",
                                    "single-file-truncated"])
def test_volume_that_ends_early_is_corrupted(work, archives, damage):
    """Data that run over the end of the last volume, or of a volume holding
    nothing, never come from a volume that does not exist; data continued
    from a short volume would run into the next entry: the run ends as
    corrupted, nothing of the entry is written, no staging file is left."""
    if damage == "single-file-truncated":
        # One volume file under a spanned header: there is no next volume.
        files = {"only.bin": noise(31, 30000)}
        data = zip_bytes([("only.bin", files["only.bin"], zips.STORED)])
        (work / "data.zip").write_bytes(data[:15000])
        exe = spanned_sfx(work, [data], base="data")
        victim = "only.bin"
    else:
        files, parts = archives("three-volumes")
        if damage == "first-volume-short":
            put_numbered(work, [parts[0][:-1000], *parts[1:]])
            victim = first_entry_over_a_volume_end(parts)
        elif damage == "last-volume-truncated":
            put_numbered(work, truncated_last_volume(parts))
            victim = central(parts[-1])[-1]["name"]
        else:
            put_numbered(work, parts[:-1] + [b""])
            victim = [e["name"] for e in central(parts[-1]) if e["disk"] == len(parts) - 1][0]
        exe = spanned_sfx(work, parts)
    r = run(work, exe, boxes=[CORRUPTED])
    assert (r.exit_code, r.message_texts()) == (1, [CORRUPTED]), r.failure()
    assert victim not in extracted(work)
    assert all(files[n] == d for n, d in extracted(work).items())
    assert_no_staging_left(work)


def with_compressed_size(last_part, name, size):
    data = bytearray(last_part)
    [entry] = [e for e in central(last_part) if e["name"] == name]
    struct.pack_into("<I", data, entry["pos"] + 20, size)
    return bytes(data)


@pytest.mark.parametrize("size", [0x7FFFFFFF, 0xFFFFFFF0], ids=["2-GB", "beyond-4-GB-with-the-name"])
def test_compressed_size_beyond_the_volumes_is_corrupted(work, archives, size):
    """An entry claiming more data than the volumes hold: copied up to the
    end of the last volume, or not at all when the claim with the local
    header's fields passes 4 GB; never a short staging file taken for it."""
    files, parts = archives("three-volumes")
    put_numbered(work, parts)
    last = with_compressed_size(parts[-1], "b.txt", size)
    r = run(work, spanned_sfx(work, parts[:-1] + [last]), boxes=[CORRUPTED])
    assert (r.exit_code, r.message_texts()) == (1, [CORRUPTED]), r.failure()
    assert "b.txt" not in extracted(work)
    assert all(files[n] == d for n, d in extracted(work).items())
    assert_no_staging_left(work)


@pytest.mark.parametrize("claimed, volume", [(7, "vol008.zip"), (65535, "vol65536.zip")])
def test_entry_on_a_disk_beyond_the_volumes_names_the_missing_file(work, archives, claimed, volume):
    files, parts = archives("three-volumes")
    put_numbered(work, parts)
    last = with_start_disk(parts[-1], "b.txt", claimed)
    message = "Cannot open " + to_wine(work / volume)
    r = run(work, spanned_sfx(work, parts[:-1] + [last]), boxes=[message])
    assert (r.exit_code, r.message_texts()) == (1, [message])
    assert "b.txt" not in extracted(work)
    assert_no_staging_left(work)


def test_volume_name_longer_than_a_path_is_not_opened(work, archives):
    """Base and extension fit a path with the folder, the number does not:
    the program ends with the name as far as it fits, and opens nothing."""
    files, parts = archives("three-volumes")
    pad = 240 - len(to_wine(work)) - 2
    folder = work / ("f" * (pad // 2)) / ("g" * (pad - pad // 2))
    room = 259 - len(to_wine(folder) + "\\") - len(".zip")
    base = "v" * (room - 1)  # with "001" the name is 261 characters
    exe = spanned_sfx(work, parts, path=folder / "setup.exe", base=base)
    put_numbered(folder, parts, base=base)
    full = to_wine(folder) + "\\" + base + "001.zip"
    assert len(full) == 261
    message = ("Cannot open " + full)[:259]
    r = run(work, exe, boxes=[message])
    assert (r.exit_code, r.message_texts()) == (1, [message]), r.failure()
    assert extracted(work) == {}
    assert_no_staging_left(work)


def test_temporary_folder_that_takes_no_file_is_named(work, archives):
    files, parts = archives("three-volumes")
    put_numbered(work, parts)
    missing = to_wine(work / "no" / "such" / "temp")
    message = "Cannot open " + missing + "\\"
    r = run(work, spanned_sfx(work, parts), boxes=[message], env={"TEMP": missing, "TMP": missing})
    assert (r.exit_code, r.message_texts()) == (1, [message])
    assert extracted(work) == {}


# ---- Removable disks ---------------------------------------------------------------------

CANCEL = "cancel"


def label_disks(work, parts, name="vol.zip"):
    """Disk n (a folder labelled PKBACK# 00n) holds part n as vol.zip."""
    return [disk(work / f"disk{i + 1}", f"PKBACK# {i + 1:03}", {name: part})
            for i, part in enumerate(parts)]


def drive_run(work, drive, exe, steps, **kw):
    """run() of exe from the drive (its file lies on the disk in it)."""
    return run(work, exe, steps, wine_exe=drive.path(exe.name), **kw)


def answer(drive, volume, insert, also=None):
    """At the prompt for volume: do also(), put the disk `insert` into the
    drive (None: leave the drive as it is) and press OK, or press Cancel."""
    selector = f"msgbox text={q(prompt(volume, drive.root))}"

    def act():
        if also:
            also()
        if insert not in (None, CANCEL):
            drive.insert(insert)
    # "new": a prompt shown again is another box.
    return [("new " + selector, act), f"{selector} : click {2 if insert == CANCEL else 1}"]


def asked(r):
    """The volumes the prompts asked for, in order."""
    return [int(text.split()[4]) for _, text, _ in prompts(r)]


# Which disk is in the drive at the start (the self-extractor lies on it),
# then for each prompt the volume asked for and the disk put in ("blank": a
# disk without label).
@pytest.mark.parametrize("start, answers", [
    (1, [(2, 2), (3, 3)]),
    (1, [(2, 3), (2, 2), (3, 3)]),
    (1, [(2, "blank"), (2, 2), (3, 3)]),
    (2, [(1, 1), (2, 2), (3, 3)]),
], ids=["right-disk-each-time", "wrong-disk-then-right", "blank-disk-then-right",
        "second-disk-in-the-drive-at-start"])
def test_labelled_disks_are_asked_for_until_the_right_one_is_in(work, archives, start, answers):
    files, parts = archives("three-volumes")
    disks = label_disks(work, parts)
    blank = disk(work / "blank", None, {"vol.zip": parts[1]})
    exe = spanned_sfx(work, parts, path=disks[start - 1] / "setup.exe")
    steps = []
    with removable_drive() as drive:
        drive.insert(disks[start - 1])
        for volume, put in answers:
            steps += answer(drive, volume, blank if put == "blank" else disks[put - 1])
        r = drive_run(work, drive, exe, steps)
    assert r.exit_code == 0, r.failure()
    assert asked(r) == [volume for volume, _ in answers]
    assert all((caption, buttons) == (CAPTION, [(1, "OK"), (2, "Cancel")])
               for caption, _, buttons in prompts(r))
    assert [d.owner for d in r.message_boxes()] == [r.main_dialog().hwnd] * len(answers)
    assert r.message_texts() == [prompt(volume, "A:\\") for volume, _ in answers]
    assert_extracted(work, files, parts[-1])
    assert_no_staging_left(work)


def test_cancel_at_the_prompt_ends_the_run(work, archives):
    """Cancelled while the entry over the end of volume 1 is staged: exit
    code 1, the staging file deleted, no file of that entry."""
    files, parts = archives("three-volumes")
    disks = label_disks(work, parts)
    exe = spanned_sfx(work, parts, path=disks[0] / "setup.exe")
    with removable_drive() as drive:
        drive.insert(disks[0])
        staged = []
        r = drive_run(work, drive, exe, answer(drive, 2, CANCEL,
                                                also=lambda: staged.extend(temp_folder(work).iterdir())))
    assert (r.exit_code, asked(r)) == (1, [2]), r.failure()
    assert len(staged) == 1  # the entry was being staged when the prompt came
    assert first_entry_over_a_volume_end(parts) not in extracted(work)
    assert all(files[n] == d for n, d in extracted(work).items())
    assert_no_staging_left(work)


def test_entry_on_a_disk_that_does_not_exist_is_asked_for_and_cancel_ends(work, archives):
    files, parts = archives("three-volumes")
    last = with_start_disk(parts[-1], "b.txt", 7)
    disks = label_disks(work, parts[:-1] + [last])
    exe = spanned_sfx(work, parts[:-1] + [last], path=disks[0] / "setup.exe")
    with removable_drive() as drive:
        drive.insert(disks[0])
        r = drive_run(work, drive, exe, [*answer(drive, 2, disks[1]), *answer(drive, 8, disks[2]),
                                         *answer(drive, 8, CANCEL)])
    assert (r.exit_code, asked(r)) == (1, [2, 8, 8]), r.failure()
    assert "b.txt" not in extracted(work)
    assert_no_staging_left(work)


def test_prompt_of_a_header_without_caption_has_an_empty_title(work, archives):
    files, parts = archives("three-volumes")
    disks = label_disks(work, parts)
    exe = spanned_sfx(work, parts, path=disks[0] / "setup.exe", caption=None)
    with removable_drive() as drive:
        drive.insert(disks[0])
        r = drive_run(work, drive, exe, [*answer(drive, 2, disks[1]),
                                         *answer(drive, 3, disks[2])])
    assert r.exit_code == 0, r.failure()
    assert [caption for caption, _, _ in prompts(r)] == ["", ""]
    assert_extracted(work, files, parts[-1])


def test_data_ending_at_a_volume_end_do_not_ask_for_the_next(work, archives):
    """The last volume holds only the central directory: no entry needs it,
    so it is never asked for."""
    files, parts = archives("ends-at-volume-end")
    disks = label_disks(work, parts)
    exe = spanned_sfx(work, parts, path=disks[0] / "setup.exe")
    with removable_drive() as drive:
        drive.insert(disks[0])
        r = drive_run(work, drive, exe, answer(drive, 2, disks[1]))
    assert (r.exit_code, asked(r)) == (0, [2]), r.failure()
    assert_extracted(work, files, parts[-1])


def test_one_staging_file_per_entry_under_one_name(work, archives):
    """A local header cut over three disks: while it is staged one file
    SFX*.tmp exists; between entries (the next entry begins on disk 4)
    there is none; the next entry, staged over the end of disk 4, uses the
    same name."""
    files, parts = archives("header-cut")
    disks = label_disks(work, parts)
    exe = spanned_sfx(work, parts, path=disks[0] / "setup.exe")
    seen = {}

    def look(volume):
        return lambda: seen.setdefault(volume, sorted(p.name for p in temp_folder(work).iterdir()))
    with removable_drive() as drive:
        drive.insert(disks[0])
        steps = [step for volume in (2, 3, 4, 5)
                 for step in answer(drive, volume, disks[volume - 1], also=look(volume))]
        r = drive_run(work, drive, exe, steps)
    assert (r.exit_code, asked(r)) == (0, [2, 3, 4, 5]), r.failure()
    [name] = seen[2]
    assert name.upper().startswith("SFX") and name.upper().endswith(".TMP")
    assert seen == {2: [name], 3: [name], 4: [], 5: [name]}
    assert_extracted(work, files, parts[-1])
    assert_no_staging_left(work)


@pytest.mark.parametrize("version, volumes", [("3.2.0.1", [1, 2, 3]), ("3.2.3.1", [2, 3])])
def test_numbered_files_on_removable_media(work, archives, version, volumes):
    """Numbered volume files on one removable disk: each further volume is
    asked for; the first one too by the 3.2.0.1 build only."""
    files, parts = archives("three-volumes")
    media = work / "media"
    put_numbered(media, parts)
    exe = spanned_sfx(work, parts, path=media / "setup.exe", stub=stub_of(version))
    with removable_drive() as drive:
        drive.insert(media)
        steps = [step for volume in volumes for step in answer(drive, volume, None)]
        r = drive_run(work, drive, exe, steps)
    assert (r.exit_code, asked(r)) == (0, volumes), r.failure()
    assert_extracted(work, files, parts[-1])
    assert_no_staging_left(work)
