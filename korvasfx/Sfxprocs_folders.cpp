// The destination folder: the header's folder specification (registry
// lookup, "><" for the temporary folder, "<VOLATILE>", the current directory)
// turned into ExtractDir, and the path tests that ask the file system.
#include "sfx.h"

#include <string.h>

enum { EXPAND_BUFFER_SIZE = 520 };

bool Exists(const char *path) { return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const char *path) {
    if (!path) return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ExpandEnvironment(char **text) {
    if (!*text) return;
    char expanded[EXPAND_BUFFER_SIZE];
    DWORD count = ExpandEnvironmentStringsA(*text, expanded, sizeof expanded);
    // A result that did not fit the buffer is not used: the text stays.
    if (count != 0 && count <= sizeof expanded) ReplaceText(text, NewText(expanded));
}

char *TempFolderText() {
    char *temp = NewText("%temp%");
    ExpandEnvironment(&temp);
    char buffer[SFX_PATH_SIZE];
    CopyText(buffer, sizeof buffer, temp);
    EnsureTrailingBackslash(buffer, sizeof buffer);
    ReplaceText(&temp, NewText(buffer));
    return temp;
}

static HKEY RootKey(const char *name) {
    if (!strcmp(name, "HKCU") || !strcmp(name, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (!strcmp(name, "HKLM") || !strcmp(name, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (!strcmp(name, "HKU") || !strcmp(name, "HKEY_USERS")) return HKEY_USERS;
    return nullptr;
}

// Reads root\key path\value name; the folder text ends at its first ";".
static bool QueryRegistryFolder(const char *rootName, const char *keyPath, const char *valueName,
                                char *folder, DWORD folderSize) {
    HKEY root = RootKey(rootName);
    HKEY key;
    if (!root || RegOpenKeyA(root, keyPath, &key) != ERROR_SUCCESS) return false;
    memset(folder, 0, folderSize);
    DWORD count = folderSize;
    LONG status = RegQueryValueExA(key, valueName, nullptr, nullptr, (BYTE *)folder, &count);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    if (count != 0) folder[count - 1] = 0;
    char *semicolon = strchr(folder, ';');
    if (semicolon) *semicolon = 0;
    return true;
}

char *LookupRegistryFolder(char *spec) {
    char *result = nullptr;
    const char *backslash = strchr(spec, '\\');
    if (backslash) {
        char rootName[SFX_PATH_SIZE];
        size_t rootLength = (size_t)(backslash - spec);
        if (rootLength >= sizeof rootName) rootLength = sizeof rootName - 1;
        memcpy(rootName, spec, rootLength);
        rootName[rootLength] = 0;

        char *rest = Sfx.PathBuffer;
        CopyText(rest, sizeof Sfx.PathBuffer, backslash + 1);
        const char *suffix = "";
        char *bar = strchr(rest, '|');
        if (bar) {
            *bar = 0;
            suffix = bar + 1;
        }
        const char *valueName = "";
        char *last = strrchr(rest, '\\');
        if (last) {
            *last = 0;
            valueName = last + 1;
        }
        char folder[SFX_PATH_SIZE];
        if (QueryRegistryFolder(rootName, rest, valueName, folder, sizeof folder)) {
            EnsureTrailingBackslash(folder, sizeof folder);
            AppendText(folder, sizeof folder, suffix);
            result = NewText(folder);
        }
    }
    ReleaseText(&spec);
    return result;
}

void ResolveDefaultDir() {
    if (!Sfx.DefaultDir) return;
    if ((Sfx.DefaultDir[0] | 0x20) == 'h' && (Sfx.DefaultDir[1] | 0x20) == 'k') {
        char *folder = LookupRegistryFolder(Sfx.DefaultDir);
        Sfx.DefaultDir = folder ? folder : Sfx.RegFailDir ? NewText(Sfx.RegFailDir) : NewText("><");
    }
    // One pass replaces every "><"; the temporary folder's text is not
    // searched again, so a strange %temp% cannot make this loop.
    if (HasPlaceholder(Sfx.DefaultDir)) {
        char *temp = TempFolderText();
        FormatMessageText(Sfx.DefaultDir, temp, Sfx.TextBuffer, sizeof Sfx.TextBuffer);
        ReleaseText(&temp);
        ReplaceText(&Sfx.DefaultDir, NewText(Sfx.TextBuffer));
    }
}

char *MakeVolatileFolder() {
    Sfx.VolatileChosen = false;
    char *temp = TempFolderText();
    char candidate[SFX_PATH_SIZE];
    for (int n = 0; n <= 9999; ++n) {
        char name[16];
        wsprintfA(name, "sfx%04d", n);
        CopyText(candidate, sizeof candidate, temp);
        AppendText(candidate, sizeof candidate, name);
        if (Exists(candidate)) continue;
        EnsureTrailingBackslash(candidate, sizeof candidate);
        ReleaseText(&temp);
        ReplaceText(&Sfx.VolatileDir, NewText(candidate));
        ReplaceText(&Sfx.VolatileName, NewText(name));
        Sfx.VolatileChosen = true;
        return NewText(candidate);
    }
    // Every name is taken: extract into the temporary folder itself, which
    // is never scheduled for removal.
    return temp;
}

void ChooseExtractDir() {
    if (!Sfx.DefaultDir) {
        char current[SFX_PATH_SIZE];
        DWORD length = GetCurrentDirectoryA(sizeof current, current);
        Sfx.ExtractDir = NewText(length && length < sizeof current ? current : "");
    } else if (SameText(Sfx.DefaultDir, "<VOLATILE>")) {
        Sfx.ExtractDir = MakeVolatileFolder();
    } else {
        char full[EXPAND_BUFFER_SIZE];
        DWORD length = GetFullPathNameA(Sfx.DefaultDir, sizeof full, full, nullptr);
        Sfx.ExtractDir = NewText(length && length < sizeof full ? full : Sfx.DefaultDir);
    }
}

char *ReadFolderField(HWND dialog) {
    char text[SFX_PATH_SIZE];
    text[0] = 0;
    GetDlgItemTextA(dialog, 201, text, sizeof text);
    return NewText(text);
}
