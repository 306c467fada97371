// Program entry: the fixed order of the run up to the main dialog.
#include "sfx.h"

#include <shellapi.h>

// A self-extractor usually starts from a downloads folder, which may hold a
// DLL named like one the system loads late (uxtheme.dll, msimg32.dll, ...).
// System DLLs are therefore taken from the system folder only. Both calls
// are looked up because older systems lack them; SetDllDirectoryA("") at
// least takes the current folder out of the search where the first is
// missing. The program imports only DLLs that the system always loads from
// its known set; common controls come through LoadCommonControls below.
static void LimitDllSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    typedef BOOL(WINAPI * SetDefaultDirectories)(DWORD);
    typedef BOOL(WINAPI * SetDirectory)(LPCSTR);
    SetDefaultDirectories setDefault =
        (SetDefaultDirectories)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
    SetDirectory setDirectory = (SetDirectory)(void *)GetProcAddress(kernel, "SetDllDirectoryA");
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (setDirectory) setDirectory("");
}

// InitCommonControls (ordinal 17) of the common controls the manifest
// names; loaded here, after the search is limited, rather than imported.
static void LoadCommonControls() {
    HMODULE controls = LoadLibraryExA("comctl32.dll", nullptr, 0);
    typedef void(WINAPI * InitControls)();
    InitControls init = controls ? (InitControls)(void *)GetProcAddress(controls, MAKEINTRESOURCEA(17))
                                 : nullptr;
    if (init) init();
}

static void SetTicksVariable() {
    char ticks[16];
    wsprintfA(ticks, "%d", (int)GetTickCount());
    SetEnvironmentVariableA("TICKS", ticks);
}

static void OpenOwnFile() {
    Sfx.ArchivePath = OwnFilePath();
    Sfx.ArchiveHandle =
        OpenFilePath(Sfx.ArchivePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (Sfx.ArchiveHandle == INVALID_HANDLE_VALUE)
        ShowFatalError(MSG_ERROR_READING_ARCHIVE, Sfx.ArchivePath);
}

static void ShowStartMessage() {
    if (!Sfx.StartMessage) return;
    int answer = ShowMessageBox(nullptr, Sfx.StartMessage, Sfx.Caption, Sfx.StartMessageStyle);
    if (answer == IDCANCEL || answer == IDABORT || answer == IDNO) Shutdown(true, true);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    LimitDllSearch();
    ConvertMessageTable();
    Sfx.ModuleHandle = instance;
    Sfx.ArchiveHandle = INVALID_HANDLE_VALUE;
    Sfx.OutputHandle = INVALID_HANDLE_VALUE;
    Sfx.TempEntryHandle = INVALID_HANDLE_VALUE;
    SetTicksVariable();
    LoadCommonControls();
    OpenOwnFile();
    BuildCrcTable();

    uint32_t record2 = ReadSfxHeader();
    ResolveDefaultDir();
    if (Sfx.Options & OPT_EXPAND_ENV) {
        ExpandEnvironment(&Sfx.DefaultDir);
        ExpandEnvironment(&Sfx.Caption);
        ExpandEnvironment(&Sfx.StartMessage);
        ExpandEnvironment(&Sfx.CommandLine);
    }
    ChooseExtractDir();
    ShowStartMessage();
    ApplyAutoStartRule();
    ReadTrailingRecords(record2);

    // The shell's image list is made after the file list is first drawn
    // (SystemImages): setting it up takes longer than the rest of the
    // start, and a run that never shows the list does not need it.
    // A dialog that cannot be created (no window station, a damaged
    // resource) extracted nothing: a failure for whoever checks the exit code.
    return DialogBoxParamW(instance, L"MAINDIALOG", nullptr, MainDialogProc, 0) == -1 ? 1 : 0;
}

// The stub is linked without the C runtime's start-up code (argument and
// environment parsing, TLS callbacks, exit handlers: about a fifth of the
// image, none of it used): the process starts here. Static constructors,
// should any appear, still run, last listed first as the runtime runs them.
extern "C" void (*__CTOR_LIST__[])();

extern "C" void __stdcall SfxEntry() {
    unsigned count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    for (; count > 0; --count) __CTOR_LIST__[count]();
    ExitProcess((UINT)WinMain(GetModuleHandleA(nullptr), nullptr, (LPSTR) "", SW_SHOWDEFAULT));
}
