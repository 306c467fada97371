// The self-extractor header behind the stub's executable image: where it
// starts, records 1 to 3, and the start-up rule of OPT_AUTO_START_AS_SETUP.
#include "sfx.h"

#include <string.h>

// "QJ", the record kind and version 1.
static bool IsRecord(const uint8_t *p, uint8_t kind) {
    return p[0] == 'Q' && p[1] == 'J' && p[2] == kind && p[3] == 0x01;
}

enum : uint8_t { RECORD_HEADER = 0x00, RECORD_ARCHIVE_MARK = 0x0A, RECORD_VOLUME = 0x14 };

uint32_t FindImageEnd() {
    // The running image's headers hold the same bytes as the file's: the PE
    // signature at the offset stored at 0x3C, the section table 0xF8 bytes
    // after it (fixed-size optional header of a 32-bit image).
    const uint8_t *image = (const uint8_t *)Sfx.ModuleHandle;
    const uint8_t *pe = image + Get32(image + 0x3C);
    uint16_t sections = Get16(pe + 6);
    const uint8_t *entry = pe + 0xF8;
    uint32_t end = 0;
    for (uint16_t i = 0; i < sections; ++i, entry += 40) {
        uint32_t sectionEnd = Get32(entry + 20) + Get32(entry + 16);
        if (sectionEnd > end) end = sectionEnd;
    }
    return end;
}

uint32_t ReadSfxHeader() {
    uint32_t imageEnd = FindImageEnd();
    SeekArchive((int32_t)imageEnd, FROM_BEGIN);
    uint8_t record[18];
    memset(record, 0, sizeof record);
    ReadArchive(record, sizeof record);
    if (!IsRecord(record, RECORD_HEADER)) ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");

    Sfx.Options = Get16(record + 6);
    Sfx.OverwriteMode = (int8_t)record[8];
    Sfx.StartMessageStyle = Get32(record + 14);
    // The strings follow the fixed part directly; RecordSize only says where
    // record 2 lies.
    Sfx.Caption = ReadCountedString(record[9]);
    Sfx.DefaultDir = ReadCountedString(record[10]);
    Sfx.CommandLine = ReadCountedString(record[11]);
    Sfx.RegFailDir = ReadCountedString(record[12]);
    Sfx.StartMessage = ReadCountedString(record[13]);
    return imageEnd + Get16(record + 4);
}

void ApplyAutoStartRule() {
    const uint16_t both = OPT_AUTO_START | OPT_AUTO_START_AS_SETUP;
    if ((Sfx.Options & both) != both) return;
    const char *name = NamePart(Sfx.ArchivePath);
    if (!SameText(name, "Setup.exe") && name[0] != '!') Sfx.Options &= (uint16_t)~OPT_AUTO_START;
}

// VolumeBase := the stub's folder (with its backslash) + the base name;
// VolumeExt := "." + the extension. Both must fit a path together.
static void SetVolumeNames(const char *base, const char *ext) {
    const char *slash = strrchr(Sfx.ArchivePath, '\\');
    size_t folder = slash ? (size_t)(slash - Sfx.ArchivePath) + 1 : 0;
    size_t baseLength = base ? strlen(base) : 0, extLength = ext ? strlen(ext) : 0;
    if (folder + baseLength + 1 + extLength >= SFX_PATH_SIZE)
        ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");
    char *buffer = Sfx.PathBuffer;
    memcpy(buffer, Sfx.ArchivePath, folder);
    buffer[folder] = 0;
    AppendText(buffer, SFX_PATH_SIZE, base ? base : "");
    Sfx.VolumeBase = NewText(buffer);
    CopyText(buffer, SFX_PATH_SIZE, ".");
    AppendText(buffer, SFX_PATH_SIZE, ext ? ext : "");
    Sfx.VolumeExt = NewText(buffer);
}

void ReadTrailingRecords(uint32_t record2) {
    SeekArchive((int32_t)record2, FROM_BEGIN);
    uint8_t mark[4];
    if (ReadArchive(mark, sizeof mark) < sizeof mark || !IsRecord(mark, RECORD_ARCHIVE_MARK))
        ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");
    Sfx.ZipStart = SeekArchive(4, FROM_CURRENT);
    if (!(Sfx.Options & OPT_SPANNED)) return;

    uint8_t record[12];
    memset(record, 0, sizeof record);
    ReadArchive(record, sizeof record);
    if (!IsRecord(record, RECORD_VOLUME)) ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");
    char *base = ReadCountedString(Get32(record + 4));
    char *ext = ReadCountedString(Get32(record + 8));
    SetVolumeNames(base, ext);
    ReleaseText(&base);
    ReleaseText(&ext);
    Sfx.ZipStart = SeekArchive(12, FROM_CURRENT);
}
