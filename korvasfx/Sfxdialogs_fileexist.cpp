// The FILEEXIST dialog: asks whether the existing output file of the entry
// being extracted is to be overwritten. Yes ends it with IDOK, No (or
// Escape) with IDCANCEL; "Don't ask again" makes the answer the standing
// overwrite policy and ticks the matching radio button of the main dialog.
#include "sfx.h"
#include "res/resource.h"

static void OnInitFileExists(HWND dialog) {
    // The question is built in a path-sized buffer; a long name is cut.
    FormatMessageText(MessageTable[MSG_ALREADY_EXISTS], NamePart(Sfx.OutputPath ? Sfx.OutputPath : ""),
                      Sfx.TextBuffer, sizeof Sfx.TextBuffer);
    SetItemText(dialog, IDC_QUESTION, Sfx.TextBuffer);
    SetFocus(GetDlgItem(dialog, IDOK));
}

static void OnAnswer(HWND dialog, int answer) {
    if (IsDlgButtonChecked(dialog, IDC_DONT_ASK) == BST_CHECKED) {
        bool skip = answer == IDCANCEL;
        Sfx.OverwriteMode = skip ? 1 : 0;
        CheckRadioButton(Sfx.MainWindow, IDC_OVERWRITE, IDC_CONFIRM,
                         skip ? IDC_DONT_OVERWRITE : IDC_OVERWRITE);
    }
    EndDialog(dialog, answer);
}

INT_PTR CALLBACK FileExistsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetUpDialogDpi(dialog);
        OnInitFileExists(dialog);
        break;
    case WM_DPICHANGED:
        RescaleDialog(dialog, wParam, (const RECT *)lParam);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) OnAnswer(dialog, LOWORD(wParam));
        break;
    }
    return FALSE;
}
