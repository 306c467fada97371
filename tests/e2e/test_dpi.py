"""The dialogs at 100, 150 and 200 per cent (96, 144 and 192 DPI; wine takes
HKCU\\Control Panel\\Desktop LogPixels up in every process started after it
is set), in every language build: nothing cut, nothing outside its dialog,
the layout in proportion, the icons at their size. And the change of scale
that Windows reports when a window moves to a screen of another scale
(WM_DPICHANGED, which wine never sends: the driver sends it).

Every control's text is measured in the control's own font inside the
program (the driver's hook, showhook.dll) and compared with the control's
rectangle. Screenshots of every build at every scale (main dialog with the
list, About box, PASSWD, FILEEXIST, insert-disk prompt) land in
build/e2e/shots/dpi/."""
# e2e: run alone

import pytest

from korvae2e import in_locale, make_sfx, programs, q, registry, run_sfx, screenshot, to_wine, zips
from korvae2e.driver import muldiv
from korvae2e.languages import all_languages, language
from korvae2e.wineenv import Paths
from korvae2e.zips import Entry
from test_languages import CAPTION as DISK_CAPTION, volumes_on_removable_disk

CAPTION = "Scale test"
MAIN = f"caption={q(CAPTION)}"
LANGUAGES = [lang.indicator for lang in all_languages()]
SCALES = (96, 144, 192)
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
MSG_ENTER_PASSWORD, MSG_SELECTED_FAILED, MSG_ABOUT_TITLE = 17, 22, 15
SS_TYPEMASK, SS_ICON, SS_ETCHEDFRAME = 0x1F, 0x3, 0x12
BS_TYPEMASK, BS_GROUPBOX, BS_AUTOCHECKBOX, BS_AUTORADIOBUTTON = 0xF, 0x7, 0x3, 0x9
# The columns in dialog units (of the 213-unit list), as the stub sets them.
COLUMN_UNITS = (138, 60)


def shots_dir():
    d = Paths.get().state / "shots" / "dpi"
    d.mkdir(parents=True, exist_ok=True)
    return d


_scale_set = {"dpi": None}


def use_scale(dpi):
    """Programs started from now on run at this DPI. The cases are ordered
    by scale, so the registry is written once per scale."""
    if _scale_set["dpi"] != dpi:
        registry.set(DESKTOP_KEY, "LogPixels", dpi, "REG_DWORD")
        _scale_set["dpi"] = dpi


@pytest.fixture(scope="module", autouse=True)
def back_to_96(wine_session):
    yield
    use_scale(96)


def at(dpi, pixels):
    """Pixels at 96 DPI scaled to dpi."""
    return muldiv(pixels, dpi, 96)


class Shots:
    """Screenshot steps: a settling pause, then one at whose start the
    display is saved as <ind>-<dpi>-<name>.png."""

    def __init__(self, ind, dpi):
        self.ind, self.dpi, self.steps, self.names, self.taken = ind, dpi, [], {}, []

    def add(self, *steps):
        self.steps += steps

    def shot(self, selector, name):
        self.steps.append(f"{selector} : pause 300")
        self.names[len(self.steps)] = name
        self.steps.append(f"{selector} : pause 100")

    def take(self, event, result):
        name = self.names.get(event["index"])
        if name:
            self.taken.append(screenshot(shots_dir() / f"{self.ind}-{self.dpi}-{name}.png"))


# ---- What "cut" means -----------------------------------------------------------

def kind(control):
    if control.cls == "Static":
        return {SS_ICON: "icon", SS_ETCHEDFRAME: "line"}.get(control.style & SS_TYPEMASK, "text")
    if control.cls == "Button":
        return {BS_GROUPBOX: "group", BS_AUTOCHECKBOX: "box", BS_AUTORADIOBUTTON: "box"}.get(
            control.style & BS_TYPEMASK, "button")
    return control.cls


