// The main dialog: start-up layout by option bits, Show files, Start (the
// extraction run inside the dialog procedure), Cancel/Close, and the small
// list and window helpers the extraction loop uses.
#include "sfx.h"
#include "res/resource.h"

#include <string.h>

#define COUNT_OF(table) (sizeof(table) / sizeof((table)[0]))

// The id tables of the layout, each walked in this order. A control that
// was destroyed has no window any more and is skipped. The controls the
// option layout moves up (the shrink ids) are the grow ids after the group.
static const int kListIds[] = {IDC_FILES_LABEL, IDC_FILELIST};
static const int kGrowIds[] = {IDC_OVERWRITE_GROUP, IDC_OVERWRITE, IDC_DONT_OVERWRITE, IDC_CONFIRM,
                               IDC_SHOW_FILES, IDC_RUN, IDC_ABOUT, IDOK, IDCANCEL, IDC_BOTTOM_LINE};
enum { kFirstShrinkId = 4 };
// The first is the progress bar; the other three give it their place.
static const int kProgressIds[] = {IDC_PROGRESS, IDC_EXTRACT_LABEL, IDC_FOLDER, IDC_BROWSE};

// Layout units by which the file list's space is added below the overwrite group.
enum { kShowFilesGrowth = 66 };
enum { kAutoStartTimer = 0, kAutoStartDelay = 20, kListImagesTimer = 1 };

// ---- Window and list helpers ---------------------------------------------

