// Reading stubpack's compiled resource files and the version block of a
// stub. Every field is read through a bounds check: a damaged or truncated
// file gives a message, never a read past its end.
#include "stubres.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// A view of the file's bytes that doesn't own them, so the string must outlive it. U16 and U32
// don't check anything themselves: the caller has to cover the range first, with Has or with a
// limit already checked.
struct Bytes {
    const std::string &d;

    // Testing off first keeps the subtraction from wrapping, and off + n is never formed, so a
    // huge n from the file cannot overflow. With 10 bytes, off 8 and n 3 fail because 3 > 2.
    bool Has(size_t off, size_t n) const { return off <= d.size() && n <= d.size() - off; }
    uint16_t U16(size_t off) const {
        // Low byte first: 34 12 reads as 0x1234. The uint8_t casts keep bytes from 0x80 up from
        // being sign-extended into the upper half.
        return (uint16_t)((uint8_t)d[off] | (uint8_t)d[off + 1] << 8);
    }
    uint32_t U32(size_t off) const { return U16(off) | (uint32_t)U16(off + 2) << 16; }
};

// Rounds the distance from base up to a multiple of 4, not p itself: base 102 and p 109 are 7
// apart, which becomes 8 and gives 110.
size_t Align4(size_t base, size_t p) { return base + ((p - base + 3) & ~(size_t)3); }

// A zero-ended UTF-16 text starting at off, within [off, end); *after is the
// offset behind its zero. Returns false when the zero is missing.
bool ReadText(const Bytes &b, size_t off, size_t end, std::u16string *text, size_t *after) {
    text->clear();
    for (size_t p = off; p + 2 <= end && b.Has(p, 2); p += 2) {
        uint16_t c = b.U16(p);
        if (c == 0) {
            *after = p + 2;
            return true;
        }
        *text += (char16_t)c;
    }
    return false;
}

// Compares without regard to case, but only for the letters A to Z; other characters must match
// exactly.
bool SameAscii(const std::u16string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char y = b[i];
        if (x >= u'a' && x <= u'z') x = (char16_t)(x - u'a' + u'A');
        if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
        if (x != (char16_t)(unsigned char)y) return false;
    }
    return true;
}

// Units below 0x100 become one byte of the same value, others a '?', so a surrogate pair gives
// two.
std::string Narrow(const std::u16string &text) {
    std::string out;
    for (char16_t c : text) out += c < 0x100 ? (char)c : '?';
    return out;
}

// ---- the compiled resource file ---------------------------------------------

struct NameOrId {
    bool isId = false;
    uint16_t id = 0;
    std::u16string name;
};

// Holds offsets into the resource file, not copies, so an entry is of use only with the string it
// was parsed from.
struct ResEntry {
    NameOrId type, name;
    size_t dataOffset = 0, dataSize = 0;
};

bool ReadNameOrId(const Bytes &b, size_t *p, size_t end, NameOrId *out) {
    if (*p + 2 > end) return false;
    // 0xFFFF announces a numeric id in the next two bytes; anything else is already the first
    // character of a name. On success *p is left behind whichever was read.
    if (b.U16(*p) == 0xFFFF) {
        if (*p + 4 > end) return false;
        out->isId = true;
        out->id = b.U16(*p + 2);
        *p += 4;
        return true;
    }
    return ReadText(b, *p, end, &out->name, p);
}

