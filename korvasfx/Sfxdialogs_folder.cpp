// The folder chooser behind the main dialog's browse button, in UTF-16, so
// that any folder can be chosen.
#include "sfx.h"

#include <shlobj.h>

// The chooser's display-name buffer, also the scratch space of the callback.
static WCHAR DisplayName[MAX_PATH];

// Opens the chooser at the folder from the destination field and keeps OK
// disabled for selections that are no file-system folder (the desktop's
// virtual items); enabling it again is left to the chooser.
static int CALLBACK BrowseCallback(HWND chooser, UINT event, LPARAM parameter, LPARAM data) {
    if (event == BFFM_INITIALIZED) {
        SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, data);
        SetTextOf(chooser, MessageTable[MSG_CHOOSE_FOLDER]);
    } else if (event == BFFM_SELCHANGED) {
        if (!SHGetPathFromIDListW((LPCITEMIDLIST)parameter, DisplayName))
            EnableWindow(GetDlgItem(chooser, IDOK), FALSE);
    }
    return 0;
}

char *ChooseFolder(HWND owner, const char *start) {
    BROWSEINFOW info;
    ZeroMemory(&info, sizeof info);
    info.hwndOwner = owner;
    info.pidlRoot = nullptr;
    info.pszDisplayName = DisplayName;
    info.lpszTitle = WideText(MessageTable[MSG_CHOOSE_FOLDER], TEXT_SLOT);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    info.lParam = (LPARAM)WideText(start, 1);
    LPITEMIDLIST item = SHBrowseForFolderW(&info);
    if (!item) return nullptr;
    WCHAR *folder = WideSlotBuffer(1);  // MAX_PATH units, all this call writes
    SHGetPathFromIDListW(item, folder);
    ILFree(item);
    char *chosen = NewTextFromWide(folder);
    SetCurrentFolder(chosen);
    return chosen;
}
