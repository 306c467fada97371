// The archive as the stub will read it: sfxmake runs the stub's own reader
// (sfxparse.h) over the finished file before writing it, so that what the
// stub would refuse is refused here, where the author can still mend it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ArchiveEntry {
    std::string name;  // as stored (UTF-8 where the stub reads it so), with "\" for "/"
    uint16_t method = 0, flags = 0;
    uint64_t compressedSize = 0, size = 0;
    uint32_t diskStart = 0;
    bool extractable = true;  // the stub can decode it (StubCanExtract)
};

struct ArchiveReport {
    bool ok = false;
    std::string reason;                // why the stub would refuse the file
    std::string consequence = "say \"Archive corrupted\"";  // what the user would meet then
    std::vector<ArchiveEntry> entries;  // the files the stub lists (no folders)
    uint32_t folders = 0;               // folder entries, which the stub skips
    uint64_t thisDisk = 0;
    uint64_t directoryOffset = 0, directorySize = 0;
};

// Reads the ZIP part [zipStart, zipEnd) of a whole self-extractor `file` with
// the stub's reader: the end record (padding: zero bytes a signature may put
// behind it) and the ZIP64 records, the central directory, every header, the
// stub's decoding of names (UTF-8 by bit 11 or a Unicode Path field) and its
// name rule.
// `spanned`: the header carries the volume record, so entries may start on
// other disks.
ArchiveReport ReadArchiveAsStub(const std::string &file, uint32_t zipStart, uint64_t zipEnd,
                                uint32_t padding, bool spanned);

// Serves the stub reader's file reads from `file` (null: nothing).
void BindArchive(const std::string *file);

// Code point names for messages: "U+20AC".
std::string CodePointName(uint32_t codePoint);