// The bottom edge of the window's placement moves by so many pixels, the top
// edge too with the move flag (a control; without it, the dialog). A control
// moves by SetWindowPos, which under wine costs half as much as placing it.
static void ShiftByPixels(HWND window, bool move, int pixels) {
    WINDOWPLACEMENT placement;
    ZeroMemory(&placement, sizeof placement);
    placement.length = sizeof placement;
    if (!window || !GetWindowPlacement(window, &placement)) return;
    RECT *rect = &placement.rcNormalPosition;
    rect->bottom += pixels;
    if (move) {
        SetWindowPos(window, nullptr, rect->left, rect->top + pixels, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    // The placement's show command would show a window not shown yet (the
    // dialog during start-up): such a window stays hidden.
    if (!(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE)) placement.showCmd = SW_HIDE;
    SetWindowPlacement(window, &placement);
}

// Layout units are the dialog's own vertical units (a control moves by the
// dialog it stands in), so every move keeps the template's proportions.
void ShiftWindow(HWND window, bool move, int amount) {
    HWND dialog = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : window;
    ShiftByPixels(window, move, DialogPixels(dialog, amount, true));
}

static void ShiftControls(HWND dialog, const int *ids, size_t count, int amount) {
    for (size_t i = 0; i < count; ++i) {
        HWND control = GetDlgItem(dialog, ids[i]);
        if (control) ShiftWindow(control, true, amount);
    }
}

static void DestroyControl(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    if (control) DestroyWindow(control);
}

static void ShowControl(HWND dialog, int id, int command) {
    HWND control = GetDlgItem(dialog, id);
    if (control) ShowWindow(control, command);
}

__attribute__((noinline)) LRESULT ListMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageW(dialog, IDC_FILELIST, message, wParam, lParam);
}

static void AddListColumn(HWND dialog, int index, const char *text, int format, int width) {
    LVCOLUMNW column;
    ZeroMemory(&column, sizeof column);
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = format;
    column.cx = width;
    column.pszText = WideText(text, TEXT_SLOT);
    column.iSubItem = index;
    ListMessage(dialog, LVM_INSERTCOLUMNW, (WPARAM)index, (LPARAM)&column);
}

static void SetListItemSelected(HWND dialog, int item, bool selected) {
    LVITEMA state;
    ZeroMemory(&state, sizeof state);
    state.stateMask = LVIS_SELECTED;
    state.state = selected ? LVIS_SELECTED : 0;
    ListMessage(dialog, LVM_SETITEMSTATE, (WPARAM)item, (LPARAM)&state);
}

void SelectAllItems(HWND dialog) { SetListItemSelected(dialog, -1, true); }

void DeselectItem(HWND dialog, int item) { SetListItemSelected(dialog, item, false); }

void ShowFirstSelected(HWND list) {
    for (int i = 0; i < (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); ++i) {
        if (SendMessageW(list, LVM_GETITEMSTATE, (WPARAM)i, LVIS_SELECTED) == LVIS_SELECTED) {
            SendMessageW(list, LVM_ENSUREVISIBLE, (WPARAM)i, FALSE);
            return;
        }
    }
}

// The progress bar is never disabled, so it keeps drawing while the rest of
// the dialog is greyed out; hidden windows keep whatever state they have.
static BOOL CALLBACK EnableChildWindow(HWND window, LPARAM enable) {
    char className[64];
    if (!IsWindowVisible(window)) return TRUE;
    if (!GetClassNameA(window, className, 63)) className[0] = 0;
    if (strcmp(className, PROGRESS_CLASSA) != 0) EnableWindow(window, enable != 0);
    return TRUE;
}

void EnableChildWindows(HWND dialog, bool enable) {
    EnumChildWindows(dialog, EnableChildWindow, enable);
}

// Lets the dialog handle at most one waiting message; none after a confirmed
// cancel: the posted close would end the dialog and release the state under
// the extraction. Without IsDialogMessage the dialog's keyboard handling
// stays off while the loop runs.
bool ExtractionCancelled() {
    MSG message;
    if (!Sfx.CancelRequested && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return Sfx.CancelRequested;
}

// ---- Start-up --------------------------------------------------------------

static void ShowFiles(HWND dialog, bool laidOut);

static void SetUpFileList(HWND dialog) {
    AddListColumn(dialog, 0, MessageTable[MSG_FILENAME], LVCFMT_LEFT, ListColumnPixels(dialog, 0));
    AddListColumn(dialog, 1, MessageTable[MSG_SIZE], LVCFMT_RIGHT, ListColumnPixels(dialog, 1));
    ListMessage(dialog, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
}

// The run check box exists only when there is a command the user may decline.
static void SetUpRunCheckBox(HWND dialog) {
    if (!Sfx.CommandLine || !(Sfx.Options & OPT_OFFER_RUN)) {
        DestroyControl(dialog, IDC_RUN);
        return;
    }
    char text[SFX_PATH_SIZE];
    RunCheckText(text);
    SetItemText(dialog, IDC_RUN, text);
    CheckDlgButton(dialog, IDC_RUN, BST_CHECKED);
}

static void ShowDestination(HWND dialog) {
    SetItemText(dialog, IDC_FOLDER, Sfx.ExtractDir);
    SendDlgItemMessageW(dialog, IDC_FOLDER, EM_SETSEL, 0, 32767);
}

static void CheckOverwriteChoice(HWND dialog) {
    if (Sfx.OverwriteMode >= 0 && Sfx.OverwriteMode <= 2)
        CheckDlgButton(dialog, IDC_OVERWRITE + Sfx.OverwriteMode, BST_CHECKED);
}

// The amount depends on the option bits alone: with OPT_OFFER_RUN set but no
// command the check box is gone and its space stays.
static int ReductionAmount() {
    bool hidden = (Sfx.Options & OPT_HIDE_OVERWRITE_CHOICE) != 0;
    bool offerRun = (Sfx.Options & OPT_OFFER_RUN) != 0;
    if (hidden) return offerRun ? 10 : 25;
    return offerRun ? 0 : 10;
}

// The option layout and, with the list shown at start, the Show files
// layout in one pass: every control moves once, by the sum of the two moves
// (each amount converted to pixels on its own, as two moves would), and
// the window changes its height once. Under wine each move of a window is
// a round of messages and calls into the wine server.
static void LayOutAtStart(HWND dialog, bool showFiles) {
    if (Sfx.Options & OPT_HIDE_OVERWRITE_CHOICE)
        for (size_t i = 0; i < kFirstShrinkId; ++i) DestroyControl(dialog, kGrowIds[i]);
    int reduction = -DialogPixels(dialog, ReductionAmount(), true);
    int growth = showFiles ? DialogPixels(dialog, kShowFilesGrowth, true) : 0;
    if (reduction + growth) ShiftByPixels(dialog, false, reduction + growth);
    for (size_t i = 0; i < COUNT_OF(kGrowIds); ++i) {
        HWND control = GetDlgItem(dialog, kGrowIds[i]);
        int pixels = (i >= kFirstShrinkId ? reduction : 0) + growth;
        if (control && pixels) ShiftByPixels(control, true, pixels);
    }
}

static void OnInitDialog(HWND dialog) {
    Sfx.MainWindow = dialog;
    Sfx.Extracting = false;
    Sfx.CancelRequested = false;
    SetUpDialogDpi(dialog);
    SetWindowIcons(dialog);
    SetUpRunCheckBox(dialog);
    ShowDestination(dialog);
    CheckOverwriteChoice(dialog);
    bool showFiles = !(Sfx.Options & OPT_FILES_HIDDEN_AT_START);
    LayOutAtStart(dialog, showFiles);
    SetTextOf(dialog, Sfx.Caption);
    // The columns come after the items: a list without columns selects its
    // items at start (user-selects mode) without placing each row (FillFileList).
    FillFileList(dialog);
    SetUpFileList(dialog);
    if (showFiles)
        ShowFiles(dialog, true);
    else if (Sfx.Options & OPT_NO_FILES_BUTTON)
        DestroyControl(dialog, IDC_SHOW_FILES);
    if (Sfx.Options & OPT_AUTO_START) SetTimer(dialog, kAutoStartTimer, kAutoStartDelay, nullptr);
}

// ---- Show files ------------------------------------------------------------

// The group and everything below it move down first (at start-up the
// start layout has moved them already); the list cannot be hidden again, so
// its button goes. The moved controls are drawn afresh: the dialog's erasing
// of its new area would otherwise cover the pixels they took along. The
// shell's icon list takes longer to make than the rest of the start: the
// writer thread has the shell make it meanwhile (unless the thread runs
// already), and the list takes it once the dialog has painted its names and
// sizes (a timer's message comes only when no window of the thread is left
// to paint), and then draws the icons.
static void ShowFiles(HWND dialog, bool laidOut) {
    StartWriter(true);
    SetTimer(dialog, kListImagesTimer, 0, nullptr);
    SetListPlaceholderImages(dialog);
    for (size_t i = 0; i < COUNT_OF(kListIds); ++i) ShowControl(dialog, kListIds[i], SW_SHOW);
    ListMessage(dialog, WM_SETREDRAW, TRUE, 0);  // off after a select-all
    if (!laidOut) {
        ShiftWindow(dialog, false, kShowFilesGrowth);
        ShiftControls(dialog, kGrowIds, COUNT_OF(kGrowIds), kShowFilesGrowth);
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    SetFocus(GetDlgItem(dialog, IDC_FILELIST));
    DestroyControl(dialog, IDC_SHOW_FILES);
}

// ---- Start -----------------------------------------------------------------

// One trailing backslash goes, so "C:\" gives "C:"; an empty field means the
// current directory, which the field then shows.
static void TakeDestinationForStart(HWND dialog) {
    ReplaceText(&Sfx.ExtractDir, ReadFolderField(dialog));
    if (Sfx.ExtractDir && Sfx.ExtractDir[0]) {
        StripTrailingBackslash(Sfx.ExtractDir);
        return;
    }
    ReplaceText(&Sfx.ExtractDir, CurrentFolderText());
    SetItemText(dialog, IDC_FOLDER, Sfx.ExtractDir);
}

// During extraction the progress bar takes the place of the destination row.
static void SwapProgress(HWND dialog, bool extracting) {
    ShowControl(dialog, kProgressIds[0], extracting ? SW_SHOW : SW_HIDE);
    for (size_t i = 1; i < COUNT_OF(kProgressIds); ++i)
        ShowControl(dialog, kProgressIds[i], extracting ? SW_HIDE : SW_SHOW);
}

static bool RunStepWanted(HWND dialog) {
    if (!Sfx.CommandLine) return false;
    return !(Sfx.Options & OPT_OFFER_RUN) || IsDlgButtonChecked(dialog, IDC_RUN) == BST_CHECKED;
}

static void FinishExtraction(HWND dialog) {
    if (!(Sfx.Options & (OPT_AUTO_START | OPT_NO_DONE_MESSAGE)))
        ShowMessageBox(dialog, MessageTable[MSG_ALL_EXTRACTED], MessageTable[MSG_FINISHED], MB_OK);
    if (RunStepWanted(dialog) && RunAfterExtraction() < 32) {
        char text[SFX_PATH_SIZE];
        RunFailedText(text);
        ShowErrorBox(dialog, text);
    }
    Shutdown(true, false);
    EndDialog(dialog, IDOK);
}

// The items still selected are the ones not extracted; the dialog stays open
// for another Start. After a confirmed cancel the posted close ends it.
static void ReportFailure(HWND dialog) {
    if (Sfx.Options & OPT_HIDE_OVERWRITE_CHOICE) Sfx.OverwriteMode = 2;
    if (Sfx.CancelRequested) return;
    if (GetDlgItem(dialog, IDC_SHOW_FILES)) ShowFiles(dialog, false);
    int message = (Sfx.Options & OPT_NO_FILES_BUTTON) ? MSG_SOME_FAILED : MSG_SELECTED_FAILED;
    ShowErrorBox(dialog, MessageTable[message]);
}

static void OnStart(HWND dialog) {
    Sfx.CancelRequested = false;
    TakeDestinationForStart(dialog);
    EnableChildWindows(dialog, false);
    if (Sfx.Options & OPT_CANCEL_WHILE_EXTRACTING) EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
    SwapProgress(dialog, true);
    Sfx.Extracting = true;
    bool ok = ExtractSelected(dialog);
    Sfx.Extracting = false;
    SwapProgress(dialog, false);
    EnableChildWindows(dialog, true);
    if (ok)
        FinishExtraction(dialog);
    else
        ReportFailure(dialog);
}

// ---- Cancel / Close --------------------------------------------------------

// A confirmed cancel only raises the flag; the loop stops at its next message
// step, and the posted close comes back as a Cancel while not extracting.
// The question carries the dialog's caption, empty like the dialog's when the
// header has none (no title at all would read "Error").
static void AskToCancel(HWND dialog) {
    const char *title = Sfx.Caption ? Sfx.Caption : "";
    int answer =
        ShowMessageBox(dialog, MessageTable[MSG_CANCEL_QUESTION], title, MB_YESNO | MB_ICONEXCLAMATION);
    if (answer != IDYES) return;
    Sfx.CancelRequested = true;
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    Sfx.Extracting = false;
}

static void CloseDialog(HWND dialog) {
    ReplaceText(&Sfx.ExtractDir, ReadFolderField(dialog));
    if (IsDirectory(Sfx.ExtractDir)) SetCurrentFolder(Sfx.ExtractDir);
    Shutdown(true, false);
    EndDialog(dialog, IDCANCEL);
}

// While extracting, Cancel is only offered with OPT_CANCEL_WHILE_EXTRACTING.
// Without it the button is disabled, yet the default handling of WM_CLOSE
// (a close request from outside the dialog) may still send the command; it is
// ignored then, as it is for a disabled button.
static void OnCancel(HWND dialog) {
    if (!Sfx.Extracting)
        CloseDialog(dialog);
    else if (Sfx.Options & OPT_CANCEL_WHILE_EXTRACTING)
        AskToCancel(dialog);
}

// The caption's close box, the system menu's Close and Alt+F4 end the process
// on the spot in every state, also in the middle of an extraction.
static void OnSystemCommand(WPARAM command) {
    if (LOWORD(command) == SC_CLOSE) Shutdown(true, true);
}

static void OnTimer(HWND dialog, WPARAM timer) {
    if (timer > kListImagesTimer) return;
    KillTimer(dialog, timer);
    if (timer == kListImagesTimer)
        SetListImages(dialog);
    else
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
}

// ---- Other commands ----------------------------------------------------------

static void OnAbout() {
    ShowMessageBox(Sfx.MainWindow, MessageTable[MSG_ABOUT_TEXT], MessageTable[MSG_ABOUT_TITLE], MB_OK);
}

// The chooser opens at the folder in the field; a cancel leaves the field alone.
static void OnBrowse(HWND dialog) {
    ReplaceText(&Sfx.ExtractDir, ReadFolderField(dialog));
    char *folder = ChooseFolder(dialog, Sfx.ExtractDir);
    if (!folder) return;
    ReplaceText(&Sfx.ExtractDir, folder);
    SetItemText(dialog, IDC_FOLDER, Sfx.ExtractDir);
}

static void OnFilesLabel(HWND dialog) { SetFocus(GetDlgItem(dialog, IDC_FILELIST)); }

static void OnOverwriteChoice(int id) { Sfx.OverwriteMode = (int8_t)(id - IDC_OVERWRITE); }

static void OnCommand(HWND dialog, int id) {
    switch (id) {
    case IDOK: OnStart(dialog); break;
    case IDCANCEL: OnCancel(dialog); break;
    case IDC_ABOUT: OnAbout(); break;
    case IDC_BROWSE: OnBrowse(dialog); break;
    case IDC_SHOW_FILES: ShowFiles(dialog, false); break;
    case IDC_FILES_LABEL: OnFilesLabel(dialog); break;
    case IDC_OVERWRITE:
    case IDC_DONT_OVERWRITE:
    case IDC_CONFIRM: OnOverwriteChoice(id); break;
    }
}

// ---- Notifications -----------------------------------------------------------

// Start is usable exactly when something is selected; not touched while the
// loop deselects the extracted items.
static void OnListItemChanged(HWND dialog) {
    if (!(Sfx.Options & OPT_USER_SELECTS_FILES) || Sfx.Extracting) return;
    LRESULT selected = ListMessage(dialog, LVM_GETSELECTEDCOUNT, 0, 0);
    EnableWindow(GetDlgItem(dialog, IDOK), selected > 0);
}

static void OnNotify(HWND dialog, NMHDR *header) {
    if (header->idFrom != IDC_FILELIST) return;
    // A range chosen with Shift comes as one LVN_ODSTATECHANGED.
    if (header->code == LVN_ITEMCHANGED || header->code == LVN_ODSTATECHANGED) OnListItemChanged(dialog);
    // The dialog is a Unicode window: the list asks in UTF-16.
    if (header->code == LVN_GETDISPINFOW) FillItemDisplayInfo(&((NMLVDISPINFOW *)header)->item);
}

// Returns FALSE for everything, WM_INITDIALOG included, so the system sets no
// default focus and the default handling still runs.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(dialog); break;
    case WM_COMMAND: OnCommand(dialog, LOWORD(wParam)); break;
    case WM_NOTIFY: OnNotify(dialog, (NMHDR *)lParam); break;
    case WM_SYSCOMMAND: OnSystemCommand(wParam); break;
    case WM_TIMER: OnTimer(dialog, wParam); break;
    case WM_DPICHANGED: RescaleMainDialog(dialog, wParam, lParam); break;
    }
    return FALSE;
}
