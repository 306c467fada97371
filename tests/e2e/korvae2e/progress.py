"""Progress of the e2e files while CTest runs them: each pytest process
writes one line about itself to build/e2e/progress/<file>, and
scripts/test prints them all every 30 s (CTest shows a file only when it
ends, and the long ones run for minutes)."""

import os
import sys
import time
from pathlib import Path


def folder():
    build = os.environ.get("KORVA_BUILD_DIR") or Path(__file__).resolve().parents[3] / "build"
    return Path(build) / "e2e" / "progress"


class Progress:
    def __init__(self, name, total):
        self.path = folder() / name
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.total, self.done, self.failed, self.current, self.since = total, 0, 0, "", time.time()
        self.write()

    def write(self):
        line = f"{self.done}/{self.total} {self.failed} {self.since:.0f} {self.current}\n"
        tmp = self.path.with_suffix(".tmp")
        tmp.write_text(line)
        tmp.replace(self.path)

    def start(self, test):
        self.current, self.since = test, time.time()
        self.write()

    def finish(self, failed):
        self.done += 1
        self.failed += bool(failed)
        self.current = ""
        self.write()

    def close(self):
        self.path.unlink(missing_ok=True)


def clear():
    for p in folder().glob("*"):
        p.unlink(missing_ok=True)


def summary(now=None):
    """One line: every running e2e file, its tests done and the one running."""
    now = now or time.time()
    parts = []
    for p in sorted(folder().glob("test_*")):
        if p.suffix == ".tmp":
            continue
        try:
            done, failed, since, *current = p.read_text().split(" ", 3)
        except (OSError, ValueError):
            continue
        current = current[0].strip() if current else ""
        text = f"{p.name} {done}" + (f" ({failed} failed)" if failed != "0" else "")
        if current:
            text += f", {current.split('::')[-1][:50]} for {now - float(since):.0f} s"
        parts.append(text)
    return "; ".join(parts) if parts else "no e2e file running"


if __name__ == "__main__":
    if sys.argv[1:] == ["clear"]:
        clear()
    else:
        print(summary())
