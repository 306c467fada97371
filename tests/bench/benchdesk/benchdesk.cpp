// Holds wine's virtual desktop open for a benchmark run.
//
//   benchdesk FILE
//
// Under wine the desktop is a process of its own (explorer.exe /desktop),
// started by the first program that uses a window and ended about a second
// after the last such program has gone. A window program started after a
// pause, or after console programs only, pays for a new desktop process;
// one started right after another window program does not. On Windows the
// desktop is always there. This program makes one hidden window (never
// shown, so it takes no focus or activation) and keeps it, answering its
// messages, until FILE no longer exists; then it ends with 0. It ends with 2
// on a missing argument and 3 when the window cannot be made.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (__argc < 2) return 2;
    const char *file = __argv[1];
    HWND window = CreateWindowExA(0, "STATIC", "benchdesk", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return 3;
    while (GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    DestroyWindow(window);
    return 0;
}
