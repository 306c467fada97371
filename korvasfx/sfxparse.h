// Reading the self-extractor's own file: the PE headers (where the image
// ends, where a signature's certificate table lies), the header records
// behind the image, the ZIP end record, the central directory headers and the
// rule that keeps entry names inside the destination.
//
// Plain types only and no platform header, like the decoder core: the same
// sources are compiled into the stub and natively into the fuzz targets. The
// code reaches the file through the core's CoreReadArchive and one more host
// function, CoreSeekArchive (below); it reports damage by status, and the
// stub's callers turn a status into the fatal error.
#pragma once
#include <stdint.h>

#include "Sfxprocs_text.h"
#include "sfxcore.h"

// Little-endian fields of the records read from the file.
// Every host of this code is little-endian (x86): a field is one unaligned
// load.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are read as stored");
inline uint16_t Get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t *p) {
    uint32_t value;
    __builtin_memcpy(&value, p, 4);
    return value;
}
inline uint64_t Get64(const uint8_t *p) {
    uint64_t value;
    __builtin_memcpy(&value, p, 8);
    return value;
}

// The 46-byte fixed part of a ZIP central directory header, byte for byte,
// followed by the entry's sizes, offset and disk in full: the 32-bit fields'
// values, or those of the ZIP64 extra field where a field is all ones.
#pragma pack(push, 1)
struct CentralEntry {
    uint32_t Signature;
    uint8_t MadeByVersion;
    uint8_t MadeByHost;
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t Time;
    uint16_t Date;
    uint32_t Crc;
    uint32_t CompressedSize32;
    uint32_t UncompressedSize32;
    uint16_t NameLength;
    uint16_t ExtraLength;
    uint16_t CommentLength;
    uint16_t DiskStart16;
    uint16_t InternalAttributes;
    uint32_t ExternalAttributes;
    uint32_t LocalHeaderOffset32;
    // Filled by ReadCentralHeader, in the order of the ZIP64 extra field.
    uint64_t UncompressedSize;
    uint64_t CompressedSize;
    uint64_t LocalHeaderOffset;
    uint32_t DiskStart;
};
#pragma pack(pop)
static_assert(__builtin_offsetof(CentralEntry, UncompressedSize) == 46,
              "central header fixed part is 46 bytes");

// ZIP signatures are formed at run time from their value plus one, so that
// none stands in the stub's image as a byte sequence (tools that scan a file
// for ZIP records must not find any inside the stub).
enum : uint32_t {
    SIG_LOCAL_PLUS_ONE = 0x04034B51,
    SIG_CENTRAL_PLUS_ONE = 0x02014B51,
    SIG_END_PLUS_ONE = 0x06054B51,
    SIG_ZIP64_END_PLUS_ONE = 0x06064B51,
    SIG_ZIP64_LOCATOR_PLUS_ONE = 0x07064B51,
};
uint32_t FormSignature(uint32_t plusOne);

enum ParseStatus {
    PARSE_OK = 0,
    PARSE_CORRUPTED = 1,  // the stub says "Archive corrupted"
    PARSE_NO_MEMORY = 2,
};

// ---- PE headers ----------------------------------------------------------
// headers: the first length bytes of the image (the running stub's mapped
// headers). Nothing outside them is read.

// Just past the image: the largest PointerToRawData + SizeOfRawData of the
// section table (found with the fixed sizes of a 32-bit image); 0 for an
// empty table or headers too short to hold it.
uint32_t ImageEndOf(const uint8_t *headers, uint32_t length);

// Where the ZIP part of a file of fileSize bytes ends. A signed file carries
// a certificate table at its very end, recorded in the security directory;
// signing pads the file with up to 7 zero bytes so that the table starts on a
// multiple of 8. The table counts only when the directory places it exactly
// at the end of the file, on such a boundary and behind zipStart; then the
// ZIP part ends where the table begins and *padding is 7 (zero bytes that
// may stand between the end record's comment and the table). Otherwise the
// ZIP part ends with the file and *padding is 0.
uint64_t ArchiveEndOf(const uint8_t *headers, uint32_t length, uint64_t fileSize,
                      uint32_t zipStart, uint32_t *padding);

// ---- Header records ------------------------------------------------------

enum HeaderString {
    HEADER_CAPTION,
    HEADER_DEFAULT_DIR,
    HEADER_COMMAND_LINE,
    HEADER_REG_FAIL_DIR,
    HEADER_START_MESSAGE,
    HEADER_STRING_COUNT
};

// Record 1: its fixed part and its five strings (malloc'ed, null when their
// length is 0; the caller takes them over).
struct HeaderRecord {
    uint16_t RecordSize;
    uint16_t Options;
    int8_t OverwriteMode;
    uint32_t StartMessageStyle;
    char *Strings[HEADER_STRING_COUNT];
};

