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
// end record and in the ZIP64 end record, and its width in each.
static const uint8_t kEndField[4][4] = {{4, 2, 16, 4}, {10, 2, 32, 8}, {12, 4, 40, 8}, {16, 4, 48, 8}};

int ReadEndRecords(uint32_t zipStart, uint64_t endOffset, EndRecord *end, uint64_t *directoryEnd) {
    // The ZIP64 end record and its locator, then the end record.
    uint8_t bytes[END_AT + END_RECORD_SIZE];
    memset(bytes, 0, sizeof bytes);  // as a short read leaves them
    bool room = endOffset - zipStart >= END_AT;
    uint64_t from = room ? endOffset - END_AT : endOffset;
    CoreSeekArchive(from);
    CoreReadArchive(room ? bytes : bytes + END_AT, room ? sizeof bytes : END_RECORD_SIZE);
    const uint8_t *end32 = bytes + END_AT;
    end->ThisDisk = Get16(end32 + 4);
    end->Total = Get16(end32 + 10);
    end->DirectorySize = Get32(end32 + 12);
    end->DirectoryOffset = Get32(end32 + 16);
    *directoryEnd = endOffset;
    if (!room || Get32(bytes + LOCATOR_AT) != FormSignature(SIG_ZIP64_LOCATOR_PLUS_ONE))
        return PARSE_OK;
    if (Get32(bytes) != FormSignature(SIG_ZIP64_END_PLUS_ONE)) return PARSE_CORRUPTED;
    // A 32-bit field that is not all ones must hold the ZIP64 value itself.
    for (const uint8_t *field : kEndField) {
        bool allOnes = true, same = true;
        for (uint32_t k = 0; k < field[3]; ++k) {
            uint8_t narrow = k < field[1] ? end32[field[0] + k] : 0;
            allOnes = allOnes && (k >= field[1] || narrow == 0xFF);
            same = same && narrow == bytes[field[2] + k];
        }
        if (!allOnes && !same) return PARSE_CORRUPTED;
    }
    end->ThisDisk = Get32(bytes + 16);
    end->Total = Get64(bytes + 32);
    end->DirectorySize = Get64(bytes + 40);
    end->DirectoryOffset = Get64(bytes + 48);
    // The locator's offset of the record is stored like the directory's:
    // where the stored directory ends.
    uint64_t stored = Get64(bytes + LOCATOR_AT + 8);
    if (end->DirectoryOffset > stored || stored - end->DirectoryOffset != end->DirectorySize)
        return PARSE_CORRUPTED;
    *directoryEnd = from;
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
    uint8_t *full = bytes + CENTRAL_HEADER_SIZE;
    for (const uint8_t *field : kEntryField) {
        const uint32_t width = field[1] * 2;
        const uint8_t *from = bytes + field[0];
        uint32_t taken = field[1];
        bool allOnes = true;
        for (uint32_t k = 0; k < taken; ++k) allOnes = allOnes && from[k] == 0xFF;
        if (zip64 && allOnes) {
            if (size - at < width) return PARSE_CORRUPTED;
            from = zip64 + at;
            at += width;
            taken = width;
        }
        for (uint32_t k = 0; k < width; ++k) *full++ = k < taken ? from[k] : 0;
    }
    return PARSE_OK;
}
