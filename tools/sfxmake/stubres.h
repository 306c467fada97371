// Taking a stub out of a compiled resource file that stubpack made
// (KORVASFX<Lang>.res or korvasfx_all.res), checked against the size and
// version resources packed beside it.
#pragma once

#include <stdint.h>

#include <string>

// The stub of `lang` (any case) from the bytes of a 32-bit .RES file: the
// RCDATA resource KORVASFX<LANG>_BIN. It must agree with KORVASFX<LANG>_BIN_SIZE
// (four bytes, little-endian) and with KORVASFX<LANG>_BIN_VERSION (the text
// of the stub's FileVersion value; absent exactly when the stub has no such
// value). On failure returns false with a message in *error.
bool StubFromResources(const std::string &res, const std::string &lang, std::string *stub,
                       std::string *error);

// The FileVersion value of an executable image, read through the first
// Translation pair of its version block, as the Win32 version functions do.
// *present is false when there is no block, no pair or no such value.
// Returns false (with *error) only for an image whose structure is damaged.
// translation: when not null, the first Translation pair (language id, code
// page) or zeros.
struct Translation {
    uint16_t language = 0, codePage = 0;
};
bool FileVersionOf(const std::string &image, std::string *version, bool *present,
                   std::string *error, Translation *translation = nullptr);
