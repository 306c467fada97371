// After a complete extraction: the header's command started, opened or
// installed from the extraction folder, the texts that describe it, and the
// removal of a fresh temporary folder at the next start of Windows.
#include "sfx.h"

#include <shellapi.h>
#include <string.h>

static const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// ExtractDir with a trailing backslash, in place.
static void EnsureExtractDirBackslash() {
    char buffer[SFX_PATH_SIZE];
    CopyText(buffer, sizeof buffer, Sfx.ExtractDir ? Sfx.ExtractDir : "");
    EnsureTrailingBackslash(buffer, sizeof buffer);
    ReplaceText(&Sfx.ExtractDir, NewText(buffer));
}

// Part 1 (the program, followed by a blank when a bar follows it) or part 2
// (the text after the first bar) of the command, with every "><" replaced by
// the extraction folder and the short path form applied when it is shorter.
static void SplitCommand(int part, char *out) {
    EnsureExtractDirBackslash();
    char text[SFX_PATH_SIZE];
    CopyText(text, sizeof text, Sfx.CommandLine ? Sfx.CommandLine : "");
    char *bar = strchr(text, '|');
    if (part == 1) {
        if (bar) {
            bar[0] = ' ';
            bar[1] = 0;
        }
    } else {
        memmove(text, bar ? bar + 1 : text + strlen(text), strlen(bar ? bar + 1 : "") + 1);
    }
    FormatMessageText(text, Sfx.ExtractDir, out, SFX_PATH_SIZE);
    ShortenPath(out, SFX_PATH_SIZE);
}

// Cuts text at its first blank; true when the rest ends with ".inf".
static bool IsInfFile(char *text) {
    char *blank = strchr(text, ' ');
    if (blank) *blank = 0;
    size_t length = strlen(text);
    return length >= 4 && SameText(text + length - 4, ".inf");
}

// rundll32.exe is named by its full path in the system folder: a bare name
// would be looked for in the self-extractor's own folder and in the
// extraction folder first, where a downloaded or extracted file of that name
// could stand.
static UINT_PTR InstallInf(const char *path) {
    WCHAR *program = WideSlotBuffer(0);
    UINT length = GetSystemDirectoryW(program, SFX_PATH_SIZE);
    if (length == 0 || length >= SFX_PATH_SIZE) return 0;  // reported as not installed
    static const WCHAR rundll[] = L"\\rundll32.exe";
    memcpy(program + length, rundll, sizeof rundll);
    char arguments[2 * SFX_PATH_SIZE];
    CopyText(arguments, sizeof arguments, "setupapi.dll,InstallHinfSection DefaultInstall 132 ");
    AppendText(arguments, sizeof arguments, path);
    return (UINT_PTR)ShellExecuteW(nullptr, L"open", program, WideText(arguments, 1), nullptr, SW_SHOW);
}

static bool IsWindowsNT() {
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

static bool WriteRunOnce(HKEY root, const char *data) {
    HKEY key;
    if (RegCreateKeyA(root, kRunOnceKey, &key) != ERROR_SUCCESS) return false;
    const WCHAR *value = WideText(data, 1);
    LONG status = RegSetValueExW(key, WideText(Sfx.VolatileName, 0), 0, REG_SZ, (const BYTE *)value,
                                 (DWORD)(wcslen(value) + 1) * sizeof(WCHAR));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// The command names the folder by the full path it was made with, not as
// %temp%\<name>: the value runs under whichever account starts Windows next,
// whose %temp% may be another folder holding another sfx folder of the same
// name.
void ScheduleTempCleanup() {
    char *folder = FullPathText(Sfx.VolatileDir);
    if (!folder) return;
    char data[4 * SFX_PATH_SIZE];
    CopyText(data, sizeof data, IsWindowsNT() ? "cmd.exe /c @rd /s /q \"" : "command.com /c deltree /y \"");
    AppendText(data, sizeof data, folder);
    ReleaseText(&folder);
    AppendText(data, sizeof data, IsWindowsNT() ? "\">nul 2>nul" : "\">nul");
    if (!WriteRunOnce(HKEY_LOCAL_MACHINE, data)) WriteRunOnce(HKEY_CURRENT_USER, data);
}

UINT_PTR RunAfterExtraction() {
    UINT_PTR result = 0;
    if (Sfx.CommandLine) {
        char program[SFX_PATH_SIZE], arguments[SFX_PATH_SIZE];
        SplitCommand(1, program);
        SplitCommand(2, arguments);
        char *saved = CurrentFolderText();
        if (Sfx.ExtractDir[0]) SetCurrentFolder(Sfx.ExtractDir);
        if (strlen(program) > 4) {
            if (IsInfFile(program))
                result = InstallInf(program);
            else
                result = (UINT_PTR)ShellExecuteW(nullptr, L"open", WideText(program, 0),
                                                 WideText(arguments, 1), WideText(Sfx.ExtractDir, 2),
                                                 SW_SHOW);
        }
        if (saved[0]) SetCurrentFolder(saved);
        ReleaseText(&saved);
    }
    if (result >= 32 && Sfx.VolatileChosen && Sfx.VolatileDir) {
        StripTrailingBackslash(Sfx.ExtractDir);
        StripTrailingBackslash(Sfx.VolatileDir);
        if (SameText(Sfx.ExtractDir, Sfx.VolatileDir) && IsDirectory(Sfx.VolatileDir))
            ScheduleTempCleanup();
    }
    return result;
}

static void TrimBlanks(char *text) {
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
    size_t lead = 0;
    while (text[lead] == ' ') ++lead;
    memmove(text, text + lead, length - lead + 1);
}

static void FormatCommandText(int runText, int installText, char *out) {
    char program[SFX_PATH_SIZE], arguments[SFX_PATH_SIZE];
    SplitCommand(1, program);
    SplitCommand(2, arguments);
    char *name = (char *)NamePart(program);
    if (IsInfFile(name)) {
        FormatMessageText(MessageTable[installText], name, NamePart(arguments), out, SFX_PATH_SIZE);
    } else {
        // A command naming a folder shows that folder's own name.
        if (!name[0] && program[0]) name = (char *)NamePart(StripTrailingBackslash(program));
        FormatMessageText(MessageTable[runText], name, NamePart(arguments), out, SFX_PATH_SIZE);
    }
    TrimBlanks(out);
}

void RunCheckText(char *out) { FormatCommandText(MSG_RUN_CHECK, MSG_INSTALL_CHECK, out); }

void RunFailedText(char *out) { FormatCommandText(MSG_COULDNT_RUN, MSG_COULDNT_INSTALL, out); }
