"""stubpack under wine, in a console of its own (conrun reads back every
character and its colour), with its outside tools langforge, lenstamp and
our resource compiler rescomp; each case in a fresh folder holding lang\\,
sfx\\ and sfxres\\. The compiled results are read with an independent
reader, linked into a Win32 program with GNU windres and ld, and handed to
sfxmake, whose self-extractors are run.

The stubs: the language builds of build/sfx where they exist (all twelve
when all twelve exist); a missing one is stood in for by a built stub under
its name (stubpack only reads its version and bytes). The language text
files: build/lang/SFX<Lang>.TXT where they exist, else minimal ones."""

import json
import os
import re
import shutil
import struct
import subprocess
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field, replace
from pathlib import Path

import pytest

from korvae2e import programs, q, run_sfx, screenshot, to_wine, wine_session as session
from korvae2e.resfile import RT_RCDATA, rcdata, read_res
from korvae2e.wineenv import Paths

LANGS = ["BR", "CAT", "DE", "DK", "ES", "FR", "HU", "IT", "KO", "NL", "PL", "US"]
# Identifiers for the minimal language text files (the real ones carry their own).
FALLBACK_IDS = {"BR": 0x0416, "CAT": 0x0403, "DE": 0x0407, "DK": 0x0406, "ES": 0x0C0A,
                "FR": 0x040C, "HU": 0x040E, "IT": 0x0410, "KO": 0x0412, "NL": 0x0413,
                "PL": 0x0415, "US": 0x0409, "QZ": 0x0C09}
NORMAL, RED, GREEN = 0x1B, 0x0C, 0x02   # conrun's starting attribute; error; usage
USAGE = ["==> Usage stubpack <Lang> [-S]", "==> Lang = Language indicator e.g. US", ""]
CROSS = os.environ.get("KORVA_MINGW_PREFIX", "i686-w64-mingw32-")


# ---- inputs ---------------------------------------------------------------------

def built(*parts):
    return Paths.get().build.joinpath(*parts)


def stub_source(lang):
    """(path, FileVersion) of the stub packed for lang. The English build is
    3.2.0.1, every other 3.2.3.1; a missing build is stood in for by the
    English texts built as 3.2.3.1 (or, for unknown indicators, the English
    build)."""
    real = built("sfx", f"korvasfx{lang}.bin")
    if real.is_file():
        return real, "3.2.0.1" if lang == "US" else "3.2.3.1"
    stand_in = built("sfxtest", "korvasfxTEST3231.bin")
    if lang in LANGS and lang != "US" and stand_in.is_file():
        return stand_in, "3.2.3.1"
    return programs.stub(), "3.2.0.1"


def lang_text(lang):
    real = built("lang", f"SFX{lang}.TXT")
    if real.is_file():
        return real.read_bytes()
    return (f"; KorvaZip SFX language text file\nIndicator={lang}\nLangId=0x{FALLBACK_IDS[lang]:04X}\n"
            f"CodePage=1252\nVersion=3.2.3.1\n[Messages]\n0=Filename\n[Dialogs]\n"
            f"MAINDIALOG.caption=Korva Zip SFX\n").encode()


def lang_id(text):
    head = text.split(b"\n[", 1)[0]
    return int(re.search(rb"^LangId=0x([0-9A-Fa-f]{4})\r?$", head, re.M).group(1), 16)


@dataclass
class Packed:
    """What stubpack must pack for one language."""
    lang: str
    stub: bytes
    version: object     # the FileVersion text, None when the stub has none
    ident: object       # the language identifier, None without a text file

    def script(self):
        """The language script xxx.rc, byte for byte."""
        s = b""
        if self.ident is not None:
            s += b"KORVASFX%s_BIN_LANG RCDATA\nBegin\n0x%04X\nEnd\n" % (self.lang.encode(), self.ident)
        s += b'KORVASFX%s_BIN RCDATA ".\\sfx\\korvasfx%s.bin"\n' % (self.lang.encode(), self.lang.encode())
        s += b'KORVASFX%s_BIN_SIZE RCDATA "%s.siz"\n' % (self.lang.encode(), self.lang.encode())
        if self.version is not None:
            s += b'KORVASFX%s_BIN_VERSION RCDATA\nBegin\n"%s"\nEnd\n' % (self.lang.encode(),
                                                                       self.version.encode())
        return s

    def resources(self):
        """[(name, data)] in script order."""
        out = []
        stem = "KORVASFX" + self.lang
        if self.ident is not None:
            out.append((stem + "_BIN_LANG", struct.pack("<H", self.ident)))
        out += [(stem + "_BIN", self.stub), (stem + "_BIN_SIZE", struct.pack("<I", len(self.stub)))]
        if self.version is not None:
            out.append((stem + "_BIN_VERSION", self.version.encode()))
        return out


