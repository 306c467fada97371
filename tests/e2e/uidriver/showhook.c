// showhook.dll: loaded into the driven program by the driver's hook on its
// thread. When a top-level window of the program is about to be activated,
// the program's thread waits (at most 5 s) until the driver has looked at it:
// a dialog that closes itself at once (auto start) is still seen on a busy
// machine, where the driver's polling could miss it. While it waits, the
// thread still answers the messages the driver sends to read the window.
#include <windows.h>

#define SHOW_SEEN_MESSAGE (WM_APP + 1)

// The driver's message-only window: class "KorvaUiDriverShow", named after
// the decimal id of the process it drives.
static HWND FindDriver(void)
{
    wchar_t name[16];
    wchar_t *p = name + 15;
    DWORD pid = GetCurrentProcessId();
    *p = 0;
    do {
        *--p = (wchar_t)(L'0' + pid % 10);
        pid /= 10;
    } while (pid && p > name);
    return FindWindowExW(HWND_MESSAGE, NULL, L"KorvaUiDriverShow", p);
}

// A CBT hook: a window about to be activated (a dialog or message box
// being shown, after its WM_INITDIALOG) is reported first.
__declspec(dllexport) LRESULT CALLBACK KorvaShowHook(int code, WPARAM wp, LPARAM lp)
{
    HWND hwnd = (HWND)wp;
    if (code == HCBT_ACTIVATE && hwnd && GetAncestor(hwnd, GA_ROOT) == hwnd) {
        HWND driver = FindDriver();
        DWORD_PTR answer;
        if (driver) SendMessageTimeoutW(driver, SHOW_SEEN_MESSAGE, wp, 0, SMTO_NORMAL, 5000, &answer);
    }
    return CallNextHookEx(NULL, code, wp, lp);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)self; (void)reason; (void)reserved;
    return TRUE;
}
