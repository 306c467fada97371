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

// ---- Text extents, asked for by the driver ------------------------------
//
// The driver sends the registered message "KorvaMeasureText" to a control
// (wParam 1: its text shows "&" as such); here, in the program's process,
// the control's text is measured in the control's own font, and the
// figures go back to the driver as WM_COPYDATA (kind 0x4B4D). A list view
// also gets its first two column headers measured in its header's font and
// a twelve-digit size in its own.
struct KorvaExtent {
    int width, height;     // the text on one line
    int wrappedHeight;     // the text broken into lines of the control's width
    int header[2];         // list views: the widths of the first two header texts
    int digits;            // list views: the width of "888888888888"
};

static void TextExtent(HDC dc, HFONT font, const wchar_t *text, int length, UINT flags, RECT *r)
{
    HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
    DrawTextW(dc, text, length, r, DT_CALCRECT | flags);
    SelectObject(dc, old);
}

static void MeasureHeaders(HWND list, HDC dc, struct KorvaExtent *e)
{
    HWND header = (HWND)SendMessageW(list, 0x101F /* LVM_GETHEADER */, 0, 0);
    HFONT font = (HFONT)SendMessageW(header ? header : list, WM_GETFONT, 0, 0);
    for (int i = 0; i < 2; ++i) {
        wchar_t text[128];
        struct { UINT mask; int fmt, cx; LPWSTR text; int max, sub, image, order, min, def, ideal; } column;
        RECT r = {0, 0, 0, 0};
        column.mask = 0x4;  // LVCF_TEXT
        column.text = text;
        column.max = 128;
        text[0] = 0;
        SendMessageW(list, 0x105F /* LVM_GETCOLUMNW */, (WPARAM)i, (LPARAM)&column);
        TextExtent(dc, font, text, lstrlenW(text), DT_SINGLELINE | DT_NOPREFIX, &r);
        e->header[i] = r.right;
    }
    RECT r = {0, 0, 0, 0};
    TextExtent(dc, (HFONT)SendMessageW(list, WM_GETFONT, 0, 0), L"888888888888", 12,
               DT_SINGLELINE | DT_NOPREFIX, &r);
    e->digits = r.right;
}

static void Measure(HWND control, UINT prefixFlags)
{
    struct KorvaExtent e;
    wchar_t text[1024], name[32];
    int length = GetWindowTextW(control, text, 1024);
    HFONT font = (HFONT)SendMessageW(control, WM_GETFONT, 0, 0);
    HDC dc = GetDC(control);
    RECT line = {0, 0, 0, 0}, client;
    GetClientRect(control, &client);
    RECT wrapped = {0, 0, client.right, 0};
    TextExtent(dc, font, text, length, DT_SINGLELINE | prefixFlags, &line);
    TextExtent(dc, font, text, length, DT_WORDBREAK | prefixFlags, &wrapped);
    e.width = line.right;
    e.height = line.bottom;
    e.wrappedHeight = wrapped.bottom;
    e.header[0] = e.header[1] = e.digits = -1;
    if (GetClassNameW(control, name, 32) && lstrcmpiW(name, L"SysListView32") == 0)
        MeasureHeaders(control, dc, &e);
    ReleaseDC(control, dc);
    HWND driver = FindDriver();
    COPYDATASTRUCT data;
    data.dwData = 0x4B4D;
    data.cbData = sizeof e;
    data.lpData = &e;
    DWORD_PTR answer;
    if (driver)
        SendMessageTimeoutW(driver, WM_COPYDATA, (WPARAM)control, (LPARAM)&data, SMTO_NORMAL, 5000, &answer);
}

// The hook sees every message sent to the program's windows: the message's
// number is asked for once (each RegisterWindowMessageW is a call to the
// server, which would slow down a program that sends many messages).
static UINT MeasureMessage(void)
{
    static UINT message;
    if (!message) message = RegisterWindowMessageW(L"KorvaMeasureText");
    return message;
}

// Called by the show hook for the registered messages (from 0xC000 on).
static void OnRegisteredMessage(const CWPSTRUCT *sent)
{
    if (sent->message == MeasureMessage()) Measure(sent->hwnd, sent->wParam ? DT_NOPREFIX : 0);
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
    // The same hook serves the driver's measuring: under wine every hook
    // in the chain costs each message of the program a call to the server.
    if (code == HC_ACTION && sent->message >= 0xC000) OnRegisteredMessage(sent);
    return CallNextHookEx(NULL, code, wp, lp);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)self; (void)reason; (void)reserved;
    return TRUE;
}
