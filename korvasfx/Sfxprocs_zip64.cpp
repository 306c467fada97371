// The ZIP64 records: the end record and its locator, and the extended
// information extra field of the central headers. No platform header (see
// sfxparse.h).
//
// Every value is untrusted. Nothing is allocated or looped over by a count
// read here; offsets and sizes only steer reads, which come up short (zeros)
// outside the file.
#include "sfxparse.h"

#include <string.h>

// ---- End records -------------------------------------------------------------

enum { LOCATOR_AT = ZIP64_END_RECORD_SIZE, END_AT = LOCATOR_AT + ZIP64_LOCATOR_SIZE };

// ThisDisk, Total, DirectorySize, DirectoryOffset: where each stands in the
// end record and its width there, where in the ZIP64 end record and its width.
static const uint8_t kEndField[4][4] = {{4, 2, 16, 4}, {10, 2, 32, 8}, {12, 4, 40, 8}, {16, 4, 48, 8}};

// The little-endian field of width bytes (up to 8) at p.
static uint64_t Field(const uint8_t *p, uint32_t width) {
    uint64_t value = 0;
    memcpy(&value, p, width);
    return value;
}

int ReadEndRecords(uint32_t zipStart, uint64_t endOffset, EndRecord *end, uint64_t *directoryEnd) {
    // The ZIP64 end record and its locator, then the end record.
    uint8_t bytes[END_AT + END_RECORD_SIZE];
    memset(bytes, 0, sizeof bytes);  // as a short read leaves them
    // The ZIP64 records are looked for only where the ZIP part can hold them.
    uint32_t lead = endOffset - zipStart >= END_AT ? END_AT : 0;
    CoreSeekArchive(endOffset - lead);
    CoreReadArchive(bytes + END_AT - lead, END_RECORD_SIZE + lead);
    *directoryEnd = endOffset;
    bool zip64 = Get32(bytes + LOCATOR_AT) == FormSignature(SIG_ZIP64_LOCATOR_PLUS_ONE);
    if (zip64) {
        if (Get32(bytes) != FormSignature(SIG_ZIP64_END_PLUS_ONE)) return PARSE_CORRUPTED;
        *directoryEnd = endOffset - END_AT;
    }
    for (int i = 0; i < 4; ++i) {
        const uint8_t *field = kEndField[i];
        uint64_t value = Field(bytes + END_AT + field[0], field[1]);
        if (zip64) {
            // A 32-bit field that is not all ones must hold the ZIP64 value itself.
            uint64_t wide = Field(bytes + field[2], field[3]);
            if (value != Field((const uint8_t *)"\xFF\xFF\xFF\xFF", field[1]) && value != wide)
                return PARSE_CORRUPTED;
            value = wide;
        }
        end->Values[i] = value;
    }
    // The locator's offset of the record is stored like the directory's:
    // where the stored directory ends.
    uint64_t stored = Get64(bytes + LOCATOR_AT + 8);
    if (zip64 && (end->DirectoryOffset > stored || stored - end->DirectoryOffset != end->DirectorySize))
        return PARSE_CORRUPTED;
    return PARSE_OK;
}

// ---- Extra field -------------------------------------------------------------

const uint8_t *FindExtraField(const uint8_t *extra, uint32_t length, uint16_t tag,
                              uint32_t *size) {
    uint32_t at = 0;
    while (length - at >= 4) {
        uint32_t fieldSize = Get16(extra + at + 2);
        if (fieldSize > length - at - 4) break;
        if (Get16(extra + at) == tag) {
            *size = fieldSize;
            return extra + at + 4;
        }
        at += 4 + fieldSize;
    }
    return nullptr;
}

// Uncompressed size, compressed size, local header offset, start disk: where
// each stands in the fixed part and its width there; the full values follow
// the fixed part in this order, 8, 8, 8 and 4 bytes wide (little-endian, as
// on every host of this code, see Get32).
static const uint8_t kEntryField[4][2] = {{24, 4}, {20, 4}, {42, 4}, {34, 2}};
static_assert(__builtin_offsetof(CentralEntry, DiskStart) == CENTRAL_HEADER_SIZE + 24,
              "the full values follow the fixed part");

int ApplyZip64Extra(const uint8_t *extra, uint32_t length, CentralEntry *entry) {
    uint32_t size = 0, at = 0;
    const uint8_t *zip64 = FindExtraField(extra, length, ZIP64_EXTRA_TAG, &size);
    uint8_t *bytes = (uint8_t *)entry;
    for (int i = 0; i < 4; ++i) {
        const uint32_t width = kEntryField[i][1];
        uint64_t value = Field(bytes + kEntryField[i][0], width);
        if (zip64 && value == Field((const uint8_t *)"\xFF\xFF\xFF\xFF", width)) {
            if (size - at < 2 * width) return PARSE_CORRUPTED;
            value = Field(zip64 + at, 2 * width);
            at += 2 * width;
        }
        memcpy(bytes + CENTRAL_HEADER_SIZE + 8 * i, &value, i < 3 ? 8 : 4);
    }
    return PARSE_OK;
}
