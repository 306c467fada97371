"""Running a Win32 program under the UI driver and reading what it saw."""

import itertools
import json
import os
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from . import programs, session as session_mod
from .winpaths import to_wine

_run_counter = itertools.count(1)


def q(text):
    """Quotes a text for a driver step: q('a "b"') gives '"a \\"b\\""'."""
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20:
            out.append(f"\\x{ord(ch):02x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def _norm_id(i):
    return 0xFFFF if i in (-1, 0xFFFF, 0xFFFFFFFF) else i


@dataclass
class ListItem:
    text: str
    size: str
    selected: bool
    # The icon index (-2: unread); left out of comparisons, since indexes
    # of the system image list depend on the order of the look-ups.
    image: int = field(default=-2, compare=False)
    # Where the name is drawn (left, top, right, bottom in the list's client
    # pixels; all 0 when unread); left out of comparisons too.
    label: tuple = field(default=(0, 0, 0, 0), compare=False)


@dataclass
class Control:
    raw: dict

    id = property(lambda self: _norm_id(self.raw["id"]))
    cls = property(lambda self: self.raw["class"])
    text = property(lambda self: self.raw["text"])
    style = property(lambda self: self.raw["style"])
    visible = property(lambda self: self.raw["visible"])
    enabled = property(lambda self: self.raw["enabled"])
    check = property(lambda self: self.raw.get("check"))
    rect = property(lambda self: tuple(self.raw["rect"]))  # left, top, right, bottom in client pixels
    top = property(lambda self: self.raw["rect"][1])
    height = property(lambda self: self.raw["rect"][3] - self.raw["rect"][1])

    @property
    def items(self):
        return [ListItem(i["text"], i["text1"], i["selected"], i.get("image", -2), tuple(i.get("label", (0,) * 4)))
                for i in self.raw.get("items", [])]

    @property
    def columns(self):
        return self.raw.get("columns", [])

    def __repr__(self):
        return f"Control({self.id}, {self.cls}, {self.text!r}, visible={self.visible}, enabled={self.enabled})"


@dataclass
class Dialog:
    raw: dict
    seq: int = 0
    event: str = "dialog"
    active_when_seen: bool = None

    hwnd = property(lambda self: self.raw["hwnd"])
    caption = property(lambda self: self.raw["caption"])
    is_msgbox = property(lambda self: self.raw["msgbox"])
    enabled = property(lambda self: self.raw["enabled"])
    owner = property(lambda self: self.raw["owner"])
    window = property(lambda self: tuple(self.raw["window"]))  # screen pixels
    client = property(lambda self: tuple(self.raw["client"]))  # screen pixels

    @property
    def active(self):
        """Whether this was the dialog a user could work with (visible and
        enabled, topmost) when it was first seen or dumped with dumpall."""
        return self.raw.get("active", self.active_when_seen)

    @property
    def height(self):
        return self.raw["window"][3] - self.raw["window"][1]

    @property
    def client_size(self):
        left, top, right, bottom = self.raw["client"]
        return right - left, bottom - top

    @property
    def text(self):
        """Message box text; for other dialogs None."""
        return self.raw.get("text")

    @property
    def buttons(self):
        """Message box buttons as [(id, text)]."""
        return [(b["id"], b["text"]) for b in self.raw.get("buttons", [])]

    @property
    def controls(self):
        return [Control(c) for c in self.raw["controls"]]

    def control(self, cid):
        cid = _norm_id(cid)
        for c in self.controls:
            if c.id == cid:
                return c
        return None

    def has(self, cid):
        return self.control(cid) is not None

    def ids(self):
        return [c.id for c in self.controls]

    def field(self, cid=201):
        c = self.control(cid)
        return None if c is None else c.text

    def items(self, cid=401):
        c = self.control(cid)
        return [] if c is None else c.items

    def overlapping_controls(self):
        """(id, id, rect, rect) of every two visible controls whose rectangles
        intersect; a control that lies within a group box may."""
        shown = [c for c in self.controls if c.visible]

        def within_group(outer, inner):
            (l, t, r, b), (il, it, ir, ib) = outer.rect, inner.rect
            return outer.cls == "Button" and outer.style & 0xF == 7 and l <= il and t <= it and ir <= r and ib <= b

        found = []
        for i, a in enumerate(shown):
            for b in shown[i + 1:]:
                (al, at, ar, ab), (bl, bt, br, bb) = a.rect, b.rect
                if (al < br and bl < ar and at < bb and bt < ab
                        and not within_group(a, b) and not within_group(b, a)):
                    found.append((a.id, b.id, a.rect, b.rect))
        return found

    def __repr__(self):
        kind = "MessageBox" if self.is_msgbox else "Dialog"
        extra = f", text={self.text!r}, buttons={self.buttons}" if self.is_msgbox else ""
        return f"{kind}({self.caption!r}{extra})"


@dataclass
class RunResult:
    events: list
    events_file: Path
    log_file: Path = None  # the program's standard output and error (wine's traces)
    base_units: tuple = (0, 0)
    exit_code: int = None
    timeout: bool = False
    killed: bool = False
    step_failed: bool = False
    steps_done: int = 0
    steps_total: int = 0
    windows_seen: int = 0
    seconds: float = 0.0

    @property
    def dialogs(self):
        """Every dialog and message box in the order they first appeared."""
        return [Dialog(e["dialog"], e["seq"], active_when_seen=e["active"])
                for e in self.events if e["event"] == "dialog"]

    @property
    def windows(self):
        """Visible top-level windows of other classes."""
        return [e for e in self.events if e["event"] == "window"]

    @property
    def dumps(self):
        """What each "dump" step saw, in step order."""
        return [Dialog(e["dialog"], event="dump") for e in self.events if e["event"] == "dump"]

    @property
    def measures(self):
        """What each "measure" step saw: [(Dialog, [extent])], an extent per
        control with text: {"id", "width", "height" (the text on one line),
        "wrapped_height" (broken into lines of the control's width), and for
        list views "header0", "header1", "digits" (a twelve-digit size)}, in
        pixels of the control's own font."""
        return [(Dialog(e["dialog"], event="measure"), e["extents"])
                for e in self.events if e["event"] == "measure"]

    @property
    def memscans(self):
        """Hits of each "memscan" step, in step order: [addresses]."""
        return [[int(a) for a in e["addresses"]] + [None] * (e["hits"] - len(e["addresses"]))
                for e in self.events if e["event"] == "memscan"]

    def relay_calls(self, function):
        """Calls of a system function (e.g. "user32.MessageBeep") in the relay
        trace of a run with WINEDEBUG=+relay: [argument text of each call]."""
        prefix = f":Call {function}("
        calls = []
        for line in self.log_file.read_text(errors="replace").splitlines():
            at = line.find(prefix)
            if at >= 0:
                calls.append(line[at + len(prefix):].split(")", 1)[0])
        return calls

    @property
    def dumpalls(self):
        """What each "dumpall" step saw: a list of dialogs per step."""
        return [[Dialog(d, event="dumpall") for d in e["dialogs"]]
                for e in self.events if e["event"] == "dumpall"]

    def message_boxes(self):
        return [d for d in self.dialogs if d.is_msgbox]

    def message_texts(self):
        return [d.text for d in self.message_boxes()]

    def main_dialog(self, caption=None):
        """The first dialog that is not a message box (with that caption)."""
        for d in self.dialogs:
            if not d.is_msgbox and (caption is None or d.caption == caption):
                return d
        return None

    def field(self, cid=201):
        d = self.main_dialog()
        return None if d is None else d.field(cid)

    def layout_units(self, n):
        """Pixels of n layout units: MulDiv(n, vertical base unit, 8)."""
        return muldiv(n, self.base_units[1], 8)

    @property
    def no_window(self):
        return self.windows_seen == 0

    def failure(self):
        """Text for an assertion message: what went wrong and what was seen."""
        lines = [f"exit={self.exit_code} timeout={self.timeout} step_failed={self.step_failed} "
                 f"steps={self.steps_done}/{self.steps_total} events: {self.events_file}"]
        for e in self.events:
            if e["event"] in ("step_timeout", "step_error", "timeout", "error"):
                lines.append(json.dumps({k: v for k, v in e.items() if k != "dialogs"}))
                for d in e.get("dialogs", []):
                    lines.append("  visible: " + repr(Dialog(d)))
        lines += ["  seen: " + repr(d) for d in self.dialogs]
        return "\n".join(lines)


def muldiv(a, b, c):
    """a * b / c rounded as Windows MulDiv rounds: half away from zero."""
    n = a * b
    q_, r = divmod(abs(n), c)
    if 2 * r >= c:
        q_ += 1
    return q_ if n >= 0 else -q_


def _summarise(result):
    for e in result.events:
        if e["event"] == "start":
            result.base_units = (e["base_x"], e["base_y"])
        elif e["event"] == "end":
            result.exit_code = e["exit_code"]
            result.timeout = e["timeout"]
            result.killed = e["killed"]
            result.step_failed = e["step_failed"]
            result.steps_done = e["steps_done"]
            result.steps_total = e["steps_total"]
            result.windows_seen = e["windows_seen"]
        elif e["event"] == "error":
            result.step_failed = True
    return result


def run_program(exe, steps=(), args=(), cwd=None, env=None, unset=(), lock=None,
                timeout=30, step_timeout=None, on_pause=None, session=None, wine_cwd=None,
                wine_exe=None, poll=None):
    """Starts exe (a unix path) under the UI driver and returns a RunResult.

    steps     driver steps, one string each ("msgbox : click 1"; see
              uidriver/script.h, and q() to quote texts)
    args      command-line arguments of the program
    cwd       its working directory (unix path; default the exe's folder)
    env       {NAME: VALUE} set for the program; unset: names removed
    lock      a path (or list) held open without read sharing while it runs
    timeout   overall seconds; the driver ends the program after it
    step_timeout  default seconds each step may wait for its dialog (default:
              as long as the run; a start on a busy machine takes seconds)
    on_pause  callback(event, result_so_far) called at each "pause" step
              while the driver waits (e.g. to take a screenshot)
    wine_cwd  the program's working directory as a wine path (e.g. a folder
              on a mapped drive, "Q:\\sub"), in place of cwd's Z: path
    wine_exe  the program started as this wine path (e.g. "R:\\t\\a.exe" on
              the removable drive) in place of exe's Z: path
    poll      seconds between the driver's looks (default 0.02)
    """
    sess = session or session_mod.current()
    step_timeout = timeout if step_timeout is None else step_timeout
    exe = Path(exe).resolve()
    cwd = Path(cwd).resolve() if cwd else exe.parent
    runs = sess.paths.state / "runs"
    runs.mkdir(parents=True, exist_ok=True)
    stem = runs / f"{os.getpid()}-{next(_run_counter)}"
    script = stem.with_suffix(".steps")
    events_file = stem.with_suffix(".jsonl")
    log_file = stem.with_suffix(".log")
    script.write_text("".join(s + "\n" for s in steps), encoding="utf-8")
    cmd = ["wine", str(programs.uidriver()), "--out", to_wine(events_file),
           "--script", to_wine(script), "--cwd", wine_cwd or to_wine(cwd),
           "--timeout", str(int(timeout * 1000)), "--step-timeout", str(int(step_timeout * 1000))]
    if poll is not None:
        cmd += ["--poll", str(int(poll * 1000))]
    for name, value in (env or {}).items():
        cmd += ["--env", f"{name}={value}"]
    for name in unset:
        cmd += ["--unset", name]
    locks = [lock] if isinstance(lock, (str, Path)) else list(lock or [])
    for path in locks:
        cmd += ["--lock", to_wine(path)]
    cmd += ["--", wine_exe or to_wine(exe), *map(str, args)]

    result = RunResult(events=[], events_file=events_file, log_file=log_file)
    started = time.monotonic()
    # Output goes to a file, never a pipe: a program the target starts
    # could inherit a pipe and keep a reader waiting.
    with open(log_file, "wb") as log:
        proc = subprocess.Popen(cmd, env=sess.env, cwd=str(cwd), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT)
    reader = _EventReader(events_file)
    deadline = started + timeout + 30
    try:
        while True:
            done = proc.poll() is not None
            for e in reader.read():
                result.events.append(e)
                if e["event"] == "pause" and on_pause:
                    on_pause(e, result)
            if done:
                break
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                raise RuntimeError(f"the UI driver did not end; see {events_file} and {log_file}")
            time.sleep(0.02)
        result.events.extend(reader.read(final=True))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    result.seconds = time.monotonic() - started
    _summarise(result)
    if not any(e["event"] == "end" for e in result.events):
        log_text = log_file.read_text(errors="replace")[-2000:]
        raise RuntimeError(f"the UI driver ended without a report (exit {proc.returncode}):\n"
                           f"{log_text}\nevents: {events_file}")
    return result


def run_sfx(exe, steps=(), cwd=None, env=None, timeout=30, **kw):
    """run_program for a self-extractor (it takes no arguments)."""
    return run_program(exe, steps, cwd=cwd, env=env, timeout=timeout, **kw)


class _EventReader:
    """Reads the complete lines the driver has appended to its events file."""

    def __init__(self, path):
        self.path = Path(path)
        self.offset = 0
        self.partial = b""

    def read(self, final=False):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(chunk)
        data = self.partial + chunk
        lines = data.split(b"\n")
        self.partial = b"" if final else lines.pop()
        return [json.loads(line) for line in lines if line.strip()]
