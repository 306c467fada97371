// Start-up helpers: owned strings, message boxes, the fatal-error path,
// Shutdown, and positioned reads of the archive file.
#include "sfx.h"
#include "sfxaes.h"

#include <stdlib.h>
#include <string.h>

SfxState Sfx;

// ---- Owned strings -----------------------------------------------------

void ExitOutOfMemory() { ExitProcess(1); }

char *NewTextN(const char *text, uint32_t length) {
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy) ExitOutOfMemory();
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

char *NewText(const char *text) { return text ? NewTextN(text, (uint32_t)strlen(text)) : nullptr; }

void ReleaseText(char **field) {
    free(*field);
    *field = nullptr;
}

void ReplaceText(char **field, char *text) {
    free(*field);
    *field = text;
}

// ---- Message boxes -----------------------------------------------------

int ShowMessageBox(HWND owner, const char *text, const char *caption, UINT style) {
    ShowHeldProgress();  // the box may be about the item being extracted
    return MessageBoxW(owner, WideText(text, TEXT_SLOT), WideText(caption, 2), style | MB_TASKMODAL);
}

int ShowErrorBox(HWND owner, const char *text) {
    return ShowMessageBox(owner, text, MessageTable[MSG_ERROR_TITLE], MB_ICONHAND);
}

void ShowErrorMessage(HWND owner, int message, const char *argument) {
    FormatMessageText(MessageTable[message], argument, Sfx.TextBuffer, sizeof Sfx.TextBuffer);
    ShowErrorBox(owner, Sfx.TextBuffer);
}

void ShowFatalError(int message, const char *argument) {
    ForgetSecrets();  // the box may stay up for long
    FormatMessageText(MessageTable[message], argument ? argument : "", Sfx.PathBuffer,
                      sizeof Sfx.PathBuffer);
    DiscardStagingFile();
    if (Sfx.ArchiveHandle != 0 && Sfx.ArchiveHandle != INVALID_HANDLE_VALUE)
        CloseHandle(Sfx.ArchiveHandle);
    Sfx.ArchiveHandle = INVALID_HANDLE_VALUE;
    ShowErrorBox(nullptr, Sfx.PathBuffer);
    Shutdown(false, true);
    ExitProcess(1);  // not reached: Shutdown ends the process
}

void Shutdown(bool succeeded, bool endProcess) {
    // A staging file of a spanned entry is not left behind in %temp%, nor a
    // file cut short, also when the close box ends the run in the middle of
    // an entry; the files written before it are closed with their times.
    DiscardStagingFile();
    DiscardCutOutput();
    static const uint8_t strings[] = {
        SFX_TEXT(ArchivePath), SFX_TEXT(Caption),    SFX_TEXT(StartMessage), SFX_TEXT(CommandLine),
        SFX_TEXT(RegFailDir),  SFX_TEXT(DefaultDir), SFX_TEXT(VolatileDir),  SFX_TEXT(VolatileName),
        SFX_TEXT(Password),    SFX_TEXT(ExtractDir), SFX_TEXT(OutputPath),   SFX_TEXT(VolumeBase),
        SFX_TEXT(VolumeExt),   SFX_TEXT(VolumeFolder)};
    ForgetSecrets();
    for (uint8_t field : strings) ReleaseText(SfxText(field));
    ReleaseEntries();
    FreeFixedTables();
    if (endProcess) ExitProcess(succeeded ? 0 : 1);
}

// ---- Archive access ----------------------------------------------------

uint64_t SeekArchive(int64_t distance, SeekOrigin origin) {
    LARGE_INTEGER move, position;
    move.QuadPart = distance;
    if (!SetFilePointerEx(Sfx.ArchiveHandle, move, &position, (DWORD)origin)) {
        move.QuadPart = 0;
        SetFilePointerEx(Sfx.ArchiveHandle, move, &position, FILE_END);
    }
    return (uint64_t)position.QuadPart;
}

// Offsets from 2^63 on are no distance: they go to the end as refused seeks do.
uint64_t SeekArchiveTo(uint64_t offset) {
    return (int64_t)offset < 0 ? SeekArchive(0, FROM_END) : SeekArchive((int64_t)offset, FROM_BEGIN);
}

uint32_t ReadArchive(void *buffer, uint32_t count) {
    DWORD got = 0;
    if (!ReadFile(Sfx.ArchiveHandle, buffer, count, &got, nullptr)) return 0;
    return got;
}

void CheckParse(int status) {
    if (status == PARSE_NO_MEMORY) ExitOutOfMemory();
    if (status != PARSE_OK) ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");
}

// ---- The contact of the decoder core and the parsing with the archive -----
// (the output's: Sfxprocs_writer.cpp)

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count) {
    if (OutputStopped()) return 0;
    uint32_t got = ReadArchive(buffer, count);
    AesDecipher(buffer, got);  // an AES entry's data
    return got;
}

void CoreSeekArchive(uint64_t offset) { SeekArchiveTo(offset); }
