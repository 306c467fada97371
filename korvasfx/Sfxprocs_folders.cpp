// The destination folder: the header's folder specification (registry
// lookup, "><" for the temporary folder, "<VOLATILE>", the current directory)
// turned into ExtractDir, and the path tests that ask the file system.
#include "sfx.h"

#include <string.h>

enum { EXPAND_BUFFER_SIZE = 520 };

void ExpandEnvironment(char **text) {
    if (!*text) return;
    WCHAR *expanded = WideSlotBuffer(1);
    DWORD count = ExpandEnvironmentStringsW(WideText(*text, 0), expanded, EXPAND_BUFFER_SIZE);
    // A result that did not fit the buffer is not used: the text stays.
    if (count != 0 && count <= EXPAND_BUFFER_SIZE) ReplaceText(text, NewTextFromWide(expanded));
}

char *TempFolderText() {
    char *temp = NewText("%temp%");
    ExpandEnvironment(&temp);
    size_t length = strlen(temp);
    if (length > 0 && temp[length - 1] == '\\') return temp;
    char *folder = NewTextN(temp, (uint32_t)length + 1);
    folder[length] = '\\';
    ReleaseText(&temp);
    return folder;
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
    if (!root || RegOpenKeyW(root, WideText(keyPath, 0), &key) != ERROR_SUCCESS) return false;
    // As many characters as a path holds, read in UTF-16.
    WCHAR *value = WideSlotBuffer(2);
    memset(value, 0, SFX_PATH_SIZE * sizeof(WCHAR));
    DWORD count = SFX_PATH_SIZE * sizeof(WCHAR);
    LONG status = RegQueryValueExW(key, WideText(valueName, 1), nullptr, nullptr, (BYTE *)value, &count);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    if (count >= sizeof(WCHAR)) value[count / sizeof(WCHAR) - 1] = 0;
    char *text = NewTextFromWide(value);
    CopyText(folder, folderSize, text);
    ReleaseText(&text);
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
        char folder[3 * SFX_PATH_SIZE];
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
    char candidate[3 * SFX_PATH_SIZE];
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
        Sfx.ExtractDir = CurrentFolderText();
    } else if (SameText(Sfx.DefaultDir, "<VOLATILE>")) {
        Sfx.ExtractDir = MakeVolatileFolder();
    } else {
        char *full = FullPathText(Sfx.DefaultDir);
        Sfx.ExtractDir = full ? full : NewText(Sfx.DefaultDir);
    }
}

char *ReadFolderField(HWND dialog) {
    // As many characters as a path holds, in UTF-16.
    WCHAR *text = WideSlotBuffer(0);
    text[0] = 0;
    GetWindowTextW(GetDlgItem(dialog, 201), text, SFX_PATH_SIZE);
    return NewTextFromWide(text);
}