def cut_texts(dialog, extents, dpi):
    """The visible controls whose text does not fit, with what was measured.
    A label may break into lines as long as they fit its height (and a word
    longer than the label may overhang it by the blank pixel after its last
    glyph); a button
    keeps its edges (3 pixels a side at 96 DPI); a check box or radio button
    its box and the gap after it (13 + 5 pixels); a group box its title's
    indent (8 pixels a side); a list column its text margins (6 a side)."""
    cut = []
    for e in extents:
        c = dialog.control(e["id"])
        if c is None or not c.visible or not c.text:
            continue
        width, height = c.rect[2] - c.rect[0], c.rect[3] - c.rect[1]
        k = kind(c)
        if k == "text":
            # A text's extent ends with its last glyph's advance, whose last
            # pixel is blank (Brazilian "&Arquivos:" is 54 pixels in a
            # 53-pixel label at 96 DPI and shows whole).
            fits = e["wrapped_height"] <= height and (e["width"] <= width + 1 or e["wrapped_height"] > e["height"])
        elif k == "button":
            fits = e["width"] + at(dpi, 6) <= width and e["height"] <= height
        elif k == "box":
            fits = e["width"] + at(dpi, 18) <= width and e["height"] <= height
        elif k == "group":
            fits = e["width"] + at(dpi, 16) <= width
        else:
            fits = True
        if c.cls == "SysListView32":
            columns = [col["width"] for col in c.columns]
            margin = at(dpi, 12)
            fits = (e["header0"] + margin <= columns[0] and e["header1"] + margin <= columns[1]
                    and e["digits"] + margin <= columns[1])
        if not fits:
            cut.append((c.id, c.text, c.rect, e))
    return cut


def outside(dialog):
    """Visible controls that reach beyond the dialog's client area."""
    w, h = dialog.client_size
    return [(c.id, c.rect) for c in dialog.controls
            if c.visible and not (0 <= c.rect[0] <= c.rect[2] <= w and 0 <= c.rect[1] <= c.rect[3] <= h)]


def check_fits(dialog, extents, dpi):
    assert not cut_texts(dialog, extents, dpi), cut_texts(dialog, extents, dpi)
    assert not outside(dialog), outside(dialog)
    assert extents, "nothing was measured"


# ---- Every build at every scale ---------------------------------------------------

@pytest.mark.parametrize("ind", LANGUAGES)
@pytest.mark.parametrize("dpi", SCALES)
def test_dialogs_fit_at_every_scale(work, ind, dpi):
    """Main dialog with the list, About, PASSWD and FILEEXIST in one run:
    every text fits its control, every control its dialog; the icons and
    the list's columns are of the scale's size."""
    lang = language(ind)
    out = work / "out"
    out.mkdir()
    (out / "b.txt").write_bytes(b"old")
    archive = zips.seven_zip(work / "e.zip", {"a.txt": b"new a", "b.txt": b"new b"}, args=("-pKorva",))
    exe = make_sfx(archive, work / "t.exe", stub=programs.stub(ind), caption=CAPTION, dir=to_wine(out),
                   overwrite=2, command="><a.txt", options=["offer-run"], codepage=lang.encoding)
    prompt = filled_prompt(lang, "a.txt")
    question = lang.dialogs["FILEEXIST.caption"]
    about = lang.messages[MSG_ABOUT_TITLE]
    s = Shots(ind, dpi)
    s.shot(f"{MAIN} visible=401", "main")
    s.add(f"{MAIN} : measure", f"{MAIN} : click 103")
    s.shot(f"msgbox caption={q(about)}", "about")
    s.add(f"msgbox caption={q(about)} : click 1", f"{MAIN} : click 1")
    s.shot(f"dialog caption={q(prompt)}", "passwd")
    s.add(f"dialog caption={q(prompt)} : measure", f"dialog caption={q(prompt)} : settext 201 Korva",
          f"dialog caption={q(prompt)} enabled=1 : click 1")
    s.shot(f"dialog caption={q(question)}", "fileexist")
    s.add(f"dialog caption={q(question)} : measure", f"dialog caption={q(question)} : click 2",
          f"msgbox text={q(lang.messages[MSG_SELECTED_FAILED])} : click 1", f"{MAIN} : click 2")
    use_scale(dpi)
    r = run_sfx(exe, s.steps, cwd=work, session=in_locale(lang.locale), on_pause=s.take)
    assert (r.exit_code, r.step_failed, r.timeout) == (0, False, False), r.failure()
    assert len(s.taken) == 4
    (main, main_extents), (password, password_extents), (exists, exists_extents) = r.measures
    for dialog, extents in r.measures:
        check_fits(dialog, extents, dpi)
        # The template's icon static takes the size of the icon it is given.
        icon = next(c for c in dialog.controls if kind(c) == "icon")
        assert (icon.rect[2] - icon.rect[0], icon.rect[3] - icon.rect[1]) == (at(dpi, 32), at(dpi, 32))
    # The columns from the dialog's units: in proportion to the list.
    lst = main.control(401)
    list_width = lst.rect[2] - lst.rect[0]
    columns = [c["width"] for c in lst.columns]
    bx = dialog_base_x(main)
    assert columns == [muldiv(u, bx, 4) for u in COLUMN_UNITS]
    assert sum(columns) <= list_width - at(dpi, 17)  # room for the border and the scroll bar
    assert sum(columns) >= list_width * 8 // 10