// Entry layout: DataSize, HeaderSize, TYPE, NAME, padding to 4, DataVersion,
// MemoryFlags, LanguageId, Version, Characteristics (16 bytes), data, padding.
// The first entry is the empty one that marks a 32-bit resource file.
bool ParseResources(const std::string &data, std::vector<ResEntry> *entries, std::string *error) {
    Bytes b{data};
    const size_t kMinHeader = 32;
    size_t off = 0;
    bool first = true;
    while (off < data.size()) {
        char where[64];
        if (first)
            snprintf(where, sizeof where, "not a 32-bit compiled resource file");
        else
            snprintf(where, sizeof where, "damaged entry at offset %zu", off);
        // The comma stores the message and then makes the return value false; the other failures
        // below use the same form.
        if (!b.Has(off, 8)) return *error = where, false;
        size_t dataSize = b.U32(off), headerSize = b.U32(off + 4);
        // 32 is the smallest header: 8 bytes of sizes, 4 each for a numeric type and name, and the
        // 16 fixed bytes.
        if (headerSize < kMinHeader || !b.Has(off, headerSize)) return *error = where, false;
        ResEntry e;
        size_t p = off + 8, end = off + headerSize;
        if (!ReadNameOrId(b, &p, end, &e.type) || !ReadNameOrId(b, &p, end, &e.name) ||
            Align4(off, p) + 16 > end)
            return *error = where, false;
        // The data starts where HeaderSize says, not where reading the names stopped.
        e.dataOffset = end;
        e.dataSize = dataSize;
        if (!b.Has(e.dataOffset, dataSize)) return *error = where, false;
        if (first) {
            // The marker entry must have no data and the ids 0 and 0. It is checked but not added
            // to the entries.
            if (dataSize != 0 || !e.type.isId || e.type.id != 0 || !e.name.isId || e.name.id != 0)
                return *error = "not a 32-bit compiled resource file", false;
            first = false;
        } else {
            entries->push_back(e);
        }
        // An entry at 32 with a 32-byte header and 5 data bytes ends at 69, so the next starts at
        // 72. The last entry may lack its padding, hence the cut to the file's size.
        size_t next = Align4(off, e.dataOffset + dataSize);
        off = next < data.size() ? next : data.size();
    }
    if (first) return *error = "not a 32-bit compiled resource file (empty)", false;
    return true;
}

const uint16_t kRcData = 10;

// The first match wins. The result points into entries and is good only while that vector is
// unchanged.
const ResEntry *FindRcData(const std::vector<ResEntry> &entries, const std::string &name) {
    for (const ResEntry &e : entries)
        if (e.type.isId && e.type.id == kRcData && !e.name.isId && SameAscii(e.name.name, name))
            return &e;
    return nullptr;
}

// ---- the version block of an executable image ----------------------------------

// One entry of a directory level: the first one, or the one with the id.
bool DirectoryEntry(const Bytes &b, size_t base, uint32_t dir, bool any, uint32_t id,
                    uint32_t *target) {
    if (!b.Has(base + dir, 16)) return false;
    // Named entries and those with ids are counted separately but lie in one row of 8-byte
    // records, so the sum covers both.
    unsigned count = b.U16(base + dir + 12) + b.U16(base + dir + 14);
    for (unsigned i = 0; i < count; ++i) {
        size_t e = base + dir + 16 + 8 * (size_t)i;
        if (!b.Has(e, 8)) return false;
        uint32_t nameField = b.U32(e);
        if (any || nameField == id) {
            *target = b.U32(e + 4);
            return true;
        }
    }
    return false;
}

struct Sections {
    size_t table = 0;
    unsigned count = 0;
};

// Maps an address in the loaded image to a file offset. It reads the section table without checks,
// relying on FindVersionData to have checked its full length. The result may lie past the file's
// end, so callers check it before reading.
bool RvaToOffset(const Bytes &b, const Sections &s, uint32_t rva, size_t *off) {
    for (unsigned i = 0; i < s.count; ++i) {
        size_t h = s.table + 40 * (size_t)i;
        uint32_t va = b.U32(h + 12), raw = b.U32(h + 16), pointer = b.U32(h + 20);
        // The larger of the virtual and raw sizes counts. With va 0x3000 and pointer 0x1800, rva
        // 0x3010 gives 0x1810.
        uint32_t span = b.U32(h + 8) > raw ? b.U32(h + 8) : raw;
        if (rva >= va && rva - va < span) {
            *off = (size_t)pointer + (rva - va);
            return true;
        }
    }
    return false;
}

