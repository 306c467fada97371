// The stub's reader bound to a file held in memory. The reading code is the
// stub's own (Sfxprocs_zipdir.cpp, Sfxprocs_records.cpp): only the host
// binding and the wording of the reasons are sfxmake's.
#include "archivecheck.h"

#include <stdio.h>
#include <string.h>

#include "Sfxprocs_names.h"
#include "sfxcore.h"
#include "sfxparse.h"

namespace {

const std::string *File;
uint64_t Position;

std::string Quoted(const char *name) { return std::string("'") + name + "'"; }

}  // namespace

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count) {
    if (!File || Position >= File->size()) return 0;
    uint64_t left = File->size() - Position;
    uint32_t n = count < left ? count : (uint32_t)left;
    memcpy(buffer, File->data() + Position, n);
    Position += n;
    return n;
}

void CoreSeekArchive(uint64_t offset) { Position = offset; }

void BindArchive(const std::string *file) {
    File = file;
    Position = 0;
}

std::string CodePointName(uint32_t codePoint) {
    char text[16];
    snprintf(text, sizeof text, "U+%04X", (unsigned)codePoint);
    return text;
}

// The name as the stub takes it: UTF-8 with bit 11, or from a Unicode Path
// field made for the stored name; false for UTF-8 that is not well-formed,
// which the stub never extracts. Other names keep their code page's bytes,
// which the name rule judges as they are (its separators, dots and colons
// are ASCII).
static bool StubName(const CentralEntry &entry, const char *stored, std::string *name) {
    size_t length = strlen(stored);
    *name = std::string(stored, length);
    if (entry.Flags & 0x0800)
        return length == entry.NameLength && IsValidUtf8((const uint8_t *)stored, length);
    uint32_t crc = 0xFFFFFFFF;
    UpdateCrcBuffer((const uint8_t *)stored, entry.NameLength, &crc);
    const uint8_t *utf8;
    uint32_t utf8Length;
    if (!FindUnicodePath(CentralExtraField, entry.ExtraLength, crc ^ 0xFFFFFFFF, &utf8, &utf8Length))
        return true;
    *name = std::string((const char *)utf8, utf8Length);
    return IsValidUtf8(utf8, utf8Length);
}

ArchiveReport ReadArchiveAsStub(const std::string &file, uint32_t zipStart, uint64_t zipEnd,
                                uint32_t padding, bool spanned) {
    ArchiveReport report;
    BindArchive(&file);
    BuildCrcTable();  // for the Unicode Path field's CRC of the stored name
    uint64_t endOffset = 0;
    int status = FindEndRecordIn(zipStart, zipEnd, padding, &endOffset);
    if (status != PARSE_OK) {
        report.reason = "no ZIP end record at the end of the archive (not a ZIP file, "
                        "or something appended to it)";
        return report;
    }
    EndRecord end;
    uint64_t directoryEnd;
    if (ReadEndRecords(zipStart, endOffset, &end, &directoryEnd) != PARSE_OK) {
        report.reason = "the ZIP64 end records are damaged or disagree with the end record";
        return report;
    }
    report.thisDisk = end.ThisDisk;
    report.directoryOffset = end.DirectoryOffset;
    report.directorySize = end.DirectorySize;
    uint64_t position;
    int64_t adjust;
    if (LocateCentralDirectory(directoryEnd, &end, &position, &adjust) != PARSE_OK) {
        report.reason = "the central directory (" + std::to_string(end.DirectorySize) +
                        " bytes, says the end record) does not fit before the end record";
        return report;
    }
    static char stored[ENTRY_NAME_SIZE];
    for (uint64_t i = 0; i < end.Total; ++i) {
        CentralEntry entry;
        if (ReadCentralHeader(&position, &entry, stored) != PARSE_OK) {
            report.reason = "central directory header " + std::to_string(i + 1) + " of " +
                            std::to_string(end.Total) + " is damaged or missing";
            return report;
        }
        std::string decoded;
        bool wellFormed = StubName(entry, stored, &decoded);
        char *name = &decoded[0];
        UseBackslashes(name);
        size_t length = strlen(name);
        if (length > 0 && name[length - 1] == '\\') {
            ++report.folders;
            continue;
        }
        if (!wellFormed) {
            report.reason = "entry " + Quoted(name) +
                            ": the name is flagged UTF-8 but is not well-formed UTF-8 (the stub "
                            "never extracts it)";
            report.consequence = "refuse to extract that entry";
            return report;
        }
        if (!IsSafeEntryName(name)) {
            report.reason = "entry " + Quoted(name) +
                            ": the stub refuses this name (it could reach outside the destination)";
            report.consequence = "refuse to extract that entry";
            return report;
        }
        if (!spanned && entry.DiskStart != end.ThisDisk && entry.DiskStart != 0) {
            report.reason = "entry " + Quoted(name) + " starts on disk " +
                            std::to_string(entry.DiskStart + 1) +
                            " of a spanned set: give --volume-base and --volume-ext";
            return report;
        }
        ArchiveEntry e;
        e.name = name;
        e.method = entry.Method;
        e.flags = entry.Flags;
        e.compressedSize = entry.CompressedSize;
        e.size = entry.UncompressedSize;
        e.diskStart = entry.DiskStart;
        e.extractable = StubCanExtract(&entry);
        report.entries.push_back(e);
    }
    report.ok = true;
    return report;
}
