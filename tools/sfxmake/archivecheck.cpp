// The stub's reader bound to a file held in memory. The reading code is the
// stub's own (Sfxprocs_zipdir.cpp, Sfxprocs_records.cpp): only the host
// binding and the wording of the reasons are sfxmake's.
#include "archivecheck.h"

#include <stdio.h>
#include <string.h>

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

void CoreSeekArchive(uint32_t offset) { Position = offset; }

void BindArchive(const std::string *file) {
    File = file;
    Position = 0;
}

std::string CodePointName(uint32_t codePoint) {
    char text[16];
    snprintf(text, sizeof text, "U+%04X", (unsigned)codePoint);
    return text;
}

ArchiveReport ReadArchiveAsStub(const std::string &file, uint32_t zipStart, uint32_t zipEnd,
                                uint32_t padding, bool spanned) {
    ArchiveReport report;
    BindArchive(&file);
    uint32_t endOffset = 0;
    int status = FindEndRecordIn(zipStart, zipEnd, padding, &endOffset);
    if (status != PARSE_OK) {
        report.reason = "no ZIP end record at the end of the archive (not a ZIP file, "
                        "or something appended to it)";
        return report;
    }
    EndRecord end;
    ReadEndRecord(endOffset, &end);
    report.thisDisk = end.ThisDisk;
    report.directoryOffset = end.DirectoryOffset;
    report.directorySize = end.DirectorySize;
    uint32_t position;
    int32_t adjust;
    if (LocateCentralDirectory(endOffset, &end, &position, &adjust) != PARSE_OK) {
        report.reason = "the central directory (" + std::to_string(end.DirectorySize) +
                        " bytes, says the end record) does not fit before the end record";
        return report;
    }
    char name[ENTRY_NAME_SIZE];
    for (uint32_t i = 0; i < end.Total; ++i) {
        CentralEntry entry;
        if (ReadCentralHeader(&position, &entry, name) != PARSE_OK) {
            report.reason = "central directory header " + std::to_string(i + 1) + " of " +
                            std::to_string(end.Total) + " is damaged or missing";
            return report;
        }
        UseBackslashes(name);
        size_t length = strlen(name);
        if (length > 0 && name[length - 1] == '\\') {
            ++report.folders;
            continue;
        }
        if (!IsSafeEntryName(name)) {
            report.reason = "entry " + Quoted(name) +
                            ": the stub refuses this name (it could reach outside the destination)";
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
