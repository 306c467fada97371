"""The language builds as the tests see them: the table of lang/languages.cmake,
each language's translation data (read and checked by tools/langgen.py, the
same code that generates the builds' texts) and the locale a language's
build runs under, whose ANSI code page is the build's."""

import importlib.util
import re
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]

# A locale of each language; wine takes the ANSI and OEM code pages from it.
LOCALES = {"US": "en_US", "KO": "ko_KR", "ES": "es_ES", "PL": "pl_PL", "IT": "it_IT", "DE": "de_DE",
           "BR": "pt_BR", "NL": "nl_NL", "FR": "fr_FR", "DK": "da_DK", "CAT": "ca_ES", "HU": "hu_HU"}


@lru_cache(maxsize=None)
def langgen():
    found = importlib.util.spec_from_file_location("langgen", ROOT / "tools" / "langgen.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@dataclass(frozen=True)
class Language:
    indicator: str
    codepage: int
    version: str
    langid: int

    @property
    def encoding(self):
        return "cp%d" % self.codepage

    @property
    def locale(self):
        return LOCALES[self.indicator] + ".UTF-8"

    @property
    def messages(self):
        """The 28 message texts (str)."""
        return _translation(self.indicator)[0]

    @property
    def dialogs(self):
        """{"MAINDIALOG.601": text, ...}: the 20 dialog texts (str)."""
        return _translation(self.indicator)[1]

    def message_bytes(self, index):
        """Message text index as the build holds it: bytes in its code page."""
        return self.messages[index].encode(self.encoding)


@lru_cache(maxsize=None)
def _translation(indicator):
    gen, folder = langgen(), ROOT / "lang" / indicator
    messages = gen.check_messages(gen.read_pairs(folder / "messages.txt"))
    dialogs = dict(gen.read_pairs(folder / "dialogs.txt"))
    return messages, dialogs


@lru_cache(maxsize=None)
def all_languages():
    """Every build of lang/languages.cmake, in its order."""
    text = (ROOT / "lang" / "languages.cmake").read_text()
    rows = re.findall(r'^\s*"(\w+) (\d+) ([\d.]+) (0x[0-9A-Fa-f]{4})"', text, re.M)
    return [Language(ind, int(cp), ver, int(lid, 16)) for ind, cp, ver, lid in rows]


def language(indicator):
    [found] = [lang for lang in all_languages() if lang.indicator == indicator]
    return found
