"""The wine environment of the end-to-end tests.

One private 32-bit prefix inside the build folder, an Xvfb display, and one
persistent wine session started without any pipe attached (wine's
background processes inherit the stdio of whoever starts the session; a pipe
there makes every reader wait for them). The session is shared by all test
processes: CTest starts it once (the e2e_wine fixture runs
``python3 -m korvae2e setup``) and ends it after the last test
(``... cleanup``); a pytest run on its own starts what is missing and ends
what it started.

Fixed settings: LANG=en_US.UTF-8 (wine derives the ANSI/OEM code pages 1252
and 437 from it; the locale is generated into the build folder with
localedef and used through LOCPATH) and TZ=Africa/Johannesburg: UTC+2 without
daylight saving, so a confusion of local time and UTC shows up as a two-hour
error and no test depends on the date.
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

TZ = "Africa/Johannesburg"
LANG = "en_US.UTF-8"
SCREEN = "1280x1024x24"
DESKTOP = "1024x768"


def _repo_root():
    return Path(__file__).resolve().parents[3]


@dataclass(frozen=True)
class Paths:
    build: Path          # the build output folder (build/ of the repository)
    state: Path          # build/e2e: prefix, locale, session record, logs
    prefix: Path
    locale: Path
    session_file: Path
    lock_file: Path
    logs: Path

    @staticmethod
    def get():
        build = Path(os.environ.get("KORVA_BUILD_DIR") or _repo_root() / "build").resolve()
        state = build / "e2e"
        return Paths(build=build, state=state, prefix=state / "wineprefix",
                     locale=state / "locale", session_file=state / "session.json",
                     lock_file=state / "session.lock", logs=state / "logs")


def wine_env(paths, display):
    """The environment every wine command of the harness runs with."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LC_", "WINE")) and k not in ("LANG", "LANGUAGE")}
    env.update({
        "WINEPREFIX": str(paths.prefix),
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        # No Mono or Gecko installer dialogs when the prefix is made.
        "WINEDLLOVERRIDES": "mscoree=d;mshtml=d",
        "DISPLAY": display,
        "LANG": LANG,
        "LOCPATH": str(paths.locale),
        "TZ": TZ,
    })
    return env


def _quiet(cmd, env, log, timeout=120, cwd=None):
    """Runs a command with no pipe attached: stdin from /dev/null, output to a
    log file (a pipe would be inherited by wine's background processes)."""
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(map(str, cmd)) + "\n").encode())
        out.flush()
        return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=timeout,
                              cwd=cwd or "/").returncode


