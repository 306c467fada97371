"""Self-test of the harness: the UI driver against e2eprobe, a dialog program
whose behaviour is known (see probe/e2eprobe.cpp). If these fail, the
stub's end-to-end results mean nothing."""

import struct
import subprocess

import pytest

from korvae2e import in_locale, make_sfx, programs, q, run_program, screenshot, to_wine, zips


@pytest.fixture
def probe(wine_session):
    return programs.probe()


def test_reads_texts_states_rects_and_list_items(probe, work):
    r = run_program(probe, ['caption="Probe dialog" : click 2'], cwd=work,
                    env={"PROBE_TEXT": "Grüße & more"})
    assert r.exit_code == 5, r.failure()
    [d] = r.dialogs
    assert (d.caption, d.is_msgbox, d.active) == ("Probe dialog", False, True)
    assert d.field(601) == "Grüße & more"       # ANSI text read back as Unicode
    assert d.field(201) == to_wine(work)       # the working directory given
    hidden = d.control(603)
    assert (hidden.text, hidden.visible) == ("hidden text", False)
    tick = d.control(302)
    assert (tick.cls, tick.check, tick.enabled) == ("Button", 0, True)
    assert [(c["text"], c["width"]) for c in d.control(401).columns] == [("Filename", 200), ("Size", 70)]
    assert [(i.text, i.size, i.selected) for i in d.items(401)] == [
        ("alpha", "1", False), ("beta", "22", False), ("gamma", "333", False)]
    # Rects are client-relative: the field lies left of its button, in the client area.
    width, height = d.client_size
    field, ask = d.control(201).rect, d.control(104).rect
    assert 0 < field[0] < field[2] <= ask[0] < ask[2] <= width
    assert field[1] == ask[1] and 0 < field[3] < height
    assert r.base_units[0] > 0 and r.base_units[1] > 0


@pytest.mark.parametrize("steps, code", [
    (["click 2"], 5),
    (["close"], 6),
    (["click 1"], 100),
    (["check 302", "selectonly 401 0,2", "settext 201 typed", "click 1"], 100 + 1 + 2 * 0b101 + 1000),
    (["select 401 all", "selected:401=3 : deselect 401 1", "selected:401=2 : click 1"], 100 + 2 * 0b101),
    # The second step waits for the posted click of the first to take effect.
    (["check 302", "checked=302 : uncheck 302", "unchecked=302 : click 1"], 100),
    (["settext 201 " + q("not typed"), "ctl:201~not : click 1"], 100),
], ids=["quit", "close-box", "done", "tick-select-type", "select-all-deselect", "tick-untick",
        "text-selector"])
def test_actions_reach_the_program(probe, work, steps, code):
    r = run_program(probe, steps, cwd=work)
    assert (r.exit_code, r.step_failed, r.timeout) == (code, False, False), r.failure()
    assert r.steps_done == len(steps)


@pytest.mark.parametrize("button, text", [(1, "OK"), (2, "Cancel")])
def test_message_box_text_buttons_and_press(probe, work, button, text):
    r = run_program(probe, ["msgbox : dump", f"msgbox text={q('Line one')} : click {button}"],
                    args=["msgbox", "Line one"], cwd=work)
    assert r.exit_code == button, r.failure()
    [box] = r.message_boxes()
    assert (box.caption, box.text, box.owner) == ("Probe message", "Line one", 0)
    assert box.buttons == [(1, "OK"), (2, "Cancel")]
    assert text in dict(box.buttons).values()
    assert r.dumps[0].text == "Line one"


def test_close_of_the_owner_reaches_it_under_a_modal_box(probe, work):
    """closeowner: the close box of the window a modal box disables (the
    probe ends with 6 on SC_CLOSE)."""
    r = run_program(probe, ["click 104", "new msgbox : closeowner"], cwd=work)
    assert (r.exit_code, r.step_failed) == (6, False), r.failure()


@pytest.mark.parametrize("made", [True, False], ids=["file-made", "file-never-made"])
def test_waitfile_holds_the_driver_until_the_harness_is_done(probe, work, made):
    """The step reports a pause; the next step runs only once the callback
    has made the file, and a file that never comes fails the step. The
    dialog is waited for first (a start on a busy machine takes seconds);
    a file that is made may take as long as the run, only the file that
    never comes has the short limit."""
    marker = work / "done"
    order = []

    def meanwhile(event, result):
        order.append("callback")
        if made:
            marker.touch()
    limit = "" if made else "timeout=2000 : "
    r = run_program(probe, ['caption="Probe dialog" : nothing', f"{limit}waitfile {q(to_wine(marker))}",
                            "click 2"], cwd=work, on_pause=meanwhile)
    assert order == ["callback"]
    if made:
        assert (r.exit_code, r.step_failed, r.steps_done) == (5, False, 3), r.failure()
    else:
        assert (r.step_failed, r.steps_done) == (True, 1)
        assert [e["message"] for e in r.events if e["event"] == "step_error"] == ["the file did not appear"]


def test_modal_box_disables_its_owner_and_answer_arrives(probe, work):
    r = run_program(probe, [
        "click 104",
        "new msgbox : dumpall",
        f"msgbox text={q('Proceed with the probe?')} : click 6",
        "ctl:602=answer=6 : click 1",
    ], cwd=work)
    assert r.exit_code == 100, r.failure()
    main, box = r.dialogs
    assert not main.is_msgbox and box.is_msgbox
    assert box.owner == main.hwnd
    assert box.buttons == [(6, "&Yes"), (7, "&No")]
    [seen] = r.dumpalls
    state = {d.caption: (d.enabled, d.active) for d in seen}
    assert state == {"Probe question": (True, True), "Probe dialog": (False, False)}


