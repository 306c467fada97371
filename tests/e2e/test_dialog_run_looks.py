"""How the main dialog and its boxes look at work under wine: during a long
extraction (the progress bar in place of the destination row), after a
failed extraction, the overwrite question, the cancel question and the
About box. Every state is saved as a screenshot under
build/e2e/shots/dialog-run/ and checked for what a screenshot can tell: the
window lies wholly on the desktop and is drawn, and the progress bar covers
the destination row."""
# e2e: run alone

import subprocess

import pytest

from korvae2e import colours, make_sfx, q, run_sfx, screenshot, to_wine, zips
from korvae2e.wineenv import DESKTOP, Paths
from korvae2e.zips import Entry

CAPTION = "Dialog look test"
MAIN = f"caption={q(CAPTION)}"
FILES = [("readme.txt", b"read me\r\n"), ("docs/guide.txt", b"guide " * 50), ("data.bin", bytes(4096))]
MANY = 1500
SELECTED_FAILED = "The selected file(s) couldn''t get extracted."
DESKTOP_SIZE = tuple(int(n) for n in DESKTOP.split("x"))


def shots_dir():
    d = Paths.get().state / "shots" / "dialog-run"
    d.mkdir(parents=True, exist_ok=True)
    return d


def shot(selector, name):
    """A screenshot step: once the selector matches, the window is given time
    to paint, then the display is saved as NAME.png."""
    return (selector, name)


def run_with_shots(exe, steps, work, **kw):
    """Runs the steps (texts, and shot() entries). Returns the result and
    {name: (path, hwnd of the window shot)}."""
    script, names = [], {}
    for step in steps:
        if isinstance(step, tuple):
            selector, name = step
            # The screenshot is taken when the driver reports a pause, at its
            # start: a first pause lets the window finish painting.
            script.append(f"{selector} : pause 300")
            names[len(script)] = name
            script.append(f"{selector} : pause 200")
        else:
            script.append(step)
    shots = {}

    def take(event, result):
        name = names.get(event["index"])
        if name:
            shots[name] = (screenshot(shots_dir() / f"{name}.png"), event["hwnd"])

    r = run_sfx(exe, script, cwd=work, on_pause=take, **kw)
    assert (r.exit_code, r.step_failed, r.timeout) == (0, False, False), r.failure()
    assert set(shots) == set(names.values())
    return r, shots


def window_of(r, hwnd):
    for d in r.dialogs:
        if d.hwnd == hwnd:
            return d
    raise AssertionError(f"window {hwnd} not seen")


def check_drawn(r, shots):
    """Every window paused on lies on the desktop and is drawn (far more than
    the one or two colours of an empty frame)."""
    for name, (shot, hwnd) in shots.items():
        d = window_of(r, hwnd)
        left, top, right, bottom = d.window
        assert 0 <= left < right <= DESKTOP_SIZE[0] and 0 <= top < bottom <= DESKTOP_SIZE[1], (name, d.window)
        assert colours(shot, d.client) > 8, name


def test_look_while_extracting_and_the_cancel_question(work):
    exe = make_sfx(zips.make_zip(work / "many.zip", [Entry(f"many/f{i:04d}.txt", b"%d\r\n" % i * 20,
                                                           method=zips.STORED) for i in range(MANY)]),
                   work / "many.exe", caption=CAPTION, dir=to_wine(work / "out"),
                   options=["cancel-while-extracting"])
    busy = f"{MAIN} visible=801 hidden=201 disabled=1 enabled=2"
    question = "msgbox text=\"Do you want to cancel extraction?\""
    r, shots = run_with_shots(exe, [
        shot(f"{MAIN} items:401={MANY}", "idle"), f"{MAIN} : click 1", shot(busy, "extracting"),
        f"{busy} : click 2", f"new {question} : nothing", shot(question, "cancel-question"),
        "msgbox : click 6"], work, timeout=120, step_timeout=60)
    check_drawn(r, shots)
    # The bar is drawn where the destination label, field and browse button
    # were: that strip of the dialog looks different from the idle one.
    main = r.main_dialog(CAPTION)
    client_left, client_top = main.client[:2]
    field = main.control(201).rect
    strip = (client_left + field[0], client_top + field[1], client_left + field[2], client_top + field[3])
    idle, extracting = shots["idle"][0], shots["extracting"][0]
    crop = f"{strip[2] - strip[0]}x{strip[3] - strip[1]}+{strip[0]}+{strip[1]}"
    diff = subprocess.run(["compare", "-metric", "AE", "(", str(idle), "-crop", crop, ")",
                           "(", str(extracting), "-crop", crop, ")", "null:"], capture_output=True, text=True)
    assert int(float(diff.stderr.split()[0])) > 50


