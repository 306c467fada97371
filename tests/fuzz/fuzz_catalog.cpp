// libFuzzer target for the reading of a self-extractor's own file: the PE
// headers (image end, certificate table), header records 1 to 3, the end
// record search, the central directory and the name rule, in the order the
// stub runs them.
//
// Input: the whole self-extractor file; its first 4096 bytes also stand for
// the mapped image headers. The host binding serves reads from memory and
// counts where the file position is.
//
// Checks, for every input (besides ASan and UBSan):
//   - each record read is the bytes at its place in the file: signatures,
//     strings (zeros where the file ends early), ZipStart;
//   - the ZIP part ends at the end of the file, or at a certificate table
//     that the security directory places at the very end on an 8-byte
//     boundary behind ZipStart;
//   - the end record found is the first candidate of the search window whose
//     comment ends at the ZIP part's end (or before at most 7 zero bytes
//     when signed), found by a plain scan of the file in memory; when none
//     is found, the plain scan finds none either;
//   - the ZIP64 records: with a locator signature directly before the end
//     record, the ZIP64 end record must stand directly before it, each
//     32-bit field be all ones or its ZIP64 value, and the locator's offset
//     be the stored directory's end; the values then are the ZIP64 record's
//     and the directory ends at it; without a locator, the end record's;
//   - every central header read has its signature and a name, the name is
//     the file's bytes (cut at a zero byte), and the position
//     steps by 46 + name + extra + comment;
//   - the entry's full sizes, offset and disk are its 32-bit fields, or,
//     for those that are all ones, the values of the first 0x0001 extra
//     field in its fixed order (a header whose field is too short fails);
//   - "/" becomes "\" in every name; a name that IsSafeEntryName accepts
//     stays inside the destination under a model of the system's path
//     normalisation, and names no device.
#include "sfxparse.h"

#include "check.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static const uint8_t *File;
static uint32_t FileSize;
static uint64_t Position;

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count)
{
    if (Position >= FileSize)
        return 0;
    uint64_t left = FileSize - Position;
    uint32_t n = count < left ? count : (uint32_t)left;
    memcpy(buffer, File + Position, n);
    Position += n;
    return n;
}

void CoreSeekArchive(uint64_t offset) { Position = offset; }

// ---- Oracles -----------------------------------------------------------------

static bool HasRecord(uint64_t offset, uint8_t kind)
{
    return offset + 4 <= FileSize && File[offset] == 'Q' && File[offset + 1] == 'J' &&
           File[offset + 2] == kind && File[offset + 3] == 1;
}

// A string read of length bytes at offset: the file's bytes, zeros past its end.
static void CheckText(const char *text, uint64_t offset, uint32_t length)
{
    if (length == 0) {
        CHECK(text == nullptr);
        return;
    }
    CHECK(text != nullptr && text[length] == 0);
    for (uint32_t i = 0; i < length; i++) {
        uint8_t expect = offset + i < FileSize ? File[offset + i] : 0;
        CHECK((uint8_t)text[i] == expect);
    }
}

// A 32-bit field as a short read leaves it: zeros for the bytes past the end.
static uint32_t Read32(uint64_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = value << 8 | (offset + i < FileSize ? File[offset + i] : 0);
    return value;
}

// A field of width bytes (up to 8) as a short read leaves it.
static uint64_t ReadN(uint64_t offset, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = value << 8 | (offset + i < FileSize ? File[offset + i] : 0);
    return value;
}

struct Expected {
    bool corrupted;
    uint64_t thisDisk, total, size, offset, directoryEnd;
};

// The end records as the file holds them: the 32-bit one at `at`, and the
// ZIP64 end record and locator when a locator signature stands just before it.
static Expected PlainEndRecords(uint64_t zipStart, uint64_t at)
{
    Expected e = {false, ReadN(at + 4, 2), ReadN(at + 10, 2), ReadN(at + 12, 4), ReadN(at + 16, 4), at};
    if (at < zipStart + 76 || ReadN(at - 20, 4) != 0x07064B50u)
        return e;
    uint64_t record = at - 76;
    if (ReadN(record, 4) != 0x06064B50u) {
        e.corrupted = true;
        return e;
    }
    uint64_t wide[4] = {ReadN(record + 16, 4), ReadN(record + 32, 8), ReadN(record + 40, 8),
                        ReadN(record + 48, 8)};
    uint64_t narrow[4] = {e.thisDisk, e.total, e.size, e.offset};
    uint64_t ones[4] = {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int i = 0; i < 4; i++)
        if (narrow[i] != ones[i] && narrow[i] != wide[i])
            e.corrupted = true;
    uint64_t stored = ReadN(at - 12, 8);
    // stored == offset + size, without wrapping
    if (wide[3] + wide[2] < wide[3] || wide[3] + wide[2] != stored)
        e.corrupted = true;
    e.thisDisk = wide[0];
    e.total = wide[1];
    e.size = wide[2];
    e.offset = wide[3];
    e.directoryEnd = record;
    return e;
}

