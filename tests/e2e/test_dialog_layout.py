"""The main dialog's layout under wine: the template as built, and the moves
made by the option bits (the start-up reduction and Show files), measured in
layout units: the dialog's own vertical units (eighths of its font's base
height, as MapDialogRect gives them).

Every layout is also saved as a screenshot under build/e2e/shots/dialog/."""
# e2e: run alone

import itertools
import subprocess

import pytest

from korvae2e import make_sfx, q, run_sfx, screenshot, zips
from korvae2e.driver import muldiv
from korvae2e.wineenv import Paths

HIDE = "hide-overwrite-choice"
OFFER = "offer-run"
HIDDEN = "files-hidden-at-start"
NOBUTTON = "no-files-button"

# The template in dialog units: id -> (x, y, width, height). The icon is left
# out: an SS_ICON static takes the size of its icon.
TEMPLATE = {
    601: (42, 2, 120, 8), 201: (42, 11, 196, 12), 104: (238, 11, 16, 12),
    801: (35, 8, 220, 12), 501: (10, 32, 30, 8), 401: (42, 32, 213, 62),
    602: (10, 32, 245, 24), 703: (16, 42, 56, 9), 702: (80, 42, 88, 9),
    701: (176, 42, 72, 9), 302: (10, 60, 248, 12), 103: (10, 79, 72, 14),
    105: (86, 79, 62, 14), 1: (162, 79, 45, 14), 2: (210, 79, 45, 14), 502: (0, 74, 264, 1),
}
SEPARATOR = (0, 27, 264, 1)  # the unnamed etched line under the destination row
SHRINK = {105, 302, 103, 1, 2, 502}
GROW = {602, 701, 702, 703, 105, 302, 103, 1, 2, 502}
OVERWRITE_GROUP = {602, 701, 702, 703}
FILES = [("readme.txt", b"read me\r\n"), ("bin/tool.exe", b"MZ" + bytes(300)), ("data.bin", bytes(4096))]

WS_VISIBLE, WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_POPUP = 0x10000000, 0xC00000, 0x80000, 0x20000, 0x80000000
WS_BORDER, WS_TABSTOP, WS_GROUP, WS_CLIPSIBLINGS = 0x800000, 0x10000, 0x20000, 0x4000000
DS_ABSALIGN, DS_MODALFRAME, DS_SETFONT, DS_CENTER = 0x1, 0x80, 0x40, 0x800
ES_AUTOVSCROLL, ES_AUTOHSCROLL = 0x40, 0x80
LVS_REPORT, LVS_SINGLESEL, LVS_SHOWSELALWAYS, LVS_SHAREIMAGELISTS = 0x1, 0x4, 0x8, 0x40
LVS_OWNERDATA = 0x1000
LVS_NOLABELWRAP, LVS_ALIGNLEFT, LVS_NOSORTHEADER, LVS_EX_FULLROWSELECT = 0x80, 0x800, 0x8000, 0x20
SS_LEFT, SS_ETCHEDFRAME = 0x0, 0x12
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX, BS_GROUPBOX, BS_AUTORADIOBUTTON = 0, 1, 3, 7, 9


def shots_dir():
    d = Paths.get().state / "shots" / "dialog"
    d.mkdir(parents=True, exist_ok=True)
    return d


def differing_pixels(shot_a, shot_b, window):
    """How many pixels of the rectangle (screen pixels) differ."""
    left, top, right, bottom = window
    crop = f"{right - left}x{bottom - top}+{left}+{top}"
    r = subprocess.run(["compare", "-metric", "AE", "(", str(shot_a), "-crop", crop, ")",
                        "(", str(shot_b), "-crop", crop, ")", "null:"], capture_output=True, text=True)
    return int(float(r.stderr.split()[0]))


def open_dialog(work, name, options, command="><readme.txt", shot=None, press_show_files=False):
    """Runs a self-extractor with these option bits, reads the dialog once it
    is fully set up (and again after Show files when asked), then closes it.
    The destination is the same text in every run, so screenshots compare."""
    exe = make_sfx(zips.make_zip(work / "a.zip", FILES), work / f"{name}.exe", caption="Layout test",
                   dir="C:\\layout\\out", command=command, options=options)
    shown = HIDDEN not in options
    button = HIDDEN in options and NOBUTTON not in options
    ready = f"caption={q('Layout test')} items:401={len(FILES)} " + (f"has=105" if button else "gone=105")
    # The driver reports a pause at its start, when the shot is taken: the
    # pause before it lets the window finish painting.
    steps = [f"{ready} : pause 300", f"{ready} : pause 100", f"{ready} : dump"]
    shots = {1: shot}
    if press_show_files:
        shown_now = "gone=105 visible=401"
        steps += ["click 105", f"{shown_now} : pause 300", f"{shown_now} : pause 100",
                  f"{shown_now} : dump"]
        shots[len(steps) - 2] = shot.with_name(shot.stem + "-shown.png") if shot else None
    steps.append("click 2")

    def take(event, result):
        path = shots.get(event["index"])
        if path:
            screenshot(path)

    r = run_sfx(exe, steps, cwd=work, on_pause=take if shot else None)
    assert (r.exit_code, r.step_failed) == (0, False), r.failure()
    # The dialog is shown once it is set up, never half-built with the
    # template's caption.
    assert [d.caption for d in r.dialogs] == ["Layout test"]
    return r