def make_folder(root, langs, stubs=None):
    """lang\\, sfx\\ and sfxres\\ for the languages; stubs maps a language to
    (bytes, version) in place of its build. Returns {lang: Packed}."""
    for sub in ("lang", "sfx", "sfxres"):
        (root / sub).mkdir(parents=True, exist_ok=True)
    packed = {}
    for lang in langs:
        text = lang_text(lang)
        (root / "lang" / f"SFX{lang}.TXT").write_bytes(text)
        if stubs and lang in stubs:
            stub, version = stubs[lang]
        else:
            path, version = stub_source(lang)
            stub = path.read_bytes()
        (root / "sfx" / f"korvasfx{lang}.bin").write_bytes(stub)
        packed[lang] = Packed(lang, stub, version, lang_id(text))
    return packed


def files(root):
    return sorted(str(p.relative_to(root)).replace(os.sep, "/") for p in root.rglob("*") if p.is_file())


# ---- running stubpack in a console ------------------------------------------------

@dataclass
class ConsoleRun:
    exit_code: int
    attr_before: int
    attr_after: int
    rows: list
    folder: Path
    before: list = field(default_factory=list)

    @property
    def lines(self):
        return [r["text"] for r in self.rows]

    def colours(self):
        """[(text, set of attributes of its characters)]."""
        return [(r["text"], set(r["attrs"])) for r in self.rows]

    def new_files(self):
        return sorted(set(files(self.folder)) - set(self.before))


def recording_compiler(folder):
    """A compiler that keeps a copy of each script (NAME.seen) and then runs rescomp."""
    bat = folder / "record.bat"
    bat.write_bytes(b"@echo off\r\ncopy /b %1 %1.seen >nul\r\n"
                    + to_wine(programs.win32_tool("rescomp")).encode() + b" %1\r\n")
    return bat.name


def run_stubpack(folder, args, compiler="rescomp", hold=None, timeout=180):
    """Runs stubpack ARGS in folder under conrun; compiler is the value of
    STUBPACK_RC ("rescomp": ours; None: unset, so brcc32.exe is looked for)."""
    sess = session()
    report = folder.parent / (folder.name + ".report.json")
    env = dict(sess.env)
    env.pop("STUBPACK_RC", None)
    if compiler == "rescomp":
        env["STUBPACK_RC"] = to_wine(programs.win32_tool("rescomp"))
    elif compiler is not None:
        env["STUBPACK_RC"] = compiler
    cmd = ["wine", str(programs.win32_tool("conrun"))]
    if hold:
        cmd += ["--hold", to_wine(hold[0]), to_wine(hold[1])]
    cmd += [to_wine(report), "--", to_wine(programs.win32_tool("stubpack")), *args]
    before = files(folder)
    with open(folder.parent / (folder.name + ".log"), "wb") as log:
        rc = subprocess.run(cmd, env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT, timeout=timeout).returncode
    assert rc == 0, f"conrun failed ({rc}) in {folder}"
    r = json.loads(report.read_text(encoding="utf-8"))
    return ConsoleRun(r["exit_code"], r["attr_before"], r["attr_after"], r["rows"], folder, before)


def language_lines(lang):
    return ["rc file with lang id created", "size and bin added", "size added", "res created",
            f"res moved to .\\sfxres\\KORVASFX{lang}.res"]


def all_lines(langs=LANGS):
    lines = []
    for lang in langs:
        lines += [f"creating {lang} file"] + language_lines(lang)
    return lines + [" _all.res file created", ".\\sfxres\\korvasfx_all.res file created"]


def assert_resources(path, packed_list):
    """The file holds exactly these languages' resources, in this order, as RCDATA."""
    found = read_res(path.read_bytes())
    assert [(r.type, r.name) for r in found] == [
        (RT_RCDATA, name) for p in packed_list for name, _ in p.resources()]
    data = rcdata(found)
    for p in packed_list:
        for name, expected in p.resources():
            assert data[name] == expected, name


