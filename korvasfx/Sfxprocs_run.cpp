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
    DWORD length = (DWORD)strlen(out);
    if (length) GetShortPathNameA(out, out, length);
}

// Cuts text at its first blank; true when the rest ends with ".inf".
static bool IsInfFile(char *text) {
    char *blank = strchr(text, ' ');
    if (blank) *blank = 0;
    size_t length = strlen(text);
    return length >= 4 && SameText(text + length - 4, ".inf");
}

// rundll32.exe is named by its full path in the system folder: WinExec would
// look for a bare name in the self-extractor's own folder and in the
// extraction folder first, where a downloaded or extracted file of that name
// could stand.
static UINT_PTR InstallInf(const char *path) {
    char command[3 * SFX_PATH_SIZE];
    command[0] = '"';
    UINT length = GetSystemDirectoryA(command + 1, SFX_PATH_SIZE);
    if (length == 0 || length >= SFX_PATH_SIZE) return 0;  // reported as not installed
    AppendText(command, sizeof command,
               "\\rundll32.exe\" setupapi.dll,InstallHinfSection DefaultInstall 132 ");
    AppendText(command, sizeof command, path);
    return WinExec(command, SW_SHOW);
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
    LONG status = RegSetValueExA(key, Sfx.VolatileName, 0, REG_SZ, (const BYTE *)data,
                                 (DWORD)strlen(data) + 1);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// The command names the folder by the full path it was made with, not as
// %temp%\<name>: the value runs under whichever account starts Windows next,
// whose %temp% may be another folder holding another sfx folder of the same
// name.
void ScheduleTempCleanup() {
    char folder[SFX_PATH_SIZE];
    DWORD length = GetFullPathNameA(Sfx.VolatileDir, sizeof folder, folder, nullptr);
    if (length == 0 || length >= sizeof folder) return;
    char data[2 * SFX_PATH_SIZE];
    CopyText(data, sizeof data, IsWindowsNT() ? "cmd.exe /c @rd /s /q \"" : "command.com /c deltree /y \"");
    AppendText(data, sizeof data, folder);
    AppendText(data, sizeof data, IsWindowsNT() ? "\">nul 2>nul" : "\">nul");
    if (!WriteRunOnce(HKEY_LOCAL_MACHINE, data)) WriteRunOnce(HKEY_CURRENT_USER, data);
}

UINT_PTR RunAfterExtraction() {
    UINT_PTR result = 0;
    if (Sfx.CommandLine) {
        char program[SFX_PATH_SIZE], arguments[SFX_PATH_SIZE], saved[SFX_PATH_SIZE];
        SplitCommand(1, program);
        SplitCommand(2, arguments);
        DWORD savedLength = GetCurrentDirectoryA(sizeof saved, saved);
        if (Sfx.ExtractDir[0]) SetCurrentDirectoryA(Sfx.ExtractDir);
        if (strlen(program) > 4) {
            if (IsInfFile(program))
                result = InstallInf(program);
            else
                result = (UINT_PTR)ShellExecuteA(nullptr, "open", program, arguments, Sfx.ExtractDir,
                                                 SW_SHOW);
        }
        if (savedLength && savedLength < sizeof saved) SetCurrentDirectoryA(saved);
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
    size_t lead = strspn(text, " ");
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
