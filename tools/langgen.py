#!/usr/bin/env python3
"""Turns one language's translation data into the stub's build inputs.

    langgen.py LANGDIR CODEPAGE OUTDIR [--text-file FILE VERSION LANGID]

reads LANGDIR/messages.txt (the 28 message texts), LANGDIR/dialogs.txt
(the dialog texts) and, when present, LANGDIR/layout.txt (positions of
controls that differ from the shared templates) and writes:
  OUTDIR/lang_messages.inc   the message texts (C string literals that make
                             one array, the texts one after the other, each
                             ended by a zero byte), in the language's
                             Windows code page
  OUTDIR/lang_dialogs.h      one #define per dialog text (resource script),
                             as wide strings: dialog resources are Unicode,
                             and windres would not convert the code page
  FILE                       with --text-file: the language text file
                             SFX<Lang>.TXT that the resource packing reads
                             (indicator = LANGDIR's name, the build's
                             VERSION and Windows language id LANGID)
A language with a missing, extra or empty entry, a placeholder count that
differs from the table's, or a text its code page cannot hold stops the build.
"""
import sys
from pathlib import Path

MESSAGE_COUNT = 28
# Entries that carry one "><", two "><", or the printf pair %d/%s.
ONE_PLACEHOLDER = {2, 3, 5, 8, 11, 17, 20, 27}
TWO_PLACEHOLDERS = {9, 10, 18, 19}
VOLUME_PROMPT = 26
DIALOG_KEYS = (
    ["MAINDIALOG.caption"]
    + ["MAINDIALOG.%d" % i for i in (601, 104, 501, 602, 703, 702, 701, 302, 103, 105, 1, 2)]
    + ["PASSWD.caption", "PASSWD.1", "PASSWD.2"]
    + ["FILEEXIST.caption", "FILEEXIST.1", "FILEEXIST.2", "FILEEXIST.301"]
)


