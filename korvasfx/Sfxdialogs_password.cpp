// The PASSWD dialog: asks for the password of the entry being extracted.
#include "sfx.h"
#include "res/resource.h"

#include <stdlib.h>
#include <string.h>

static void OnInitPassword(HWND dialog) {
    CopyText(Sfx.PathBuffer, sizeof Sfx.PathBuffer, NamePart(Sfx.OutputPath ? Sfx.OutputPath : ""));
    FormatMessageText(MessageTable[MSG_ENTER_PASSWORD], Sfx.PathBuffer, Sfx.TextBuffer,
                      sizeof Sfx.TextBuffer);
    SetTextOf(dialog, Sfx.TextBuffer);
    SetFocus(GetDlgItem(dialog, IDC_PASSWORD));
}

// The 3.2.0.1 build reads the field whole; the later one at most 259
// characters. The cipher takes the typed text in the build's code page, the
// bytes an archiver on such a system used. A character the code page lacks
// gives no password at all (null): its look-alike's bytes would be another
// password.
static char *ReadPasswordField(HWND dialog) {
    HWND field = GetDlgItem(dialog, IDC_PASSWORD);
    int size = kVersion3201 ? GetWindowTextLengthW(field) + 1 : SFX_PATH_SIZE;
    WCHAR *typed = (WCHAR *)calloc((size_t)size, sizeof(WCHAR));
    char *text = (char *)calloc((size_t)size, 2);  // two bytes a character at most
    if (!typed || !text) ExitOutOfMemory();
    GetWindowTextW(field, typed, size);
    BOOL substituted = FALSE;
    WideCharToMultiByte(MessageCodePage, WC_NO_BEST_FIT_CHARS, typed, -1, text, 2 * size, nullptr,
                        &substituted);
    SecureZeroMemory(typed, (size_t)size * sizeof(WCHAR));
    free(typed);
    if (substituted) {
        SecureZeroMemory(text, (size_t)size * 2);
        ReleaseText(&text);
    }
    return text;
}

static void OnPasswordOk(HWND dialog) {
    ForgetPassword();
    Sfx.Password = ReadPasswordField(dialog);
    EndDialog(dialog, IDOK);
}

static void OnPasswordCancel(HWND dialog) {
    // The password becomes empty; the buffer stays.
    EmptyPassword();
    EndDialog(dialog, IDCANCEL);
}

static void OnPasswordChanged(HWND dialog, HWND field) {
    EnableWindow(GetDlgItem(dialog, IDOK), GetWindowTextLengthW(field) > 0);
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetUpDialogDpi(dialog);
        OnInitPassword(dialog);
        break;
    case WM_DPICHANGED:
        RescaleDialog(dialog, wParam, (const RECT *)lParam);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_PASSWORD && HIWORD(wParam) == EN_CHANGE)
            OnPasswordChanged(dialog, (HWND)lParam);
        else if (LOWORD(wParam) == IDOK)
            OnPasswordOk(dialog);
        else if (LOWORD(wParam) == IDCANCEL)
            OnPasswordCancel(dialog);
        break;
    case WM_CLOSE:
        OnPasswordCancel(dialog);
        break;
    }
    return FALSE;
}
