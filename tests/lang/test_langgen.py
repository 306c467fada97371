"""tools/langgen.py refuses translation data that would make a wrong build,
and writes what the builds and the resource packing read."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
LANGGEN = ROOT / "tools" / "langgen.py"


def run(folder, codepage, out, *extra):
    return subprocess.run([sys.executable, str(LANGGEN), str(folder), str(codepage), str(out), *extra],
                          capture_output=True, text=True)


def edited(tmp_path, source, name, old, new):
    folder = tmp_path / source
    shutil.copytree(ROOT / "lang" / source, folder)
    path = folder / name
    text = path.read_text("utf-8")
    assert old in text
    path.write_text(text.replace(old, new, 1), "utf-8")
    return folder


@pytest.mark.parametrize("source, name, old, new, says", [
    ("US", "messages.txt", "8 Cannot open ><\n", "", "27 message texts"),
    ("US", "messages.txt", "8 Cannot open ><", "8 Cannot open", "message 8 has 0 placeholders"),
    ("US", "messages.txt", "9 Couldn't run >< ><", "9 Couldn't run ><", "message 9 has 1 placeholders"),
    ("US", "messages.txt", "6 Unknown", "6 >< Unknown", "message 6 has 1 placeholders"),
    ("US", "messages.txt", "volume %d in drive: %s", "volume %s in drive: %d", "message 26"),
    ("US", "messages.txt", "16 Finished.", "16 100% finished.", "message 16 holds a % sign"),
    ("US", "messages.txt", "0 Filename", "0 Filename\n0 Name", "repeated message index"),
    ("US", "dialogs.txt", "MAINDIALOG.2 C&lose\n", "", "missing ['MAINDIALOG.2']"),
    ("US", "dialogs.txt", "PASSWD.1 Ok", "PASSWD.1 Ok\nPASSWD.3 More", "PASSWD.3"),
    ("US", "dialogs.txt", "FILEEXIST.1 &Yes", "FILEEXIST.1 &Yes\nFILEEXIST.1 &Ja", "repeated"),
    ("PL", "messages.txt", "1 Rozmiar", "1 Tamaño", "is not in cp1250"),
    ("KO", "dialogs.txt", "PASSWD.1 확인", "PASSWD.1 Año", "is not in cp949"),
    ("NL", "layout.txt", "MAINDIALOG.501 5,32,35,8", "MAINDIALOG.601 5,32,35,8", "MAINDIALOG.501 x,y"),
], ids=["missing-message", "lost-placeholder", "one-of-two", "extra-placeholder", "volume-order",
        "percent", "repeated-index", "missing-dialog", "unknown-dialog", "repeated-dialog",
        "polish-code-page", "korean-code-page", "layout-key"])
def test_bad_data_stops_the_build(tmp_path, source, name, old, new, says):
    codepage = {"PL": 1250, "KO": 949}.get(source, 1252)
    r = run(edited(tmp_path, source, name, old, new), codepage, tmp_path / "out")
    assert r.returncode != 0 and says in r.stderr, r.stderr
    assert not (tmp_path / "out" / "lang_messages.inc").exists()


def test_outputs_of_a_language(tmp_path):
    out, text_file = tmp_path / "out", tmp_path / "SFXKO.TXT"
    r = run(ROOT / "lang" / "KO", 949, out, "--text-file", text_file, "3.2.3.1", "0x0412")
    assert r.returncode == 0, r.stderr
    table = (out / "lang_messages.inc").read_text("ascii")
    # Message texts as C strings of code page 949 bytes.
    assert '"\\277\\255 \\274\\366 \\276\\370\\300\\275 ><"' in table  # "열 수 없음 ><"
    dialogs = (out / "lang_dialogs.h").read_text("ascii")
    assert '#define TXT_MAINDIALOG_601 L"\\xd480\\xae30 \\xc704\\xce58 (&E):"' in dialogs
    head = text_file.read_bytes().split(b"\r\n")[:7]
    assert head == [b"; KorvaZip SFX language text file", b"Indicator=KO", b"LangId=0x0412",
                    b"CodePage=949", b"Version=3.2.3.1", b"[Messages]", b"0=" + "파일 이름".encode("cp949")]
    nl = run(ROOT / "lang" / "NL", 1252, tmp_path / "nl")
    assert nl.returncode == 0, nl.stderr
    assert "#define LABEL_501_X 5\n#define LABEL_501_Y 32\n#define LABEL_501_W 35\n" \
           "#define LABEL_501_H 8" in (tmp_path / "nl" / "lang_dialogs.h").read_text("ascii")
