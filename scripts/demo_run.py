"""The demo of scripts/demo: pack examples/demo with Info-ZIP zip, make a
self-extractor with sfxmake, run it under wine and report what it did."""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import korvae2e  # noqa: E402
from korvae2e import programs, run_sfx, to_wine, wineenv  # noqa: E402

CAPTION = "KorvaZip SFX demo"


def make_demo(folder):
    """The same commands as the README's manual example."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    archive = folder / "demo.zip"
    subprocess.run(["zip", "-r", "-q", "-X", str(archive), "."], cwd=ROOT / "examples" / "demo",
                   check=True)
    out = folder / "extracted"
    exe = folder / "demo.exe"
    subprocess.run([str(programs.sfxmake()), "--caption", CAPTION, "--dir", to_wine(out),
                    str(programs.stub()), str(archive), str(exe)], check=True)
    return exe, out


def interactive(exe):
    """The user's own display: the stub runs as a user would start it."""
    session = korvae2e.wine_session()
    print(f"Starting {exe} on {session.display}; close the dialog or press Start.")
    rc = subprocess.run(["wine", str(exe)], env=session.env, cwd=str(exe.parent),
                        stdin=subprocess.DEVNULL).returncode
    return rc


def painted(shot, dialog):
    """Whether every visible control of the dialog shows more than one
    colour in the shot: a control not yet painted is one flat colour."""
    left, top = dialog.client[:2]
    for c in dialog.controls:
        if not c.visible or c.cls not in ("Button", "SysListView32", "Edit", "msctls_progress32"):
            continue
        l, t, r, b = c.rect
        if r - l > 2 and b - t > 2 and korvae2e.colours(shot, (left + l, top + t, left + r, top + b)) < 2:
            return False
    return True


def driven(exe, shot):
    """A virtual display: look at the dialog, press Start, confirm the result.
    The driver holds each window (waitfile) until its picture shows it painted."""
    shots = [shot, shot.with_name(shot.stem + "-done" + shot.suffix)]
    released = [shot.with_suffix(".taken"), shots[1].with_suffix(".taken")]
    for p in released:
        p.unlink(missing_ok=True)
    taken = []

    def take_picture(event, result):
        picture, release = shots[len(taken)], released[len(taken)]
        seen = result.dumps[-1]
        deadline = time.monotonic() + 30
        while True:
            korvae2e.screenshot(picture)
            if painted(picture, seen) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        taken.append(event)
        release.write_bytes(b"")

    main = f"caption={korvae2e.q(CAPTION)}"
    r = run_sfx(exe, [f"{main} icons=401 : dump", f"{main} : waitfile {korvae2e.q(to_wine(released[0]))}",
                      "dialog : click 1", "msgbox : dump",
                      f"msgbox : waitfile {korvae2e.q(to_wine(released[1]))}", "msgbox : click 1"],
                cwd=exe.parent, on_pause=take_picture, timeout=120)
    main = r.main_dialog()
    if main is not None:
        print(f"The stub showed its dialog {main.caption!r}:")
        print(f"  Extract to: {main.field(201)}")
        for item in main.items(401):
            print(f"  file {item.text:<30} {item.size:>8} bytes")
    for box in r.message_boxes():
        print(f"Then a message box {box.caption!r}: {box.text!r}")
    print(f"Screenshots: the dialog {shots[0]}, the closing message {shots[1]}")
    return r.exit_code


def main():
    folder = ROOT / "build" / "demo"
    exe, out = make_demo(folder)
    display = os.environ.get("DISPLAY")
    if display and wineenv._display_works(display) and "--headless" not in sys.argv:
        code = interactive(exe)
    else:
        os.environ.pop("DISPLAY", None)
        code = driven(exe, folder / "demo.png")
    print(f"Exit code of the stub: {code}")
    files = sorted(p for p in out.rglob("*") if p.is_file()) if out.exists() else []
    print(f"Extracted into {out} ({to_wine(out)}): {len(files)} files")
    for p in files:
        print(f"  {p.relative_to(out)}  {p.stat().st_size} bytes")
    korvae2e.end_session()
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
