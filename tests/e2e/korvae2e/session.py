"""The wine session of this test process, and the tools that use it:
registry access through ``wine reg`` and screenshots of the display."""

import atexit
import re
import os
import subprocess
import tempfile
import time
from pathlib import Path

from . import wineenv

_session = None
_owner = None


def current():
    """The session, started on first use (and ended at exit when this
    process started it; a session started by the CTest fixture stays)."""
    global _session, _owner
    if _session is None:
        _owner = f"pytest-{os.getpid()}"
        _session, started = wineenv.setup(owner=_owner)
        if started:
            atexit.register(end)
    return _session


def end():
    global _session
    if _session is not None and _owner is not None:
        wineenv.cleanup(owner=_owner)
    _session = None


def in_locale(name):
    """The session as seen by programs started with LANG=NAME (e.g.
    "ko_KR.UTF-8"; generated on first use): wine gives every process the
    ANSI and OEM code pages of the locale it was started with, so one
    session serves every language. Pass it to run_program(session=...)."""
    sess = current()
    wineenv.ensure_locale(sess.paths, name)
    return wineenv.Session(sess.display, {**sess.env, "LANG": name}, sess.paths)


def wine(args, timeout=60, check=True, cwd=None):
    """Runs `wine ARGS` in the session; returns (exit code, stdout text).
    Output goes through a file, not a pipe. The working folder is the
    prefix, so no program of a test folder shadows a wine tool."""
    sess = current()
    with tempfile.TemporaryFile() as out:
        rc = subprocess.run(["wine", *map(str, args)], env=sess.env, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT, timeout=timeout,
                            cwd=str(cwd or sess.paths.prefix)).returncode
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    if check and rc != 0:
        raise RuntimeError(f"wine {' '.join(map(str, args))} failed ({rc}):\n{text}")
    return rc, text


# reg.exe prints a value as: 4 blanks, name, 4 blanks, type, 4 blanks, data.
_VALUE_LINE = re.compile(r"^    (.+?)    (REG_[A-Z_]+)(?:    (.*))?$")


class Registry:
    """`wine reg` on the session's prefix. Keys as reg.exe writes them:
    HKCU\\Software\\..., HKLM\\...; types REG_SZ, REG_EXPAND_SZ, REG_DWORD."""

    def set(self, key, name, value, kind="REG_SZ"):
        args = ["reg", "add", key, "/f", "/t", kind, "/d", str(value)]
        args[3:3] = ["/ve"] if name is None else ["/v", name]
        wine(args)

    def query(self, key, name):
        """The value's text (REG_DWORD as reg prints it, e.g. 0x5), or None."""
        shown = "(Default)" if name is None else name
        for found, value in self.values(key).items():
            if found.lower() == shown.lower():
                return value
        return None

    def values(self, key):
        """{name: text} of every value directly under key ({} when absent)."""
        rc, text = wine(["reg", "query", key], check=False)
        found = {}
        if rc != 0:
            return found
        for line in text.splitlines():
            m = _VALUE_LINE.match(line.rstrip("\r"))
            if m:
                found[m.group(1)] = m.group(3) or ""
        return found

    def delete(self, key, name=None):
        """Deletes one value, or the whole key when name is None; absent is fine."""
        args = ["reg", "delete", key, "/f"] + ([] if name is None else ["/v", name])
        wine(args, check=False)


registry = Registry()


def _grab(display, size):
    """The display's pixels (raw RGB) in the given WxH from the top left."""
    return subprocess.run(["import", "-window", "root", "-crop", size + "+0+0", "+repage",
                           "-depth", "8", "rgb:-"],
                          env={**os.environ, "DISPLAY": display}, check=True,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30).stdout


def screenshot(path, desktop_only=True, settle=5.0):
    """Saves the display as a PNG (imagemagick); with desktop_only the
    picture is cut to wine's virtual desktop. The picture is taken once the
    display has settled: two grabs in a row alike and not one plain colour
    (a window still being mapped or painted on a busy machine), or after
    settle seconds."""
    sess = current()
    size = wineenv.DESKTOP if desktop_only else wineenv.SCREEN.rsplit("x", 1)[0]
    deadline = time.monotonic() + settle
    raw = _grab(sess.display, size)
    while time.monotonic() < deadline:
        time.sleep(0.15)
        again = _grab(sess.display, size)
        plain = again.count(again[:3]) * 3 == len(again)
        if again == raw and not plain:
            break
        raw = again
    subprocess.run(["convert", "-size", size, "-depth", "8", "rgb:-", str(path)], input=raw,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    return Path(path)
