"""End-to-end harness of KorvaZip SFX: the stub under wine, driven like a user.

    from korvae2e import make_sfx, run_sfx, q, zips, registry
    exe = make_sfx(zips.make_zip(tmp / "a.zip", [("a.txt", b"hi")]), tmp / "a.exe",
                   caption="Demo", dir=tmp / "out")
    r = run_sfx(exe, ['caption=Demo : click 1', 'msgbox : click 1'], cwd=tmp)
    assert r.exit_code == 0 and r.message_texts() == ["All files have been extracted."]
"""

import time as _time
from datetime import datetime as _datetime
from zoneinfo import ZoneInfo as _ZoneInfo

from . import programs, zips
from .driver import Control, Dialog, RunResult, q, run_program, run_sfx
from .session import (colours, current as wine_session, end as end_session, in_locale, registry,
                      screenshot, wine)
from .sfx import OPTION_BITS, header_bytes, make_sfx, sfxmake_args
from .wineenv import TZ
from .winpaths import from_wine, to_wine


def local_epoch(date_time):
    """Unix time of a (y, m, d, H, M, S) wall-clock time in the wine time zone."""
    return _datetime(*date_time, tzinfo=_ZoneInfo(TZ)).timestamp()


__all__ = ["Control", "Dialog", "RunResult", "OPTION_BITS", "TZ", "from_wine", "header_bytes",
           "in_locale", "local_epoch", "make_sfx", "programs", "q", "registry", "run_program", "run_sfx",
           "screenshot", "wine_session", "end_session", "sfxmake_args", "to_wine", "wine", "zips"]