def filled_prompt(lang, name):
    return lang.message_bytes(MSG_ENTER_PASSWORD).replace(b"><", name.encode(lang.encoding)).decode(lang.encoding)


def dialog_base_x(main):
    """The dialog's horizontal base unit as its template placed the
    destination field (42,11 196x12 in dialog units)."""
    left, _, right, _ = main.control(201).rect
    for bx in range(4, 40):
        if (muldiv(42, bx, 4), muldiv(42 + 196, bx, 4)) == (left, right) or \
                (muldiv(42, bx, 4), muldiv(42, bx, 4) + muldiv(196, bx, 4)) == (left, right):
            return bx
    raise AssertionError(f"no base unit places 201 at {main.control(201).rect}")


@pytest.mark.parametrize("ind", LANGUAGES)
@pytest.mark.parametrize("dpi", SCALES)
def test_insert_disk_prompt_at_every_scale(work, ind, dpi):
    lang = language(ind)
    exe = volumes_on_removable_disk(work, lang, programs.stub(ind), numbered=False)
    s = Shots(ind, dpi)
    s.add(f"caption={q(DISK_CAPTION)} : click 1")
    s.shot(f"msgbox caption={q(DISK_CAPTION)}", "disk")
    s.add(f"msgbox caption={q(DISK_CAPTION)} : click 2")
    use_scale(dpi)
    r = run_sfx(exe[0], s.steps, cwd=work, session=in_locale(lang.locale), wine_exe=exe[1],
                on_pause=s.take)
    assert not r.step_failed and r.exit_code == 1, r.failure()
    [box] = r.message_boxes()
    assert not outside(box), outside(box)
    assert len(s.taken) == 1


# ---- A change of scale ------------------------------------------------------------

def scaled(rect, to, frm):
    return tuple(muldiv(v, to, frm) for v in rect)


def dpi_change(dpi, window):
    return "dpichange {} {} {} {} {}".format(dpi, *window)


