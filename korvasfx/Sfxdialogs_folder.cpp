// The folder chooser behind the main dialog's browse button.
#include "sfx.h"

#include <shlobj.h>

// The chooser's display-name buffer, also the scratch space of the callback.
static char DisplayName[SFX_PATH_SIZE];

// Opens the chooser at the folder from the destination field and keeps OK
// disabled for selections that are no file-system folder (the desktop's
// virtual items); enabling it again is left to the chooser.
static int CALLBACK BrowseCallback(HWND chooser, UINT event, LPARAM parameter, LPARAM data) {
    if (event == BFFM_INITIALIZED) {
        SendMessageA(chooser, BFFM_SETSELECTIONA, TRUE, data);
        SetWindowTextA(chooser, MessageTable[MSG_CHOOSE_FOLDER]);
    } else if (event == BFFM_SELCHANGED) {
        if (!SHGetPathFromIDListA((LPCITEMIDLIST)parameter, DisplayName))
            EnableWindow(GetDlgItem(chooser, IDOK), FALSE);
    }
    return 0;
}

bool ChooseFolder(HWND owner, char *folder) {
    BROWSEINFOA info;
    ZeroMemory(&info, sizeof info);
    info.hwndOwner = owner;
    info.pidlRoot = nullptr;
    info.pszDisplayName = DisplayName;
    info.lpszTitle = MessageTable[MSG_CHOOSE_FOLDER];
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    info.lParam = (LPARAM)folder;
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    if (!item) return false;
    // The folder buffer holds SFX_PATH_SIZE (MAX_PATH) bytes, all this call writes.
    SHGetPathFromIDListA(item, folder);
    ILFree(item);
    SetCurrentDirectoryA(folder);
    return true;
}
