"""Every language build read back from its executable: the resource set
(types, names, languages, order), the icons, the three dialog templates with
their texts equal to the translation data, the version block, the manifest,
the 28 message texts with their placeholders, the access keys, the size next
to the English build, and the language text file SFX<Lang>.TXT.

Needs the Win32 tree built (scripts/build) and Debian's python3-pefile."""

import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
from functools import lru_cache
from pathlib import Path

import pefile
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KORVA_BUILD_DIR") or ROOT / "build")
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from korvae2e.languages import all_languages, langgen, language  # noqa: E402

LANGUAGES = all_languages()
INDICATORS = [lang.indicator for lang in LANGUAGES]

RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24
ICON_SIZES = (16, 24, 32, 48, 64)
RESOURCE_SET = [(RT_ICON, i, 0) for i in range(1, len(ICON_SIZES) + 1)] + [
    (RT_DIALOG, "FILEEXIST", 0), (RT_DIALOG, "MAINDIALOG", 0), (RT_DIALOG, "PASSWD", 0),
    (RT_GROUP_ICON, "MAINICON", 0x0813), (RT_GROUP_ICON, "MNICON", 0),
    (RT_VERSION, 1, 0x0409), (RT_MANIFEST, 1, 0),
]

# Templates: (id, class, x, y, width, height, style bits that must be set).
# The texts come from the translation data; 0xFFFF is "no id".
WS_CHILD, WS_VISIBLE, WS_DISABLED, WS_TABSTOP, WS_GROUP = 0x40000000, 0x10000000, 0x08000000, 0x10000, 0x20000
SS_ICON, SS_ETCHEDFRAME, SS_NOPREFIX = 0x3, 0x12, 0x80
BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX, BS_GROUPBOX, BS_AUTORADIOBUTTON = 0x1, 0x3, 0x7, 0x9
ES_PASSWORD = 0x20
MAIN_CONTROLS = [
    (0xFFFF, "STATIC", 8, 4, 21, 20, SS_ICON | WS_VISIBLE),
    (601, "STATIC", 42, 2, 120, 8, WS_VISIBLE),
    (201, "EDIT", 42, 11, 196, 12, WS_VISIBLE | WS_TABSTOP),
    (104, "BUTTON", 238, 11, 16, 12, WS_VISIBLE | WS_TABSTOP),
    (0xFFFF, "STATIC", 0, 27, 264, 1, SS_ETCHEDFRAME | WS_VISIBLE),
    (801, "msctls_progress32", 35, 8, 220, 12, 0),
    (501, "STATIC", 10, 32, 30, 8, 0),
    (401, "SysListView32", 42, 32, 213, 62, WS_TABSTOP),
    (602, "BUTTON", 10, 32, 245, 24, BS_GROUPBOX | WS_VISIBLE),
    (703, "BUTTON", 16, 42, 56, 9, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE),
    (702, "BUTTON", 80, 42, 88, 9, BS_AUTORADIOBUTTON | WS_VISIBLE),
    (701, "BUTTON", 176, 42, 72, 9, BS_AUTORADIOBUTTON | WS_VISIBLE),
    (302, "BUTTON", 10, 60, 248, 12, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE),
    (103, "BUTTON", 10, 79, 72, 14, WS_TABSTOP | WS_VISIBLE),
    (105, "BUTTON", 86, 79, 62, 14, WS_TABSTOP | WS_VISIBLE),
    (1, "BUTTON", 162, 79, 45, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE),
    (2, "BUTTON", 210, 79, 45, 14, WS_TABSTOP | WS_VISIBLE),
    (502, "STATIC", 0, 74, 264, 1, SS_ETCHEDFRAME | WS_VISIBLE),
]
PASSWD_CONTROLS = [
    (0xFFFF, "STATIC", 5, 4, 21, 20, SS_ICON | WS_VISIBLE),
    (1, "BUTTON", 92, 36, 45, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_DISABLED | WS_VISIBLE),
    (2, "BUTTON", 145, 36, 45, 16, WS_TABSTOP | WS_VISIBLE),
    (0xFFFF, "STATIC", 0, 30, 194, 1, SS_ETCHEDFRAME | WS_VISIBLE),
    (201, "EDIT", 34, 8, 155, 14, ES_PASSWORD | WS_TABSTOP | WS_VISIBLE),
]
FILEEXIST_CONTROLS = [
    (5102, "STATIC", 5, 8, 21, 20, SS_ICON | WS_VISIBLE),
    (1, "BUTTON", 105, 48, 40, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE),
    (2, "BUTTON", 150, 48, 40, 16, WS_TABSTOP | WS_VISIBLE),
    (301, "BUTTON", 5, 49, 97, 12, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE),
    (0xFFFF, "STATIC", 0, 44, 194, 1, SS_ETCHEDFRAME | WS_VISIBLE),
    (201, "STATIC", 41, 12, 148, 28, SS_NOPREFIX | WS_VISIBLE),
]
DS_ABSALIGN, DS_SYSMODAL, DS_SETFONT, DS_MODALFRAME, DS_SETFOREGROUND, DS_CENTER = 0x1, 0x2, 0x40, 0x80, 0x200, 0x800
WS_POPUP, WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX = 0x80000000, 0xC00000, 0x80000, 0x20000
WS_EX_DLGMODALFRAME = 0x1
DIALOG_STYLE = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_CENTER | DS_MODALFRAME | DS_SETFONT | DS_ABSALIGN
BOX_STYLE = DIALOG_STYLE | DS_SETFOREGROUND | DS_SYSMODAL
TEMPLATES = {  # name: (x, y, width, height, style, exstyle, controls)
    "MAINDIALOG": (97, 18, 264, 96, DIALOG_STYLE | WS_SYSMENU | WS_MINIMIZEBOX, 0, MAIN_CONTROLS),
    "PASSWD": (60, 98, 194, 55, BOX_STYLE | WS_SYSMENU, WS_EX_DLGMODALFRAME, PASSWD_CONTROLS),
    "FILEEXIST": (60, 98, 194, 67, BOX_STYLE, WS_EX_DLGMODALFRAME, FILEEXIST_CONTROLS),
}
DUTCH_LABEL = (501, "STATIC", 5, 32, 35, 8, 0)


