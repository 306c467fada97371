// showhook.dll: loaded into the driven program by the driver's hook on its
// thread. When a top-level window of the program has just become visible,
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

// A hook on the messages sent to the program's windows: WM_WINDOWPOSCHANGED
// with SWP_SHOWWINDOW tells that a window has just become visible (for a
// dialog: after its WM_INITDIALOG).
__declspec(dllexport) LRESULT CALLBACK KorvaShowHook(int code, WPARAM wp, LPARAM lp)
{
    const CWPSTRUCT *sent = (const CWPSTRUCT *)lp;
    if (code == HC_ACTION && sent->message == WM_WINDOWPOSCHANGED &&
        (((const WINDOWPOS *)sent->lParam)->flags & SWP_SHOWWINDOW) &&
        GetAncestor(sent->hwnd, GA_ROOT) == sent->hwnd) {
        HWND driver = FindDriver();
        DWORD_PTR answer;
        if (driver)
            SendMessageTimeoutW(driver, SHOW_SEEN_MESSAGE, (WPARAM)sent->hwnd, 0, SMTO_NORMAL, 5000, &answer);
    }
    return CallNextHookEx(NULL, code, wp, lp);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)self; (void)reason; (void)reserved;
    return TRUE;
}