@pytest.fixture(scope="module")
def reference(tmp_path_factory, wine_session):
    """The template as built: no reduction (run offered, overwrite choice
    kept) and no Show files, so nothing has moved."""
    work = tmp_path_factory.mktemp("reference")
    r = open_dialog(work, "reference", [OFFER, HIDDEN], shot=shots_dir() / "reference.png")
    return r, r.dumps[0]


def fit_dialog_units(dialog):
    """The dialog font's base units (x, y) that map every template rectangle
    exactly to the control rectangles seen, or None."""
    for bx, by in itertools.product(range(4, 24), range(8, 48)):
        def mapped(x, y, w, h):
            left, top = muldiv(x, bx, 4), muldiv(y, by, 8)
            return (left, top), {(muldiv(w, bx, 4), muldiv(h, by, 8)),
                                 (muldiv(x + w, bx, 4) - left, muldiv(y + h, by, 8) - top)}

        def fits(rect, template):
            origin, sizes = mapped(*template)
            return rect[:2] == origin and (rect[2] - rect[0], rect[3] - rect[1]) in sizes

        separators = [c for c in dialog.controls if c.id == 0xFFFF and c.style & 0x1F == SS_ETCHEDFRAME]
        if (all(fits(dialog.control(i).rect, t) for i, t in TEMPLATE.items())
                and len(separators) == 1 and fits(separators[0].rect, SEPARATOR)
                and dialog.client_size == (muldiv(264, bx, 4), muldiv(96, by, 8))):
            return bx, by
    return None


def test_template_positions_kinds_and_styles(reference):
    _, d = reference
    assert fit_dialog_units(d) is not None, [(c.id, c.rect) for c in d.controls]
    need = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_ABSALIGN
    assert d.raw["style"] & need == need
    kinds = {
        601: ("Static", SS_LEFT, 0), 201: ("Edit", None, WS_TABSTOP | ES_AUTOHSCROLL | ES_AUTOVSCROLL),
        104: ("Button", BS_PUSHBUTTON, WS_TABSTOP), 801: ("msctls_progress32", None, WS_CLIPSIBLINGS),
        501: ("Static", SS_LEFT, 0),
        401: ("SysListView32", None, WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS
              | LVS_SHAREIMAGELISTS | LVS_NOLABELWRAP | LVS_ALIGNLEFT | LVS_NOSORTHEADER),
        602: ("Button", BS_GROUPBOX, 0), 703: ("Button", BS_AUTORADIOBUTTON, WS_GROUP),
        702: ("Button", BS_AUTORADIOBUTTON, 0), 701: ("Button", BS_AUTORADIOBUTTON, 0),
        302: ("Button", BS_AUTOCHECKBOX, WS_TABSTOP), 103: ("Button", BS_PUSHBUTTON, WS_TABSTOP),
        105: ("Button", BS_PUSHBUTTON, WS_TABSTOP), 1: ("Button", BS_DEFPUSHBUTTON, WS_TABSTOP),
        2: ("Button", BS_PUSHBUTTON, WS_TABSTOP), 502: ("Static", SS_ETCHEDFRAME, 0),
    }
    for cid, (cls, kind, flags) in kinds.items():
        c = d.control(cid)
        assert c.cls == cls, c
        if kind is not None:
            assert c.style & (0x1F if cls == "Static" else 0xF) == kind, c
        assert c.style & flags == flags, c
    assert not d.control(401).style & LVS_SINGLESEL
    assert [c.id for c in d.controls if not c.visible] == [801, 501, 401]
    texts = {601: "&Extract to:", 104: "...", 501: "&Files:", 602: "Existing files:", 703: "&Confirm",
             702: "&Don't overwrite", 701: "&Overwrite", 103: "&About KorvaZip...", 105: "Show &files",
             1: "&Start", 2: "C&lose"}
    assert {cid: d.field(cid) for cid in texts} == texts


# The columns in dialog units: in proportion to the 213-unit list at any scale.
COLUMN_UNITS = (138, 60)