# ---- Reading the executable ---------------------------------------------------

def stub_path(ind):
    # TEST3231: the English texts built as version 3.2.3.1 (not a language build).
    if ind == "TEST3231":
        return BUILD / "sfxtest" / "korvasfxTEST3231.bin"
    return BUILD / "sfx" / f"korvasfx{ind}.bin"


@lru_cache(maxsize=None)
def pe_of(ind):
    path = stub_path(ind)
    if not path.is_file():
        pytest.fail(f"{path} is missing: run scripts/build")
    return pefile.PE(str(path))


def resources(pe):
    """[(type, name, language, bytes)] in resource directory order."""
    found = []
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            name = str(n.name) if n.name is not None else n.id
            for lang in n.directory.entries:
                d = lang.data.struct
                found.append((t.id, name, lang.id, pe.get_data(d.OffsetToData, d.Size)))
    return found


def resource(ind, kind, name):
    [data] = [d for t, n, _, d in resources(pe_of(ind)) if (t, n) == (kind, name)]
    return data


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def text(self):
        end = self.pos
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        s = self.data[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return s

    def name_or_ordinal(self):
        first = struct.unpack_from("<H", self.data, self.pos)[0]
        if first == 0xFFFF:
            self.pos += 2
            return self.take("H")
        return self.text()

    def align(self):
        self.pos = (self.pos + 3) & ~3


# Predefined window classes stored as atoms.
ATOMS = {0x80: "BUTTON", 0x81: "EDIT", 0x82: "STATIC"}


def dialog_template(data):
    """A classic DLGTEMPLATE as a dict; fails on the extended form."""
    r = Reader(data)
    assert struct.unpack_from("<HH", data)[1] != 0xFFFF, "extended dialog template"
    style, exstyle, count, x, y, cx, cy = r.take("IIHhhhh")
    menu, cls, caption = r.name_or_ordinal(), r.name_or_ordinal(), r.text()
    font = (r.take("H"), r.text()) if style & DS_SETFONT else None
    controls = []
    for _ in range(count):
        r.align()
        cstyle, cex, x_, y_, w_, h_, cid = r.take("IIhhhhH")
        ccls, text = r.name_or_ordinal(), r.name_or_ordinal()
        ccls = ATOMS.get(ccls, ccls) if isinstance(ccls, int) else ccls
        extra = r.take("H")
        r.pos += extra
        controls.append(dict(id=cid, cls=ccls, x=x_, y=y_, w=w_, h=h_, style=cstyle, text=text))
    return dict(style=style, exstyle=exstyle, rect=(x, y, cx, cy), menu=menu, cls=cls,
                caption=caption, font=font, controls=controls)


def message_texts(pe, count, first_text):
    """(offset in the image, [texts]): the `count` zero-terminated texts that
    follow each other from the first place where first_text stands."""
    image = pe.get_memory_mapped_image()
    at = image.find(first_text + b"\0")
    assert at > 0, "entry 0 not found in the image"
    texts, start = [], at
    for i in range(count):
        end = image.find(b"\0", start)
        assert end >= 0, f"entry {i} runs off the image"
        texts.append(image[start:end])
        start = end + 1
    return at, texts


def translation(ind):
    """(messages, dialogs) of lang/<ind>, read and checked by langgen."""
    lang = language(ind)
    return lang.messages, lang.dialogs


def encoding(ind):
    return language(ind).encoding


# ---- The builds -----------------------------------------------------------------

def test_twelve_builds_with_their_code_pages_and_versions():
    assert INDICATORS == ["US", "KO", "ES", "PL", "IT", "DE", "BR", "NL", "FR", "DK", "CAT", "HU"]
    pages = {lang.indicator: lang.codepage for lang in LANGUAGES}
    assert pages["KO"] == 949 and pages["PL"] == pages["HU"] == 1250
    assert {cp for ind, cp in pages.items() if ind not in ("KO", "PL", "HU")} == {1252}
    assert {lang.indicator: lang.version for lang in LANGUAGES if lang.version != "3.2.3.1"} == {
        "US": "3.2.0.1"}
    for ind in INDICATORS:
        assert stub_path(ind).is_file(), f"{stub_path(ind)} is missing"


@pytest.mark.parametrize("ind", INDICATORS)
def test_resource_set_types_names_languages_and_order(ind):
    found = resources(pe_of(ind))
    assert [(t, n, lang) for t, n, lang, _ in found] == RESOURCE_SET
    # The icon the shell shows is the first icon group's.
    groups = [n for t, n, _, _ in found if t == RT_GROUP_ICON]
    assert groups[0] == "MAINICON"


def png_image(data):
    """(width, height, bit depth, colour type) of a PNG; fails on anything else."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    length, kind = struct.unpack_from(">I4s", data, 8)
    assert (length, kind) == (13, b"IHDR")
    return struct.unpack_from(">IIBB", data, 16)


@pytest.mark.parametrize("ind", INDICATORS)
def test_icon_has_an_image_of_each_size_shown_and_both_groups_share_them(ind):
    # 16 to 64 pixels: the small and the large icon at 100, 150 and 200 per
    # cent. Each image is a palette PNG, compact enough that all five take
    # less than the one 16-colour bitmap of 32 pixels did in each group.
    images = [resource(ind, RT_ICON, i) for i in range(1, len(ICON_SIZES) + 1)]
    assert [png_image(data)[:2] for data in images] == [(n, n) for n in ICON_SIZES]
    assert all(png_image(data)[3] == 3 for data in images)
    assert sum(map(len, images)) < 2 * 744
    for group in ("MAINICON", "MNICON"):
        data = resource(ind, RT_GROUP_ICON, group)
        assert struct.unpack_from("<HHH", data) == (0, 1, len(ICON_SIZES))
        entries = [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(len(ICON_SIZES))]
        assert [(w, h, planes, bits, length, ident) for w, h, _, _, planes, bits, length, ident in entries] == [
            (n, n, 1, 32, len(images[i]), i + 1) for i, n in enumerate(ICON_SIZES)]


def expected_controls(ind, name):
    controls = TEMPLATES[name][6]
    if ind == "NL" and name == "MAINDIALOG":
        controls = [DUTCH_LABEL if c[0] == 501 else c for c in controls]
    return controls


@pytest.mark.parametrize("name", TEMPLATES)
@pytest.mark.parametrize("ind", INDICATORS)
def test_dialog_templates_and_their_texts(ind, name):
    t = dialog_template(resource(ind, RT_DIALOG, name))
    x, y, cx, cy, style, exstyle, _ = TEMPLATES[name]
    assert (t["rect"], t["style"], t["exstyle"]) == ((x, y, cx, cy), style, exstyle)
    assert (t["menu"], t["cls"], t["font"]) == ("", "", (8, "MS SANS SERIF"))
    _, dialogs = translation(ind)
    assert t["caption"] == dialogs[name + ".caption"]
    # Window class names are compared without case, as the system does.
    got = [(c["id"], c["cls"].upper(), c["x"], c["y"], c["w"], c["h"]) for c in t["controls"]]
    want = expected_controls(ind, name)
    assert got == [(c[0], c[1].upper()) + c[2:6] for c in want]
    for c, (_, _, _, _, _, _, bits) in zip(t["controls"], want):
        assert c["style"] & (bits | WS_CHILD) == bits | WS_CHILD, c
        assert bool(c["style"] & WS_VISIBLE) == bool(bits & WS_VISIBLE), c
        key = f"{name}.{c['id']}"
        if key in dialogs:
            assert c["text"] == dialogs[key], key
        elif c["text"] != "MNICON":
            assert c["text"] == "", key
    # Every dialog text of the data is in the template, in the build's script.
    ids = {str(c["id"]) for c in t["controls"]}
    for key, text in dialogs.items():
        if key.startswith(name + ".") and key != name + ".caption":
            assert key.split(".")[1] in ids
            text.encode(encoding(ind))


def access_keys(text):
    return [text[i + 1].lower() for i in range(len(text) - 1) if text[i] == "&" and text[i + 1] != "&"]


# 501 and 105 never stand together: Show files shows the label and removes the button.
NEVER_TOGETHER = {("501", "105")}


@pytest.mark.parametrize("ind", INDICATORS)
def test_access_keys_one_per_control_and_unique_within_a_dialog(ind):
    _, dialogs = translation(ind)
    _, english = translation("US")
    for name in TEMPLATES:
        keys = {}
        for key, text in dialogs.items():
            dialog, item = key.split(".")
            if dialog != name or item == "caption":
                continue
            found = access_keys(text)
            assert len(found) == len(access_keys(english[key])), (key, text)
            for letter in found:
                keys.setdefault(letter, []).append(item)
        clashes = {k: v for k, v in keys.items()
                   if len(v) > 1 and tuple(sorted(v, reverse=True)) not in NEVER_TOGETHER}
        assert not clashes, f"{ind} {name}: {clashes}"


@pytest.mark.parametrize("ind", INDICATORS)
def test_fixed_texts_and_product_names(ind):
    _, dialogs = translation(ind)
    assert dialogs["MAINDIALOG.104"] == "..." and dialogs["MAINDIALOG.302"] == "run"
    captions = {"KO": "Mirel/Korva Zip SFX32", "PL": "Mirel Zip SFX32", "HU": "Mirel Zip SFX32",
                "IT": "Korva Zip SFX32", "NL": "Korva Zip SFX32"}
    assert dialogs["MAINDIALOG.caption"] == captions.get(ind, "Korva Zip SFX")


TELLING_ROWS = {
    "US": ("&Extract to:", "Cannot open ><", "Couldn't run >< ><"),
    "KO": ("풀기 위치 (&E):", "열 수 없음 ><", "실행할 수 없음 >< ><"),
    "ES": ("E&xtraer en:", "No se puede abrir ><", "No se puede ejecutar >< ><"),
    "PL": ("&Rozpakuj do:", "Nie można otworzyć zbioru ><", "Program nie może byc uruchomiony >< ><"),
    "IT": ("&Estrai in:", "Impossibile aprire ><", "Impossibile eseguire >< ><"),
    "DE": ("E&ntpacken in:", "Kann >< nicht öffnen", "Konnte >< >< nicht ausführen"),
    "BR": ("E&xtrair para:", "Não conseguiu abrir ><", "Não conseguiu executar >< ><"),
    "NL": ("&Extraheren naar:", "Kan >< niet openen", "Kan >< >< niet uitvoeren"),
    "FR": ("&Extraire vers:", "Impossible d'ouvrir ><", "Impossible d'exécuter >< ><"),
    "DK": ("&Udpak til:", "Kan ikke åbne ><", "Kunne ikke køre >< ><"),
    "CAT": ("&Extreure a:", "No es pot obrir ><", "No s'ha pogut executar >< ><"),
    "HU": ("&Kicsomagolás helye:", "Fájl megnyitás sikertelen ><", "A program nem futtatható >< ><"),
}


@pytest.mark.parametrize("ind", INDICATORS)
def test_message_table_in_the_image(ind):
    messages, dialogs = translation(ind)
    enc = encoding(ind)
    _, table = message_texts(pe_of(ind), 28, messages[0].encode(enc))
    assert table == [m.encode(enc) for m in messages]
    for i, text in enumerate(table):
        assert text, f"entry {i} is empty"
        holes = text.count(b"><")
        assert holes == (1 if i in (2, 3, 5, 8, 11, 17, 20, 27) else 2 if i in (9, 10, 18, 19) else 0), i
        conversions = re.findall(rb"%.", text)
        assert conversions == ([b"%d", b"%s"] if i == 26 else []), i
    label, open_text, run_text = TELLING_ROWS[ind]
    assert (dialogs["MAINDIALOG.601"], messages[8], messages[9]) == (label, open_text, run_text)
    # The about text: 13 lines, and a 14th naming the translators in some builds.
    assert len(messages[25].split("\n")) in ((13,) if ind == "US" else (13, 14))
    assert "KorvaZip" in messages[13] or "MirelZip" in messages[13]


def test_english_kept_where_builds_keep_it():
    kept = [ind for ind in INDICATORS if ind != "US" and translation(ind)[0][11] == "CRC32 Error in ><"]
    assert len(kept) == 3, kept
    assert translation("KO")[0][26].endswith("drive: %s")


def test_korean_placeholders_are_found_by_the_byte_scan():
    # In code page 949 no second byte of a two-byte character is 0x3C or
    # 0x3E, so the byte-wise scan finds exactly the placeholders of the text.
    for text in translation("KO")[0]:
        data = text.encode("cp949")
        assert data.count(b"><") == text.count("><")
        assert data.count(b"<") == text.count("<") and data.count(b">") == text.count(">")
        assert any(b >= 0x80 for b in data) or text.isascii()


FIXED_VERSION = {"3.2.0.1": (0x00030002, 0x00000001), "3.2.3.1": (0x00030002, 0x00030001)}


@pytest.mark.parametrize("ind", INDICATORS)
def test_version_block(ind):
    pe, version = pe_of(ind), language(ind).version
    fixed = pe.VS_FIXEDFILEINFO[0]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == FIXED_VERSION[version]
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == FIXED_VERSION[version]
    assert (fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType, fixed.FileSubtype) == \
        (0x3F, 0, 4, 1, 0)
    infos = {x.Key: x for fi in pe.FileInfo for x in fi}
    [var] = infos[b"VarFileInfo"].Var
    pair = (0x0413, 1252) if version == "3.2.0.1" else (0x0409, 1252)
    assert var.entry == {b"Translation": "0x%04x 0x%04x" % pair}
    [table] = infos[b"StringFileInfo"].StringTable
    assert table.LangID == b"%04X%04X" % pair
    names = [k.decode() for k in table.entries]
    assert names == ["CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                     "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"]
    values = {k.decode(): v.decode() for k, v in table.entries.items()}
    assert values["FileVersion"] == values["ProductVersion"] == version
    assert values["LegalTrademarks"] == values["OriginalFilename"] == ""
    assert values["InternalName"].endswith(version.replace(".", ""))
    assert values["Comments"] == ("Version without disk spanning option" if version == "3.2.0.1"
                                  else "Version disk spanning option")
    assert all(values[k] for k in ("CompanyName", "FileDescription", "LegalCopyright", "ProductName"))


@pytest.mark.parametrize("ind", INDICATORS)
def test_manifest_asks_for_common_controls_6(ind):
    data = resource(ind, RT_MANIFEST, 1)
    data.decode("utf-8")
    ns = {"a": "urn:schemas-microsoft-com:asm.v1"}
    root = ET.fromstring(data)
    ident = root.find("a:assemblyIdentity", ns).attrib
    assert (ident["version"], ident["processorArchitecture"], ident["type"]) == ("1.0.0.0", "X86", "win32")
    assert ident["name"] and root.find("a:description", ns).text
    deps = [d.attrib for d in root.findall("a:dependency/a:dependentAssembly/a:assemblyIdentity", ns)]
    assert deps == [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                     "processorArchitecture": "X86", "publicKeyToken": "6595b64144ccf1df", "language": "*"}]


@pytest.mark.parametrize("ind", INDICATORS)
def test_manifest_declares_per_monitor_dpi_awareness(ind):
    # Windows 10 1703 on takes dpiAwareness (the first name it knows),
    # Windows 8.1 and the first Windows 10 take dpiAware's "true/pm", Vista
    # to 8 take "true" from it (system aware).
    root = ET.fromstring(resource(ind, RT_MANIFEST, 1))
    settings = root.find("{urn:schemas-microsoft-com:asm.v3}application/"
                         "{urn:schemas-microsoft-com:asm.v3}windowsSettings")
    assert settings is not None
    aware = settings.find("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")
    awareness = settings.find("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")
    assert aware.text.strip().lower() == "true/pm"
    assert [n.strip() for n in awareness.text.split(",")] == ["PerMonitorV2", "PerMonitor"]


def section_sizes(pe):
    return {s.Name.rstrip(b"\0").decode(): s.SizeOfRawData for s in pe.sections}


def code_bytes(ind):
    """Bytes of the read-only section before the message texts, which stand
    last in it: the code, the constants and the import tables."""
    pe = pe_of(ind)
    [text] = [s for s in pe.sections if s.Name.rstrip(b"\0") == b".text"]
    messages, _ = translation("US" if ind == "TEST3231" else ind)
    at, _ = message_texts(pe, 28, messages[0].encode(encoding("US" if ind == "TEST3231" else ind)))
    assert text.VirtualAddress <= at < text.VirtualAddress + text.Misc_VirtualSize, "texts not in .text"
    return at - text.VirtualAddress


def text_bytes(ind):
    messages, dialogs = translation(ind)
    return (sum(len(m.encode(encoding(ind))) + 1 for m in messages)
            + sum(2 * len(t) + 2 for t in dialogs.values()))


@pytest.mark.parametrize("ind", INDICATORS[1:])
def test_no_larger_than_english_plus_its_texts(ind):
    # Same code in every build of a version, to the byte: the part of .text
    # before the message texts is that of the English texts built as the
    # same version (US for 3.2.0.1, TEST3231 for 3.2.3.1).
    english = "US" if language(ind).version == "3.2.0.1" else "TEST3231"
    assert code_bytes(ind) == code_bytes(english)
    assert len({code_bytes(i) for i in INDICATORS if language(i).version == language(ind).version}) == 1
    extra = max(0, text_bytes(ind) - text_bytes("US"))
    sections = 2  # texts at the end of .text and in .rsrc, each padded to the file alignment
    allowed = extra + sections * pe_of(ind).OPTIONAL_HEADER.FileAlignment
    assert stub_path(ind).stat().st_size - stub_path("US").stat().st_size <= allowed


def read_text_file(path, codepage):
    lines = path.read_bytes().decode("cp%d" % codepage).splitlines()
    head, section, found = {}, None, {"Messages": {}, "Dialogs": {}}
    for line in lines[1:]:
        if line.startswith("["):
            section = line.strip("[]")
            continue
        key, _, value = line.partition("=")
        value = value.replace("\\\\", "\0").replace("\\n", "\n").replace("\0", "\\")
        (found[section] if section else head)[key] = value
    return lines[0], head, found


@pytest.mark.parametrize("ind", INDICATORS)
def test_language_text_file(ind):
    lang = language(ind)
    codepage, version, langid = lang.codepage, lang.version, lang.langid
    path = BUILD / "lang" / f"SFX{ind}.TXT"
    first, head, found = read_text_file(path, codepage)
    assert first == "; KorvaZip SFX language text file"
    assert head == {"Indicator": ind, "LangId": "0x%04X" % langid, "CodePage": str(codepage),
                    "Version": version}
    # The version is the build's own, as the resource packing reads it.
    infos = {x.Key: x for fi in pe_of(ind).FileInfo for x in fi}
    assert infos[b"StringFileInfo"].StringTable[0].entries[b"FileVersion"].decode() == version
    messages, dialogs = translation(ind)
    assert found["Messages"] == {str(i): m for i, m in enumerate(messages)}
    assert list(found["Dialogs"]) == list(langgen().DIALOG_KEYS)
    assert found["Dialogs"] == dialogs


def test_language_ids_are_the_languages():
    ids = {lang.indicator: lang.langid for lang in LANGUAGES}
    assert ids == {"US": 0x0409, "KO": 0x0412, "ES": 0x0C0A, "PL": 0x0415, "IT": 0x0410, "DE": 0x0407,
                   "BR": 0x0416, "NL": 0x0413, "FR": 0x040C, "DK": 0x0406, "CAT": 0x0403, "HU": 0x040E}