def assert_colours(run, red_lines=()):
    """Every line in the console's own attribute, the error lines in red; the
    attribute in force afterwards is the one from before."""
    for text, attrs in run.colours():
        if text:
            assert attrs == ({RED} if text in red_lines else {NORMAL}), text
    assert run.attr_after == run.attr_before == NORMAL


# ---- the cases, run in parallel once ----------------------------------------------

@dataclass
class Case:
    args: list
    langs: list = field(default_factory=lambda: ["US"])
    compiler: object = "rescomp"
    stubs: dict = None
    prepare: object = None      # callable(folder) before the run


def _no_sfxres(folder):
    shutil.rmtree(folder / "sfxres")


def _no_text(folder):
    (folder / "lang" / "SFXUS.TXT").unlink()


def _folder(name):
    return lambda folder: (folder / name).mkdir()


def _deleting_compiler(folder):
    (folder / "delete.bat").write_bytes(b"@echo off\r\ndel %1\r\n")


def _exit_259(folder):
    (folder / "exit259.bat").write_bytes(b"@echo off\r\nexit /b 259\r\n")


CASES = {
    "no-argument": Case([]),
    "us": Case(["us"], compiler="record"),
    "Us": Case(["Us"]),
    "US": Case(["US"]),
    "us-S": Case(["us", "-S"]),
    "all": Case(["all"], LANGS, compiler="record"),
    "All": Case(["All"], LANGS),
    "unlisted": Case(["qz"], ["QZ"]),
    "too-long": Case(["ABCD"]),
    "empty": Case([""]),
    "r1-blocked": Case(["US"], prepare=_folder("xxx.r1")),
    "rc-blocked": Case(["US"], prepare=_folder("xxx.rc")),
    "all-rc-blocked": Case(["ALL"], LANGS, prepare=_folder("korvasfx_all.rc")),
    "rc-unreadable": Case(["ALL"], LANGS, compiler="delete.bat", prepare=_deleting_compiler),
    "no-compiler": Case(["US"], compiler=None),
    "compiler-exits-259": Case(["US"], compiler="exit259.bat", prepare=_exit_259),
    "no-text-file": Case(["US"], prepare=_no_text),
    "no-sfxres": Case(["US"], prepare=_no_sfxres),
}


def _compile(workdir, name, c_source, rc_source=None):
    """A small Win32 console program built with the cross compiler."""
    src = workdir / f"{name}.c"
    src.write_text(c_source)
    objs = []
    if rc_source is not None:
        (workdir / f"{name}.rc").write_text(rc_source)
        subprocess.run([CROSS + "windres", f"{name}.rc", "-O", "coff", "-o", f"{name}.res.o"],
                       cwd=workdir, check=True, capture_output=True, timeout=60)
        objs.append(f"{name}.res.o")
    subprocess.run([CROSS + "gcc", "-Os", "-s", src.name, *objs, "-o", f"{name}.exe"], cwd=workdir,
                   check=True, capture_output=True, timeout=120)
    return (workdir / f"{name}.exe").read_bytes()


MAIN_C = "int main(void) { return 0; }\n"


def version_rc(tables, pair):
    """A version block: string tables {key: {name: value}} and a Translation pair (or None)."""
    blocks = "".join(
        f'    BLOCK "{key}"\n    BEGIN\n'
        + "".join(f'      VALUE "{n}", "{v}"\n' for n, v in values.items()) + "    END\n"
        for key, values in tables.items())
    var = (f'  BLOCK "VarFileInfo"\n  BEGIN\n    VALUE "Translation", 0x{pair[0]:04x}, {pair[1]}\n  END\n'
           if pair else "")
    return (f'1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\n  BLOCK "StringFileInfo"\n  BEGIN\n{blocks}'
            f"  END\n{var}END\n")


# Stubs whose version blocks are odd: the FileVersion value that the first
# Translation pair leads to, or None.
VERSION_VARIANTS = {
    "pair-names-second-table": ({"040904B0": {"FileVersion": "9.9.9.9"},
                                 "041304E4": {"FileVersion": "1.2.3.4"}}, (0x0413, 1252), "1.2.3.4"),
    "no-translation-pair": ({"040904B0": {"FileVersion": "9.9.9.9"}}, None, None),
    "no-file-version": ({"040904E4": {"CompanyName": "Example"}}, (0x0409, 1252), None),
    "pair-without-table": ({"040904B0": {"FileVersion": "9.9.9.9"}}, (0x0407, 1252), None),
    "empty-file-version": ({"040904E4": {"FileVersion": ""}}, (0x0409, 1252), ""),
}


