// What lies behind the stub's image: where the image ends, the header
// records 1 to 3, and where a signed file's certificate table begins.
// No platform header (see sfxparse.h); Sfxprocs_header.cpp holds the stub's
// side.
#include "sfxparse.h"

#include <stdlib.h>
#include <string.h>

enum {
    PE_SIGNATURE_OFFSET = 0x3C,  // DOS header field: where "PE\0\0" lies
    SECTION_TABLE = 0xF8,        // signature, file header, 32-bit optional header
    SECTION_ENTRY_SIZE = 40,
    DIRECTORY_COUNT = 0x74,      // NumberOfRvaAndSizes
    SECURITY_DIRECTORY = 0x98,   // data directory 4: file offset and size
    CERTIFICATE_ALIGNMENT = 8,
    HEADER_FIXED_SIZE = 18,
    MARK_SIZE = 8,
    VOLUME_FIXED_SIZE = 12,
    VOLUME_RESERVED_SIZE = 12,
};

enum : uint8_t { RECORD_HEADER = 0x00, RECORD_ARCHIVE_MARK = 0x0A, RECORD_VOLUME = 0x14 };

// "QJ", the record kind and version 1.
static bool IsRecord(const uint8_t *p, uint8_t kind) {
    return p[0] == 'Q' && p[1] == 'J' && p[2] == kind && p[3] == 0x01;
}

// The PE signature's offset when `need` bytes from it lie inside the headers.
static bool FindPe(const uint8_t *headers, uint32_t length, uint32_t need, uint32_t *pe) {
    if (length < PE_SIGNATURE_OFFSET + 4) return false;
    *pe = Get32(headers + PE_SIGNATURE_OFFSET);
    return *pe <= length && need <= length - *pe;
}

uint32_t ImageEndOf(const uint8_t *headers, uint32_t length) {
    uint32_t pe;
    if (!FindPe(headers, length, SECTION_TABLE, &pe)) return 0;
    uint32_t sections = Get16(headers + pe + 6);
    uint32_t room = (length - pe - SECTION_TABLE) / SECTION_ENTRY_SIZE;
    if (sections > room) return 0;
    const uint8_t *entry = headers + pe + SECTION_TABLE;
    uint32_t end = 0;
    for (uint32_t i = 0; i < sections; ++i, entry += SECTION_ENTRY_SIZE) {
        uint32_t sectionEnd = Get32(entry + 20) + Get32(entry + 16);
        if (sectionEnd > end) end = sectionEnd;
    }
    return end;
}

uint64_t ArchiveEndOf(const uint8_t *headers, uint32_t length, uint64_t fileSize,
                      uint32_t zipStart, uint32_t *padding) {
    *padding = 0;
    uint32_t pe;
    if (!FindPe(headers, length, SECURITY_DIRECTORY + 8, &pe)) return fileSize;
    if (Get32(headers + pe + DIRECTORY_COUNT) <= 4) return fileSize;
    uint32_t table = Get32(headers + pe + SECURITY_DIRECTORY);
    uint32_t size = Get32(headers + pe + SECURITY_DIRECTORY + 4);
    bool atEnd = table != 0 && size != 0 && (uint64_t)table + size == fileSize;
    if (!atEnd || table % CERTIFICATE_ALIGNMENT != 0 || table < zipStart) return fileSize;
    *padding = CERTIFICATE_ALIGNMENT - 1;
    return table;
}

int ReadCountedString(uint32_t length, char **text) {
    *text = nullptr;
    if (length == 0) return PARSE_OK;
    // Header strings are at most 255 bytes and volume names must fit a path:
    // a larger count can only come from a damaged header.
    if (length >= SFX_PATH_SIZE) return PARSE_CORRUPTED;
    *text = (char *)calloc((size_t)length + 1, 1);
    if (!*text) return PARSE_NO_MEMORY;
    CoreReadArchive((uint8_t *)*text, length);
    return PARSE_OK;
}

int ReadHeaderRecord(uint32_t imageEnd, HeaderRecord *record) {
    memset(record, 0, sizeof *record);
    uint8_t fixed[HEADER_FIXED_SIZE];
    memset(fixed, 0, sizeof fixed);  // a short read leaves zeros: no signature
    CoreSeekArchive(imageEnd);
    CoreReadArchive(fixed, sizeof fixed);
    if (!IsRecord(fixed, RECORD_HEADER)) return PARSE_CORRUPTED;
    record->RecordSize = Get16(fixed + 4);
    record->Options = Get16(fixed + 6);
    record->OverwriteMode = (int8_t)fixed[8];
    record->StartMessageStyle = Get32(fixed + 14);
    // The strings follow the fixed part directly; RecordSize only says where
    // record 2 lies.
    for (int i = 0; i < HEADER_STRING_COUNT; ++i) {
        int status = ReadCountedString(fixed[9 + i], &record->Strings[i]);
        if (status != PARSE_OK) {
            for (int j = 0; j < i; ++j) free(record->Strings[j]);
            memset(record->Strings, 0, sizeof record->Strings);
            return status;
        }
    }
    return PARSE_OK;
}

// The names it reads stay in *records, also on failure (the caller frees them).
static int ReadVolumeRecord(uint32_t offset, TrailingRecords *records) {
    uint8_t fixed[VOLUME_FIXED_SIZE];
    memset(fixed, 0, sizeof fixed);
    CoreSeekArchive(offset);
    CoreReadArchive(fixed, sizeof fixed);
    if (!IsRecord(fixed, RECORD_VOLUME)) return PARSE_CORRUPTED;
    uint32_t nameLength = Get32(fixed + 4), extLength = Get32(fixed + 8);
    int status = ReadCountedString(nameLength, &records->VolumeName);
    if (status == PARSE_OK) status = ReadCountedString(extLength, &records->VolumeExtension);
    if (status != PARSE_OK) return status;
    // Both lengths are below a path's size here: no overflow.
    uint64_t zipStart = (uint64_t)offset + VOLUME_FIXED_SIZE + nameLength + extLength +
                        VOLUME_RESERVED_SIZE;
    records->ZipStart = (uint32_t)zipStart;
    return zipStart > UINT32_MAX ? PARSE_CORRUPTED : PARSE_OK;
}

int ReadTrailingRecordsAt(uint32_t record2, bool spanned, TrailingRecords *records) {
    memset(records, 0, sizeof *records);
    uint8_t mark[4];
    CoreSeekArchive(record2);
    if (CoreReadArchive(mark, sizeof mark) < sizeof mark || !IsRecord(mark, RECORD_ARCHIVE_MARK))
        return PARSE_CORRUPTED;
    // The 4 reserved bytes of record 2 are skipped, never read.
    uint64_t zipStart = (uint64_t)record2 + MARK_SIZE;
    if (zipStart > UINT32_MAX) return PARSE_CORRUPTED;
    records->ZipStart = (uint32_t)zipStart;
    if (!spanned) return PARSE_OK;
    int status = ReadVolumeRecord(records->ZipStart, records);
    if (status != PARSE_OK) {
        free(records->VolumeName);
        free(records->VolumeExtension);
        memset(records, 0, sizeof *records);
    }
    return status;
}