def ensure_locale(paths, name=LANG):
    """Generates the UTF-8 locale NAME (e.g. ko_KR.UTF-8) into the locale
    folder once; test processes that need it at the same time wait."""
    target = paths.locale / name
    if (target / "LC_CTYPE").exists():
        return
    paths.locale.mkdir(parents=True, exist_ok=True)
    with open(paths.locale / (name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (target / "LC_CTYPE").exists():
            return
        subprocess.run(["localedef", "-i", name.split(".")[0], "-f", "UTF-8", str(target)],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)


def _pid_alive(pid):
    if not pid:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie child of ours is not alive.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


def _display_works(display):
    if not display.startswith(":"):
        return True  # a remote display: trust the caller
    number = display[1:].split(".")[0]
    return Path(f"/tmp/.X11-unix/X{number}").exists()


def start_xvfb(paths):
    """Starts Xvfb on a free display number; returns (display, pid)."""
    read_fd, write_fd = os.pipe()
    log = open(paths.logs / "xvfb.log", "ab")
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
        start_new_session=True)
    os.close(write_fd)
    log.close()
    number = b""
    deadline = time.time() + 20
    with os.fdopen(read_fd, "rb", buffering=0) as r:
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = r.read(16)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        proc.kill()
        raise RuntimeError("Xvfb did not report a display; see " + str(paths.logs / "xvfb.log"))
    display = ":" + number.strip().decode()
    (paths.state / "xvfb.pid").write_text(f"{proc.pid}\n")
    return display, proc.pid


def _server_socket(paths):
    """The socket of the wineserver that serves our prefix, or None. The
    server works in a folder named after the prefix's device and inode
    (server-DEV-INODE, under a temporary folder whose name varies between
    wine builds), so it is found through the processes' working folders."""
    try:
        st = os.stat(paths.prefix)
    except FileNotFoundError:
        return None
    name = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            cwd = Path(os.readlink(proc / "cwd"))
        except OSError:
            continue
        if cwd.name == name and (cwd / "socket").exists():
            return cwd / "socket"
    return None


def _prefix_ready(paths):
    return (paths.prefix / "system.reg").exists() and (paths.prefix / "drive_c").exists()


def _desktop_settings(paths, env, log):
    for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                             (r"HKCU\Software\Wine\Explorer\Desktops", "Default", DESKTOP)):
        rc = _quiet(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"], env, log)
        if rc != 0:
            raise RuntimeError(f"wine reg add {key} failed ({rc}); see {log}")


# Debian's wine does not load the fonts of fonts-wine from its data folder;
# of them the prefix needs Marlett, which draws the title bar's buttons
# (without it they show as the letters "0 1 r"). The other dialog fonts stay
# as they are, the layout tests measure with them.
WINE_FONTS = Path("/usr/share/wine/fonts")


def _title_bar_font(paths):
    source, fonts = WINE_FONTS / "marlett.ttf", paths.prefix / "drive_c" / "windows" / "Fonts"
    if source.exists() and fonts.is_dir() and not (fonts / source.name).exists():
        shutil.copyfile(source, fonts / source.name)


# A removable drive for tests of volumes on disks: R: is a folder of the
# harness, typed "floppy". Wine reads drive types when its session starts,
# so the drive is set up before it.
REMOVABLE_DRIVE = "R:"


def removable_folder(paths):
    return paths.state / "removable"


def _removable_drive(paths, env, log):
    folder = removable_folder(paths)
    folder.mkdir(parents=True, exist_ok=True)
    link = paths.prefix / "dosdevices" / REMOVABLE_DRIVE.lower()
    if os.path.islink(link) and os.readlink(link) != str(folder):
        link.unlink()
    if not os.path.islink(link):
        link.symlink_to(folder)
    rc = _quiet(["wine", "reg", "add", r"HKLM\Software\Wine\Drives", "/v", REMOVABLE_DRIVE.lower(),
                 "/d", "floppy", "/f"], env, log)
    if rc != 0:
        raise RuntimeError(f"wine reg add of the removable drive failed ({rc}); see {log}")


def _kill_server(env, log):
    _quiet(["wineserver", "-k"], env, log, timeout=60)
    _quiet(["wineserver", "-w"], env, log, timeout=60)


@dataclass
class Session:
    display: str
    env: dict
    paths: Paths


def read_session(paths):
    try:
        return json.loads(paths.session_file.read_text())
    except (OSError, ValueError):
        return None


def _session_alive(paths, record):
    if not record:
        return False
    if record.get("xvfb_pid") and not _pid_alive(record["xvfb_pid"]):
        return False
    if not _display_works(record["display"]):
        return False
    sock = _server_socket(paths)
    return bool(sock and sock.exists())


def _owner_pid(owner):
    if owner and owner.startswith("pytest-"):
        return int(owner.split("-", 1)[1])
    return None


def _live_users(record, but=None):
    return [pid for pid in record.get("users", []) if pid != but and _pid_alive(pid)]


def setup(owner):
    """Makes sure prefix, display and session exist. Returns (Session,
    started): started tells whether this caller now owns the session and
    must end it (cleanup with the same owner)."""
    paths = Paths.get()
    paths.state.mkdir(parents=True, exist_ok=True)
    paths.logs.mkdir(parents=True, exist_ok=True)
    with open(paths.lock_file, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        record = read_session(paths)
        if _session_alive(paths, record):
            pid = _owner_pid(owner)
            record["users"] = _live_users(record) + ([pid] if pid else [])
            # A session whose pytest owner died without ending it is taken over.
            adopt = _owner_pid(record["owner"]) is not None and not _pid_alive(_owner_pid(record["owner"]))
            if adopt:
                record["owner"] = owner
            paths.session_file.write_text(json.dumps(record))
            return Session(record["display"], wine_env(paths, record["display"]), paths), adopt
        if record:
            _stop(paths, record)
        ensure_locale(paths)
        shutil.rmtree(paths.state / "runs", ignore_errors=True)
        log = paths.logs / "session.log"
        given = os.environ.get("KORVA_E2E_DISPLAY") or os.environ.get("DISPLAY")
        xvfb_pid = None
        if given and _display_works(given):
            display = given
        else:
            display, xvfb_pid = start_xvfb(paths)
        env = wine_env(paths, display)
        t0 = time.time()
        if not _prefix_ready(paths):
            if _quiet(["wineboot", "-i"], env, log, timeout=300) != 0:
                raise RuntimeError(f"wineboot failed; see {log}")
            _quiet(["wineserver", "-w"], env, log, timeout=300)
        _desktop_settings(paths, env, log)
        _title_bar_font(paths)
        _removable_drive(paths, env, log)
        # The session must start with DISPLAY set and without pipes: end the
        # one the set-up commands started, then start the persistent one.
        _kill_server(env, log)
        _quiet(["wineserver", "-p"], env, log)
        if _quiet(["wine", "cmd", "/c", "exit"], env, log, timeout=120) != 0:
            raise RuntimeError(f"the wine session did not start; see {log}")
        pid = _owner_pid(owner)
        record = {"display": display, "xvfb_pid": xvfb_pid, "owner": owner,
                  "users": [pid] if pid else [], "started": time.time(),
                  "setup_seconds": round(time.time() - t0, 1)}
        paths.session_file.write_text(json.dumps(record))
        return Session(display, env, paths), True


def _stop(paths, record):
    env = wine_env(paths, record.get("display") or ":0")
    log = paths.logs / "session.log"
    if _prefix_ready(paths):
        _kill_server(env, log)
    pid = record.get("xvfb_pid")
    if pid and _pid_alive(pid):
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if not _pid_alive(pid):
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
    try:
        (paths.state / "xvfb.pid").unlink()
    except FileNotFoundError:
        pass
    try:
        paths.session_file.unlink()
    except FileNotFoundError:
        pass


def cleanup(owner=None):
    """Ends the session (wineserver -k on our prefix) and our Xvfb. With an
    owner given, this caller leaves the session, and it is ended only when
    that owner started it and no other test process still uses it (else
    the ownership passes on to one of them)."""
    paths = Paths.get()
    if not paths.state.exists():
        return
    with open(paths.lock_file, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        record = read_session(paths)
        if not record:
            return
        if owner is not None:
            others = _live_users(record, but=_owner_pid(owner))
            record["users"] = others
            if record.get("owner") != owner or others:
                if record.get("owner") == owner:
                    record["owner"] = f"pytest-{others[0]}"
                paths.session_file.write_text(json.dumps(record))
                return
        _stop(paths, record)


def main(argv):
    if len(argv) != 2 or argv[1] not in ("setup", "cleanup", "reset"):
        print("usage: python3 -m korvae2e setup|cleanup|reset", file=sys.stderr)
        return 2
    if argv[1] == "setup":
        session, started = setup(owner="ctest")
        print(f"wine session on {session.display} ({'started' if started else 'reused'})")
    elif argv[1] == "cleanup":
        cleanup()
        print("wine session ended")
    else:  # reset: also remove the prefix, to start from scratch
        cleanup()
        shutil.rmtree(Paths.get().prefix, ignore_errors=True)
        print("wine prefix removed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
