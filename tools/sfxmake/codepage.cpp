// Code page conversion for sfxmake: iconv on the build machine, the Win32
// conversion functions in the Windows build.
#include "codepage.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

#include "archivecheck.h"

namespace {

// One row per language build. The indicator has to be in upper case, because SameIndicator folds
// only the text it is compared with.
struct Language {
    const char *indicator;
    unsigned codePage;
    uint16_t id;
};

// From lang/languages.cmake, written by the build.
const Language kLanguages[] = {
#include "languages.inc"
};

// Folds ASCII letters of `a` alone, so "ko" matches "KO" in any locale while a lower-case `b`
// could never match.
bool SameIndicator(const std::string &a, const char *b) {
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != b[i]) return false;
    }
    return true;
}

// The unsigned parameter keeps bytes from 0x80 up from being sign-extended, so the result is
// always two digits.
std::string Hex(unsigned char byte) {
    char text[8];
    snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// One character of UTF-8 at text[*at]: false for an ill-formed sequence.
bool NextCodePoint(const std::string &text, size_t *at, uint32_t *cp) {
    // Read as unsigned, since a plain char may be negative and would then pass the `< 0x80` test.
    const unsigned char *s = (const unsigned char *)text.data();
    size_t n = text.size(), i = *at;
    unsigned char c = s[i];
    // The lead byte's high bits give the number of bytes to follow; a stray continuation byte
    // (0x80 to 0xBF) gives -1.
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // The second test catches a sequence cut off by the end of the text. The caller guarantees
    // that *at is inside it.
    if (more < 0 || i + more >= n) return false;
    uint32_t v = more == 0 ? c : more == 1 ? (c & 0x1F) : more == 2 ? (c & 0x0F) : (c & 0x07);
    // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    for (int k = 1; k <= more; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return false;
        v = v << 6 | (s[i + k] & 0x3F);
    }
    // The smallest value that needs each length. It rejects overlong forms such as C0 80, which
    // would decode to 0.
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (v < kLeast[more] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *cp = v;
    *at = i + 1 + more;
    // Both outputs are set only on success, so after a failure *at still points to the bad
    // sequence.
    return true;
}

#ifndef _WIN32
// The command line in UTF-8: taken as it is under a UTF-8 or plain ASCII
// locale (the C locale of scripts and containers), else converted from the
// locale's encoding.
bool CommandLineAsUtf8(const std::string &text, std::string *utf8, std::string *error) {
    // A program starts in the "C" locale; without this call nl_langinfo would not report the
    // user's encoding.
    setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset.empty()) {
        *utf8 = text;
        // The bytes are not checked here; ToCodePage finds ill-formed ones as it walks the text.
        return true;
    }
    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == (iconv_t)-1) {
        *utf8 = text;
        return true;
    }
    // Four bytes of UTF-8 for each input byte, and four more so that the buffer is not empty for
    // an empty text.
    std::string out(text.size() * 4 + 4, '\0');
    char *in = (char *)text.data(), *to = &out[0];
    size_t inLeft = text.size(), outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    // iconv stops with `in` at the byte it could not convert, which is the one to report.
    if (r == (size_t)-1) {
        *error = "byte " + Hex((unsigned char)*in) + " is not text in the locale's encoding (" +
                 codeset + ")";
        return false;
    }
    out.resize(out.size() - outLeft);
    *utf8 = out;
    return true;
}

// The bytes of one code point in the code page, or false.
bool EncodeOne(iconv_t cd, uint32_t cp, std::string *bytes) {
    // UTF-32LE as the caller's iconv_open asks, whatever the machine's byte order: U+20AC becomes
    // AC 20 00 00. The top byte is zero because code points end at 0x10FFFF.
    unsigned char in[4] = {(unsigned char)cp, (unsigned char)(cp >> 8), (unsigned char)(cp >> 16), 0};
    char out[8];
    char *from = (char *)in, *to = out;
    size_t inLeft = 4, outLeft = sizeof out;
    // Puts the shared descriptor back into its initial state, so an earlier character cannot
    // affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &from, &inLeft, &to, &outLeft) == (size_t)-1) return false;
    bytes->append(out, sizeof out - outLeft);
    return true;
}
#endif

}  // namespace