@pytest.fixture(scope="module")
def odd_stubs(tmp_path_factory):
    """{name: (exe bytes, FileVersion)}: the variants above and one without any version block."""
    d = tmp_path_factory.mktemp("oddstubs")
    jobs = {name: (version_rc(tables, pair), expected)
            for name, (tables, pair, expected) in VERSION_VARIANTS.items()}
    jobs["no-version-block"] = (None, None)
    with ThreadPoolExecutor(4) as pool:
        built_ = {name: pool.submit(_compile, d, name.replace("-", "_"), MAIN_C, rc)
                  for name, (rc, _) in jobs.items()}
        return {name: (f.result(), jobs[name][1]) for name, f in built_.items()}


@pytest.fixture(scope="module")
def runs(tmp_path_factory, wine_session, odd_stubs):
    """Every case of CASES and of the odd stubs, run once in its own folder."""
    root = tmp_path_factory.mktemp("stubpack")
    cases = dict(CASES)
    for name, stub in odd_stubs.items():
        cases["stub-" + name] = Case(["US"], stubs={"US": stub})
    prepared = {}
    for number, (name, case) in enumerate(cases.items()):
        folder = root / f"{number:02d}-{name}"   # wine sees us, Us and US as one name
        packed = make_folder(folder, case.langs, case.stubs)
        if case.prepare:
            case.prepare(folder)
        compiler = recording_compiler(folder) if case.compiler == "record" else case.compiler
        prepared[name] = (folder, compiler, packed)
    with ThreadPoolExecutor(4) as pool:
        futures = {name: pool.submit(run_stubpack, folder, cases[name].args, compiler)
                   for name, (folder, compiler, _) in prepared.items()}
        return {name: (f.result(), prepared[name][2]) for name, f in futures.items()}


# ---- the runs -------------------------------------------------------------------

def test_no_argument_shows_the_usage_in_green_and_writes_nothing(runs):
    run, _ = runs["no-argument"]
    assert run.exit_code == -1
    assert run.lines == USAGE
    assert [attrs for text, attrs in run.colours() if text] == [{GREEN}, {GREEN}]
    assert run.attr_after == run.attr_before == NORMAL
    assert run.new_files() == [] and files(run.folder) == run.before


@pytest.mark.parametrize("case", ["us", "Us", "US", "us-S"])
def test_one_language_in_any_case(runs, case):
    run, packed = runs[case]
    assert run.exit_code == 0
    assert run.lines == language_lines("US")
    assert_colours(run)
    extra = ["xxx.rc.seen"] if case == "us" else []
    assert run.new_files() == sorted(["sfxres/KORVASFXUS.res"] + extra)
    result = run.folder / "sfxres" / "KORVASFXUS.res"
    assert_resources(result, [packed["US"]])
    assert result.read_bytes() == (runs["US"][0].folder / "sfxres" / "KORVASFXUS.res").read_bytes()


def test_language_script_byte_for_byte(runs):
    run, packed = runs["us"]
    assert (run.folder / "xxx.rc.seen").read_bytes() == packed["US"].script()


@pytest.mark.parametrize("case", ["all", "All"])
def test_all_languages(runs, case):
    run, packed = runs[case]
    assert run.exit_code == 0
    assert run.lines == all_lines()
    assert_colours(run)
    seen = ["korvasfx_all.rc.seen", "xxx.rc.seen"] if case == "all" else []
    assert run.new_files() == sorted([f"sfxres/KORVASFX{x}.res" for x in LANGS]
                                     + ["sfxres/korvasfx_all.res"] + seen)
    for lang in LANGS:
        assert_resources(run.folder / "sfxres" / f"KORVASFX{lang}.res", [packed[lang]])
    assert_resources(run.folder / "sfxres" / "korvasfx_all.res", [packed[x] for x in LANGS])


def test_all_languages_script_is_the_language_scripts_in_list_order(runs):
    run, packed = runs["all"]
    assert (run.folder / "korvasfx_all.rc.seen").read_bytes() == b"".join(
        packed[x].script() for x in LANGS)
    # The last language's script, as the compiler saw it.
    assert (run.folder / "xxx.rc.seen").read_bytes() == packed["US"].script()


