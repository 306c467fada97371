// The dialogs on screens of any scale: pixel sizes from the dialog's own
// units at the DPI it is shown at, the icons loaded at the size they are
// drawn, and the change of scale when a dialog moves to another screen
// (WM_DPICHANGED; the manifest declares the program per-monitor aware).
//
// A dialog's units are measured once, from its font when it is made
// (MapDialogRect). After a change of scale the dialog is laid out afresh in
// proportion, so its units are those of its making times the ratio of the
// DPIs; both DPIs are kept in the dialog's DWLP_USER (low word: made at,
// high word: shown at).
#include "sfx.h"
#include "res/resource.h"

static FARPROC User32Function(const char *name) {
    return GetProcAddress(GetModuleHandleA("user32.dll"), name);
}

// The common controls are loaded at start (LoadCommonControls), not imported.
static FARPROC ControlsFunction(const char *name) {
    return GetProcAddress(GetModuleHandleA("comctl32.dll"), name);
}

// The system's DPI: the scale of the main screen at log-on, which the
// system's metrics and the shell's icons are made for. The large icon's
// metric is 32 pixels at 96 DPI and follows that scale (40 at 120, 48 at
// 144, 64 at 192), which saves the program the graphics calls for the
// screen's device context.
static UINT SystemDpi() { return (UINT)GetSystemMetrics(SM_CXICON) * 3; }

// GetDpiForWindow where the system has it (Windows 10), else the system's.
static UINT WindowDpi(HWND window) {
    typedef UINT(WINAPI * ForWindow)(HWND);
    ForWindow forWindow = (ForWindow)(void *)User32Function("GetDpiForWindow");
    UINT dpi = forWindow ? forWindow(window) : 0;
    return dpi ? dpi : SystemDpi();
}

static UINT ShownDpi(HWND dialog) { return HIWORD(GetWindowLongPtrA(dialog, DWLP_USER)); }

int DialogPixels(HWND dialog, int units, bool vertical) {
    RECT rect = {0, 0, units, units};
    MapDialogRect(dialog, &rect);
    LONG_PTR dpis = GetWindowLongPtrA(dialog, DWLP_USER);
    int pixels = vertical ? rect.bottom : rect.right;
    return LOWORD(dpis) ? MulDiv(pixels, HIWORD(dpis), LOWORD(dpis)) : pixels;
}

// ---- Icons -----------------------------------------------------------------

// The icon's image for this many pixels: LoadIconWithScaleDown (common
// controls 6, Vista on) scales the next larger image down where no image
// has the size; LoadImage picks the nearest.
static HICON LoadMainIcon(UINT dpi, int pixelsAt96) {
    typedef HRESULT(WINAPI * ScaleDown)(HINSTANCE, PCWSTR, int, int, HICON *);
    ScaleDown load = (ScaleDown)(void *)ControlsFunction("LoadIconWithScaleDown");
    int pixels = MulDiv(pixelsAt96, (int)dpi, 96);
    HICON icon = nullptr;
    if (load && load(Sfx.ModuleHandle, L"MNICON", pixels, pixels, &icon) == S_OK) return icon;
    return (HICON)LoadImageA(Sfx.ModuleHandle, "MNICON", IMAGE_ICON, pixels, pixels, 0);
}

// The large icon is 32 pixels at 96 DPI, the small one 16.
void SetWindowIcons(HWND dialog) {
    for (int big = 0; big < 2; ++big) {
        HICON old = (HICON)SendMessageW(dialog, WM_SETICON, (WPARAM)big,
                                        (LPARAM)LoadMainIcon(ShownDpi(dialog), big ? 32 : 16));
        if (old) DestroyIcon(old);
    }
}

// ---- Making and scaling ----------------------------------------------------