// The outputs are written only when a row matches.
bool LanguageOfIndicator(const std::string &indicator, unsigned *codePage, uint16_t *language) {
    for (const Language &l : kLanguages)
        if (SameIndicator(indicator, l.indicator)) {
            *codePage = l.codePage;
            *language = l.id;
            return true;
        }
    return false;
}

std::string IndicatorOfLanguage(uint16_t language) {
    for (const Language &l : kLanguages)
        if (l.id == language) return l.indicator;
    return "";
}

// Works in two steps, first to UTF-8 and then one character at a time, so that an error can name
// the exact character. After false, *bytes may hold the part converted before the failure.
bool ToCodePage(const std::string &text, unsigned codePage, std::string *bytes,
                std::string *error) {
    bytes->clear();
    std::string utf8;
#ifdef _WIN32
    // The C runtime hands main() the text in the ANSI code page.
    int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0);
    // The first call only measures; the second fills a string of that size.
    std::wstring w(wide, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), &w[0], wide);
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    utf8.assign(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &utf8[0], n, nullptr, nullptr);
#else
    if (!CommandLineAsUtf8(text, &utf8, error)) return false;
    iconv_t cd = iconv_open(("CP" + std::to_string(codePage)).c_str(), "UTF-32LE");
    if (cd == (iconv_t)-1) {
        *error = "code page " + std::to_string(codePage) + " is not known to this system";
        return false;
    }
#endif
    bool ok = true;
    // NextCodePoint moves `at` forward, so the loop header has no step of its own.
    for (size_t at = 0; at < utf8.size() && ok;) {
        size_t from = at;
        uint32_t cp;
        if (!NextCodePoint(utf8, &at, &cp)) {
            *error = "byte " + Hex((unsigned char)utf8[from]) + " at position " +
                     std::to_string(from + 1) +
                     " is not UTF-8 (write the text in UTF-8, or give --raw-bytes)";
            ok = false;
            // Leaves the loop rather than the function, so that the descriptor is still closed
            // below.
            break;
        }
        if (cp < 0x80) {
            *bytes += (char)cp;
            continue;
        }
        std::string character = utf8.substr(from, at - from);
#ifdef _WIN32
        // Two units, because a code point above U+FFFF is a surrogate pair in UTF-16.
        wchar_t units[2];
        int count = MultiByteToWideChar(CP_UTF8, 0, character.data(), (int)character.size(), units, 2);
        char out[8];
        BOOL defaulted = FALSE;
        // The flag stops Windows from substituting a similar-looking character, and `defaulted`
        // reports when its default character was used. Both are needed to refuse a text instead of
        // silently changing it.
        int got = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, units, count, out, sizeof out,
                                      nullptr, &defaulted);
        bool encoded = got > 0 && !defaulted;
        if (encoded) bytes->append(out, got);
#else
        bool encoded = EncodeOne(cd, cp, bytes);
#endif
        if (!encoded) {
            *error = "the character " + CodePointName(cp) + " '" + character +
                     "' cannot be written in code page " + std::to_string(codePage) +
                     ", the stub's";
            ok = false;
        }
    }
#ifndef _WIN32
    iconv_close(cd);
#endif
    return ok;
}

// Reports no error, as the result is only for display.
std::string FromCodePage(const std::string &bytes, unsigned codePage) {
#ifdef _WIN32
    int wide = MultiByteToWideChar(codePage, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
    std::wstring w(wide, L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), (int)bytes.size(), &w[0], wide);
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &utf8[0], n, nullptr, nullptr);
    return utf8;
#else
    std::string out;
    iconv_t cd = iconv_open("UTF-8", ("CP" + std::to_string(codePage)).c_str());
    // With a code page iconv does not know, the bytes are shown unconverted.
    if (cd == (iconv_t)-1) return bytes;
    char *in = (char *)bytes.data();
    size_t inLeft = bytes.size();
    // Each round converts what fits into the buffer; E2BIG only means it is full, and the next
    // round continues from `in`.
    while (inLeft > 0) {
        char buffer[256];
        char *to = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
        // Comes before the error test, because output produced ahead of a bad byte is valid and
        // must be kept.
        out.append(buffer, sizeof buffer - outLeft);
        if (r == (size_t)-1 && errno != E2BIG) {
            // One bad byte becomes one "?" and is stepped over. Without the step the loop would
            // meet the same byte forever.
            out += '?';
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
#endif
}