// The full values of the central header at `at`: fields [uncompressed,
// compressed, offset, disk]; false when its ZIP64 field is too short.
static bool PlainFullValues(uint64_t at, uint64_t full[4])
{
    full[0] = ReadN(at + 24, 4);
    full[1] = ReadN(at + 20, 4);
    full[2] = ReadN(at + 42, 4);
    full[3] = ReadN(at + 34, 2);
    uint64_t extra = at + 46 + ReadN(at + 28, 2);
    uint64_t length = ReadN(at + 30, 2);
    uint64_t p = 0;
    while (p + 4 <= length) {
        uint64_t tag = ReadN(extra + p, 2), size = ReadN(extra + p + 2, 2);
        if (p + 4 + size > length)
            return true;
        if (tag == 1) {
            uint64_t q = extra + p + 4, stop = q + size;
            for (int i = 0; i < 4; i++) {
                int width = i < 3 ? 8 : 4;
                if (full[i] != (i < 3 ? 0xFFFFFFFFu : 0xFFFFu))
                    continue;
                if (q + width > stop)
                    return false;
                full[i] = ReadN(q, width);
                q += width;
            }
            return true;
        }
        p += 4 + size;
    }
    return true;
}

// The plain end record search over the file in memory.
static bool PlainEndSearch(uint32_t zipStart, uint64_t zipEnd, uint32_t padding, uint64_t *found)
{
    uint64_t n = zipEnd - zipStart;
    uint32_t window = END_RECORD_SIZE + 65536 + padding;
    if (n > window)
        n = window;
    if (n <= END_RECORD_SIZE || n > zipEnd || zipEnd > FileSize)
        return false;
    for (uint64_t at = zipEnd - n; at + END_RECORD_SIZE <= zipEnd; at++) {
        if (Get32(File + at) != 0x06054B50u)
            continue;
        uint64_t end = (uint64_t)at + END_RECORD_SIZE + Get16(File + at + 20);
        if (end > zipEnd || zipEnd - end > padding)
            continue;
        bool zeros = true;
        for (uint64_t i = end; i < zipEnd; i++)
            zeros = zeros && File[i] == 0;
        if (zeros) {
            *found = at;
            return true;
        }
    }
    return false;
}

static bool IsDevice(std::string base)
{
    for (char &c : base)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    static const char *const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *device : kNames)
        if (base == device)
            return true;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        unsigned char d = (unsigned char)base[3];
        return d >= '0' && d <= '9';
    }
    // Superscript one, two and three in UTF-8.
    if (base.size() == 5 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0))
        return base.compare(3, 2, "\xC2\xB9") == 0 || base.compare(3, 2, "\xC2\xB2") == 0 ||
               base.compare(3, 2, "\xC2\xB3") == 0;
    return false;
}

// A model of how the system resolves "X:\dest\" + name: components split at
// both separators, trailing dots and spaces dropped, "." stays, ".." goes up.
// A safe name must keep every step below the destination, end below it, and
// have no component that is a device (the part before the first dot,
// without surrounding spaces).
static void CheckSafeName(const char *name)
{
    CHECK(name[0] != 0 && name[0] != '\\' && name[0] != '/');
    CHECK(strchr(name, ':') == nullptr);
    std::vector<std::string> parts(1);
    for (const char *p = name; *p; p++) {
        if (*p == '\\' || *p == '/')
            parts.emplace_back();
        else
            parts.back() += *p;
    }
    int depth = 0;
    for (std::string part : parts) {
        std::string base = part.substr(0, part.find('.'));
        base.erase(0, base.find_first_not_of(' '));
        base.erase(base.find_last_not_of(' ') + 1);
        CHECK(!IsDevice(base));
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        if (part.empty())
            CHECK(false);  // "", ".", "..", ". ." and the like all reach out or collapse
        depth++;
    }
    CHECK(depth >= 1);
}

// ---- The run -----------------------------------------------------------------

