// Spanned archives: which volume scheme applies, making the volume that holds
// an entry current (asking for a disk where needed), and staging each entry
// from the volumes into one temporary file.
#include "sfx.h"

#include <string.h>

static bool IsFixedKindOfDrive(UINT type) {
    return type == DRIVE_FIXED || type == DRIVE_REMOTE || type == DRIVE_RAMDISK;
}

// The file name of disk n in out (a path buffer): VolumeBase, the volume
// number written with "%03u" when numbered, VolumeExt. False when the name
// does not fit a path; out then holds as much of it as fits.
static bool BuildVolumeName(uint32_t disk, bool numbered, char *out) {
    char number[16] = "";
    if (numbered) wsprintfA(number, "%03u", disk + 1);
    size_t length = strlen(Sfx.VolumeBase) + strlen(number) + strlen(Sfx.VolumeExt);
    CopyText(out, SFX_PATH_SIZE, Sfx.VolumeBase);
    AppendText(out, SFX_PATH_SIZE, number);
    AppendText(out, SFX_PATH_SIZE, Sfx.VolumeExt);
    return length < SFX_PATH_SIZE;
}

// A volume name that does not fit a path ends the run: a cut name could
// name another file.
static void VolumeName(uint32_t disk, char *out) {
    if (!BuildVolumeName(disk, Sfx.VolumeMode == 2, out)) ShowFatalError(MSG_CANNOT_OPEN, out);
}

static void CloseArchive() {
    if (!CloseHandle(Sfx.ArchiveHandle)) {
        Sfx.ArchiveHandle = INVALID_HANDLE_VALUE;
        ShowFatalError(MSG_CANNOT_CLOSE, Sfx.ArchivePath);
    }
    Sfx.ArchiveHandle = INVALID_HANDLE_VALUE;
}

