"""The destination folder: every form of the header's folder specification,
as the main dialog's field 201 shows it."""

import itertools
import os

import pytest

from korvae2e import make_sfx, registry, run_sfx, to_wine, zips

_keys = itertools.count()


@pytest.fixture
def temp(work):
    """A private temporary folder for the stub (TEMP and TMP point to it)."""
    folder = work / "temp"
    folder.mkdir()
    return folder


@pytest.fixture
def regkey():
    """A fresh registry key under HKCU\\Software\\KorvaTest, deleted afterwards."""
    key = f"HKCU\\Software\\KorvaTest\\k{os.getpid()}_{next(_keys)}"
    yield key
    registry.delete(key)


def field_shown(work, temp, env=None, unset=(), cwd=None, **header):
    exe = make_sfx(zips.make_zip(work / "a.zip", [("a.txt", b"x")]), work / "t.exe",
                   caption="Dest", **header)
    environment = {"TEMP": to_wine(temp), "TMP": to_wine(temp), **(env or {})}
    for name in unset:
        environment.pop(name, None)
    # The field as a dump reads it: the driver's first sight of a dialog may
    # be a read in which the program did not answer in time (on a loaded
    # machine), with empty texts in place of the answers; a dump is made
    # only from a read that the program answered in full.
    r = run_sfx(exe, ["caption=Dest : dump", "click 2"], cwd=cwd or work, env=environment,
                unset=unset)
    assert r.exit_code == 0, r.failure()
    return r.dumps[0].field(201)


def test_plain_forms(work, temp):
    t = to_wine(temp) + "\\"
    (work / "elsewhere").mkdir()
    cases = [
        ({}, to_wine(work / "elsewhere")),                 # absent: the current directory
        ({"dir": "sub\\dir"}, to_wine(work / "elsewhere") + "\\sub\\dir"),
        ({"dir": "C:\\Program Files\\App\\"}, "C:\\Program Files\\App\\"),
        ({"dir": "><"}, t),
        ({"dir": "><Product"}, t + "Product"),
    ]
    for header, expected in cases:
        assert field_shown(work, temp, cwd=work / "elsewhere", **header) == expected, header


def test_placeholder_inside_a_path_is_replaced_everywhere(work, temp):
    # Both placeholders take the temporary folder; the result goes through
    # GetFullPathNameA like any other folder.
    t = to_wine(temp)
    shown = field_shown(work, temp, dir="><one|><two")
    assert shown == t + "\\one|" + t + "\\two"


@pytest.mark.parametrize("word", ["<VOLATILE>", "<volatile>", "<Volatile>"])
def test_volatile_folder_takes_the_first_free_number(work, temp, word):
    (temp / "sfx0000").mkdir()
    (temp / "sfx0001").write_text("a file counts as taken too")
    shown = field_shown(work, temp, dir=word)
    assert shown == to_wine(temp) + "\\sfx0002\\"
    assert not (temp / "sfx0002").exists()  # made only when a file is extracted


def test_registry_lookups(work, temp, regkey):
    registry.set(regkey, "Dir", "D:\\Apps\\X;old")
    registry.set(regkey, None, "E:\\Default")
    registry.set(regkey, "Long", "F:\\" + "L" * 300)
    t = to_wine(temp) + "\\"
    short_key = regkey.replace("HKCU\\", "HKEY_CURRENT_USER\\")
    cases = [
        (regkey + "\\Dir", None, "D:\\Apps\\X\\"),
        (regkey + "\\Dir|bin", None, "D:\\Apps\\X\\bin"),
        (short_key + "\\Dir", None, "D:\\Apps\\X\\"),
        (regkey + "\\", None, "E:\\Default\\"),          # empty value name: the default value
        (regkey + "\\Missing", None, t),                 # no such value, no fallback
        (regkey + "\\Missing", "C:\\Fallback", "C:\\Fallback"),
        (regkey + "\\Long", "C:\\TooLong", "C:\\TooLong"),  # over 260 bytes
        ("hkcu" + regkey[4:] + "\\Dir", None, t),        # roots are compared with case
        ("HKtemp", None, t),                             # no backslash at all
        ("HKtemp", "C:\\Other", "C:\\Other"),
        ("HKXY\\Software\\Dir", "C:\\Other", "C:\\Other"),
    ]
    for spec, regfail, expected in cases:
        assert field_shown(work, temp, dir=spec, regfail=regfail) == expected, spec


def test_registry_value_and_fallback_expand_only_under_the_option(work, temp, regkey):
    registry.set(regkey, "Dir", "C:\\Base%KORVA_SUFFIX%")
    env = {"KORVA_SUFFIX": "X1"}
    spec = regkey + "\\Dir"
    assert field_shown(work, temp, env=env, dir=spec) == "C:\\Base%KORVA_SUFFIX%\\"
    assert field_shown(work, temp, env=env, dir=spec, options=["expand-env"]) == "C:\\BaseX1\\"
    fallback = {"dir": regkey + "\\Missing", "regfail": "C:\\Fall%KORVA_SUFFIX%"}
    assert field_shown(work, temp, env=env, **fallback) == "C:\\Fall%KORVA_SUFFIX%"
    assert field_shown(work, temp, env=env, options=["expand-env"], **fallback) == "C:\\FallX1"


def test_expand_env_in_the_folder(work, temp):
    shown = field_shown(work, temp, dir="C:\\out%TICKS%\\%KORVA_NOT_SET%", options=["expand-env"])
    head, _, tail = shown.rpartition("\\")
    assert tail == "%KORVA_NOT_SET%"
    assert head.startswith("C:\\out") and head[6:].lstrip("-").isdigit()


def test_placeholder_without_temp_variables(work, temp):
    # "%temp%" stays as written when the variable is not set, and is then a
    # folder relative to the current directory.
    shown = field_shown(work, temp, dir="><", env={}, unset=("TEMP", "TMP"))
    assert shown == to_wine(work) + "\\%temp%\\"
