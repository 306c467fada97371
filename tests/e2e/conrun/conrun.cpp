// conrun: runs a console program in a console of its own and reads back what
// it wrote there, character by character with the text attribute of each.
//
//   conrun [--attr N] [--hold READY DONE] REPORT -- PROGRAM [ARGS...]
//
// conrun (a GUI program) creates a console, fills its screen buffer with the
// attribute N (default 0x1B) and makes it the attribute in force, starts
// PROGRAM attached to that console with the console as standard input,
// output and error, and waits for it. REPORT then gets one JSON object:
//   exit_code     PROGRAM's exit code (signed: -1 for 0xFFFFFFFF)
//   attr_before   the attribute in force when PROGRAM started
//   attr_after    the attribute in force when it had ended
//   rows          the screen buffer's rows up to the last one written, each
//                 {"text": the characters without trailing blanks,
//                  "attrs": the attribute of each of those characters}
// With --hold, conrun then creates the file READY and keeps the console open
// until the file DONE exists (at most 30 s): time for a screenshot.
// Exit codes: 0 report written, 2 bad usage, 3 PROGRAM could not be started.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../uidriver/json.h"

namespace {

const SHORT kColumns = 100;
const SHORT kRows = 400;

std::string QuoteArgument(const char *arg) {
    std::string s(arg);
    if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

HANDLE OpenConsoleHandle(const char *name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

void PrepareScreen(HANDLE out, WORD attr) {
    COORD size{kColumns, kRows};
    SetConsoleScreenBufferSize(out, size);
    DWORD written;
    FillConsoleOutputCharacterA(out, ' ', kColumns * kRows, COORD{0, 0}, &written);
    FillConsoleOutputAttribute(out, attr, kColumns * kRows, COORD{0, 0}, &written);
    SetConsoleCursorPosition(out, COORD{0, 0});
    SetConsoleTextAttribute(out, attr);
}

WORD CurrentAttribute(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(out, &info) ? info.wAttributes : 0xFFFF;
}

std::string Row(HANDLE out, SHORT y) {
    wchar_t chars[kColumns];
    WORD attrs[kColumns];
    DWORD n = 0, m = 0;
    ReadConsoleOutputCharacterW(out, chars, kColumns, COORD{0, y}, &n);
    ReadConsoleOutputAttribute(out, attrs, kColumns, COORD{0, y}, &m);
    DWORD length = n < m ? n : m;
    while (length > 0 && chars[length - 1] == L' ') --length;
    std::string list = "[";
    for (DWORD i = 0; i < length; ++i) list += (i ? "," : "") + std::to_string(attrs[i]);
    return JsonObject().Str("text", std::wstring(chars, length)).Raw("attrs", list + "]").Done();
}

// Rows up to the cursor's row, and that row too when something stands in it.
std::string Rows(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    SHORT last = GetConsoleScreenBufferInfo(out, &info) ? info.dwCursorPosition.Y : 0;
    std::string rows = "[";
    for (SHORT y = 0; y <= last && y < kRows; ++y) {
        std::string row = Row(out, y);
        if (y == last && row.compare(0, 10, "{\"text\":\"\"") == 0) break;
        rows += (y ? "," : "") + row;
    }
    return rows + "]";
}

void Hold(const char *ready, const char *done) {
    FILE *f = fopen(ready, "wb");
    if (f) fclose(f);
    for (int i = 0; i < 3000 && GetFileAttributesA(done) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
}

}  // namespace

int main(int argc, char **argv) {
    WORD attr = 0x1B;
    const char *ready = nullptr, *done = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-' && argv[i][2]; ++i) {
        if (!strcmp(argv[i], "--attr") && i + 1 < argc) {
            attr = (WORD)strtoul(argv[++i], nullptr, 0);
        } else if (!strcmp(argv[i], "--hold") && i + 2 < argc) {
            ready = argv[++i];
            done = argv[++i];
        } else {
            return 2;
        }
    }
    if (i + 2 >= argc || strcmp(argv[i + 1], "--")) return 2;
    const char *report = argv[i];
    std::string command;
    for (int k = i + 2; k < argc; ++k) command += (k > i + 2 ? " " : "") + QuoteArgument(argv[k]);

    FreeConsole();
    if (!AllocConsole()) return 3;
    HANDLE out = OpenConsoleHandle("CONOUT$");
    HANDLE in = OpenConsoleHandle("CONIN$");
    PrepareScreen(out, attr);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    WORD before = CurrentAttribute(out);
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 3;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);

    std::string json = JsonObject()
                           .Int("exit_code", (long long)(int)code)
                           .Int("attr_before", before)
                           .Int("attr_after", CurrentAttribute(out))
                           .Raw("rows", Rows(out))
                           .Done();
    FILE *f = fopen(report, "wb");
    if (!f) return 2;
    fprintf(f, "%s\n", json.c_str());
    fclose(f);
    if (ready) Hold(ready, done);
    return 0;
}
