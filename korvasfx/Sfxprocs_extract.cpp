// The extraction loop over the file list and the extraction of one entry:
// output path, folders, overwrite policy, local header, password, copy or
// inflate, time stamp, CRC test.
//
// Nothing is ever written outside the destination folder, whatever an entry
// is called: a name that could reach outside it after the system's path
// normalisation is refused before any folder or file is made (see
// IsSafeEntryName and IsInsideFolder).
#include "sfx.h"
#include "res/resource.h"

#include <stdlib.h>
#include <string.h>

enum {
    LOCAL_HEADER_SIZE = 30,
    ENCRYPTION_HEADER_SIZE = 12,
    NAME_BUFFER_SIZE = 520,  // list item texts: names of up to 519 bytes
    // The destination (at most 259 characters), a backslash and a name.
    JOIN_BUFFER_SIZE = SFX_PATH_SIZE + 1 + NAME_BUFFER_SIZE,
    FULL_PATH_SIZE = 2 * SFX_PATH_SIZE,
};

enum : uint16_t { FLAG_ENCRYPTED = 0x0001, METHOD_STORED = 0, METHOD_DEFLATED = 8 };

static bool IsSpanned() { return (Sfx.Options & OPT_SPANNED) || Sfx.VolumeMode != 0; }

// ---- Name safety ------------------------------------------------------------
//
// IsSafeEntryName (Sfxprocs_zipdir.cpp) refuses names that could reach outside
// the destination; as a final guard the full path of the output
// (GetFullPathNameA) must lie below the full path of the destination.

// True when the full path of path lies below the full path of folder (which
// ends with a backslash). The folder is the exact prefix the path was built
// from, so both are normalised alike and compared byte for byte.
static bool IsInsideFolder(const char *folder, const char *path) {
    char fullFolder[FULL_PATH_SIZE], fullPath[FULL_PATH_SIZE];
    DWORD folderLength = GetFullPathNameA(folder, sizeof fullFolder, fullFolder, nullptr);
    DWORD pathLength = GetFullPathNameA(path, sizeof fullPath, fullPath, nullptr);
    if (folderLength == 0 || folderLength >= sizeof fullFolder || pathLength == 0 ||
        pathLength >= sizeof fullPath)
        return false;
    if (fullFolder[folderLength - 1] != '\\') return false;
    return pathLength > folderLength && memcmp(fullFolder, fullPath, folderLength) == 0;
}

// ---- Folders and time stamps ------------------------------------------------

bool CreateFolders(char *path) {
    StripTrailingBackslash(path);
    if (path[0] == 0) return true;
    // A longer path would be cut by the path buffers and name another folder.
    if (strlen(path) >= SFX_PATH_SIZE) return false;
    char *parent = (char *)malloc(SFX_PATH_SIZE);
    if (!parent) ExitProcess(1);
    ParentPart(path, parent, SFX_PATH_SIZE);
    bool ok;
    if (IsDirectory(path) || strcmp(path, parent) == 0)
        ok = true;
    else
        ok = CreateFolders(parent) && CreateDirectoryA(path, nullptr);
    free(parent);
    return ok;
}

void SetEntryTime(HANDLE output, uint16_t date, uint16_t time) {
    // The MS-DOS time stamp is local time. An invalid one leaves the file
    // with the time it got when it was written.
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(date, time, &local)) return;
    if (!LocalFileTimeToFileTime(&local, &utc)) return;
    SetFileTime(output, nullptr, nullptr, &utc);
}

// ---- One entry ------------------------------------------------------------------

// A write of the output failed: the file is cut short, so it does not stay
// under the entry's name.
static bool EndFailedWrite(HWND dialog, const char *outputPath) {
    CloseHandle(Sfx.OutputHandle);
    Sfx.OutputHandle = INVALID_HANDLE_VALUE;
    DeleteFileA(outputPath);
    ShowErrorMessage(dialog, MSG_ERROR_WRITING, outputPath);
    return false;
}