static void OpenArchive() {
    Sfx.ArchiveHandle =
        OpenFilePath(Sfx.ArchivePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (Sfx.ArchiveHandle == INVALID_HANDLE_VALUE) ShowFatalError(MSG_CANNOT_OPEN, Sfx.ArchivePath);
    Sfx.OffsetAdjust = 0;
}

static void SetArchivePath(const char *path) { ReplaceText(&Sfx.ArchivePath, NewText(path)); }

// VolumeFolder, and the root and kind of its drive.
static void LocateVolumes() {
    char path[SFX_PATH_SIZE];
    CopyText(path, sizeof path, Sfx.VolumeBase);
    AppendText(path, sizeof path, Sfx.VolumeExt);
    char folder[SFX_PATH_SIZE];
    ParentPart(path, folder, sizeof folder);
    EnsureTrailingBackslash(folder, sizeof folder);
    ReplaceText(&Sfx.VolumeFolder, NewText(folder));

    // The drive root: "C:\" from a folder with a drive letter, else "\".
    const char *colon = strchr(folder, ':');
    size_t drive = colon ? (size_t)(colon - folder) + 1 : 0;
    if (drive > 2) drive = 0;
    memcpy(Sfx.VolumeDriveRoot, folder, drive);
    Sfx.VolumeDriveRoot[drive] = '\\';
    Sfx.VolumeDriveRoot[drive + 1] = 0;
    Sfx.VolumeDriveType = DriveTypeOf(Sfx.VolumeDriveRoot);
}

void DetectSpanMode() {
    Sfx.VolumeMode = 2;
    if (!(Sfx.Options & OPT_SPANNED) || !Sfx.VolumeBase || !Sfx.VolumeExt)
        ShowFatalError(MSG_ERROR_READING_ARCHIVE, Sfx.ArchivePath);
    LocateVolumes();
    if (IsFixedKindOfDrive(Sfx.VolumeDriveType)) return;
    // Removable media: numbered files when the first one is there, else
    // disks told apart by their labels.
    char first[SFX_PATH_SIZE];
    if (!BuildVolumeName(0, true, first) || !Exists(first)) Sfx.VolumeMode = 1;
}

void NoteLastVolume(uint32_t disk) {
    Sfx.LastDisk = disk;
    // The entries of a two-volume archive all begin on its first or its
    // last disk, so only the end record's disk shows that it spans.
    if ((Sfx.Options & OPT_SPANNED) && disk != 0) DetectSpanMode();
}

static bool LabelMatches(uint32_t disk) {
    char expected[24];
    wsprintfA(expected, "PKBACK# %03u", disk + 1);
    return HasVolumeLabel(Sfx.VolumeDriveRoot, expected);
}

static bool IsVolumePresent(uint32_t disk) {
    char name[SFX_PATH_SIZE];
    VolumeName(disk, name);
    if (Sfx.VolumeMode != 1) return strcmp(Sfx.ArchivePath, name) == 0;
    if (!LabelMatches(disk)) return false;
    if (strcmp(Sfx.ArchivePath, name) != 0) {
        CloseArchive();
        SetArchivePath(name);
        OpenArchive();
    }
    return true;
}

static bool IsOpen(HANDLE handle) { return handle != 0 && handle != INVALID_HANDLE_VALUE; }

// Closes the staging file and deletes it; false when the close failed.
static bool CloseAndDeleteStaging() {
    if (!IsOpen(Sfx.TempEntryHandle)) return true;
    // While an entry is staged the staging file is also the archive.
    if (Sfx.ArchiveHandle == Sfx.TempEntryHandle) Sfx.ArchiveHandle = INVALID_HANDLE_VALUE;
    bool closed = CloseHandle(Sfx.TempEntryHandle) != 0;
    Sfx.TempEntryHandle = INVALID_HANDLE_VALUE;
    RemoveFile(Sfx.TempEntryPath);
    return closed;
}

void DiscardStagingFile() { CloseAndDeleteStaging(); }

static void CancelRun(HWND owner) {
    if (!CloseAndDeleteStaging()) ShowErrorMessage(owner, MSG_CANNOT_CLOSE, Sfx.TempEntryPath);
    Shutdown(false, true);
}

static void RequestVolume(HWND owner, uint32_t disk) {
    CloseArchive();
    char name[SFX_PATH_SIZE];
    for (;;) {
        // Numbered files: the first volume opens without a question (the
        // 3.2.0.1 build asks for it on removable media like any other).
        if (!kVersion3201 && Sfx.VolumeMode == 2 && disk == 0) {
            VolumeName(0, name);
            SetArchivePath(name);
            if (IsVolumePresent(0)) break;
        }
        if (!IsFixedKindOfDrive(Sfx.VolumeDriveType)) {
            char prompt[1024];  // wsprintfA writes at most 1024 characters
            wsprintfA(prompt, MessageTable[MSG_INSERT_DISK], (int)(disk + 1), Sfx.VolumeDriveRoot);
            CopyText(Sfx.PathBuffer, sizeof Sfx.PathBuffer, prompt);
            // Titled like the cancel question: empty without a caption
            // (no title at all would read "Error").
            const char *title = Sfx.Caption ? Sfx.Caption : "";
            if (ShowMessageBox(owner, Sfx.PathBuffer, title, MB_OKCANCEL) == IDCANCEL)
                CancelRun(owner);
        }
        VolumeName(disk, name);
        SetArchivePath(name);
        if (IsVolumePresent(disk)) break;
    }
    OpenArchive();
}

void SwitchVolume(HWND owner, uint32_t disk) {
    Sfx.TempEntryHandle = INVALID_HANDLE_VALUE;
    // A spanned header over a one-volume catalogue sets no mode; its volume
    // file is still looked for on its own drive, with a prompt that names it.
    if (!Sfx.VolumeFolder) LocateVolumes();
    if (!IsVolumePresent(disk)) RequestVolume(owner, disk);
}

// Copies count bytes from the current volume on into the staging file,
// going on with the next volume wherever one ends. A copy that fits between
// buffer and the end of the stage buffer accumulates there, so a short copy
// (a local header, its name and extra field) can be read back.
// The end record lies on the last volume: data that run over its end come
// from a damaged or truncated archive, and there is no next volume to ask for
// (with one file only, asking would reopen the same file for ever).
static void CopyAcrossVolumes(HWND owner, uint8_t *buffer, uint64_t count, uint32_t *disk) {
    const uint32_t size = sizeof Sfx.StageBuffer;
    const bool keep = count <= (uint64_t)(Sfx.StageBuffer + size - buffer);
    uint32_t done = 0;
    while (count > 0) {
        uint8_t *target = keep ? buffer + done : Sfx.StageBuffer;
        uint32_t want = count < size ? (uint32_t)count : size;
        uint32_t got = ReadArchive(target, want);
        if (got < want) {
            uint64_t position = SeekArchive(0, FROM_CURRENT);
            uint64_t end = SeekArchive(0, FROM_END);
            if (position != end || *disk >= Sfx.LastDisk || Sfx.VolumeMode == 0)
                ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");
            *disk += 1;
            RequestVolume(owner, *disk);
        }
        if (got > 0) {
            // A failed staging write fails the entry (ExtractEntry reports
            // it); the copy goes on reading so the local header is still
            // checked and the volumes stay in step.
            DWORD written = 0;
            if (Sfx.WriteFault == WRITE_OK &&
                (!WriteFile(Sfx.TempEntryHandle, target, got, &written, nullptr) || written != got))
                Sfx.WriteFault = WRITE_FAILED;
            count -= got;
            done += got;
        }
    }
}

// Data that ran on into a later volume end before the first entry that
// begins on that volume: reading past one means that an earlier volume was
// short (truncated), and what was read is not the entry's data.
static void CheckContinuation(uint32_t startDisk, uint32_t disk) {
    if (disk == startDisk) return;
    uint64_t position = SeekArchive(0, FROM_CURRENT);
    for (uint32_t i = 0; i < Sfx.EntryCount; ++i) {
        const CentralEntry &other = Sfx.Entries[i];
        if (other.DiskStart == disk && other.LocalHeaderOffset < position)
            ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");
    }
}

// True when the local header's extra fields (kept in the stage buffer behind
// the header) hold a ZIP64 field: its data descriptor then has 64-bit sizes.
static bool HasZip64Field(uint32_t nameLength, uint32_t extraLength) {
    uint32_t size;
    return LOCAL_HEADER_SIZE + nameLength + extraLength <= sizeof Sfx.StageBuffer &&
           FindExtraField(Sfx.StageBuffer + LOCAL_HEADER_SIZE + nameLength, extraLength,
                          ZIP64_EXTRA_TAG, &size) != nullptr;
}

void StageEntry(HWND owner, uint64_t *offset, HANDLE *savedHandle) {
    if (Sfx.TempEntryPath[0] == 0) {
        memset(Sfx.StageBuffer, 0, sizeof Sfx.StageBuffer);
        char *temp = TempFolderText();
        // The name is made once; when that fails, the message names the
        // folder that refused it.
        char *name = NewTempFileName(temp);
        if (!name) {
            CopyText(Sfx.TextBuffer, sizeof Sfx.TextBuffer, temp);
            ReleaseText(&temp);
            ShowFatalError(MSG_CANNOT_OPEN, Sfx.TextBuffer);
        }
        ReleaseText(&temp);
        CopyText(Sfx.TempEntryPath, sizeof Sfx.TempEntryPath, name);
        ReleaseText(&name);
        RemoveFile(Sfx.TempEntryPath);
    }
    Sfx.TempEntryHandle = OpenFilePath(Sfx.TempEntryPath, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_TEMPORARY);
    if (Sfx.TempEntryHandle == INVALID_HANDLE_VALUE) ShowFatalError(MSG_CANNOT_OPEN, Sfx.TempEntryPath);
    SeekArchiveTo(*offset);
    uint32_t disk = Sfx.CurrentEntry.DiskStart;

    uint8_t *local = Sfx.StageBuffer;
    CopyAcrossVolumes(owner, local, LOCAL_HEADER_SIZE, &disk);
    if (Get32(local) != FormSignature(SIG_LOCAL_PLUS_ONE)) ShowFatalError(MSG_ARCHIVE_CORRUPTED, "");
    // Name and extra field (kept behind the header when they fit), then the
    // data (a size larger than the volumes hold runs out at the last one).
    const bool descriptor = (Get16(local + 6) & 0x0008) != 0;
    const uint32_t nameLength = Get16(local + 26), extraLength = Get16(local + 28);
    CopyAcrossVolumes(owner, local + LOCAL_HEADER_SIZE, nameLength + extraLength, &disk);
    const bool wide = HasZip64Field(nameLength, extraLength);
    CopyAcrossVolumes(owner, Sfx.StageBuffer, Sfx.CurrentEntry.CompressedSize, &disk);
    CheckContinuation(Sfx.CurrentEntry.DiskStart, disk);
    // The data descriptor with its signature (writers that leave the
    // signature out make it 4 bytes shorter: not a sign of damage).
    if (descriptor) CopyAcrossVolumes(owner, Sfx.StageBuffer, wide ? 24 : 16, &disk);

    *savedHandle = Sfx.ArchiveHandle;
    Sfx.ArchiveHandle = Sfx.TempEntryHandle;
    *offset = 0;
}

void ReleaseStagedEntry(HWND owner, HANDLE savedHandle) {
    Sfx.ArchiveHandle = savedHandle;
    if (!CloseAndDeleteStaging()) ShowErrorMessage(owner, MSG_CANNOT_CLOSE, Sfx.TempEntryPath);
}