static void ReadCatalogue(uint32_t zipStart)
{
    uint32_t headerLength = FileSize < 4096 ? FileSize : 4096;
    uint32_t padding = 99;
    uint64_t zipEnd = ArchiveEndOf(File, headerLength, FileSize, zipStart, &padding);
    if (zipEnd == FileSize) {
        CHECK(padding == 0);
    } else {
        CHECK(padding == 7 && zipEnd % 8 == 0 && zipEnd >= zipStart && zipEnd < FileSize);
        uint32_t pe = Get32(File + 0x3C);
        CHECK(Get32(File + pe + 0x98) == zipEnd);
        CHECK((uint64_t)zipEnd + Get32(File + pe + 0x9C) == FileSize);
    }

    uint64_t found = 0, plain = 0;
    int status = FindEndRecordIn(zipStart, zipEnd, padding, &found);
    bool plainFound = PlainEndSearch(zipStart, zipEnd, padding, &plain);
    CHECK(status == PARSE_OK || status == PARSE_CORRUPTED);
    CHECK((status == PARSE_OK) == plainFound);
    if (status != PARSE_OK)
        return;
    CHECK(found == plain);

    EndRecord end;
    uint64_t directoryEnd = 0;
    status = ReadEndRecords(zipStart, found, &end, &directoryEnd);
    Expected expected = PlainEndRecords(zipStart, found);
    CHECK(status == (expected.corrupted ? PARSE_CORRUPTED : PARSE_OK));
    if (status != PARSE_OK)
        return;
    CHECK(end.ThisDisk == expected.thisDisk && end.Total == expected.total);
    CHECK(end.DirectorySize == expected.size && end.DirectoryOffset == expected.offset);
    CHECK(directoryEnd == expected.directoryEnd);
    uint64_t position = 0;
    int64_t adjust = 0;
    status = LocateCentralDirectory(directoryEnd, &end, &position, &adjust);
    if (status != PARSE_OK) {
        CHECK(end.DirectorySize > directoryEnd);
        return;
    }
    CHECK(position == directoryEnd - end.DirectorySize && Position == position);
    CHECK((uint64_t)adjust == directoryEnd - end.DirectorySize - end.DirectoryOffset);

    char name[ENTRY_NAME_SIZE];
    // Every header takes 46 bytes or more of the file: a larger count ends
    // at a failed header (checked below), not at the count.
    for (uint64_t i = 0; i < end.Total; i++) {
        uint64_t at = position;
        CentralEntry entry;
        status = ReadCentralHeader(&position, &entry, name);
        uint64_t full[4];
        bool fits = PlainFullValues(at, full);
        if (status != PARSE_OK) {
            CHECK(Read32(at) != 0x02014B50u || at + (uint64_t)CENTRAL_HEADER_SIZE > FileSize ||
                  Get16(File + at + 28) == 0 || !fits);
            return;
        }
        CHECK(fits);
        CHECK(entry.UncompressedSize == full[0] && entry.CompressedSize == full[1]);
        CHECK(entry.LocalHeaderOffset == full[2] && entry.DiskStart == full[3]);
        CHECK(entry.Signature == 0x02014B50u && entry.NameLength > 0);
        // The fixed part is the file's bytes, zeros where the file ends.
        const uint8_t *fixed = (const uint8_t *)&entry;
        for (uint32_t k = 0; k < CENTRAL_HEADER_SIZE; k++)
            CHECK(fixed[k] == (at + k < FileSize ? File[at + k] : 0));
        CHECK(position == at + 46ull + entry.NameLength + entry.ExtraLength + entry.CommentLength);
        CHECK(position > FileSize || Position == position);
        size_t length = strlen(name);
        CHECK(length < ENTRY_NAME_SIZE && length <= entry.NameLength);
        uint64_t nameAt = at + 46ull;
        CHECK(memcmp(name, File + nameAt, length) == 0);
        if (length < entry.NameLength && length < ENTRY_NAME_SIZE - 1)
            CHECK(nameAt + length >= FileSize || File[nameAt + length] == 0);
        UseBackslashes(name);
        CHECK(strchr(name, '/') == nullptr);
        if (IsSafeEntryName(name))
            CheckSafeName(name);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (8u << 20))
        return 0;
    File = data;
    FileSize = (uint32_t)size;
    Position = 0;

    uint32_t imageEnd = ImageEndOf(data, FileSize < 4096 ? FileSize : 4096);
    HeaderRecord record;
    int status = ReadHeaderRecord(imageEnd, &record);
    CHECK(status == PARSE_OK || status == PARSE_CORRUPTED);
    CHECK((status == PARSE_OK) == HasRecord(imageEnd, 0x00));
    if (status != PARSE_OK)
        return 0;
    uint64_t at = (uint64_t)imageEnd + 18;
    for (int i = 0; i < HEADER_STRING_COUNT; i++) {
        uint64_t field = (uint64_t)imageEnd + 9 + i;
        uint32_t length = field < FileSize ? data[field] : 0;
        CheckText(record.Strings[i], at, length);
        at += length;
        free(record.Strings[i]);
    }

    uint32_t record2 = imageEnd + record.RecordSize;
    bool spanned = (record.Options & 0x0400) != 0;
    TrailingRecords trailing;
    status = ReadTrailingRecordsAt(record2, spanned, &trailing);
    CHECK(status == PARSE_OK || status == PARSE_CORRUPTED);
    if (!HasRecord(record2, 0x0A))
        CHECK(status == PARSE_CORRUPTED);
    if (status != PARSE_OK)
        return 0;
    if (!spanned) {
        CHECK(trailing.ZipStart == (uint64_t)record2 + 8);
    } else {
        uint64_t volume = (uint64_t)record2 + 8;
        CHECK(HasRecord(volume, 0x14));
        uint32_t nameLength = Read32(volume + 4), extLength = Read32(volume + 8);
        CHECK(nameLength < SFX_PATH_SIZE && extLength < SFX_PATH_SIZE);
        CheckText(trailing.VolumeName, volume + 12, nameLength);
        CheckText(trailing.VolumeExtension, volume + 12 + nameLength, extLength);
        CHECK(trailing.ZipStart == volume + 24 + nameLength + extLength);
        free(trailing.VolumeName);
        free(trailing.VolumeExtension);
    }
    ReadCatalogue(trailing.ZipStart);
    return 0;
}