def test_list_columns_style_and_items(reference):
    _, d = reference
    bx, _ = fit_dialog_units(d)
    lst = d.control(401)
    widths = [muldiv(units, bx, 4) for units in COLUMN_UNITS]
    assert [(c["text"], c["width"], c["format"] & 3) for c in lst.columns] == [
        ("Filename", widths[0], 0), ("Size", widths[1], 1)]
    assert lst.raw["list_exstyle"] & LVS_EX_FULLROWSELECT
    assert d.caption == "Layout test"


CASES = [dict(zip((HIDE, OFFER, HIDDEN, NOBUTTON), bits)) for bits in itertools.product((False, True), repeat=4)]


def case_id(case):
    return "-".join(k.split("-")[0] for k, v in case.items() if v) or "none"


@pytest.mark.parametrize("case", CASES + [dict({OFFER: True}, command=None)],
                         ids=[case_id(c) for c in CASES] + ["offer-without-command"])
def test_layout_moves_by_option_bits(reference, work, case):
    """Destroyed controls per option, the reduction r (0/10/25 layout units)
    of the dialog and the shrink-table controls, and Show files (66 units) on
    the dialog and the grow-table controls; pressing Show files later gives
    the same layout as showing the files at start."""
    ref_run, ref = reference
    options = [name for name, on in case.items() if on is True]
    command = case.get("command", "><readme.txt")
    hide, offer, hidden, nobutton = (name in options for name in (HIDE, OFFER, HIDDEN, NOBUTTON))
    button = hidden and not nobutton
    name = case_id(case) if "command" not in case else "offer-without-command"
    r = open_dialog(work, name, options, command=command, shot=shots_dir() / f"{name}.png",
                    press_show_files=button)
    assert r.base_units == ref_run.base_units
    _, by = fit_dialog_units(ref)

    def layout_units(n):
        return muldiv(n, by, 8)

    reduction = {(False, True): 0, (False, False): 10, (True, True): 10, (True, False): 25}[hide, offer]

    def check(d, shown):
        expected_ids = set(TEMPLATE) - (OVERWRITE_GROUP if hide else set())
        if not (offer and command):
            expected_ids.discard(302)
        if shown or nobutton:
            expected_ids.discard(105)
        assert set(d.ids()) - {0xFFFF} == expected_ids
        assert [c.id for c in d.controls if not c.visible] == [801] + ([] if shown else [501, 401])
        grow = layout_units(66) if shown else 0
        for cid in expected_ids:
            dy = (-layout_units(reduction) if cid in SHRINK else 0) + (grow if cid in GROW else 0)
            left, top, right, bottom = ref.control(cid).rect
            assert d.control(cid).rect == (left, top + dy, right, bottom + dy), (cid, dy)
        assert d.window[1] == ref.window[1]
        assert d.height == ref.height - layout_units(reduction) + grow
        # No control covers another (the list the group box's label, say).
        assert d.overlapping_controls() == []

    check(r.dumps[0], not hidden)
    if button:
        check(r.dumps[1], True)
        # Drawn as it is when the list is shown at start: nothing left unpainted.
        shown_at_start = [o for o in options if o != HIDDEN]
        open_dialog(work, name + "-at-start", shown_at_start, command=command,
                    shot=shots_dir() / f"{name}-at-start.png")
        # The client area only: whether the caption is drawn active depends
        # on when the window manager got to it.
        assert differing_pixels(shots_dir() / f"{name}-shown.png", shots_dir() / f"{name}-at-start.png",
                                r.dumps[1].client) == 0


@pytest.mark.parametrize("mode, checked", [(0, 701), (1, 702), (2, 703), (5, None), (255, None)])
def test_overwrite_mode_ticks_its_radio_button(work, mode, checked):
    exe = make_sfx(zips.make_zip(work / "a.zip", FILES), work / "a.exe", caption="Modes", overwrite=mode)
    r = run_sfx(exe, ["items:401=3 : dump", "click 2"], cwd=work)
    assert r.exit_code == 0, r.failure()
    d = r.dumps[0]
    assert {cid: d.control(cid).check for cid in (701, 702, 703)} == {
        cid: int(cid == checked) for cid in (701, 702, 703)}


def test_run_check_box_is_ticked_when_offered(work):
    exe = make_sfx(zips.make_zip(work / "a.zip", FILES), work / "a.exe", caption="Run",
                   command="><readme.txt", options=[OFFER])
    r = run_sfx(exe, ["items:401=3 : dump", "click 2"], cwd=work)
    assert r.exit_code == 0, r.failure()
    box = r.dumps[0].control(302)
    assert (box.check, box.visible, box.text != "run") == (1, True, True)
