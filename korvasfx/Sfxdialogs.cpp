// Dialog procedures: the main dialog.
#include "sfx.h"
#include "res/resource.h"

static void OnInitDialog(HWND dialog) {
    Sfx.MainWindow = dialog;
    Sfx.Extracting = false;
    Sfx.CancelRequested = false;
    SendMessageA(dialog, WM_SETICON, ICON_BIG, (LPARAM)LoadIconA(Sfx.ModuleHandle, "MNICON"));
    SetDlgItemTextA(dialog, IDC_FOLDER, Sfx.ExtractDir ? Sfx.ExtractDir : "");
    SendDlgItemMessageA(dialog, IDC_FOLDER, EM_SETSEL, 0, 32767);
    SetWindowTextA(dialog, Sfx.Caption ? Sfx.Caption : "");
}

static void OnClose(HWND dialog) {
    ReplaceText(&Sfx.ExtractDir, ReadFolderField(dialog));
    if (IsDirectory(Sfx.ExtractDir)) SetCurrentDirectoryA(Sfx.ExtractDir);
    Shutdown(true, false);
    EndDialog(dialog, IDCANCEL);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(dialog);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) OnClose(dialog);
        break;
    case WM_SYSCOMMAND:
        if (LOWORD(wParam) == SC_CLOSE) Shutdown(true, true);
        break;
    }
    return FALSE;
}