def test_no_window_is_reported_as_such(probe, work):
    r = run_program(probe, args=["exit", "42"], cwd=work)
    assert (r.exit_code, r.no_window, r.dialogs, r.timeout) == (42, True, [], False)
    r = run_program(probe, ["click 2"], cwd=work)
    assert not r.no_window and len(r.dialogs) == 1


@pytest.mark.parametrize("locked, code", [(False, 21), (True, 20)])
def test_lock_denies_the_program_its_own_file(probe, work, locked, code):
    r = run_program(probe, args=["open"], cwd=work, lock=probe if locked else None)
    assert r.exit_code == code, r.failure()


def test_overall_timeout_ends_the_program(probe, work):
    r = run_program(probe, cwd=work, timeout=1.5)
    assert (r.timeout, r.killed, r.step_failed) == (True, True, False)
    assert 1.5 <= r.seconds < 15


def test_step_timeout_reports_what_was_on_screen(probe, work):
    # The dialog is waited for first (the machine may be busy); only the step
    # for the message box that never comes has the short limit.
    r = run_program(probe, ['caption="Probe dialog" : nothing', "msgbox timeout=500 : click 1"],
                    cwd=work)
    assert (r.step_failed, r.timeout, r.killed, r.steps_done) == (True, False, True, 1)
    [event] = [e for e in r.events if e["event"] == "step_timeout"]
    assert [d["caption"] for d in event["dialogs"]] == ["Probe dialog"]


def test_click_waits_for_an_enabled_button(probe, work):
    # 603 is hidden: a user cannot press it, so the step must time out.
    r = run_program(probe, ['caption="Probe dialog" : nothing', "timeout=500 : click 603"],
                    cwd=work)
    assert r.step_failed and r.steps_done == 1


@pytest.mark.parametrize("mode, code", [
    ("codepages", 1252 * 10000 + 437),   # LANG=en_US.UTF-8
    ("tzbias", 10000 - 120),             # Africa/Johannesburg, UTC+2 all year
])
def test_wine_session_settings(probe, work, mode, code):
    r = run_program(probe, args=[mode], cwd=work)
    assert r.exit_code == code, r.failure()


@pytest.mark.parametrize("locale, code", [
    ("ko_KR.UTF-8", 949 * 10000 + 949),
    ("pl_PL.UTF-8", 1250 * 10000 + 852),
    ("de_DE.UTF-8", 1252 * 10000 + 850),
])
def test_a_program_started_in_another_locale_gets_its_code_pages(probe, work, locale, code):
    # Within the one shared session, each process takes the code pages of
    # the LANG it was started with (the driver passes its own on).
    r = run_program(probe, args=["codepages"], cwd=work, session=in_locale(locale))
    assert r.exit_code == code, r.failure()
    assert run_program(probe, args=["codepages"], cwd=work).exit_code == 1252 * 10000 + 437


def test_screenshot_while_paused(probe, work):
    shots = []

    def shoot(event, result):
        shots.append(screenshot(work / f"shot{event['index']}.png"))

    r = run_program(probe, ["caption=\"Probe dialog\" : pause 300", "click 2"], cwd=work,
                    on_pause=shoot)
    assert r.exit_code == 5 and len(shots) == 1, r.failure()
    png = shots[0].read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", png[16:24])
    assert (width, height) == (1024, 768)
    # The dialog was on screen: far more than the desktop's one colour.
    colours = subprocess.run(["identify", "-format", "%k", str(shots[0])], capture_output=True,
                             text=True, check=True).stdout
    assert int(colours) > 20


def test_busy_program_does_not_stall_the_driver(probe, work):
    # While the probe works without handling messages, the driver only
    # reads what needs no answer; the box after the work is seen at once:
    # sooner after the work ended (the probe's tick count in 602, on the
    # driver's time line) than one message to the busy probe could have
    # kept the driver waiting (the driver's 1 s send limit). The box comes
    # no sooner than the work's 2 s after the click.
    r = run_program(probe, ["settext 201 busy", "ctl:201=busy : click 1",
                            "msgbox text=Slept : dumpall", "msgbox text=Slept : click 1"], cwd=work)
    assert r.exit_code == 7, r.failure()
    start = next(e for e in r.events if e["event"] == "start")
    click = next(e for e in r.events if e["event"] == "step" and e["index"] == 1)
    box = next(e for e in r.events if e["event"] == "dialog" and e["dialog"]["msgbox"])
    [main] = [d for d in r.dumpalls[0] if not d.is_msgbox]
    work_ended = (int(main.field(602)) - start["tick"]) % 2**32
    assert 2000 <= box["t"] - click["t"]
    assert 0 <= box["t"] - work_ended < 1000


def test_a_dialog_that_closes_itself_at_once_is_seen_and_read(work):
    # An auto-start self-extractor shows its dialog for a few milliseconds.
    # With the driver looking only every 3 s, the dialog is still seen, with
    # its list, because a window being shown waits for the driver.
    exe = make_sfx(zips.tiny_zip(work / "a.zip"), work / "a.exe", caption="Gone at once",
                   dir=to_wine(work / "out"), options=["auto-start"])
    r = run_program(exe, cwd=work, poll=3)
    assert r.exit_code == 0, r.failure()
    [dialog] = r.dialogs
    assert dialog.caption == "Gone at once"
    assert [i.text for i in dialog.items(401)] == ["hello.txt"]
    assert (work / "out" / "hello.txt").read_bytes() == b"hello\r\n"
