"""Smoke test of the real stub: sfxmake writes the header, the stub reads it
and opens its main dialog (the ZIP part is an empty archive)."""

import pytest

from korvae2e import make_sfx, q, run_sfx, to_wine, zips


@pytest.mark.parametrize("header, caption, dest", [
    (dict(caption="Smoke test", dir="{work}\\dest"), "Smoke test", "{work}\\dest"),
    # cp1252 bytes in the header come back as the same characters.
    (dict(caption="Größe – Test", dir="{work}\\Ärger"), "Größe – Test", "{work}\\Ärger"),
    # No strings at all: empty caption, the current folder as destination.
    ({}, "", "{work}"),
], ids=["caption-and-dir", "code-page-1252", "all-absent"])
def test_main_dialog_shows_caption_and_destination(work, header, caption, dest):
    header = {k: v.format(work=to_wine(work)) for k, v in header.items()}
    exe = make_sfx(zips.tiny_zip(work / "empty.zip"), work / "smoke.exe", **header)
    r = run_sfx(exe, [f"dialog caption={q(caption)} : click 2"], cwd=work)
    assert r.exit_code == 0, r.failure()
    main = r.main_dialog()
    assert main.caption == caption
    assert r.field(201) == dest.format(work=to_wine(work))
    assert r.message_boxes() == []


def test_start_message_answered_no_ends_before_the_dialog(work):
    exe = make_sfx(zips.tiny_zip(work / "empty.zip"), work / "ask.exe", caption="Asking",
                   message="Continue?", message_style=0x24)  # MB_YESNO | MB_ICONQUESTION
    r = run_sfx(exe, ["msgbox text=Continue? : click 7"], cwd=work)
    assert r.exit_code == 0, r.failure()
    [box] = r.dialogs
    assert (box.caption, box.text, box.buttons) == ("Asking", "Continue?", [(6, "&Yes"), (7, "&No")])


def test_locked_self_extractor_cannot_read_itself(work):
    exe = make_sfx(zips.tiny_zip(work / "empty.zip"), work / "locked.exe", caption="Locked")
    r = run_sfx(exe, ["msgbox : click 1"], cwd=work, lock=exe)
    assert r.exit_code == 1, r.failure()
    [box] = r.dialogs
    assert (box.caption, box.text) == ("Error...", "Error reading archive " + to_wine(exe))