def test_indicator_not_in_the_list_is_packed_like_any_other(runs):
    run, packed = runs["unlisted"]
    assert run.exit_code == 0
    assert run.lines == language_lines("QZ")
    assert run.new_files() == ["sfxres/KORVASFXQZ.res"]
    assert_resources(run.folder / "sfxres" / "KORVASFXQZ.res", [packed["QZ"]])


def test_stub_without_version_block_stops_after_the_stub_and_size_lines(runs):
    run, packed = runs["stub-no-version-block"]
    assert run.exit_code == 1
    assert run.lines == ["rc file with lang id created", "No file version info available"]
    assert_colours(run, red_lines={"No file version info available"})
    # The work file stays, holding what was written up to the error.
    assert run.new_files() == ["xxx.rc"]
    assert (run.folder / "xxx.rc").read_bytes() == packed["US"].script()


@pytest.mark.parametrize("variant", sorted(VERSION_VARIANTS))
def test_version_read_through_the_first_translation_pair(runs, variant):
    run, packed = runs["stub-" + variant]
    assert packed["US"].version == VERSION_VARIANTS[variant][2]
    assert run.exit_code == 0
    assert run.lines == language_lines("US")
    assert run.new_files() == ["sfxres/KORVASFXUS.res"]
    assert_resources(run.folder / "sfxres" / "KORVASFXUS.res", [packed["US"]])
    # sfxmake reads the version block on its own and agrees.
    # (Any file serves as the archive here: --force writes it unchecked.)
    r = subprocess.run([programs.sfxmake(), "--force", "--res", "sfxres/KORVASFXUS.res", "--lang", "US",
                        "lang/SFXUS.TXT", "out.exe"], cwd=run.folder, capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    (run.folder / "out.exe").unlink()


RC_BLOCKED = ["rc file with lang id created", "Could not open xxx.rc for output"]


@pytest.mark.parametrize("case, lines, left", [
    ("too-long", ["The language indicator must have 1 to 3 characters, e.g. US"], []),
    ("empty", ["The language indicator must have 1 to 3 characters, e.g. US"], []),
    ("r1-blocked", ["Could not open xxx.r1 for output"], []),
    ("rc-blocked", RC_BLOCKED, []),
    ("all-rc-blocked", ["Could not open korvasfx_all.rc for output"], []),
    # The compiler took the script away: the run stops where it would copy it.
    ("rc-unreadable", ["creating BR file"] + language_lines("BR") + ["Could not open xxx.rc for input"],
     ["BR.siz", "korvasfx_all.rc"]),
])
def test_errors_in_red_end_the_run_with_exit_code_1(runs, case, lines, left):
    run, _ = runs[case]
    assert run.exit_code == 1
    assert run.lines == lines
    assert_colours(run, red_lines={lines[-1]})
    assert run.new_files() == left


@pytest.mark.parametrize("case, results", [
    # brcc32.exe is not there: the run goes on, without a result.
    ("no-compiler", []),
    # A tool ending with the code 259 is not taken to be still running.
    ("compiler-exits-259", []),
    ("no-text-file", ["sfxres/KORVASFXUS.res"]),
    # Without sfxres the compiled file stays under its work name.
    ("no-sfxres", ["xxx.RES"]),
])
def test_tools_that_fail_are_passed_over(runs, case, results):
    run, packed = runs[case]
    assert run.exit_code == 0
    assert run.lines == language_lines("US")
    assert_colours(run)
    assert run.new_files() == results
    if results:
        # Without the text file langforge had no identifier to put in.
        expected = replace(packed["US"], ident=None) if case == "no-text-file" else packed["US"]
        assert_resources(run.folder / results[0], [expected])


@pytest.mark.parametrize("args, code, text", [
    ([], -1, "\n".join(USAGE) + "\n"),
    (["us"], 0, "".join(line + "\n" for line in language_lines("US"))),
    (["ABCD"], 1, "The language indicator must have 1 to 3 characters, e.g. US\n"),
])
def test_output_into_a_file_is_the_text_alone(wine_session, tmp_path, args, code, text):
    """Standard output redirected: the same lines, each ended by one line feed."""
    make_folder(tmp_path, ["US"])
    env = dict(session().env, STUBPACK_RC=to_wine(programs.win32_tool("rescomp")))
    with open(tmp_path / "out.txt", "wb") as out:
        rc = subprocess.run(["wine", programs.win32_tool("stubpack"), *args], env=env, cwd=tmp_path,
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                            timeout=60).returncode
    assert rc == code & 0xFF   # a unix exit status keeps the low byte
    assert (tmp_path / "out.txt").read_bytes() == text.encode()


# ---- the compiled files in use -------------------------------------------------------

RESDUMP_C = r"""
#include <windows.h>
#include <stdio.h>
/* Writes each named RCDATA resource of this program into NAME.data. */
int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        HRSRC r = FindResourceA(NULL, argv[i], (LPCSTR)RT_RCDATA);
        if (!r) continue;
        DWORD n = SizeofResource(NULL, r);
        const void *p = LockResource(LoadResource(NULL, r));
        char path[300];
        snprintf(path, sizeof path, "%s.data", argv[i]);
        FILE *f = fopen(path, "wb");
        fwrite(p, 1, n, f);
        fclose(f);
    }
    return 0;
}
"""


def test_all_languages_file_links_into_a_program(runs, tmp_path):
    run, packed = runs["All"]
    shutil.copy(run.folder / "sfxres" / "korvasfx_all.res", tmp_path / "all.res")
    subprocess.run([CROSS + "windres", "-J", "res", "-i", "all.res", "-O", "coff", "-o", "all.o"],
                   cwd=tmp_path, check=True, capture_output=True, timeout=60)
    (tmp_path / "resdump.c").write_text(RESDUMP_C)
    subprocess.run([CROSS + "gcc", "-Os", "resdump.c", "all.o", "-o", "resdump.exe"], cwd=tmp_path,
                   check=True, capture_output=True, timeout=120)
    expected = {name: data for x in LANGS for name, data in packed[x].resources()}
    names = sorted(expected) + ["KORVASFXXX_BIN"]
    session_env = session().env
    rc = subprocess.run(["wine", "resdump.exe", *names], cwd=tmp_path, env=session_env,
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=60).returncode
    assert rc == 0
    found = {p.name[:-5]: p.read_bytes() for p in tmp_path.glob("*.data")}
    assert found == expected


@pytest.mark.parametrize("lang", ["US", "KO"])
def test_sfxmake_builds_a_working_self_extractor_from_the_all_languages_file(runs, tmp_path, lang):
    run, packed = runs["All"]
    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("hello.txt", "hello from " + lang)
        z.writestr("sub/data.bin", bytes(range(256)) * 40)
    exe = tmp_path / f"setup{lang}.exe"
    r = subprocess.run([programs.sfxmake(), "--caption", f"Packed {lang}", "--dir",
                        to_wine(tmp_path / "out"), "--option", "no-done-message",
                        "--res", run.folder / "sfxres" / "korvasfx_all.res", "--lang", lang.lower(),
                        archive, exe], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    stub = packed[lang].stub
    assert exe.read_bytes()[:len(stub)] == stub
    result = run_sfx(exe, [f"dialog caption={q('Packed ' + lang)} : click 1"], cwd=tmp_path)
    assert result.exit_code == 0, result.failure()
    assert result.message_boxes() == []
    assert (tmp_path / "out" / "hello.txt").read_text() == "hello from " + lang
    assert (tmp_path / "out" / "sub" / "data.bin").read_bytes() == bytes(range(256)) * 40


@pytest.mark.parametrize("shot, args, stubs, lines", [
    ("no-version-block", ["US"], True, ["rc file with lang id created", "No file version info available"]),
    ("usage", [], False, USAGE),
])
def test_console_screenshot(wine_session, tmp_path, shot, args, stubs, lines):
    """The console as a user sees it, saved under build/e2e/shots/stubpack/."""
    folder = tmp_path / "shot"
    make_folder(folder, ["US"], stubs={"US": (programs.win32_tool("lenstamp").read_bytes(), None)}
                if stubs else None)
    ready, done = tmp_path / "ready", tmp_path / "done"
    shots = Paths.get().state / "shots" / "stubpack"
    shots.mkdir(parents=True, exist_ok=True)
    pool = ThreadPoolExecutor(1)
    future = pool.submit(run_stubpack, folder, args, "rescomp", (ready, done))
    try:
        for _ in range(1500):
            if ready.exists() or future.done():
                break
            time.sleep(0.02)
        assert ready.exists()
        time.sleep(1.5)   # the console window repaints a moment after the text arrived
        screenshot(shots / f"{shot}.png")
    finally:
        done.write_bytes(b"")
        run = future.result()
        pool.shutdown()
    assert run.lines == lines