@pytest.mark.parametrize("options", [[], ["files-hidden-at-start"]], ids=["list-shown", "list-hidden"])
def test_look_after_a_failed_extraction(work, options):
    out = work / "out"
    out.mkdir()
    (out / "data.bin").write_bytes(b"old")
    exe = make_sfx(zips.make_zip(work / "a.zip", FILES), work / "t.exe", caption=CAPTION,
                   dir=to_wine(out), overwrite=1, options=options)
    name = "-".join(["failed"] + [o.split("-")[0] for o in options])
    failure = f"msgbox text={q(SELECTED_FAILED)}"
    r, shots = run_with_shots(exe, [
        f"{MAIN} items:401=3 : click 1", f"new {failure} : nothing", shot(failure, f"{name}-box"),
        "msgbox : click 1", shot(f"{MAIN} enabled=1 visible=401", name), "click 2"], work)
    check_drawn(r, shots)


def test_look_of_the_overwrite_question_and_about_box(work):
    out = work / "out"
    out.mkdir()
    (out / "a&b.txt").write_bytes(b"old")
    exe = make_sfx(zips.make_zip(work / "a.zip", [("a&b.txt", b"new\r\n")]), work / "t.exe",
                   caption=CAPTION, dir=to_wine(out), overwrite=2)
    ask = "dialog caption=\"Confirm overwrite\""
    about = "msgbox caption=\"About KorvaZip Self-Extractor...\""
    r, shots = run_with_shots(exe, [
        f"{MAIN} items:401=1 : click 103", f"new {about} : nothing", shot(about, "about"),
        "msgbox : click 1", f"{MAIN} enabled=1 : click 1", f"new {ask} : nothing", shot(ask, "file-exists"),
        f"{ask} : click 1", "new msgbox : click 1"], work)
    check_drawn(r, shots)
    assert (out / "a&b.txt").read_bytes() == b"new\r\n"


def test_look_of_the_password_prompt(work):
    """Empty (Ok disabled) and typed; the prompt names the entry's file name
    without its folder."""
    path = zips.info_zip(work / "a.zip", {"docs/readme.txt": b"read me\r\n"}, args=("-e", "-P", "pw"))
    exe = make_sfx(path, work / "t.exe", caption=CAPTION, dir=to_wine(work / "out"))
    prompt = "dialog caption=\"Enter password for readme.txt:\""
    r, shots = run_with_shots(exe, [
        f"{MAIN} items:401=1 : click 1", f"new {prompt} : nothing", shot(f"{prompt} disabled=1", "password-empty"),
        f"{prompt} : settext 201 \"pw\"", shot(f"{prompt} enabled=1", "password-typed"), f"{prompt} : click 1",
        "new msgbox : click 1"], work)
    check_drawn(r, shots)
    assert (work / "out" / "docs" / "readme.txt").read_bytes() == b"read me\r\n"


@pytest.mark.parametrize("options", [[], ["user-selects-files"]], ids=["all", "user-selects"])
def test_look_of_the_list_shown_by_its_button(work, options):
    """The list hidden at start and shown by Show files draws its rows (with
    the files chosen by the user they were all selected at start, with the
    list's drawing off): below the header, the rows hold more colours than
    the one of an empty list."""
    exe = make_sfx(zips.make_zip(work / "a.zip", FILES), work / "t.exe", caption=CAPTION,
                   dir=to_wine(work / "out"), options=["files-hidden-at-start", *options])
    name = "shown-by-button-" + ("user-selects" if options else "all")
    r, shots = run_with_shots(exe, [f"{MAIN} items:401=3 hidden=401 : click 105",
                                    shot(f"{MAIN} visible=401", name), "click 2"], work)
    check_drawn(r, shots)
    shot_path, hwnd = shots[name]
    main = window_of(r, hwnd)
    client_left, client_top = main.client[:2]
    left, top, right, bottom = main.control(401).rect
    rows = (client_left + left + 2, client_top + top + (bottom - top) // 4,
            client_left + right - 2, client_top + bottom - 2)
    assert [i.selected for i in main.items(401)] == [bool(options)] * 3
    assert colours(shot_path, rows) > 2, name