// Where the RT_VERSION resource's data lies in the file; false when the image
// has none. *damaged tells a broken structure from a missing block.
bool FindVersionData(const Bytes &b, size_t *start, size_t *size, bool *damaged) {
    *damaged = true;
    if (!b.Has(0, 64) || b.d.compare(0, 2, "MZ") != 0) return false;
    size_t pe = b.U32(0x3C);
    // The length of 4 is needed because the signature contains zeros, at which a plain literal
    // would end.
    if (!b.Has(pe, 24) || b.d.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return false;
    Sections s;
    s.count = b.U16(pe + 6);
    size_t optional = pe + 24, optionalSize = b.U16(pe + 20);
    s.table = optional + optionalSize;
    if (!b.Has(optional, 2) || !b.Has(s.table, 40 * (size_t)s.count)) return false;
    uint16_t magic = b.U16(optional);
    // The directory table starts 112 bytes into a 64-bit optional header and 96 into a 32-bit one.
    // The four bytes before it hold its entry count.
    size_t dirs = optional + (magic == 0x20B ? 112 : 96);
    if ((magic != 0x10B && magic != 0x20B) || !b.Has(dirs - 4, 4)) return false;
    *damaged = false;
    // The resource directory is the third 8-byte entry, so 24 bytes must fit before the section
    // table.
    if (b.U32(dirs - 4) < 3 || dirs + 24 > s.table) return false;  // no resource directory
    uint32_t resRva = b.U32(dirs + 16);
    size_t base;
    if (resRva == 0 || !RvaToOffset(b, s, resRva, &base)) return false;
    const uint32_t kSubdirectory = 0x80000000u, kRtVersion = 16;
    uint32_t t;
    if (!DirectoryEntry(b, base, 0, false, kRtVersion, &t)) return false;
    *damaged = true;
    // Three levels: type, name, language. The first name and language are taken. The high bit
    // marks a subdirectory, so it must be set twice and then clear, where the data entry follows.
    // With the type found, a break here counts as damage.
    if (!(t & kSubdirectory) || !DirectoryEntry(b, base, t & ~kSubdirectory, true, 0, &t) ||
        !(t & kSubdirectory) || !DirectoryEntry(b, base, t & ~kSubdirectory, true, 0, &t) ||
        (t & kSubdirectory) || !b.Has(base + t, 16))
        return false;
    // Directory offsets count from base, but the data entry holds an image address, which has to
    // go through the section table.
    uint32_t rva = b.U32(base + t);
    *size = b.U32(base + t + 4);
    if (!RvaToOffset(b, s, rva, start) || !b.Has(*start, *size)) return false;
    *damaged = false;
    return true;
}

// A block of the version resource: wLength, wValueLength, wType, szKey,
// padding, Value, padding, children. Offsets are aligned relative to the
// start of the resource data.
struct VersionBlock {
    size_t end = 0, value = 0, children = 0;
    uint16_t valueLength = 0;
    std::u16string key;
};

// Reads need no Has here because limit already lies within the file: the root's comes from
// FindVersionData, a child's is its parent's end.
bool ReadBlock(const Bytes &b, size_t origin, size_t start, size_t limit, VersionBlock *out) {
    if (start + 6 > limit) return false;
    size_t length = b.U16(start);
    // The minimum of 6 also makes sure that EachChild moves forward with every block.
    if (length < 6 || start + length > limit) return false;
    out->end = start + length;
    out->valueLength = b.U16(start + 2);
    size_t afterKey;
    if (!ReadText(b, start + 6, out->end, &out->key, &afterKey)) return false;
    out->value = Align4(origin, afterKey);
    // Type 1 is text, whose length counts 16-bit units: 5 means 10 bytes. Other values are counted
    // in bytes.
    size_t valueBytes = b.U16(start + 4) == 1 ? 2 * (size_t)out->valueLength : out->valueLength;
    out->children = Align4(origin, out->value + valueBytes);
    // Only the value's start is checked against the end, so whoever reads a value has to bound it.
    return out->value <= out->end;
}

// Calls visit(child) for each child of a block until visit returns true.
template <typename Visit>
bool EachChild(const Bytes &b, size_t origin, const VersionBlock &parent, Visit visit) {
    // False means that no visit returned true, whether the children ran out or a broken one cut
    // the walk short. Where children lies at or past the end, there are none.
    for (size_t p = parent.children; p < parent.end;) {
        VersionBlock child;
        if (!ReadBlock(b, origin, p, parent.end, &child)) return false;
        if (visit(child)) return true;
        p = Align4(origin, child.end);
    }
    return false;
}

// Language 0x0409 and code page 1200 give "040904b0", the key of the matching string table.
std::string TableKey(uint16_t language, uint16_t codePage) {
    char key[16];
    snprintf(key, sizeof key, "%04x%04x", language, codePage);
    return key;
}

}  // namespace

