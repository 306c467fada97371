// Placeholder substitution and the path rules shared by the stub's modules.
#include "Sfxprocs_text.h"

#include <string.h>

bool IsPlaceholderAt(const char *text) { return text[0] == '>' && text[1] == '<'; }

bool HasPlaceholder(const char *text) {
    for (; *text; ++text)
        if (IsPlaceholderAt(text)) return true;
    return false;
}

// Appends one character when room is left for it and the terminator.
static inline void PutChar(char *out, size_t outSize, size_t *used, char c) {
    if (*used + 1 < outSize) out[(*used)++] = c;
}

// The count advances through the pointer, so successive calls continue where the last one stopped;
// text that no longer fits is dropped byte by byte, which can split a UTF-8 character.
static void PutText(char *out, size_t outSize, size_t *used, const char *text) {
    while (*text && *used + 1 < outSize) out[(*used)++] = *text++;
}

void FormatMessageText(const char *text, const char *first, const char *second, char *out,
                       size_t outSize) {
    if (outSize == 0) return;
    size_t used = 0;
    bool firstDone = false;
    for (const char *p = text; *p; ++p) {
        // Inserted text goes straight to the output and is not scanned again, so a "><" inside an
        // argument stays literal. With "X" and "Y", "a><b><" becomes "aXbY".
        if (IsPlaceholderAt(p)) {
            PutText(out, outSize, &used, firstDone ? second : first);
            firstDone = true;
            ++p;  // step over the "<" as well
        } else {
            PutChar(out, outSize, &used, *p);
        }
    }
    out[used] = 0;
}

void FormatMessageText(const char *text, const char *argument, char *out, size_t outSize) {
    FormatMessageText(text, argument, argument, out, outSize);
}

void CopyText(char *out, size_t outSize, const char *text) {
    if (outSize == 0) return;
    size_t used = 0;
    PutText(out, outSize, &used, text);
    out[used] = 0;
}

void AppendText(char *out, size_t outSize, const char *text) {
    size_t used = strlen(out);
    // The existing text must be terminated already; when it fills the buffer or more, it is left
    // as it is.
    if (used >= outSize) return;
    PutText(out, outSize, &used, text);
    out[used] = 0;
}

void EnsureTrailingBackslash(char *text, size_t outSize) {
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\\') return;
    // Room is needed for the backslash and the terminator: in 260 bytes, a text of 258 characters
    // is the longest that gets one.
    if (length + 2 > outSize) return;
    text[length] = '\\';
    text[length + 1] = 0;
}

char *StripTrailingBackslash(char *text) {
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\\') text[length - 1] = 0;
    return text;
}

// Position of the separator that ends the folder part: the last "\", else
// the last "/", else the last ":"; null without any.
static const char *LastSeparator(const char *text) {
    const char *found = strrchr(text, '\\');
    // A "/" counts only in a text without any "\", so the name part of "a\b/c" is "b/c".
    if (!found) found = strrchr(text, '/');
    if (!found) found = strrchr(text, ':');
    return found;
}

const char *NamePart(const char *text) {
    const char *separator = LastSeparator(text);
    return separator ? separator + 1 : text;
}

void ParentPart(const char *path, char *out, size_t outSize) {
    if (outSize == 0) return;
    size_t length = strlen(path);
    if (length == 3 && strchr(path, ':')) {
        CopyText(out, outSize, path);
        return;
    }
    const char *separator = LastSeparator(path);
    size_t keep = 0;
    // A slash stays with the folder but a colon does not: "dir/x" keeps 4 characters, "dir/",
    // while "C:b.txt" keeps 1, "C". Without a separator the result is empty.
    if (separator) keep = (size_t)(separator - path) + (*separator == ':' ? 0 : 1);
    if (keep >= outSize) keep = outSize - 1;
    memcpy(out, path, keep);
    out[keep] = 0;
}

static inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

bool SameText(const char *a, const char *b) {
    // A shorter text differs at its terminator, which ends the loop before either pointer passes
    // its end.
    for (; AsciiLower(*a) == AsciiLower(*b); ++a, ++b)
        if (*a == 0) return true;
    return false;
}
