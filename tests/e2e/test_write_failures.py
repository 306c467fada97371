"""Writes that fail: a destination drive that fills up (a small tmpfs
mounted as the destination), the staging file of a spanned archive on a
full drive, and a file in the way that the system does not let anyone write.

A failed or short write fails its entry with "Error writing ><", the cut
file is deleted, and the run stops there (the following files would meet
the same full drive); the items not extracted stay selected, so Start goes
on with them once there is room."""

import random
import subprocess
import time

import pytest

from korvae2e import local_epoch, make_sfx, q, run_sfx, to_wine, zips
from korvae2e.zips import Entry

CAPTION = "Write test"
DONE = "All files have been extracted."
FAILED = "The selected file(s) couldn''t get extracted."
ROOM = 256 * 1024
BIG = random.Random(1).randbytes(2 * 1024 * 1024)  # incompressible: as large deflated
SMALL = b"small file\r\n" * 900                    # about 10 KB: fits


def mount_tmpfs(folder, size):
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)


@pytest.fixture
def small_drive(work):
    """A 256 KB drive (tmpfs) at work/drive, unmounted afterwards."""
    drive = work / "drive"
    mount_tmpfs(drive, ROOM)
    yield drive
    unmount(drive)


def unmount(drive, wait=60):
    """Unmounts the drive once nothing holds it: the handles of a program that
    just ended are closed by the wine server a moment later, which on a loaded
    machine can be seconds."""
    deadline = time.monotonic() + wait
    while True:
        done = subprocess.run(["umount", str(drive)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        if done.returncode == 0:
            return
        if b"busy" not in done.stderr or time.monotonic() > deadline:
            raise AssertionError(f"umount {drive}: {done.stderr.decode(errors='replace')}")
        time.sleep(0.2)


def grow(drive, size):
    subprocess.run(["mount", "-o", f"remount,size={size}", str(drive)], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=30)


def files_under(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def selection(dump):
    return {i.text: i.selected for i in dump.items(401)}


def writing(out, name):
    return "Error writing " + to_wine(out) + "\\" + name


# Each case: the entries (name, method) in order; BIG is the one that does not fit.
@pytest.mark.parametrize("entries", [
    [("big.bin", zips.DEFLATED), ("after.txt", zips.DEFLATED)],
    [("big.bin", zips.STORED), ("after.txt", zips.STORED)],
    [("first.txt", zips.DEFLATED), ("big.bin", zips.DEFLATED), ("after.txt", zips.DEFLATED)],
    [("first.txt", zips.STORED), ("big.bin", zips.STORED), ("after.txt", zips.DEFLATED)],
], ids=["deflated-first", "stored-first", "deflated-later", "stored-later"])
def test_full_drive_fails_the_entry_stops_the_run_and_start_goes_on_later(work, small_drive, entries):
    data = {name: BIG if name == "big.bin" else SMALL for name, _ in entries}
    archive = zips.make_zip(work / "src.zip", [Entry(n, data[n], method=m) for n, m in entries])
    out = small_drive / "out"
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(out))

    def free_the_drive(event, result):
        grow(small_drive, "16m")

    steps = [f"caption={q(CAPTION)} : click 1",
             f"msgbox text={q(writing(out, 'big.bin'))} : click 1",
             f"msgbox text={q(FAILED)} : click 1",
             f"caption={q(CAPTION)} : dump",
             f"caption={q(CAPTION)} : pause 1000",
             f"caption={q(CAPTION)} : click 1",
             f"msgbox text={q(DONE)} : click 1"]
    r = run_sfx(exe, steps, cwd=work, on_pause=free_the_drive)
    assert not r.step_failed and not r.timeout, r.failure()
    assert r.exit_code == 0
    assert r.message_texts() == [writing(out, "big.bin"), FAILED, DONE]
    box = r.message_boxes()[0]
    assert (box.caption, box.owner) == ("Error...", r.main_dialog().hwnd)
    # After the failure: the entries before it were extracted and deselected,
    # the cut file was deleted, nothing after it was tried.
    names = [n for n, _ in entries]
    failed_at = names.index("big.bin")
    assert selection(r.dumps[0]) == {n: i >= failed_at for i, n in enumerate(names)}
    # The second Start extracted the rest.
    assert files_under(out) == data


def run_to_the_failure(work, archive, out, failing, options=()):
    """Runs a self-extractor of archive into out (Start clicked unless it
    starts by itself) until the write of `failing` fails: its "Error
    writing" box, then the failure's, are answered, the dialog dumped and
    closed. Checks that these were the run's only messages."""
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(out), options=list(options))
    start = [] if "auto-start" in options else [f"caption={q(CAPTION)} : click 1"]
    r = run_sfx(exe, start + [f"msgbox text={q(writing(out, failing))} : click 1",
                              f"msgbox text={q(FAILED)} : click 1",
                              f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 2"], cwd=work)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (0, [writing(out, failing), FAILED])
    return r


ZEROS = bytes(8 * 1024 * 1024)  # deflated to about 8 KB: decoding runs far ahead of the writes


@pytest.mark.parametrize("method", [zips.DEFLATED, zips.STORED], ids=["deflated", "stored"])
def test_full_drive_while_the_writer_is_behind(work, small_drive, method):
    """The writes run on a thread of their own, several blocks behind the
    decoding; the failure still fails its own entry, deletes its cut file
    and stops the run, and the file before it keeps its bytes and its time
    (set on the writer thread as well)."""
    archive = zips.make_zip(work / "src.zip", [Entry("first.txt", SMALL),
                                               Entry("zeros.bin", ZEROS, method=method),
                                               Entry("after.txt", SMALL)])
    out = small_drive / "out"
    r = run_to_the_failure(work, archive, out, "zeros.bin")
    assert selection(r.dumps[0]) == {"first.txt": False, "zeros.bin": True, "after.txt": True}
    assert files_under(out) == {"first.txt": SMALL}
    assert (out / "first.txt").stat().st_mtime == local_epoch(Entry("first.txt").date_time)


@pytest.mark.parametrize("method", [zips.DEFLATED, zips.STORED], ids=["deflated", "stored"])
def test_a_later_large_entry_fails_alone_after_large_ones_written(work, small_drive, method):
    """Large entries one after another, of both methods, then one that meets
    the full drive: the ones before it keep their bytes and times, the
    failure is its own (the writer's failure of one entry is not carried
    into the judgement of another), its cut file is deleted and the run
    stops there."""
    grow(small_drive, "5m")
    other = zips.STORED if method == zips.DEFLATED else zips.DEFLATED
    parts = {f"part{i}.bin": bytes([i]) * (1536 * 1024) for i in (1, 2)}  # 3 MB of the 5 MB drive
    archive = zips.make_zip(work / "src.zip", [Entry("part1.bin", parts["part1.bin"], method=method),
                                               Entry("part2.bin", parts["part2.bin"], method=other),
                                               Entry("zeros.bin", ZEROS, method=method),
                                               Entry("after.txt", SMALL)])
    out = small_drive / "out"
    r = run_to_the_failure(work, archive, out, "zeros.bin")
    assert selection(r.dumps[0]) == {"part1.bin": False, "part2.bin": False, "zeros.bin": True, "after.txt": True}
    assert files_under(out) == parts
    for name in parts:
        assert (out / name).stat().st_mtime == local_epoch(Entry(name).date_time)


def test_auto_start_onto_a_full_drive_reports_instead_of_ending_quietly(work, small_drive):
    # A user's run: auto start without the completion message used to end
    # with exit code 0, no message and a truncated file under its name.
    archive = zips.make_zip(work / "src.zip", [Entry("big.bin", BIG)])
    out = small_drive / "out"
    r = run_to_the_failure(work, archive, out, "big.bin", options=["auto-start", "no-done-message"])
    assert selection(r.dumps[0]) == {"big.bin": True}
    assert files_under(out) == {}


def test_staging_file_on_a_full_drive_fails_the_spanned_entry(work, small_drive):
    # With the spanned option each entry is copied into a staging file in
    # %temp% first; here %temp% is the full drive.
    archive = zips.make_zip(work / "src.zip", [Entry("small.txt", SMALL), Entry("big.bin", BIG),
                                               Entry("after.txt", SMALL)])
    out = work / "out"
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(out),
                   options=["spanned"], volume_base="t", volume_ext="exe")
    temp = to_wine(small_drive)
    r = run_sfx(exe, [f"caption={q(CAPTION)} : click 1",
                      f"msgbox text~{q('Error writing ' + temp + chr(92) + 'SFX')} : click 1",
                      f"msgbox text={q(FAILED)} : click 1",
                      f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 2"],
                cwd=work, env={"TEMP": temp, "TMP": temp})
    assert not r.step_failed and not r.timeout, r.failure()
    assert r.exit_code == 0
    [writing_box, failed_box] = r.message_boxes()
    assert writing_box.text.startswith("Error writing " + temp + "\\SFX"), writing_box.text
    assert failed_box.text == FAILED
    assert selection(r.dumps[0]) == {"small.txt": False, "big.bin": True, "after.txt": True}
    assert files_under(out) == {"small.txt": SMALL}
    assert files_under(small_drive) == {}  # the staging file is gone


@pytest.fixture
def immutable(work):
    """Makes files immutable (chattr +i: even root cannot write them; a
    file only read-only by its permissions wine would overwrite as root)."""
    made = []

    def make(path):
        subprocess.run(["chattr", "+i", str(path)], check=True, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30)
        made.append(path)
    yield make
    for path in made:
        subprocess.run(["chattr", "-i", str(path)], check=True, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30)


def test_read_only_file_in_the_way_cannot_be_opened_and_keeps_its_bytes(work, immutable):
    out = work / "out"
    out.mkdir()
    (out / "locked.txt").write_bytes(b"keep me\r\n")
    immutable(out / "locked.txt")
    archive = zips.make_zip(work / "src.zip", [Entry("locked.txt", SMALL), Entry("after.txt", SMALL)])
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(out), overwrite=0)
    r = run_sfx(exe, [f"caption={q(CAPTION)} : click 1",
                      "msgbox : click 1", f"msgbox text={q(FAILED)} : click 1",
                      f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 2"], cwd=work)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (
        0, ["Cannot open " + to_wine(out) + "\\locked.txt", FAILED])
    # The run goes on after a file that cannot be opened.
    assert files_under(out) == {"locked.txt": b"keep me\r\n", "after.txt": SMALL}
    assert selection(r.dumps[0]) == {"locked.txt": True, "after.txt": False}
