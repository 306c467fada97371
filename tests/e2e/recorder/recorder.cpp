// recorder: a program for the stub to start. It shows no window and appends
// one JSON line about its start to a file, then ends with exit code 0:
//
//   {"exe": own path, "command_line": the whole command line,
//    "argv": [arguments as CommandLineToArgvW splits them, program first],
//    "long_argv": [the same, each naming an existing file or folder in its
//                  long form (GetLongPathNameW), the others as they are],
//    "cwd": the current folder, "ticks": the variable TICKS or null}
//
// The file is the one the variable KORVA_RECORD names; without it, the
// program's own path followed by ".record". Copies of it under other names
// (setup.exe, rundll32.exe) record the same way.
#include <windows.h>
#include <shellapi.h>

namespace {

// A growing UTF-8 text; the program is tiny, so plain heap calls do.
struct Text {
    char *data = nullptr;
    size_t length = 0, capacity = 0;
};

void Append(Text *t, const char *bytes, size_t count) {
    if (t->length + count + 1 > t->capacity) {
        size_t capacity = (t->length + count + 1) * 2;
        char *grown = (char *)HeapAlloc(GetProcessHeap(), 0, capacity);
        if (!grown) ExitProcess(3);
        if (t->data) {
            CopyMemory(grown, t->data, t->length);
            HeapFree(GetProcessHeap(), 0, t->data);
        }
        t->data = grown;
        t->capacity = capacity;
    }
    CopyMemory(t->data + t->length, bytes, count);
    t->length += count;
    t->data[t->length] = 0;
}

void AppendText(Text *t, const char *text) { Append(t, text, lstrlenA(text)); }

// A JSON string of a UTF-16 text, or null for none.
void AppendJson(Text *t, const wchar_t *text) {
    if (!text) {
        AppendText(t, "null");
        return;
    }
    AppendText(t, "\"");
    for (const wchar_t *p = text; *p; ++p) {
        char utf8[8];
        if (*p == L'"' || *p == L'\\') {
            char escaped[2] = {'\\', (char)*p};
            Append(t, escaped, 2);
        } else if (*p < 0x20) {
            wsprintfA(utf8, "\\u%04x", (unsigned)*p);
            AppendText(t, utf8);
        } else {
            int n = WideCharToMultiByte(CP_UTF8, 0, p, 1, utf8, sizeof utf8, nullptr, nullptr);
            Append(t, utf8, n > 0 ? (size_t)n : 0);
        }
    }
    AppendText(t, "\"");
}

wchar_t *Variable(const wchar_t *name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return nullptr;
    wchar_t *value = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, size * sizeof(wchar_t));
    if (!value) ExitProcess(3);
    GetEnvironmentVariableW(name, value, size);
    return value;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t exe[MAX_PATH + 8], cwd[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    exe[MAX_PATH] = 0;
    GetCurrentDirectoryW(MAX_PATH, cwd);
    cwd[MAX_PATH - 1] = 0;

    Text line;
    AppendText(&line, "{\"exe\": ");
    AppendJson(&line, exe);
    AppendText(&line, ", \"command_line\": ");
    AppendJson(&line, GetCommandLineW());
    AppendText(&line, ", \"argv\": [");
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; argv && i < argc; ++i) {
        if (i) AppendText(&line, ", ");
        AppendJson(&line, argv[i]);
    }
    AppendText(&line, "], \"long_argv\": [");
    for (int i = 0; argv && i < argc; ++i) {
        if (i) AppendText(&line, ", ");
        wchar_t longForm[MAX_PATH];
        DWORD length = GetLongPathNameW(argv[i], longForm, MAX_PATH);
        AppendJson(&line, length > 0 && length < MAX_PATH ? longForm : argv[i]);
    }
    AppendText(&line, "], \"cwd\": ");
    AppendJson(&line, cwd);
    AppendText(&line, ", \"ticks\": ");
    AppendJson(&line, Variable(L"TICKS"));
    AppendText(&line, "}\n");

    wchar_t *target = Variable(L"KORVA_RECORD");
    if (!target) {
        lstrcatW(exe, L".record");
        target = exe;
    }
    HANDLE file = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    WriteFile(file, line.data, (DWORD)line.length, &written, nullptr);
    CloseHandle(file);
    return 0;
}