def fail(msg):
    sys.exit("langgen: " + msg)


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "\\": "\\"}.get(text[i + 1], "\\" + text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def read_pairs(path):
    pairs = []
    for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        key, sep, value = line.partition(" ")
        if not sep or not value:
            fail("%s:%d: expected 'key text'" % (path, n))
        pairs.append((key, unescape(value)))
    return pairs


def check_messages(pairs):
    texts = {}
    for key, value in pairs:
        if not key.isdigit() or int(key) >= MESSAGE_COUNT or int(key) in texts:
            fail("bad or repeated message index %r" % key)
        texts[int(key)] = value
    if len(texts) != MESSAGE_COUNT:
        fail("%d message texts, %d expected" % (len(texts), MESSAGE_COUNT))
    for i, text in texts.items():
        want = 1 if i in ONE_PLACEHOLDER else 2 if i in TWO_PLACEHOLDERS else 0
        if text.count("><") != want:
            fail("message %d has %d placeholders, %d expected" % (i, text.count("><"), want))
        pct = text.count("%")
        if i == VOLUME_PROMPT:
            d, s = text.find("%d"), text.find("%s")
            if pct != 2 or d < 0 or s < d:
                fail("message 26 must hold %d followed by %s")
        elif pct:
            fail("message %d holds a %% sign" % i)
    return [texts[i] for i in range(MESSAGE_COUNT)]


def c_string(data):
    out = []
    for b in data:
        if b == 0x22 or b == 0x5C:
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped: no trigraphs
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def rc_string(text):
    # A wide string: printable ASCII as it stands (quotes doubled), every
    # other character as a four-digit escape, which windres reads as UTF-16.
    out = []
    for ch in text:
        if ch == '"':
            out.append('""')
        elif 0x20 <= ord(ch) < 0x7F and ch != "\\":
            out.append(ch)
        else:
            out.append("\\x%04x" % ord(ch))
    return 'L"' + "".join(out) + '"'


def encoded(text, encoding, where):
    try:
        return text.encode(encoding)
    except UnicodeEncodeError as e:
        fail("%s: %r is not in %s" % (where, e.object[e.start:e.end], encoding))


def check_dialogs(pairs, encoding):
    dialogs = dict(pairs)
    missing = [k for k in DIALOG_KEYS if k not in dialogs]
    extra = [k for k in dialogs if k not in DIALOG_KEYS]
    if missing or extra or len(pairs) != len(dialogs):
        fail("dialog texts missing %s, unknown or repeated %s" % (missing, extra))
    for key, text in dialogs.items():
        # The same translation as the messages, in the same script.
        encoded(text, encoding, key)
    return dialogs


# Controls whose place may differ in a language: key -> the macros of the
# resource script that hold x, y, width, height.
LAYOUT_KEYS = {"MAINDIALOG.501": ("LABEL_501_X", "LABEL_501_Y", "LABEL_501_W", "LABEL_501_H")}


def read_layout(path):
    if not path.exists():
        return []
    lines = []
    for key, value in read_pairs(path):
        numbers = value.replace(",", " ").split()
        if key not in LAYOUT_KEYS or len(numbers) != 4 or not all(n.isdigit() for n in numbers):
            fail("%s: expected 'MAINDIALOG.501 x,y,width,height'" % path)
        lines += ["#define %s %s" % pair for pair in zip(LAYOUT_KEYS[key], numbers)]
    return lines


def text_file_value(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def write_text_file(path, indicator, codepage, version, langid, messages, dialogs):
    lines = ["; KorvaZip SFX language text file",
             "Indicator=" + indicator,
             "LangId=0x%04X" % langid,
             "CodePage=%d" % codepage,
             "Version=" + version,
             "[Messages]"]
    lines += ["%d=%s" % (i, text_file_value(t)) for i, t in enumerate(messages)]
    lines.append("[Dialogs]")
    lines += ["%s=%s" % (k, text_file_value(dialogs[k])) for k in DIALOG_KEYS]
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes("".join(l + "\r\n" for l in lines).encode("cp%d" % codepage))


def main():
    args = sys.argv[1:]
    text_file = None
    if len(args) == 7 and args[3] == "--text-file":
        text_file, version, langid = Path(args[4]), args[5], int(args[6], 16)
    elif len(args) != 3:
        fail("usage: langgen.py LANGDIR CODEPAGE OUTDIR [--text-file FILE VERSION LANGID]")
    langdir, codepage, outdir = Path(args[0]), int(args[1]), Path(args[2])
    encoding = "cp%d" % codepage
    messages = check_messages(read_pairs(langdir / "messages.txt"))
    dialogs = check_dialogs(read_pairs(langdir / "dialogs.txt"), encoding)
    layout = read_layout(langdir / "layout.txt")
    outdir.mkdir(parents=True, exist_ok=True)
    inc = ["/* Generated by tools/langgen.py from %s; do not edit. */" % langdir.name]
    # One array of the texts one after the other, each ended by its zero
    # byte (the last by the literal's own): no table of pointers, so no
    # relocations for it.
    for i, text in enumerate(messages):
        end = ' "\\0"' if i < len(messages) - 1 else ""
        inc.append("/* %2d */ %s%s" % (i, c_string(encoded(text, encoding, "message %d" % i)), end))
    (outdir / "lang_messages.inc").write_text("\n".join(inc) + "\n", encoding="ascii")
    hdr = ["/* Generated by tools/langgen.py from %s; do not edit. */" % langdir.name,
           "#define LANG_CODEPAGE %d" % codepage] + layout
    for key in DIALOG_KEYS:
        name = "TXT_" + key.replace(".", "_").upper()
        hdr.append("#define %s %s" % (name, rc_string(dialogs[key])))
    (outdir / "lang_dialogs.h").write_text("\n".join(hdr) + "\n", encoding="ascii")
    if text_file:
        write_text_file(text_file, langdir.name, codepage, version, langid, messages, dialogs)


if __name__ == "__main__":
    main()