// From the local header at offset to the closed output file; the archive may
// be the staging file of a spanned entry.
static bool WriteEntry(HWND dialog, const char *outputPath, uint32_t offset,
                       bool *passwordRefused) {
    const CentralEntry &entry = Sfx.CurrentEntry;
    uint8_t local[LOCAL_HEADER_SIZE];
    ZeroMemory(local, sizeof local);  // a short read leaves zeros: no signature
    SeekArchiveTo(offset);
    ReadArchive(local, sizeof local);
    if (Get32(local) != FormSignature(SIG_LOCAL_PLUS_ONE))
        ShowFatalError(MSG_ERROR_READING_ARCHIVE, Sfx.ArchivePath);
    // The data follow the local header's own name and extra field, which may
    // differ from the central ones (a writer that keeps the real name in a
    // Unicode path field stores other raw names in the two headers). The
    // output keeps the central name.
    SeekArchive((int32_t)Get16(local + 26) + Get16(local + 28), FROM_CURRENT);

    Entry.DataRemaining = (int32_t)entry.CompressedSize;
    Entry.Flags = entry.Flags;
    if (entry.Flags & FLAG_ENCRYPTED) {
        Entry.DataRemaining -= ENCRYPTION_HEADER_SIZE;
        *passwordRefused = ReadEncryptionHeader(dialog);
        if (*passwordRefused) return false;
    }
    Entry.RunningCrc = 0xFFFFFFFF;
    PumpOneMessage();
    // A confirmed cancel may have released the state: touch nothing more.
    if (Sfx.CancelRequested) return false;

    Sfx.OutputHandle = CreateFileA(outputPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Sfx.OutputHandle == INVALID_HANDLE_VALUE) {
        ShowErrorMessage(dialog, MSG_CANNOT_OPEN, outputPath);
        return false;
    }
    Sfx.OutputRoom = entry.UncompressedSize;
    if (entry.Method == METHOD_STORED)
        CopyStored();
    else
        Inflate();
    if (Sfx.WriteFault == WRITE_FAILED) return EndFailedWrite(dialog, outputPath);
    SetEntryTime(Sfx.OutputHandle, entry.Date, entry.Time);

    // The output is right only when it is exactly what the catalogue says:
    // its CRC-32 and its size (no more was written, no less came out).
    bool result = Sfx.WriteFault == WRITE_OK && Sfx.OutputRoom == 0 &&
                  (Entry.RunningCrc ^ 0xFFFFFFFF) == entry.Crc;
    if (!result) ShowErrorMessage(dialog, MSG_CRC_ERROR, outputPath);
    if (!CloseHandle(Sfx.OutputHandle)) {
        ShowErrorMessage(dialog, MSG_CANNOT_CLOSE, outputPath);
        result = false;
    }
    Sfx.OutputHandle = INVALID_HANDLE_VALUE;
    return result;
}

bool ExtractEntry(HWND dialog, const char *outputPath, const CentralEntry *entry,
                  bool *passwordRefused) {
    Sfx.CurrentEntry = *entry;
    if (Sfx.CurrentEntry.Signature != FormSignature(SIG_CENTRAL_PLUS_ONE))
        ShowFatalError(MSG_ERROR_READING_ARCHIVE, Sfx.ArchivePath);
    // Only stored and deflated data can be decoded. Methods 1 to 7 (shrink,
    // reduce, implode, tokenize) are refused like every method above 8
    // rather than fed to the inflater, which could only write garbage.
    uint16_t method = Sfx.CurrentEntry.Method;
    if (method != METHOD_STORED && method != METHOD_DEFLATED) {
        ShowErrorBox(dialog, MessageTable[MSG_UNKNOWN_COMPRESSION]);
        return false;
    }

    uint32_t offset = Sfx.CurrentEntry.LocalHeaderOffset + (uint32_t)Sfx.OffsetAdjust;
    HANDLE saved = INVALID_HANDLE_VALUE;
    bool staged = false;
    Sfx.WriteFault = WRITE_OK;
    if (IsSpanned()) {
        SwitchVolume(dialog, Sfx.CurrentEntry.DiskStart);
        StageEntry(dialog, &offset, &saved);
        staged = true;
    }
    bool result = false;
    if (Sfx.WriteFault == WRITE_FAILED)
        ShowErrorMessage(dialog, MSG_ERROR_WRITING, Sfx.TempEntryPath);
    else
        result = WriteEntry(dialog, outputPath, offset, passwordRefused);
    ForgetKeys();
    if (staged) ReleaseStagedEntry(dialog, saved);
    return result;
}

// ---- The loop ---------------------------------------------------------------------

enum ItemOutcome { ITEM_DONE, ITEM_STOP };

// OutputPath := destination + "\" + name, cut to a path's size. Returns
// false when the whole path does not fit; folder receives the destination
// with its backslash.
static bool BuildOutputPath(const char *name, char *folder) {
    char joined[JOIN_BUFFER_SIZE];
    CopyText(joined, sizeof joined, Sfx.ExtractDir ? Sfx.ExtractDir : "");
    EnsureTrailingBackslash(joined, sizeof joined);
    CopyText(folder, SFX_PATH_SIZE, joined);
    AppendText(joined, sizeof joined, name);
    size_t length = strlen(joined);
    ReplaceText(&Sfx.OutputPath, NewTextN(joined, length < SFX_PATH_SIZE ? (uint32_t)length
                                                                          : SFX_PATH_SIZE - 1));
    return length < SFX_PATH_SIZE;
}