bool FileVersionOf(const std::string &image, std::string *version, bool *present,
                   std::string *error, Translation *translation) {
    Bytes b{image};
    *present = false;
    size_t start, size;
    bool damaged;
    // An image without a version block is a success with present false; only damage is an error.
    if (!FindVersionData(b, &start, &size, &damaged)) {
        if (damaged) *error = "not a readable executable image (damaged headers or resources)";
        return !damaged;
    }
    VersionBlock root;
    if (!ReadBlock(b, start, start, start + size, &root)) {
        *error = "damaged version block";
        return false;
    }
    bool havePair = false;
    uint16_t language = 0, codePage = 0;
    const VersionBlock *strings = nullptr;
    VersionBlock stringInfo;
    // The two blocks may come in either order, so this visit never stops the walk, and the string
    // table is searched only afterwards. The child lives only during the visit, hence the copy in
    // stringInfo.
    EachChild(b, start, root, [&](const VersionBlock &c) {
        if (SameAscii(c.key, "StringFileInfo") && !strings) {
            stringInfo = c;
            strings = &stringInfo;
        } else if (SameAscii(c.key, "VarFileInfo") && !havePair) {
            EachChild(b, start, c, [&](const VersionBlock &var) {
                if (!SameAscii(var.key, "Translation") || var.valueLength < 4 ||
                    var.value + 4 > var.end)
                    return false;
                // Only the first language and code page pair is used, even if the value lists
                // more.
                language = b.U16(var.value);
                codePage = b.U16(var.value + 2);
                return havePair = true;
            });
        }
        return false;
    });
    // Without a pair the caller's translation keeps its values.
    if (translation && havePair) {
        translation->language = language;
        translation->codePage = codePage;
    }
    if (!havePair || !strings) return true;
    std::string key = TableKey(language, codePage);
    EachChild(b, start, *strings, [&](const VersionBlock &table) {
        if (!SameAscii(table.key, key)) return false;
        return EachChild(b, start, table, [&](const VersionBlock &s) {
            if (!SameAscii(s.key, "FileVersion")) return false;
            std::u16string text;
            size_t after;
            // A FileVersion with an empty value still counts as present, with an empty text.
            if (s.valueLength && ReadText(b, s.value, s.end, &text, &after)) {
                *version = Narrow(text);
            } else {
                version->clear();
            }
            return *present = true;
        });
    });
    return true;
}

bool StubFromResources(const std::string &res, const std::string &lang, std::string *stub,
                       std::string *error) {
    std::vector<ResEntry> entries;
    if (!ParseResources(res, &entries, error)) return false;
    std::string stem = "KORVASFX";
    for (char c : lang) stem += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    const ResEntry *bin = FindRcData(entries, stem + "_BIN");
    const ResEntry *size = FindRcData(entries, stem + "_BIN_SIZE");
    const ResEntry *version = FindRcData(entries, stem + "_BIN_VERSION");
    if (!bin) return *error = "no stub for language " + lang + " (no resource " + stem + "_BIN)", false;
    *stub = res.substr(bin->dataOffset, bin->dataSize);
    Bytes b{res};
    // The size resource must be exactly 4 bytes, which is tested before U32 reads them.
    if (!size || size->dataSize != 4 || b.U32(size->dataOffset) != stub->size())
        return *error = stem + "_BIN_SIZE is missing or does not hold the stub's size " +
                        std::to_string(stub->size()), false;
    std::string fileVersion;
    bool present;
    if (!FileVersionOf(*stub, &fileVersion, &present, error)) {
        *error = stem + "_BIN: " + *error;
        return false;
    }
    std::string packed = version ? res.substr(version->dataOffset, version->dataSize) : "";
    if (!version && present)
        return *error = stem + "_BIN_VERSION is missing, the stub's FileVersion is " + fileVersion, false;
    if (version && (!present || packed != fileVersion))
        return *error = stem + "_BIN_VERSION holds '" + packed + "', the stub's FileVersion is " +
                        (present ? "'" + fileVersion + "'" : "absent"), false;
    return true;
}
