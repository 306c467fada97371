"""ZIP64 archives of many entries behind the stub: 100,000 entries from
Python's zipfile (which writes the ZIP64 end record and locator for more than
65,535) listed, all selected and extracted, and 66,000 from 7-Zip listed.
A file of its own, run alone: extracting 100,000 files under wine takes
minutes and keeps the session's wine server so busy that other files' runs
ran out of time beside it."""
# e2e: run alone

import zipfile

from korvae2e import zips
from test_zip64 import DONE, MAIN, files_under, sfx, start
from korvae2e import q, run_sfx


def many_entries(count):
    return {f"d{i % 100:02}/f{i:06}.txt": b"%d\n" % i for i in range(count)}


def test_100000_entries_from_python_list_select_all_and_extract(work):
    files = many_entries(100_000)
    with zipfile.ZipFile(work / "many.zip", "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    tail = (work / "many.zip").read_bytes()[-98:]
    assert tail[:4] == b"PK\x06\x06" and tail[56:60] == b"PK\x06\x07"  # ZIP64 records written
    exe = sfx(work, work / "many.zip", options=["user-selects-files"])
    r = start(work, exe, [DONE], timeout=1100)
    # The driver reads the first 5,000 items; the count and the extraction
    # of every file show the rest.
    items = r.dumps[0].items(401)
    assert r.dumps[0].control(401).raw["item_count"] == 100_000
    assert len(items) == 5000 and all(i.selected for i in items)
    assert [i.text for i in items[:2]] == ["d00\\f000000.txt", "d01\\f000001.txt"]
    got = files_under(work / "out")
    assert len(got) == 100_000 and got == files


def test_66000_entries_from_7zip_list(work):
    files = many_entries(66_000)
    archive = zips.seven_zip(work / "many7.zip", files, args=("-mx0",))
    exe = sfx(work, archive)
    r = run_sfx(exe, [f"{MAIN} : dump", f"{MAIN} : click 2"], cwd=work, timeout=300)
    assert not r.step_failed and not r.timeout, r.failure()
    assert r.dumps[0].control(401).raw["item_count"] == 66_000
    names = {n.replace("/", "\\") for n in files}
    assert {i.text for i in r.dumps[0].items(401)} <= names