// Records 2 and 3: where the ZIP data starts and, for spanned archives, the
// volume base name and extension as stored (malloc'ed, null when empty).
struct TrailingRecords {
    uint32_t ZipStart;
    char *VolumeName;
    char *VolumeExtension;
};

// A string of the given length from the current position: null for 0, a
// new zero-terminated text otherwise (zeros where a read came short).
// Longer than a path can be: PARSE_CORRUPTED.
int ReadCountedString(uint32_t length, char **text);
// Reads record 1 at imageEnd and its strings; nothing is kept on failure.
int ReadHeaderRecord(uint32_t imageEnd, HeaderRecord *record);
// Reads record 2 at record2 and, when spanned, record 3 behind it.
int ReadTrailingRecordsAt(uint32_t record2, bool spanned, TrailingRecords *records);

// ---- Catalogue -------------------------------------------------------------

enum {
    END_RECORD_SIZE = 22,
    CENTRAL_HEADER_SIZE = 46,
    LOCAL_HEADER_SIZE = 30,
    ENTRY_NAME_SIZE = 65536,  // the longest name a 16-bit length allows, and a zero
    ZIP64_END_RECORD_SIZE = 56,  // without extensible data
    ZIP64_LOCATOR_SIZE = 20,
    ZIP64_EXTRA_TAG = 0x0001,
};

// The fields of the end record that the stub uses, in full: from the 32-bit
// end record, or from the ZIP64 end record (ReadEndRecords).
struct EndRecord {
    union {
        struct {
            uint64_t ThisDisk;
            uint64_t Total;
            uint64_t DirectorySize;
            uint64_t DirectoryOffset;
        };
        uint64_t Values[4];
    };
};

// Searches the last bytes of the ZIP part [zipStart, zipEnd) for the end
// record whose comment ends at zipEnd (or up to padding zero bytes before
// it); the candidate farthest from the end wins. *found: its offset.
int FindEndRecordIn(uint32_t zipStart, uint64_t zipEnd, uint32_t padding, uint64_t *found);
// Reads the end record at endOffset (zeros where the read comes short) and
// the ZIP64 records before it. Without a ZIP64 locator directly before the
// end record the archive is a 32-bit one: *end holds the end record's values
// and *directoryEnd is endOffset. With one, the ZIP64 end record must stand
// directly before the locator; *end holds its values (a 32-bit field that is
// not all ones must agree), the locator's offset of the record must be where
// the stored directory ends, and *directoryEnd is the record's offset.
// Anything else: PARSE_CORRUPTED.
int ReadEndRecords(uint32_t zipStart, uint64_t endOffset, EndRecord *end, uint64_t *directoryEnd);
// The central directory ends at directoryEnd (the end record, or the ZIP64
// end record): *start is its first header, *offsetAdjust what stored offsets
// need added. Moves the file position to *start.
int LocateCentralDirectory(uint64_t directoryEnd, const EndRecord *end, uint64_t *start,
                           int64_t *offsetAdjust);
// Reads the central header at *position, which must be the current file
// position, and its name into name (ENTRY_NAME_SIZE bytes, terminated); reads its extra field for the ZIP64 values (see
// ApplyZip64Extra) and steps *position and the file over the comment. A
// wrong signature, an empty name or a ZIP64 field too short: PARSE_CORRUPTED.
int ReadCentralHeader(uint64_t *position, CentralEntry *entry, char *name);
// The extra field of the header ReadCentralHeader read last: its
// ExtraLength bytes (zeros where the read came short).
extern uint8_t CentralExtraField[65535];

// The data of the first extra field with the given tag in extra[0..length)
// and its size, or null. A field that runs past the end ends the search.
const uint8_t *FindExtraField(const uint8_t *extra, uint32_t length, uint16_t tag,
                              uint32_t *size);
// Sets the entry's full values from its 32-bit fields, then takes, in the
// ZIP64 extra field's fixed order, the uncompressed size, compressed size,
// local header offset (8 bytes each) and start disk (4 bytes) for those whose
// 32-bit field is all ones. Without the field the 32-bit values stand; a
// field too short for the values it must hold: PARSE_CORRUPTED.
int ApplyZip64Extra(const uint8_t *extra, uint32_t length, CentralEntry *entry);

// Entry names as listed: "/" becomes "\".
void UseBackslashes(char *name);

// False for a name that could reach outside the destination folder once the
// system has normalised the path (the rule is written out at the function).
bool IsSafeEntryName(const char *name);

// Whether the stub can decode an entry: stored or deflated data, plain, under
// the traditional cipher or inside AES (method 99, whose 0x9901 field in the
// extra field ReadCentralHeader read last names the method inside); not the
// strong-encryption scheme (flag bit 6 without AES). Tools that check an
// archive for the stub ask this right after reading the entry's header.
bool StubCanExtract(const CentralEntry *entry);

// ---- Host binding (besides the core's CoreReadArchive) ---------------------
// Moves the archive's file position to offset; past the end of the file a
// read then delivers nothing.
void CoreSeekArchive(uint64_t offset);
