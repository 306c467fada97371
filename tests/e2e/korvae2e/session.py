"""The wine session of this test process, and the tools that use it:
registry access through ``wine reg`` and screenshots of the display."""

import atexit
import re
import os
import subprocess
import tempfile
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


def screenshot(path, desktop_only=True):
    """Saves the display as a PNG (imagemagick `import`); with desktop_only
    the picture is cut to wine's virtual desktop."""
    sess = current()
    cmd = ["import", "-window", "root"]
    if desktop_only:
        cmd += ["-crop", wineenv.DESKTOP + "+0+0", "+repage"]
    subprocess.run(cmd + [str(path)], env={**os.environ, "DISPLAY": sess.display}, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   timeout=30)
    return Path(path)


def colours(shot, rect):
    """How many colours the rectangle (screen pixels) of the shot holds."""
    left, top, right, bottom = rect
    crop = f"{right - left}x{bottom - top}+{left}+{top}"
    r = subprocess.run(["convert", str(shot), "-crop", crop, "+repage", "-format", "%k", "info:"],
                       capture_output=True, text=True, check=True)
    return int(r.stdout)
