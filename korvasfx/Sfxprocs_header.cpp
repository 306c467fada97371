// The self-extractor header behind the stub's executable image: where it
// starts, records 1 to 3, and the start-up rule of OPT_AUTO_START_AS_SETUP.
#include "sfx.h"

#include <string.h>

// The running image's headers hold the same bytes as the file's; the system
// maps them in whole pages, so at least the first 4096 bytes are readable.
enum { MAPPED_HEADER_SIZE = 4096 };

static const uint8_t *ImageHeaders() { return (const uint8_t *)Sfx.ModuleHandle; }

uint32_t FindImageEnd() { return ImageEndOf(ImageHeaders(), MAPPED_HEADER_SIZE); }

uint64_t FindArchiveEnd(uint64_t fileSize, uint32_t *padding) {
    return ArchiveEndOf(ImageHeaders(), MAPPED_HEADER_SIZE, fileSize, Sfx.ZipStart, padding);
}

uint32_t ReadSfxHeader() {
    uint32_t imageEnd = FindImageEnd();
    HeaderRecord record;
    CheckParse(ReadHeaderRecord(imageEnd, &record));
    Sfx.Options = record.Options;
    Sfx.OverwriteMode = record.OverwriteMode;
    Sfx.StartMessageStyle = record.StartMessageStyle;
    Sfx.Caption = record.Strings[HEADER_CAPTION];
    Sfx.DefaultDir = record.Strings[HEADER_DEFAULT_DIR];
    Sfx.CommandLine = record.Strings[HEADER_COMMAND_LINE];
    Sfx.RegFailDir = record.Strings[HEADER_REG_FAIL_DIR];
    Sfx.StartMessage = record.Strings[HEADER_START_MESSAGE];
    // Written in the build's code page; UTF-8 like every other text from here on.
    static const uint8_t strings[] = {SFX_TEXT(Caption), SFX_TEXT(DefaultDir), SFX_TEXT(CommandLine),
                                      SFX_TEXT(RegFailDir), SFX_TEXT(StartMessage)};
    for (uint8_t text : strings) ConvertFromBuildCodePage(SfxText(text));
    return imageEnd + record.RecordSize;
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
    TrailingRecords records;
    CheckParse(ReadTrailingRecordsAt(record2, (Sfx.Options & OPT_SPANNED) != 0, &records));
    Sfx.ZipStart = records.ZipStart;
    if (!(Sfx.Options & OPT_SPANNED)) return;
    ConvertFromBuildCodePage(&records.VolumeName);
    ConvertFromBuildCodePage(&records.VolumeExtension);
    SetVolumeNames(records.VolumeName, records.VolumeExtension);
    ReleaseText(&records.VolumeName);
    ReleaseText(&records.VolumeExtension);
}
