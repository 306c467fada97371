// The stub's texts are bytes in its Windows code page; sfxmake's command line
// is text in the user's encoding (UTF-8, or the locale's). These convert one
// to the other and tell which code page a stub uses.
#pragma once

#include <stdint.h>

#include <string>

// The code page and Windows language id of a language build, by its
// indicator (US, KO, ...; any case). False for an unknown indicator.
bool LanguageOfIndicator(const std::string &indicator, unsigned *codePage, uint16_t *language);
// The indicator of a Windows language id, or "" when no build has it.
std::string IndicatorOfLanguage(uint16_t language);

// Converts a command-line text to the bytes of code page `codePage`. A text
// that is not valid in the user's encoding, or holds a character the code
// page has no byte for, gives false and a message naming it.
bool ToCodePage(const std::string &text, unsigned codePage, std::string *bytes,
                std::string *error);

// The other way, for showing a self-extractor's texts: the bytes of
// `codePage` as UTF-8 (a byte without a character shows as "?").
std::string FromCodePage(const std::string &bytes, unsigned codePage);
