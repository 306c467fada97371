// The archive catalogue as read from the file: the end record search, the
// central directory headers and the rule for entry names. No platform header
// (see sfxparse.h); Sfxprocs_catalog.cpp holds the stub's side (the file
// list, the entry table, the name's code page).
//
// Every field read here comes from the file and is untrusted: counts, sizes
// and offsets that point outside the file make a read come up short, and the
// zero-filled header then fails its signature test.
#include "sfxparse.h"

#include <stdlib.h>
#include <string.h>

enum { END_SEARCH_WINDOW = END_RECORD_SIZE + 65536 };  // end record + longest comment + 1

uint32_t FormSignature(uint32_t plusOne) {
    volatile uint32_t value = plusOne;  // kept opaque to the optimiser
    return value - 1;
}

// ---- End record ----------------------------------------------------------

// True when the bytes of the window from `from` up to its end are zeros.
static bool ZerosUpToEnd(const uint8_t *window, uint32_t n, uint32_t from) {
    for (uint32_t i = from; i < n; ++i)
        if (window[i] != 0) return false;
    return true;
}

// The first candidate in the window (which ends at the end of the ZIP part)
// whose comment ends there, or up to `padding` zero bytes before it.
static bool ScanForEndRecord(const uint8_t *window, uint32_t n, uint32_t padding,
                             uint32_t *at) {
    const uint32_t signature = FormSignature(SIG_END_PLUS_ONE);
    const uint8_t first = (uint8_t)signature;
    for (uint32_t i = 0; i + END_RECORD_SIZE <= n; ++i) {
        if (window[i] != first || Get32(window + i) != signature) continue;
        uint32_t end = i + END_RECORD_SIZE + Get16(window + i + 20);
        if (end == n || (end < n && n - end <= padding && ZerosUpToEnd(window, n, end))) {
            *at = i;
            return true;
        }
    }
    return false;
}

int FindEndRecordIn(uint32_t zipStart, uint64_t zipEnd, uint32_t padding, uint64_t *found) {
    uint64_t n = zipEnd - zipStart;  // unsigned on purpose: ZipStart beyond the end gives a large n
    if (n > END_SEARCH_WINDOW + padding) n = END_SEARCH_WINDOW + padding;
    if (n <= END_RECORD_SIZE) return PARSE_CORRUPTED;
    // A window that would begin before the start of the file (a file
    // shorter than ZipStart claims) is not read.
    if (n > zipEnd) return PARSE_CORRUPTED;
    uint64_t windowStart = zipEnd - n;
    uint8_t *window = (uint8_t *)malloc((size_t)n);
    if (!window) return PARSE_NO_MEMORY;
    CoreSeekArchive(windowStart);
    uint32_t got = CoreReadArchive(window, (uint32_t)n);
    uint32_t at = 0;
    bool ok = got >= n && ScanForEndRecord(window, (uint32_t)n, padding, &at);
    free(window);
    if (!ok) return PARSE_CORRUPTED;
    *found = windowStart + at;
    return PARSE_OK;
}

int LocateCentralDirectory(uint64_t directoryEnd, const EndRecord *end, uint64_t *start,
                           int64_t *offsetAdjust) {
    *offsetAdjust = (int64_t)(directoryEnd - end->DirectorySize - end->DirectoryOffset);
    // A directory larger than everything before its end cannot be.
    if (end->DirectorySize > directoryEnd) return PARSE_CORRUPTED;
    *start = directoryEnd - end->DirectorySize;
    CoreSeekArchive(*start);
    return PARSE_OK;
}

// ---- Central headers -------------------------------------------------------

// The extra fields of the header being read (at most 65,535 bytes).
uint8_t CentralExtraField[65535];

int ReadCentralHeader(uint64_t *position, CentralEntry *entry, char *name) {
    memset(entry, 0, sizeof *entry);  // a short read leaves zeros: no signature
    CoreReadArchive((uint8_t *)entry, CENTRAL_HEADER_SIZE);
    if (entry->Signature != FormSignature(SIG_CENTRAL_PLUS_ONE) || entry->NameLength == 0)
        return PARSE_CORRUPTED;
    uint32_t keep = entry->NameLength < ENTRY_NAME_SIZE ? entry->NameLength : ENTRY_NAME_SIZE - 1;
    uint32_t got = CoreReadArchive((uint8_t *)name, keep);
    name[got <= keep ? got : 0] = 0;
    uint64_t extraAt = *position + CENTRAL_HEADER_SIZE + entry->NameLength;
    // Only a cut name or a comment needs a seek: the extra field follows
    // the name, the next header the extra field, directly otherwise.
    if (keep < entry->NameLength) CoreSeekArchive(extraAt);
    uint32_t extra = CoreReadArchive(CentralExtraField, entry->ExtraLength);
    if (extra > entry->ExtraLength) extra = entry->ExtraLength;
    memset(CentralExtraField + extra, 0, entry->ExtraLength - extra);  // as a short read leaves it
    *position = extraAt + entry->ExtraLength + entry->CommentLength;
    if (entry->CommentLength) CoreSeekArchive(*position);
    return ApplyZip64Extra(CentralExtraField, entry->ExtraLength, entry);
}

