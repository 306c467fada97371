// stubpack: packs the language builds of the stub into compiled resource
// files, for programs that write self-extractors and pick a stub by language.
//
//   stubpack <Lang> [-S]     sfxres\KORVASFX<Lang>.res
//   stubpack ALL             every language of the list, and
//                            sfxres\korvasfx_all.res with all of them
//
// Run in a folder holding lang\ (SFX<Lang>.TXT), sfx\ (korvasfx<Lang>.bin)
// and sfxres\ (the results). stubpack compiles nothing itself: it writes
// resource scripts and runs three outside tools, one at a time, each in a
// hidden process it waits for:
//   langforge.exe  turns the template xxx.r1 into the script xxx.rc, with the
//                  language identifier from the language text file
//   lenstamp.exe   writes the stub's size into <Lang>.siz
//   brcc32.exe     the resource compiler (xxx.rc -> xxx.RES); the variable
//                  STUBPACK_RC names another compatible one, e.g. rescomp.exe
// Exit codes: 0 after a finished run, -1 after the usage text, 1 after an
// error message. Everything is written to standard output.
#include <windows.h>
#include <shellapi.h>

namespace {

const char kStem[] = "KORVASFX";
const char kStemLower[] = "korvasfx";
const char kTemplateFile[] = "xxx.r1";
const char kScriptFile[] = "xxx.rc";
const char kCompiledFile[] = "xxx.RES";
const char kAllScript[] = "korvasfx_all.rc";
const char kAllCompiled[] = "korvasfx_all.RES";
const char kAllResult[] = ".\\sfxres\\korvasfx_all.res";
const char kLangForge[] = "langforge.exe";
const char kLenStamp[] = "lenstamp.exe";
const char kDefaultCompiler[] = "brcc32.exe";
const char kCompilerVariable[] = "STUBPACK_RC";

const char *const kLanguages[] = {"BR", "CAT", "DE", "DK", "ES", "FR",
                                  "HU", "IT", "KO", "NL", "PL", "US"};
const int kLanguageCount = sizeof kLanguages / sizeof kLanguages[0];

const WORD kErrorColour = FOREGROUND_RED | FOREGROUND_INTENSITY;
const WORD kUsageColour = FOREGROUND_GREEN;
const int kExitUsage = -1;
const int kExitError = 1;

// An indicator holds at most 3 characters; the list fits this exactly.
const int kLangSize = 4;
// File names and argument texts: a stem, folders and an indicator.
const int kNameSize = 128;

struct PackState {
    HANDLE Out;                  // standard output
    char Lang[kLangSize];        // the language indicator, upper case
    char Compiler[MAX_PATH];     // file name of the resource compiler
    bool All;                    // one language run inside the "ALL" run
};

int Length(const char *s) { return lstrlenA(s); }

void Write(HANDLE h, const char *text, int length) {
    DWORD written;
    WriteFile(h, text, (DWORD)length, &written, nullptr);
}

void Write(HANDLE h, const char *text) { Write(h, text, Length(text)); }

// Unbuffered, so every line is on the console when the next tool starts.
void Print(PackState &st, const char *text) { Write(st.Out, text); }

void PrintLine(PackState &st, const char *a, const char *b = "", const char *c = "") {
    Print(st, a);
    Print(st, b);
    Print(st, c);
    Print(st, "\n");
}

// Writes text in a colour and puts back the attribute in force before (when
// standard output is a console; redirected output gets the text alone).
void PrintColoured(PackState &st, const char *text, WORD colour) {
    CONSOLE_SCREEN_BUFFER_INFO before;
    bool console = GetConsoleScreenBufferInfo(st.Out, &before) != 0;
    if (console) SetConsoleTextAttribute(st.Out, colour);
    Print(st, text);
    if (console) SetConsoleTextAttribute(st.Out, before.wAttributes);
}

[[noreturn]] void Fail(PackState &st, const char *message) {
    PrintColoured(st, message, kErrorColour);
    Print(st, "\n");
    ExitProcess(kExitError);
}

// Joins up to five pieces into a bounded name buffer.
void Join(char (&out)[kNameSize], const char *a, const char *b, const char *c = "",
          const char *d = "", const char *e = "") {
    const char *parts[] = {a, b, c, d, e};
    int n = 0;
    for (const char *p : parts)
        for (; *p && n < kNameSize - 1; ++p) out[n++] = *p;
    out[n] = 0;
}

HANDLE CreateForWriting(const char *name) {
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens for appending; a missing file is created.
HANDLE OpenForAppending(const char *name) {
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) SetFilePointer(h, 0, nullptr, FILE_END);
    return h;
}

// Starts a tool hidden in the current folder and waits until it has ended.
// A tool that cannot be started is passed over without a message (the
// shell's own error box would wait for a user); its exit code is not used.
// The wait is on the process handle: polling the exit code for STILL_ACTIVE
// would wait forever for a tool that ends with the code 259.
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the 32-bit layout of SHELLEXECUTEINFOA");

void RunTool(const char *file, const char *arguments) {
    SHELLEXECUTEINFOA run;
    ZeroMemory(&run, sizeof run);
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    run.lpFile = file;
    run.lpParameters = arguments;
    run.nShow = SW_HIDE;
    if (!ShellExecuteExA(&run) || !run.hProcess) return;
    WaitForSingleObject(run.hProcess, INFINITE);
    CloseHandle(run.hProcess);
}

void WriteTemplate(PackState &st) {
    HANDLE h = CreateForWriting(kTemplateFile);
    if (h == INVALID_HANDLE_VALUE) Fail(st, "Could not open xxx.r1 for output");
    Write(h, kStem);
    Write(h, st.Lang);
    Write(h, "_BIN_LANG RCDATA\nBegin\n##LANG_ID##\nEnd\n");
    CloseHandle(h);
}

void WriteStubAndSizeLines(PackState &st, HANDLE rc) {
    Write(rc, kStem);
    Write(rc, st.Lang);
    Write(rc, "_BIN RCDATA \".\\sfx\\");
    Write(rc, kStemLower);
    Write(rc, st.Lang);
    Write(rc, ".bin\"\n");
    Write(rc, kStem);
    Write(rc, st.Lang);
    Write(rc, "_BIN_SIZE RCDATA \"");
    Write(rc, st.Lang);
    Write(rc, ".siz\"\n");
}

struct Translation {
    WORD Language;
    WORD CodePage;
};

// Appends the version resource when the stub's version block has a
// FileVersion value under its first Translation pair; a block without a
// pair is treated like one without the value.
void WriteVersionLines(PackState &st, HANDLE rc, const void *block) {
    Translation *pairs;
    UINT pairBytes;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", (void **)&pairs, &pairBytes) ||
        pairBytes < sizeof(Translation))
        return;
    char query[64];
    wsprintfA(query, "\\StringFileInfo\\%04x%04x\\", pairs[0].Language, pairs[0].CodePage);
    lstrcatA(query, "FileVersion");
    char *value;
    UINT chars;
    if (!VerQueryValueA(block, query, (void **)&value, &chars)) return;
    int length = 0;
    while (length < (int)chars && value[length]) ++length;
    Write(rc, kStem);
    Write(rc, st.Lang);
    Write(rc, "_BIN_VERSION RCDATA\nBegin\n\"");
    Write(rc, value, length);
    Write(rc, "\"\nEnd\n");
}