// Steps 4 to 10 of the loop for one selected item.
static ItemOutcome ExtractItem(HWND dialog, int item) {
    char name[NAME_BUFFER_SIZE];
    const CentralEntry *entry = EntryOfItem(item, name);
    if (!entry) return ITEM_DONE;
    char folder[SFX_PATH_SIZE];
    bool fits = BuildOutputPath(name, folder);
    if (!IsSafeEntryName(name)) return ITEM_DONE;
    // Never write to a cut path: the item stays selected.
    if (!fits) {
        ShowErrorMessage(dialog, MSG_CANNOT_OPEN, Sfx.OutputPath);
        return ITEM_DONE;
    }
    if (!IsInsideFolder(folder, Sfx.OutputPath)) return ITEM_DONE;

    ParentPart(Sfx.OutputPath, Sfx.PathBuffer, sizeof Sfx.PathBuffer);
    char asGiven[SFX_PATH_SIZE];
    CopyText(asGiven, sizeof asGiven, Sfx.PathBuffer);
    if (!CreateFolders(Sfx.PathBuffer)) {
        // Version 3.2.0.1 shows the folder with its trailing backslash.
        ShowErrorMessage(dialog, MSG_ERROR_IN_DIRECTORY, kVersion3201 ? asGiven : Sfx.PathBuffer);
        return ITEM_STOP;
    }

    if (Sfx.OverwriteMode != 0 && Exists(Sfx.OutputPath)) {
        if (Sfx.OverwriteMode == 1) return ITEM_DONE;
        ShowHeldProgress();
        if (DialogBoxParamA(Sfx.ModuleHandle, "FILEEXIST", dialog, FileExistsDialogProc, 0) ==
            IDCANCEL)
            return ITEM_DONE;
    }

    bool passwordRefused = false;
    if (IsSpanned()) SwitchVolume(dialog, entry->DiskStart);
    bool ok = ExtractEntry(dialog, Sfx.OutputPath, entry, &passwordRefused);
    // A failed write most often means a full or vanished drive, which every
    // following file would meet as well: the run stops, and Start goes on
    // with the items still selected once there is room.
    if (passwordRefused || Sfx.WriteFault == WRITE_FAILED) return ITEM_STOP;
    if (ok) DeselectItem(dialog, item);
    return ITEM_DONE;
}

// The progress bar repaints itself at once on every change of position,
// which takes longer than extracting a small file. Its position therefore
// moves only when the filled part grows by a pixel and the last move is at
// least a frame old (25 a second), and always at the last item: it looks
// the same as a bar stepped at every item. A position held back is shown
// before any prompt waits for the user (ShowHeldProgress), so the bar then
// stands at the item asked about.
struct ProgressBar {
    HWND bar;
    int count, width, position, shownPosition, shownPixels;
    DWORD shownAt;
};

enum { PROGRESS_FRAME_MS = 40 };

static ProgressBar Progress;  // of the running or the last extraction

void MeasureProgress() {
    RECT client = {0, 0, 0, 0};
    GetClientRect(Progress.bar, &client);
    Progress.width = client.right > 0 ? client.right : 1;
}

static void StartProgress(HWND bar, int count) {
    SendMessageA(bar, PBM_SETRANGE32, 0, count);
    SendMessageA(bar, PBM_SETPOS, 0, 0);
    Progress.bar = bar;
    Progress.count = count;
    MeasureProgress();
    Progress.position = Progress.shownPosition = Progress.shownPixels = 0;
    Progress.shownAt = GetTickCount();
}

static int ProgressPixels(int position) {
    return (int)((int64_t)position * Progress.width / Progress.count);
}

static void ShowProgress(DWORD now) {
    SendMessageA(Progress.bar, PBM_SETPOS, (WPARAM)Progress.position, 0);
    Progress.shownPosition = Progress.position;
    Progress.shownPixels = ProgressPixels(Progress.position);
    Progress.shownAt = now;
}

static void AdvanceProgress(int position) {
    Progress.position = position;
    DWORD now = GetTickCount();
    bool due = ProgressPixels(position) != Progress.shownPixels &&
               now - Progress.shownAt >= PROGRESS_FRAME_MS;
    if (due || position == Progress.count) ShowProgress(now);
}

void ShowHeldProgress() {
    if (Progress.bar && Progress.position != Progress.shownPosition) ShowProgress(GetTickCount());
}

bool ExtractSelected(HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_FILELIST);
    int count = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    StartProgress(GetDlgItem(dialog, IDC_PROGRESS), count);
    for (int i = 0; i < count; ++i) {
        PumpOneMessage();
        if (Sfx.CancelRequested) break;
        AdvanceProgress(i + 1);
        UINT state = (UINT)SendMessageA(list, LVM_GETITEMSTATE, (WPARAM)i, LVIS_SELECTED);
        if ((state & LVIS_SELECTED) != LVIS_SELECTED) continue;
        if (ExtractItem(dialog, i) == ITEM_STOP) break;
    }
    if (SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return true;
    ShowFirstSelected(list);
    return false;
}