// ---- Names -----------------------------------------------------------------

void UseBackslashes(char *name) {
    for (char *p = name; *p; ++p)
        if (*p == '/') *p = '\\';
}

// ---- Name safety ------------------------------------------------------------
//
// The rule: an entry name is refused (the item stays selected, as for a
// ".." component) when it
//   - is empty, or starts with "\" or "/" (root-relative, UNC "\\server",
//     device prefixes "\\?\" and "\\.\"),
//   - contains ":" anywhere (drive letters "C:x", alternate data streams
//     "a:b", device paths),
//   - has a component that is empty or made only of dots and spaces: the
//     system drops trailing dots and spaces, so ". .", "..." and ".. " all
//     may become "." or "..",
//   - has a component that names a DOS device (CON, PRN, AUX, NUL, COM0..9,
//     LPT0..9, also with superscript digits, CONIN$, CONOUT$, CLOCK$), with
//     or without an extension and trailing spaces.
// Both "\" and "/" separate components. Names are UTF-8 (converted from
// their code page where they were not), in which no byte of a character
// outside ASCII is a separator, a dot or a colon: the rule sees the very
// characters the wide file functions see (a fullwidth solidus is no
// separator to them either). The stub checks as well that the full path of
// the output lies below the full path of the destination.

static inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

static bool OnlyDotsAndSpaces(const char *component, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (component[i] != '.' && component[i] != ' ') return false;
    return true;  // also for an empty component
}

static bool SameUpper(const char *text, size_t length, const char *upper) {
    if (strlen(upper) != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (Upper(text[i]) != upper[i]) return false;
    return true;
}

// The device check looks at the part before the first dot, without
// surrounding spaces: "con", "CON.txt", "nul .tar.gz", "com1 " all name devices.
static bool IsDeviceName(const char *component, size_t length) {
    size_t begin = 0, end = 0;
    while (end < length && component[end] != '.') ++end;
    while (begin < end && component[begin] == ' ') ++begin;
    while (end > begin && component[end - 1] == ' ') --end;
    const char *base = component + begin;
    size_t size = end - begin;
    static const char kDevices[][8] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *device : kDevices)
        if (SameUpper(base, size, device)) return true;
    if ((size == 4 || size == 5) && (SameUpper(base, 3, "COM") || SameUpper(base, 3, "LPT"))) {
        unsigned char digit = (unsigned char)base[size - 1];
        if (size == 4) return digit >= '0' && digit <= '9';
        // Superscript one, two and three (U+00B9, U+00B2, U+00B3) count as digits.
        return (unsigned char)base[3] == 0xC2 && (digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
    }
    return false;
}

bool IsSafeEntryName(const char *name) {
    if (name[0] == 0 || IsSeparator(name[0]) || strchr(name, ':')) return false;
    const char *p = name;
    for (;;) {
        const char *component = p;
        while (*p && !IsSeparator(*p)) ++p;
        size_t length = (size_t)(p - component);
        if (OnlyDotsAndSpaces(component, length) || IsDeviceName(component, length)) return false;
        if (*p == 0) return true;
        ++p;
    }
}

// ---- What the stub can decode ------------------------------------------------

bool StubCanExtract(const CentralEntry *entry) {
    enum : uint16_t { STORED = 0, DEFLATED = 8, AES = 99, AES_TAG = 0x9901, STRONG_ENCRYPTION = 0x0040 };
    uint16_t method = entry->Method;
    if (method == AES) {
        // The AES field names the method of the data inside.
        uint32_t size;
        const uint8_t *field = FindExtraField(CentralExtraField, entry->ExtraLength, AES_TAG, &size);
        if (!field || size < 7) return false;
        method = Get16(field + 5);
    } else if (entry->Flags & STRONG_ENCRYPTION) {
        return false;
    }
    return method == STORED || method == DEFLATED;
}