void AppendVersion(PackState &st, HANDLE rc) {
    char stub[kNameSize];
    Join(stub, "sfx\\", kStem, st.Lang, ".bin");
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeA(stub, &ignored);
    if (size == 0) Fail(st, "No file version info available");
    void *block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block || !GetFileVersionInfoA(stub, 0, size, block))
        Fail(st, "No file version info available");
    WriteVersionLines(st, rc, block);
    HeapFree(GetProcessHeap(), 0, block);
}

void CopyIntoAllScript(PackState &st) {
    HANDLE all = OpenForAppending(kAllScript);
    if (all == INVALID_HANDLE_VALUE) Fail(st, "Could not open korvasfx_all.rc for output");
    HANDLE rc = CreateFileA(kScriptFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (rc == INVALID_HANDLE_VALUE) Fail(st, "Could not open xxx.rc for input");
    char buffer[4096];
    DWORD got;
    while (ReadFile(rc, buffer, sizeof buffer, &got, nullptr) && got > 0)
        Write(all, buffer, (int)got);
    CloseHandle(rc);
    CloseHandle(all);
}

void SizeFileName(char (&out)[kNameSize], const char *lang) { Join(out, lang, ".siz"); }

// The language script xxx.rc: langforge's resource from the template, then
// the stub, size and version lines.
void WriteLanguageScript(PackState &st) {
    char arguments[kNameSize];
    WriteTemplate(st);
    Join(arguments, ".\\lang\\SFX", st.Lang, ".TXT xxx.r1 xxx.rc");
    RunTool(kLangForge, arguments);
    DeleteFileA(kTemplateFile);
    PrintLine(st, "rc file with lang id created");

    HANDLE rc = OpenForAppending(kScriptFile);
    if (rc == INVALID_HANDLE_VALUE) Fail(st, "Could not open xxx.rc for output");
    WriteStubAndSizeLines(st, rc);
    AppendVersion(st, rc);
    PrintLine(st, "size and bin added");
    CloseHandle(rc);
}

// The size file, then xxx.RES compiled and moved to sfxres\KORVASFX<Lang>.res.
void CompileLanguageScript(PackState &st, const char *sizeFile) {
    char arguments[kNameSize], result[kNameSize];
    DeleteFileA(sizeFile);
    Join(arguments, ".\\sfx\\", kStem, st.Lang, ".bin ", sizeFile);
    RunTool(kLenStamp, arguments);
    PrintLine(st, "size added");

    DeleteFileA(kCompiledFile);
    RunTool(st.Compiler, kScriptFile);
    PrintLine(st, "res created");

    Join(result, ".\\sfxres\\", kStem, st.Lang, ".res");
    PrintLine(st, "res moved to ", result);
    MoveFileExA(kCompiledFile, result, MOVEFILE_REPLACE_EXISTING);
}

void LanguageRun(PackState &st) {
    char sizeFile[kNameSize];
    SizeFileName(sizeFile, st.Lang);
    WriteLanguageScript(st);
    CompileLanguageScript(st, sizeFile);
    if (st.All) CopyIntoAllScript(st);
    DeleteFileA(kScriptFile);
    if (!st.All) DeleteFileA(sizeFile);
}

void AllLanguagesRun(PackState &st) {
    DeleteFileA(kAllScript);
    DeleteFileA(kAllResult);
    HANDLE all = CreateForWriting(kAllScript);
    if (all == INVALID_HANDLE_VALUE) Fail(st, "Could not open korvasfx_all.rc for output");
    CloseHandle(all);
    st.All = true;
    for (int i = 0; i < kLanguageCount; ++i) {
        lstrcpyA(st.Lang, kLanguages[i]);
        PrintLine(st, "creating ", st.Lang, " file");
        LanguageRun(st);
    }
    RunTool(st.Compiler, kAllScript);
    PrintLine(st, " _all.res file created");
    MoveFileExA(kAllCompiled, kAllResult, MOVEFILE_REPLACE_EXISTING);
    PrintLine(st, kAllResult, " file created");
    for (int i = 0; i < kLanguageCount; ++i) {
        char sizeFile[kNameSize];
        SizeFileName(sizeFile, kLanguages[i]);
        DeleteFileA(sizeFile);
    }
    DeleteFileA(kAllScript);
}

// The indicator names files and resources; the field holds 3 characters.
void TakeIndicator(PackState &st, const char *argument) {
    int n = Length(argument);
    if (n < 1 || n >= kLangSize)
        Fail(st, "The language indicator must have 1 to 3 characters, e.g. US");
    for (int i = 0; i <= n; ++i) {
        char c = argument[i];
        st.Lang[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
}

void TakeCompiler(PackState &st) {
    DWORD n = GetEnvironmentVariableA(kCompilerVariable, st.Compiler, sizeof st.Compiler);
    if (n >= sizeof st.Compiler) Fail(st, "STUBPACK_RC names a file longer than 259 characters");
    if (n == 0) lstrcpyA(st.Compiler, kDefaultCompiler);
}

}  // namespace

int main(int argc, char **argv) {
    PackState st;
    ZeroMemory(&st, sizeof st);
    st.Out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc < 2) {
        PrintColoured(st,
                      "==> Usage stubpack <Lang> [-S]\n"
                      "==> Lang = Language indicator e.g. US\n"
                      "\n",
                      kUsageColour);
        return kExitUsage;
    }
    TakeIndicator(st, argv[1]);
    TakeCompiler(st);
    if (lstrcmpA(st.Lang, "ALL") == 0)
        AllLanguagesRun(st);
    else
        LanguageRun(st);
    return 0;
}
