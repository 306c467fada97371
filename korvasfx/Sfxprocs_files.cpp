// Every call of the file system that takes a path: paths are UTF-8 texts,
// given to the wide functions in UTF-16. Relative and drive paths go in the
// long form "\\?\" + their full path (UNC: "\\?\UNC\server\..."), so a path
// may be as long as the system allows. The full path is what the system
// would make of the path without the prefix (GetFullPathNameW: "." and ".."
// resolved, trailing dots and spaces dropped), so the file named is the one
// the name-safety rule judged (IsInsideFolder).
#include "sfx.h"

#include <string.h>

enum { FULL_PATH_SLOT = 0, SECOND_PATH_SLOT = 1 };

// The full path of path (UTF-16) in slot, "" when it has none.
static WCHAR *FullWidePath(const char *path, int slot, int scratch) {
    WCHAR *full = WideSlotBuffer(slot);
    DWORD length = GetFullPathNameW(WideText(path, scratch), WIDE_TEXT_SIZE - 8, full, nullptr);
    if (length == 0 || length >= WIDE_TEXT_SIZE - 8) full[0] = 0;
    return full;
}

// The path in the form given to the system, in slot (scratch is used too).
static const WCHAR *SystemPath(const char *path, int slot, int scratch) {
    WCHAR *full = FullWidePath(path, slot, scratch);
    if (full[0] == 0) return WideText(path, slot);  // no full path: as it is, the call will fail
    bool unc = full[0] == '\\' && full[1] == '\\';
    if (unc && (full[2] == '?' || full[2] == '.')) return full;  // a device path already
    size_t length = wcslen(full);
    // "C:\a" becomes "\\?\C:\a", "\\server\a" becomes "\\?\UNC\server\a".
    const WCHAR *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    size_t prefixLength = unc ? 7 : 4, added = unc ? 6 : 4;
    memmove(full + added, full, (length + 1) * sizeof(WCHAR));
    memcpy(full, prefix, prefixLength * sizeof(WCHAR));
    return full;
}

static const WCHAR *PathArgument(const char *path) { return SystemPath(path, FULL_PATH_SLOT, 2); }

HANDLE OpenFilePath(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD attributes) {
    return CreateFileW(PathArgument(path), access, share, nullptr, disposition, attributes, nullptr);
}

bool MakeFolder(const char *path) { return CreateDirectoryW(PathArgument(path), nullptr) != 0; }

void RemoveFile(const char *path) { DeleteFileW(PathArgument(path)); }

static DWORD AttributesOf(const char *path) {
    return path ? GetFileAttributesW(PathArgument(path)) : INVALID_FILE_ATTRIBUTES;
}

bool Exists(const char *path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const char *path) {
    DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

char *FullPathText(const char *path) {
    WCHAR *full = FullWidePath(path, FULL_PATH_SLOT, 2);
    return full[0] ? NewTextFromWide(full) : nullptr;
}

// The folder is the exact prefix the path was built from, so both are
// normalised alike and compared unit for unit.
bool IsInsideFolder(const char *folder, const char *path) {
    const WCHAR *fullFolder = FullWidePath(folder, FULL_PATH_SLOT, 2);
    const WCHAR *fullPath = FullWidePath(path, SECOND_PATH_SLOT, 2);
    size_t folderLength = wcslen(fullFolder);
    if (folderLength == 0 || fullFolder[folderLength - 1] != '\\') return false;
    return wcslen(fullPath) > folderLength &&
           memcmp(fullFolder, fullPath, folderLength * sizeof(WCHAR)) == 0;
}

char *CurrentFolderText() {
    WCHAR *current = WideSlotBuffer(FULL_PATH_SLOT);
    DWORD length = GetCurrentDirectoryW(SFX_PATH_SIZE, current);
    if (length == 0 || length >= SFX_PATH_SIZE) current[0] = 0;
    return NewTextFromWide(current);
}

void SetCurrentFolder(const char *path) { SetCurrentDirectoryW(WideText(path, FULL_PATH_SLOT)); }

char *OwnFilePath() {
    // The slot holds more than the longest path the system has.
    WCHAR *own = WideSlotBuffer(FULL_PATH_SLOT);
    GetModuleFileNameW(Sfx.ModuleHandle, own, WIDE_TEXT_SIZE);
    return NewTextFromWide(own);
}

char *NewTempFileName(const char *folder) {
    WCHAR *name = WideSlotBuffer(SECOND_PATH_SLOT);
    if (!GetTempFileNameW(WideText(folder, FULL_PATH_SLOT), L"SFX", 0, name)) return nullptr;
    return NewTextFromWide(name);
}

UINT DriveTypeOf(const char *root) { return GetDriveTypeW(WideText(root, FULL_PATH_SLOT)); }

bool HasVolumeLabel(const char *root, const char *label) {
    WCHAR *got = WideSlotBuffer(SECOND_PATH_SLOT);
    return GetVolumeInformationW(WideText(root, FULL_PATH_SLOT), got, SFX_PATH_SIZE, nullptr, nullptr,
                                 nullptr, nullptr, 0) &&
           wcscmp(got, WideText(label, 2)) == 0;
}

void ShortenPath(char *path, size_t pathSize) {
    const WCHAR *wide = WideText(path, FULL_PATH_SLOT);
    WCHAR *shorter = WideSlotBuffer(SECOND_PATH_SLOT);
    DWORD length = (DWORD)wcslen(wide);
    DWORD got = GetShortPathNameW(wide, shorter, length);  // 0 for an empty path
    if (got == 0 || got >= length) return;
    char *text = NewTextFromWide(shorter);
    CopyText(path, pathSize, text);
    ReleaseText(&text);
}
