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
#include "sfxaes.h"

#include <stdlib.h>
#include <string.h>

enum { ENCRYPTION_HEADER_SIZE = 12 };

enum : uint16_t {
    FLAG_ENCRYPTED = 0x0001,
    FLAG_STRONG_ENCRYPTION = 0x0040,
    METHOD_STORED = 0,
    METHOD_DEFLATED = 8
};

static bool IsSpanned() { return (Sfx.Options & OPT_SPANNED) || Sfx.VolumeMode != 0; }

// ---- Name safety ------------------------------------------------------------
//
// IsSafeEntryName (Sfxprocs_zipdir.cpp) refuses names that could reach outside
// the destination; as a final guard the full path of the output in UTF-16,
// as the file system sees it, must lie below the full path of the
// destination (IsInsideFolder, Sfxprocs_files.cpp).

// ---- Folders and time stamps ------------------------------------------------

bool CreateFolders(char *path) {
    StripTrailingBackslash(path);
    if (path[0] == 0 || IsDirectory(path)) return true;
    char *parent = NewText(path);
    ParentPart(path, parent, strlen(path) + 1);
    bool ok = strcmp(path, parent) == 0 || (CreateFolders(parent) && MakeFolder(path));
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

// Output that must not stay under the entry's name: a file cut short by a
// failed write (MSG_ERROR_WRITING), or the data of an AES entry that failed
// its authentication (MSG_CRC_ERROR).
// outputPath is Sfx.OutputPath.
static bool DiscardOutput(HWND dialog, const char *outputPath, int message) {
    DiscardCutOutput();
    ShowErrorMessage(dialog, message, outputPath);
    return false;
}

// From the local header at offset to the closed output file; the archive may
// be the staging file of a spanned entry.
static bool WriteEntry(HWND dialog, const char *outputPath, uint64_t offset,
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

    // A size from 2^63 on counts as no data at all: the entry then fails.
    Entry.DataRemaining = (int64_t)entry.CompressedSize;
    Entry.Flags = entry.Flags;
    if (entry.Method == METHOD_AES) {
        AesStart start = StartAesEntry(dialog, Get16(local + 28));
        *passwordRefused = start == AES_PASSWORD_REFUSED;
        if (start != AES_READY) return false;
    } else if (entry.Flags & FLAG_ENCRYPTED) {
        Entry.DataRemaining -= ENCRYPTION_HEADER_SIZE;
        *passwordRefused = ReadEncryptionHeader(dialog);
        if (*passwordRefused) return false;
    }
    Entry.RunningCrc = 0xFFFFFFFF;
    // The loop took the dialog's messages just before this entry.
    if (Sfx.CancelRequested) return false;

    Sfx.OutputHandle =
        OpenFilePath(outputPath, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (Sfx.OutputHandle == INVALID_HANDLE_VALUE) {
        ShowErrorMessage(dialog, MSG_CANNOT_OPEN, outputPath);
        return false;
    }
    Sfx.OutputRoom = entry.UncompressedSize;
    StartOutput();
    if (entry.Method == METHOD_STORED)
        CopyStored();
    else
        Inflate();  // both end waiting for their writes (WaitForWrites)
    // A confirmed cancel leaves no file cut short, and shows nothing more.
    if (Sfx.CancelRequested) {
        DiscardCutOutput();
        return false;
    }
    if (Sfx.WriteFault == WRITE_FAILED) return DiscardOutput(dialog, outputPath, MSG_ERROR_WRITING);

    // The output is right only when it is exactly what the catalogue says:
    // its CRC-32 and its size (no more was written, no less came out).
    bool result = Sfx.WriteFault == WRITE_OK && Sfx.OutputRoom == 0 &&
                  EntryTrusted((Entry.RunningCrc ^ 0xFFFFFFFF) == entry.Crc);
    if (!result && AesEntry.Active) return DiscardOutput(dialog, outputPath, MSG_CRC_ERROR);
    if (!result) ShowErrorMessage(dialog, MSG_CRC_ERROR, outputPath);
    SetEntryTime(Sfx.OutputHandle, entry.Date, entry.Time);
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
    // Only stored and deflated data can be decoded, also inside AES (method
    // 99). Methods 1 to 7 (shrink, reduce, implode, tokenize) are refused like
    // every method above 8 rather than fed to the inflater, which could only
    // write garbage; so is the strong-encryption scheme (flag bit 6 without
    // AES), whose data the traditional cipher cannot decipher.
    uint16_t method = Sfx.CurrentEntry.Method;
    if (method != METHOD_AES && ((method != METHOD_STORED && method != METHOD_DEFLATED) ||
                                 (Sfx.CurrentEntry.Flags & FLAG_STRONG_ENCRYPTION))) {
        ShowErrorBox(dialog, MessageTable[MSG_UNKNOWN_COMPRESSION]);
        return false;
    }

    uint64_t offset = Sfx.CurrentEntry.LocalHeaderOffset + (uint64_t)Sfx.OffsetAdjust;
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

enum ItemOutcome { ITEM_DONE, ITEM_STOP, ITEM_EXTRACTED };

// OutputPath := destination + "\" + name, whole (the file calls take paths
// as long as the system allows). Returns the destination with its
// backslash (owned).
static char *BuildOutputPath(const char *name) {
    const char *folder = Sfx.ExtractDir ? Sfx.ExtractDir : "";
    size_t folderLength = strlen(folder), nameLength = strlen(name);
    char *joined = NewTextN(folder, (uint32_t)(folderLength + 1 + nameLength));
    if (folderLength == 0 || folder[folderLength - 1] != '\\') joined[folderLength++] = '\\';
    char *withBackslash = NewTextN(joined, (uint32_t)folderLength);
    memcpy(joined + folderLength, name, nameLength + 1);
    ReplaceText(&Sfx.OutputPath, joined);
    return withBackslash;
}

// Steps 4 to 10 of the loop for one selected item. *known is the output
// folder of the item before (as given, with its backslash, owned): it
// exists, and is not asked for again.
static ItemOutcome ExtractItem(HWND dialog, int item, char **known) {
    const char *name;
    const CentralEntry *entry = EntryOfItem(item, &name);
    if (!entry || !IsSafeEntryName(name)) return ITEM_DONE;
    char *folder = BuildOutputPath(name);
    bool inside = IsInsideFolder(folder, Sfx.OutputPath);
    ReleaseText(&folder);
    if (!inside) return ITEM_DONE;

    // The output's folder, once with its trailing backslash (as version
    // 3.2.0.1 shows it) and once without.
    char *asGiven = NewText(Sfx.OutputPath);
    *(char *)NamePart(asGiven) = 0;
    char *parent = NewText(asGiven);
    bool made = (*known && strcmp(*known, asGiven) == 0) || CreateFolders(parent);
    if (!made) ShowErrorMessage(dialog, MSG_ERROR_IN_DIRECTORY, kVersion3201 ? asGiven : parent);
    ReleaseText(&parent);
    ReplaceText(known, asGiven);  // released after the loop
    if (!made) return ITEM_STOP;

    if (Sfx.OverwriteMode != 0 && Exists(Sfx.OutputPath)) {
        if (Sfx.OverwriteMode == 1) return ITEM_DONE;
        ShowHeldProgress();
        if (DialogBoxParamW(Sfx.ModuleHandle, L"FILEEXIST", dialog, FileExistsDialogProc, 0) ==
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
    return ok ? ITEM_EXTRACTED : ITEM_DONE;
}

// The progress bar repaints itself at once on every change of position,
// which takes longer than extracting a small file (about 11 ms under wine,
// ten small files' time). Its position therefore moves only when the
// filled part grows by a pixel and 50 ms have passed since the last move
// ended, and always at the last item: it looks the same as a bar stepped at
// every item. A position held back is shown before any prompt waits for
// the user (ShowHeldProgress), so the bar then stands at the item asked
// about.
struct ProgressBar {
    HWND bar;
    int count, width, position, shownPosition, shownPixels;
    DWORD shownAt;
};

enum { PROGRESS_FRAME_MS = 50 };

static ProgressBar Progress;  // of the running or the last extraction

void MeasureProgress() {
    RECT client = {0, 0, 0, 0};
    GetClientRect(Progress.bar, &client);
    Progress.width = client.right > 0 ? client.right : 1;
}

static void StartProgress(HWND bar, int count) {
    SendMessageW(bar, PBM_SETRANGE32, 0, count);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    Progress.bar = bar;
    Progress.count = count;
    MeasureProgress();
    Progress.position = Progress.shownPosition = Progress.shownPixels = 0;
    Progress.shownAt = GetTickCount();
}

static int ProgressPixels(int position) {
    // MulDiv keeps the product in 64 bits without the compiler's division helper.
    return MulDiv(position, Progress.width, Progress.count);
}

static void ShowProgress() {
    SendMessageW(Progress.bar, PBM_SETPOS, (WPARAM)Progress.position, 0);
    Progress.shownPosition = Progress.position;
    Progress.shownPixels = ProgressPixels(Progress.position);
    Progress.shownAt = GetTickCount();
}

static void AdvanceProgress(int position) {
    Progress.position = position;
    DWORD now = GetTickCount();
    bool due = ProgressPixels(position) != Progress.shownPixels &&
               now - Progress.shownAt >= PROGRESS_FRAME_MS;
    if (due || position == Progress.count) ShowProgress();
}

void ShowHeldProgress() {
    if (Progress.bar && Progress.position != Progress.shownPosition) ShowProgress();
}

// Turns the list's drawing off or back on; back on, the rows in view
// (first to last) are marked to be drawn again, so that the rows changed
// meanwhile are drawn whether or not the list's own handling of
// WM_SETREDRAW repaints (the marking is a window-system call a row, so only
// the rows in view).
static void DrawList(HWND list, bool on, int first, int last) {
    SendMessageW(list, WM_SETREDRAW, on, 0);
    if (on) SendMessageW(list, LVM_REDRAWITEMS, (WPARAM)first, (LPARAM)last);
}

bool ExtractSelected(HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_FILELIST);
    int count = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    StartProgress(GetDlgItem(dialog, IDC_PROGRESS), count);
    // A change of a row's state makes the list invalidate the row, a call
    // into the window system, for a row out of view too. Selecting them all
    // is done with the list's drawing off (DrawList: it is drawn afresh
    // once after). Only the rows in view (first to last, the one cut off at
    // the bottom too) are deselected as they are extracted; the others are
    // held and deselected after the loop with the drawing off. A list not
    // shown keeps its drawing on (the default handling of turning it on
    // would show it), and every row changes at once.
    int first = (int)SendMessageW(list, LVM_GETTOPINDEX, 0, 0);
    int last = first + (int)SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0);
    if (last >= count) last = count - 1;
    uint8_t *held = IsWindowVisible(list) ? (uint8_t *)calloc((size_t)count, 1) : nullptr;
    if (!(Sfx.Options & OPT_USER_SELECTS_FILES)) {
        if (held) DrawList(list, false, first, last);
        SelectAllItems(dialog);
        if (held) DrawList(list, true, first, last);
    }
    char *folder = nullptr;
    for (int i = 0; i < count; ++i) {
        if (ExtractionCancelled()) break;
        AdvanceProgress(i + 1);
        UINT state = (UINT)SendMessageW(list, LVM_GETITEMSTATE, (WPARAM)i, LVIS_SELECTED);
        if ((state & LVIS_SELECTED) != LVIS_SELECTED) continue;
        ItemOutcome outcome = ExtractItem(dialog, i, &folder);
        if (outcome == ITEM_STOP) break;
        if (outcome == ITEM_DONE) continue;
        if (held && (i < first || i > last))
            held[i] = 1;
        else
            DeselectItem(dialog, i);
    }
    ReleaseText(&folder);
    if (held) {
        DrawList(list, false, first, last);
        for (int i = 0; i < count; ++i)
            if (held[i]) DeselectItem(dialog, i);
        DrawList(list, true, first, last);
        free(held);
    }
    if (SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return true;
    ShowFirstSelected(list);
    return false;
}
