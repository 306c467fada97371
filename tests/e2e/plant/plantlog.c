// A DLL that only tells that it was loaded: on process attach it creates
// "<its own path>.loaded" holding the path of the program that loaded it.
// Copied beside a program under the name of a system DLL, it shows whether
// that program's process searched its own folder for that DLL.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char mark[MAX_PATH + 8], program[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, mark, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    lstrcpyA(mark + n, ".loaded");
    DWORD length = GetModuleFileNameA(NULL, program, sizeof program);
    if (length >= sizeof program) length = 0;
    HANDLE file = CreateFileA(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, program, length, &written, NULL);
        CloseHandle(file);
    }
    return TRUE;
}