void SetUpDialogDpi(HWND dialog) {
    UINT dpi = WindowDpi(dialog);
    SetWindowLongPtrA(dialog, DWLP_USER, MAKELONG(dpi, dpi));
    // Windows 10 scales a dialog on its own at a change of scale (but not
    // what the code laid out); the change is made here, the same way on
    // every version.
    typedef BOOL(WINAPI * SetBehaviour)(HWND, int, int);
    SetBehaviour set = (SetBehaviour)(void *)User32Function("SetDialogDpiChangeBehavior");
    if (set) set(dialog, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
}

struct Rescale {
    HWND dialog;
    int from, to;
    HFONT font;
};

// A control keeps its place in proportion (its placement is in the
// dialog's client pixels) and takes the font of the new size; an icon
// static (the only control that answers STM_GETICON) gets the icon of its
// new size. The fonts and icons of earlier sizes are left to the end of the
// run: a change of scale is rare.
static BOOL CALLBACK RescaleControl(HWND control, LPARAM param) {
    const Rescale *r = (const Rescale *)param;
    if (GetParent(control) != r->dialog) return TRUE;  // a control's own parts follow it
    WINDOWPLACEMENT placement;
    placement.length = sizeof placement;
    if (!GetWindowPlacement(control, &placement)) return TRUE;
    LONG *edge = &placement.rcNormalPosition.left;
    for (int i = 0; i < 4; ++i) edge[i] = MulDiv(edge[i], r->to, r->from);
    if (!(GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE)) placement.showCmd = SW_HIDE;
    SetWindowPlacement(control, &placement);
    SendMessageW(control, WM_SETFONT, (WPARAM)r->font, TRUE);
    if (SendMessageW(control, STM_GETICON, 0, 0))
        SendMessageW(control, STM_SETICON, (WPARAM)LoadMainIcon((UINT)r->to, 32), 0);
    return TRUE;
}

// The template's font, 8 points, at the new DPI.
static HFONT FontForDpi(HWND dialog, int dpi) {
    LOGFONTW font;
    GetObjectW((HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0), sizeof font, &font);
    font.lfHeight = -MulDiv(8, dpi, 72);
    font.lfWidth = 0;
    return CreateFontIndirectW(&font);
}

bool RescaleDialog(HWND dialog, WPARAM dpis, const RECT *suggested) {
    int from = (int)ShownDpi(dialog), to = LOWORD(dpis);
    if (!from || !to || from == to) return false;
    Rescale r = {dialog, from, to, FontForDpi(dialog, to)};
    EnumChildWindows(dialog, RescaleControl, (LPARAM)&r);
    SetWindowLongPtrA(dialog, DWLP_USER, MAKELONG(LOWORD(GetWindowLongPtrA(dialog, DWLP_USER)), to));
    MoveWindow(dialog, suggested->left, suggested->top, suggested->right - suggested->left,
               suggested->bottom - suggested->top, TRUE);
    return true;
}

// ---- The file list ---------------------------------------------------------

// The columns in the list's proportion, in dialog units of the 213-unit
// list: the size column holds the header and twelve digits, the name
// column most of the rest; what is left is for the border and the scroll bar.
enum { kNameColumnUnits = 138, kSizeColumnUnits = 60 };

int ListColumnPixels(HWND dialog, int column) {
    return DialogPixels(dialog, column == 0 ? kNameColumnUnits : kSizeColumnUnits, false);
}

// The shell's icon lists are made at the system's sizes (the same icon has
// the same index in both; the large icons are twice the small ones): the
// small one, unless the screen has twice the system's scale or more.
static bool LargeListImages(HWND dialog) { return ShownDpi(dialog) >= 2 * SystemDpi(); }

// Until the shell's icon list comes, the list has an empty one of its size:
// the rows have their height and the names their place from the first paint.
// The list shares its icon lists (it destroys none): the empty one is
// destroyed when the shell's takes its place.
static HIMAGELIST PlaceholderImages;

void SetListPlaceholderImages(HWND dialog) {
    typedef HIMAGELIST(WINAPI * Create)(int, int, UINT, int, int);
    Create create = (Create)(void *)ControlsFunction("ImageList_Create");
    int pixels = GetSystemMetrics(LargeListImages(dialog) ? SM_CXICON : SM_CXSMICON);
    if (create) {
        PlaceholderImages = create(pixels, pixels, ILC_COLOR32, 0, 1);
        ListMessage(dialog, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)PlaceholderImages);
    }
}

// The list draws its items again, now with their icons. The list it had is
// the shell's (kept: it belongs to the shell) or the empty one.
void SetListImages(HWND dialog) {
    typedef BOOL(WINAPI * Destroy)(HIMAGELIST);
    HWND list = GetDlgItem(dialog, IDC_FILELIST);
    LRESULT previous = ListMessage(dialog, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)SystemImages(LargeListImages(dialog)));
    if (PlaceholderImages && previous == (LRESULT)PlaceholderImages) {
        Destroy destroy = (Destroy)(void *)ControlsFunction("ImageList_Destroy");
        if (destroy) destroy(PlaceholderImages);
        PlaceholderImages = nullptr;
    }
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// ---- The main dialog at a new scale -----------------------------------------

// Besides the controls: the columns, the list's icons (once it has them),
// the window's icons and the progress bar's length.
void RescaleMainDialog(HWND dialog, WPARAM dpis, LPARAM suggested) {
    if (!RescaleDialog(dialog, dpis, (const RECT *)suggested)) return;
    for (int column = 0; column < 2; ++column)
        ListMessage(dialog, LVM_SETCOLUMNWIDTH, (WPARAM)column, ListColumnPixels(dialog, column));
    if (ListMessage(dialog, LVM_GETIMAGELIST, LVSIL_SMALL, 0)) SetListImages(dialog);
    SetWindowIcons(dialog);
    MeasureProgress();
}
