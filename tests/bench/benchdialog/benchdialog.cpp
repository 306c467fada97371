// The floor for the stub's start-up: a dialog program of the same kind (a
// modal dialog from a resource, common-controls manifest, the stub's compiler
// and linker settings) that does nothing else. It shows its dialog and ends
// it when a 20 ms timer fires, as the stub's auto start does.
#include <windows.h>

static INT_PTR CALLBACK BareDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) SetTimer(dialog, 1, 20, nullptr);
    if (message == WM_TIMER && wParam == 1) EndDialog(dialog, 0);
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    DialogBoxParamA(instance, "BAREDIALOG", nullptr, BareDialogProc, 0);
    return 0;
}
