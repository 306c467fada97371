"""Entry names that try to leave the destination folder, name devices or
streams, and long paths: nothing is ever written outside the
destination, the item stays selected and the run ends with the failure
message. Ordinary names with dots still extract."""

from pathlib import Path

import pytest

from korvae2e import make_sfx, q, run_sfx, to_wine, wine_session, zips
from korvae2e.zips import Entry

CAPTION = "Names test"
FAILED = "The selected file(s) couldn''t get extracted."
DONE = "All files have been extracted."
LEAF = "escaped.txt"
DATA = b"must not escape\r\n"
OK = b"ordinary\r\n"


def tree(root, skip=None):
    """Every path below root (files with their bytes), except below skip."""
    found = {}
    for p in sorted(root.rglob("*")):
        if skip and (p == skip or skip in p.parents):
            continue
        found[p.relative_to(root).as_posix()] = p.read_bytes() if p.is_file() else None
    return found


def files_under(root):
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def run(work, names, boxes, dest):
    """Extracts [names..., "ok.txt"] into dest; answers boxes; when the
    dialog stays open it is dumped and closed."""
    archive = zips.make_zip(work / "src.zip", [*(Entry(n, DATA) for n in names), Entry("ok.txt", OK)])
    exe = make_sfx(archive, work / "t.exe", caption=CAPTION, dir=to_wine(dest))
    steps = [f"caption={q(CAPTION)} : click 1"] + [f"msgbox text={q(t)} : click 1" for t in boxes]
    if boxes[-1] == FAILED:
        steps += [f"caption={q(CAPTION)} : dump", f"caption={q(CAPTION)} : click 2"]
    r = run_sfx(exe, steps, cwd=work)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (0, boxes), r.failure()
    return r


def outside_places(work):
    """Where an escaped name could land besides the work folder's tree:
    the host's root and /tmp (Z:), the C: drive, the folder above work."""
    drive_c = wine_session().paths.prefix / "drive_c"
    return [p / LEAF for p in (work.parent, work.parent.parent, drive_c, drive_c / "windows",
                               Path("/"), Path("/tmp"))]


HOSTILE = [
    "../" + LEAF,
    "../../" + LEAF,
    "a/../../" + LEAF,
    "a/../../../" + LEAF,
    b"..\\" + LEAF.encode(),
    b"a\\..\\..\\" + LEAF.encode(),
    "/" + LEAF,
    "/tmp/" + LEAF,
    b"\\" + LEAF.encode(),
    "C:" + LEAF,
    "C:/" + LEAF,
    b"C:\\" + LEAF.encode(),
    "Z:/tmp/" + LEAF,
    b"\\\\server\\share\\" + LEAF.encode(),
    "//server/share/" + LEAF,
    b"\\\\?\\Z:\\tmp\\" + LEAF.encode(),
    b"\\\\.\\Z:\\tmp\\" + LEAF.encode(),
    "a/.. /" + LEAF,
    "a/ ../" + LEAF,
    "a/... /" + LEAF,
    "a/.../" + LEAF,
    "dir/ ./" + LEAF,
    "a/./" + LEAF,
    "a//" + LEAF,
    "..",
    "a/..",
    "...",
    ". .",
    "con",
    "CON.txt",
    "nul.txt",
    "nul .tar.gz",
    "sub/aux",
    "com1",
    "LPT9.log",
    "COM\u00b9.txt",  # superscript one, a UTF-8 name
    "lpt\u00b3",
    "conout$",
    "a:stream",
    LEAF + ":evil",
]


def case_id(name):
    text = name.decode("latin-1") if isinstance(name, bytes) else name
    return text.replace(LEAF, "x")


@pytest.mark.parametrize("name", HOSTILE, ids=[case_id(n) for n in HOSTILE])
def test_hostile_name_is_refused_and_nothing_leaves_the_destination(work, name):
    dest = work / "w" / "dest" / "out"
    dest.mkdir(parents=True)
    places = outside_places(work)
    assert not any(p.exists() for p in places)
    parent_before = sorted(p.name for p in work.parent.iterdir())
    r = run(work, [name], [FAILED], dest)
    # Only ok.txt was written, in the destination; nothing else anywhere.
    assert files_under(dest) == {"ok.txt": OK}
    assert sorted(p.name for p in dest.rglob("*")) == ["ok.txt"]
    assert [p for p in tree(work, skip=dest) if not p.startswith(("src.zip", "t.exe"))] == [
        "w", "w/dest"]
    assert sorted(p.name for p in work.parent.iterdir()) == parent_before
    assert [p for p in places if p.exists()] == []
    items = [(i.text, i.selected) for i in r.dumps[-1].items(401)]
    assert items[-1] == ("ok.txt", False) and [s for _, s in items[:-1]] == [True]


# Names with dots that are still ordinary names: (stored name, where it lands).
ORDINARY = [
    ("a..b.txt", "a..b.txt"),
    (".hidden", ".hidden"),
    ("..name.txt", "..name.txt"),
    ("...txt", "...txt"),
    ("x/.config/y", "x/.config/y"),
    ("v1.2/notes..txt", "v1.2/notes..txt"),
    ("console.txt", "console.txt"),
    ("nullable/comma.txt", "nullable/comma.txt"),
]


@pytest.mark.parametrize("name, lands", ORDINARY, ids=[n for n, _ in ORDINARY])
def test_ordinary_names_with_dots_extract(work, name, lands):
    dest = work / "out"
    run(work, [name], [DONE], dest)
    assert files_under(dest) == {lands: DATA, "ok.txt": OK}


def test_component_ending_in_a_dot_stays_inside(work):
    # The system may drop the trailing dot ("b." becomes "b"); either way the
    # file lands below the destination.
    dest = work / "out"
    run(work, ["a/b./" + LEAF], [DONE], dest)
    got = files_under(dest)
    assert got.pop("ok.txt") == OK
    assert list(got.values()) == [DATA] and list(got)[0] in ("a/b./" + LEAF, "a/b/" + LEAF)
    assert sorted(tree(work, skip=dest)) == ["src.zip", "t.exe"]


# ---- Long paths ----------------------------------------------------------------------

def long_name(prefix, total, sub=""):
    """A name below sub whose full path (prefix + name) is total characters,
    in components of at most 100 characters."""
    room = total - len(prefix) - len(sub) - len(".txt")
    parts = []
    while room > 100:
        parts.append("p%02d" % len(parts) + "n" * 96)  # 99 characters and a "/"
        room -= 100
    parts.append("m" * room)
    name = sub + "/".join(parts) + ".txt"
    assert len(prefix + name) == total
    return name


@pytest.mark.parametrize("extra, sub", [(0, ""), (1, ""), (1, "sub/"), (200, ""), (300, "deeper/")],
                         ids=["fits-259", "one-over", "one-over-in-folder", "200-over", "300-over"])
def test_paths_longer_than_259_characters_extract(work, extra, sub):
    dest = work / "out"
    name = long_name(to_wine(dest) + "\\", 259 + extra, sub)
    run(work, [name], [DONE], dest)
    assert files_under(dest) == {name: DATA, "ok.txt": OK}


def test_a_component_too_long_for_the_file_system_is_named_in_the_message_cut_to_fit(work):
    dest = work / "out"
    name = "n" * 300 + ".txt"
    full = to_wine(dest) + "\\" + name
    r = run(work, [name], [("Cannot open " + full)[:259], FAILED], dest)
    assert sorted(p.name for p in dest.iterdir()) == ["ok.txt"]
    assert [(i.text, i.selected) for i in r.dumps[-1].items(401)] == [(name, True), ("ok.txt", False)]
