// Pure text rules of the stub: placeholder substitution and path pieces.
// No platform header: also compiled natively for the unit tests.
#pragma once
#include <stddef.h>

// Paths and formatted messages hold at most 259 characters.
enum { SFX_PATH_SIZE = 260 };

// The placeholder "><" in message texts and header strings.
bool IsPlaceholderAt(const char *text);
bool HasPlaceholder(const char *text);

// Replaces every "><" of text by argument. The result is cut to fit outSize
// (zero-terminated); out must not overlap text or argument.
void FormatMessageText(const char *text, const char *argument, char *out, size_t outSize);
// The first "><" takes first, every later one takes second.
void FormatMessageText(const char *text, const char *first, const char *second, char *out,
                       size_t outSize);

// Bounded copy and append; both cut to fit and always terminate.
void CopyText(char *out, size_t outSize, const char *text);
void AppendText(char *out, size_t outSize, const char *text);

// In place on a buffer of outSize bytes: appends "\" unless the text already
// ends with one (an empty text becomes "\"); does nothing when it cannot fit.
void EnsureTrailingBackslash(char *text, size_t outSize);
// Removes one trailing "\"; returns text.
char *StripTrailingBackslash(char *text);
// The text after the last "\", else after the last "/", else after the last
// ":", else the whole text.
const char *NamePart(const char *text);
// The folder part of a path, see ParentPart rules: "C:\a\b.txt" -> "C:\a\",
// "C:\b.txt" -> "C:\", "C:" -> "C", a 3-character drive root stays.
void ParentPart(const char *path, char *out, size_t outSize);
// Equal when ASCII letters are compared without regard to case.
bool SameText(const char *a, const char *b);