def test_dpi_change_rescales_the_layout_and_back(work):
    """From 96 to 144 DPI and back, as when the dialog moves to a screen of
    one and a half times the scale and back: the dialog takes the suggested
    rectangle, every control keeps its place in proportion with a font of
    the new size, the icon and the list's columns are of the new size, and
    Show files moves by the new size of its 66 units; back at 96 DPI every
    control stands where it stood. (The desktop of the tests is 1024 x 768
    pixels: a dialog of twice the scale with its list shown would not fit.)"""
    use_scale(96)
    files = [Entry("readme.txt", b"read me"), Entry("data.bin", bytes(3000))]
    exe = make_sfx(zips.make_zip(work / "a.zip", files), work / "t.exe", caption=CAPTION,
                   dir="C:\\out", command="><readme.txt", options=["offer-run", "files-hidden-at-start"])
    first = run_sfx(exe, [f"{MAIN} : dump", f"{MAIN} : click 2"], cwd=work)
    assert first.exit_code == 0, first.failure()
    before = first.dumps[0]
    left, top, right, bottom = before.window
    larger = (left, top, left + muldiv(right - left, 3, 2), top + muldiv(bottom - top, 3, 2))
    # The window's size is read back after a pause: under wine a size set
    # right after another one is seen from outside a moment later.
    steps = [f"{MAIN} : measure", f"{MAIN} : {dpi_change(144, larger)}", f"{MAIN} : pause 700",
             f"{MAIN} : measure",
             f"{MAIN} : click 105", f"{MAIN} gone=105 : pause 700", f"{MAIN} : dump",
             f"{MAIN} : {dpi_change(96, before.window)}", f"{MAIN} : pause 700", f"{MAIN} : dump",
             f"{MAIN} : click 2"]
    r = run_sfx(exe, steps, cwd=work)
    assert (r.exit_code, r.step_failed) == (0, False), r.failure()
    (small, small_extents), (large, large_extents) = r.measures
    shown, back = r.dumps
    assert small.window == before.window
    assert large.window == larger
    by_id = {c.id: c for c in small.controls if c.id != 0xFFFF}
    for c in large.controls:
        if c.id != 0xFFFF:
            assert c.rect == scaled(by_id[c.id].rect, 144, 96), c
    # The texts are measured in a font of one and a half times the size.
    heights = {e["id"]: e["height"] for e in small_extents}
    for e in large_extents:
        if e["width"] > 0 and e["id"] not in (401, 0xFFFF):
            assert 1.3 * heights[e["id"]] <= e["height"] <= 1.7 * heights[e["id"]], (e, heights)
    check_fits(large, large_extents, 144)
    icon = next(c for c in large.controls if kind(c) == "icon")
    assert (icon.rect[2] - icon.rect[0], icon.rect[3] - icon.rect[1]) == (48, 48)
    assert [c["width"] for c in large.control(401).columns] == [
        muldiv(c["width"], 3, 2) for c in small.control(401).columns]
    # Show files at 144 DPI: 66 units of the dialog at its new scale.
    by = dialog_base_y(before)
    growth = muldiv(muldiv(66, by, 8), 144, 96)
    assert shown.height == large.height + growth
    assert shown.control(602).rect[1] == large.control(602).rect[1] + growth
    # Back at 96 DPI: the template's places again, less what Show files moved.
    assert back.window[:2] == before.window[:2]
    moved = {602, 701, 702, 703, 302, 103, 1, 2, 502}
    for c in back.controls:
        if c.id in by_id and c.id not in moved:
            assert c.rect == by_id[c.id].rect, c
    assert back.control(602).rect[1] - before.control(602).rect[1] in (
        muldiv(66, by, 8) - 1, muldiv(66, by, 8), muldiv(66, by, 8) + 1)
    assert [c["width"] for c in back.control(401).columns] == [
        c["width"] for c in small.control(401).columns]


def dialog_base_y(main):
    """The dialog's vertical base unit as the template placed the field 201
    (y 11, height 12 in dialog units)."""
    _, top, _, bottom = main.control(201).rect
    for by in range(8, 80):
        if muldiv(11, by, 8) == top and bottom - top in (muldiv(12, by, 8), muldiv(23, by, 8) - top):
            return by
    raise AssertionError(f"no base unit places 201 at {main.control(201).rect}")
