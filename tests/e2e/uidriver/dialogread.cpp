/*
 * Takes a snapshot of another process's dialog and turns it into JSON. ReadDialog walks the direct
 * children, ReadControl fills one Control for each, and ControlJson and DialogJson print the
 * result without asking the program again. Window data and stored texts come from the window
 * manager, while other answers need messages, which go through one Reader shared by the whole
 * read. List views take pointers that are valid only in their own process, so their requests and
 * answers pass through a RemoteBuffer, which must be attached first and outlive the read.
 */
#include "dialogread.h"

#include <commctrl.h>

#include "json.h"

namespace {

const size_t kTextOffset = 512;  // remote buffer: struct first, text behind it
// One character is held back, so reading kTextCapacity + 1 characters from kTextOffset still ends
// inside the buffer and includes the terminating zero.
const int kTextCapacity = (int)((RemoteBuffer::kSize - kTextOffset) / sizeof(wchar_t)) - 1;
const int kMaxItems = 5000;      // list items reported per list view
const int kMaxColumns = 16;

struct EnumContext {
    DWORD pid;
    std::vector<HWND> *windows;
};

// EnumWindows callback. It returns TRUE for foreign and hidden windows too, because FALSE would
// end the enumeration.
BOOL CALLBACK CollectTop(HWND hwnd, LPARAM lp) {
    EnumContext *ctx = (EnumContext *)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == ctx->pid && IsWindowVisible(hwnd)) ctx->windows->push_back(hwnd);
    return TRUE;
}

// One read of a dialog: how much it may ask, and whether the program has
// stopped answering.
struct Reader {
    // Borrowed, and may be null: ReadList then stops after the item count.
    RemoteBuffer *remote;
    bool full;
    // Once set it stays set for this read, so a program that hangs costs one timeout and not one
    // for each control and list item.
    bool busy = false;

    bool Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR *result) {
        if (busy) return false;
        DWORD_PTR r = 0;
        // SMTO_ABORTIFHUNG gives up early on a thread the system already considers hung. An answer
        // of 0 is still a success here: the return value tells whether the message was answered,
        // and r holds the answer.
        LRESULT ok = SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                         kSendTimeoutMs, &r);
        if (!ok) busy = true;
        if (result) *result = r;
        return ok != 0;
    }
};

// A single message with a fresh Reader, so an earlier timeout does not block it. The null buffer
// does no harm, since Reader::Send uses neither remote nor full.
bool Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR *result) {
    Reader once{nullptr, true};
    return once.Send(hwnd, msg, wp, lp, result);
}

// Texts that the window manager stores for every window (set at creation
// and through DefWindowProc's WM_SETTEXT): readable without a message.
bool TextIsStored(const std::wstring &cls) {
    return lstrcmpiW(cls.c_str(), L"Static") == 0 || lstrcmpiW(cls.c_str(), L"Button") == 0;
}

bool IsCheckable(const Control &c) {
    if (lstrcmpiW(c.className.c_str(), L"Button") != 0) return false;
    // The button type is a number in the low bits, not a set of flags, so it is masked and
    // compared whole. Push buttons and group boxes fall through to false.
    switch (c.style & BS_TYPEMASK) {
    case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: case BS_3STATE: case BS_AUTO3STATE:
        return true;
    }
    return false;
}

// Leaves out icon, bitmap and frame statics, so that a message box's icon is not taken for its
// text.
bool IsTextStatic(const Control &c) {
    if (lstrcmpiW(c.className.c_str(), L"Static") != 0) return false;
    switch (c.style & SS_TYPEMASK) {
    case SS_LEFT: case SS_CENTER: case SS_RIGHT: case SS_SIMPLE: case SS_LEFTNOWORDWRAP:
        return true;
    }
    return false;
}

// A message box is a dialog of buttons and statics whose text is the static
// with id 0xFFFF. Other dialogs carry an edit, a list or a text static with
// another id, so they never pass this test.
void ClassifyMessageBox(Dialog *d) {
    bool onlyStaticsAndButtons = true;
    const Control *text = nullptr;
    for (const Control &c : d->controls) {
        bool isStatic = lstrcmpiW(c.className.c_str(), L"Static") == 0;
        bool isButton = lstrcmpiW(c.className.c_str(), L"Button") == 0;
        if (!isStatic && !isButton) onlyStaticsAndButtons = false;
        // Only the low 16 bits count, because the same id can read as 65535 or as -1 (0xFFFFFFFF).
        if ((c.id & 0xFFFF) == 0xFFFF && IsTextStatic(c)) text = &c;
    }
    d->isMessageBox = onlyStaticsAndButtons && text != nullptr;
    if (d->isMessageBox) d->messageText = text->text;
}

// Sends a list message whose struct points to a text buffer, and fetches that text. The caller
// must have set pszText to Base() + kTextOffset, and the struct must fit in the first 512 bytes.
// The list reads the struct with its own layout, so both processes need the same pointer size. On
// failure *ok is false and the text is empty; *result is set only when the message was answered.
std::wstring RemoteText(Reader &rd, HWND list, UINT msg, WPARAM index,
                        const void *request, size_t requestSize, bool *ok,
                        DWORD_PTR *result = nullptr) {
    RemoteBuffer *remote = rd.remote;
    *ok = false;
    if (!remote->Write(request, requestSize)) return std::wstring();
    wchar_t zero = 0;
    // Empties the text area first. Without this, a list that writes no text would appear to return
    // the text of the previous request.
    remote->Write(&zero, sizeof zero, kTextOffset);
    DWORD_PTR r = 0;
    if (!rd.Send(list, msg, index, (LPARAM)remote->Base(), &r)) return std::wstring();
    if (result) *result = r;
    std::wstring text(kTextCapacity + 1, L'\0');
    if (!remote->Read(&text[0], (kTextCapacity + 1) * sizeof(wchar_t), kTextOffset))
        return std::wstring();
    // Cuts the string at the first zero, dropping what older, longer texts left behind it.
    text.resize(lstrlenW(text.c_str()));
    *ok = true;
    return text;
}

// The icon index as the list reports it (asking the owner when the item's
// image is a callback).
int ItemImage(Reader &rd, HWND list, int item) {
    // The struct makes a round trip: the request is written, the list fills in iImage in its own
    // memory, and the struct is read back. A failure at any step gives -2.
    LVITEMW lv{};
    lv.mask = LVIF_IMAGE;
    lv.iItem = item;
    DWORD_PTR r = 0;
    if (!rd.remote->Write(&lv, sizeof lv) || !rd.Send(list, LVM_GETITEMW, 0, (LPARAM)rd.remote->Base(), &r) ||
        !r || !rd.remote->Read(&lv, sizeof lv))
        return -2;
    return lv.iImage;
}

// Where the item's name is drawn: its left edge moves right when the list
// makes room for icons, its height grows when the icons are taller.
RECT ItemLabel(Reader &rd, HWND list, int item) {
    RECT rect{};
    // LVM_GETITEMRECT takes the wanted part in the left field and then overwrites the whole
    // rectangle with the answer, in the list's client coordinates. A failure gives an empty
    // rectangle.
    rect.left = LVIR_LABEL;
    DWORD_PTR r = 0;
    if (!rd.remote->Write(&rect, sizeof rect) ||
        !rd.Send(list, LVM_GETITEMRECT, item, (LPARAM)rd.remote->Base(), &r) || !r ||
        !rd.remote->Read(&rect, sizeof rect))
        return RECT{};
    return rect;
}

std::wstring ItemText(Reader &rd, HWND list, int item, int subItem) {
    RemoteBuffer *remote = rd.remote;
    LVITEMW lv{};
    lv.iSubItem = subItem;
    // This must be an address in the list's process; a pointer to a local buffer would mean
    // nothing there.
    lv.pszText = (LPWSTR)(remote->Base() + kTextOffset);
    lv.cchTextMax = kTextCapacity;
    bool ok;
    // The ok flag is dropped, so an unanswered request looks like an empty text. ReadList detects
    // that case afterwards through rd.busy.
    return RemoteText(rd, list, LVM_GETITEMTEXTW, item, &lv, sizeof lv, &ok);
}

// Fills the list part of a Control in stages: a read that is not full only marks it as a list, one
// without a remote buffer adds styles and the item count, and a complete one adds columns and
// items.
void ReadList(Reader &rd, Control *c) {
    c->isList = true;
    if (!rd.full) return;
    RemoteBuffer *remote = rd.remote;
    DWORD_PTR r = 0;
    if (rd.Send(c->hwnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0, &r)) c->listExStyle = (DWORD)r;
    if (rd.Send(c->hwnd, LVM_GETIMAGELIST, LVSIL_SMALL, 0, &r)) c->listHasSmallImages = r != 0;
    if (!rd.Send(c->hwnd, LVM_GETITEMCOUNT, 0, 0, &r)) return;
    c->itemCount = (int)r;
    if (!remote) return;
    c->listRead = true;
    for (int col = 0; col < kMaxColumns; ++col) {
        LVCOLUMNW lc{};
        lc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        lc.pszText = (LPWSTR)(remote->Base() + kTextOffset);
        lc.cchTextMax = kTextCapacity;
        bool ok;
        DWORD_PTR found = 0;
        // Asks for columns 0, 1, 2 and so on until the list refuses one, as no message here gives
        // their number.
        std::wstring text = RemoteText(rd, c->hwnd, LVM_GETCOLUMNW, col, &lc, sizeof lc, &ok, &found);
        LVCOLUMNW back{};
        // The text was fetched separately; width and format stand in the struct that the list has
        // overwritten, so it is read back before the next request replaces it.
        if (!ok || !found || !remote->Read(&back, sizeof back)) break;  // past the last column
        ListColumn column;
        column.text = text;
        column.width = back.cx;
        column.format = back.fmt;
        c->columns.push_back(column);
    }
    // itemCount keeps the list's true number even when fewer items are read: with 6000 items it
    // stays 6000 while items gets 5000.
    int n = c->itemCount < kMaxItems ? c->itemCount : kMaxItems;
    for (int i = 0; i < n; ++i) {
        ListItem item;
        item.text0 = ItemText(rd, c->hwnd, i, 0);
        item.text1 = ItemText(rd, c->hwnd, i, 1);
        item.image = ItemImage(rd, c->hwnd, i);
        item.label = ItemLabel(rd, c->hwnd, i);
        // Starts at 0 because Send leaves it untouched once the reader is busy; the item then
        // counts as not selected.
        DWORD_PTR state = 0;
        rd.Send(c->hwnd, LVM_GETITEMSTATE, i, LVIS_SELECTED, &state);
        item.selected = (state & LVIS_SELECTED) != 0;
        c->items.push_back(item);
    }
    if (rd.busy) c->listRead = false;  // some answers are missing
}

void ReadProgress(Reader &rd, Control *c) {
    c->isProgress = true;
    if (!rd.full) return;
    DWORD_PTR r = 0;
    if (rd.Send(c->hwnd, PBM_GETPOS, 0, 0, &r)) c->progressPos = (int)r;
    // For PBM_GETRANGE, TRUE asks for the low limit and FALSE for the high one.
    if (rd.Send(c->hwnd, PBM_GETRANGE, TRUE, 0, &r)) c->progressLow = (int)r;
    if (rd.Send(c->hwnd, PBM_GETRANGE, FALSE, 0, &r)) c->progressHigh = (int)r;
}

// Asks the control itself, for classes such as edits that keep their own text. The system carries
// WM_GETTEXT's buffer across processes, so a local one works here. Texts are cut at 4096
// characters; *ok tells an empty text from an unread one.
std::wstring AskText(Reader &rd, HWND control, bool *ok) {
    const int kMax = 4096;
    std::wstring text(kMax + 1, L'\0');
    *ok = rd.full && rd.Send(control, WM_GETTEXT, kMax + 1, (LPARAM)&text[0], nullptr);
    text.resize(*ok ? lstrlenW(text.c_str()) : 0);
    return text;
}

// InternalGetWindowText sends no message, so this works even while the program is not answering.
std::wstring StoredText(HWND control) {
    const int kMax = 4096;
    std::wstring text(kMax + 1, L'\0');
    int n = InternalGetWindowText(control, &text[0], kMax + 1);
    text.resize(n > 0 ? n : 0);
    return text;
}

Control ReadControl(Reader &rd, HWND dialog, HWND hwnd) {
    Control c;
    c.hwnd = hwnd;
    c.id = GetDlgCtrlID(hwnd);
    c.className = ClassOf(hwnd);
    c.style = GetWindowLongW(hwnd, GWL_STYLE);
    // The control's own style bit, not IsWindowVisible, which would also be false whenever the
    // dialog itself is hidden.
    c.visible = (c.style & WS_VISIBLE) != 0;
    c.enabled = IsWindowEnabled(hwnd) != 0;
    if (TextIsStored(c.className)) c.text = StoredText(hwnd);
    else c.text = AskText(rd, hwnd, &c.textRead);
    GetWindowRect(hwnd, &c.rect);
    // Turns screen coordinates into the dialog's client coordinates, treating the RECT as two
    // points, so the result does not change when the dialog moves.
    MapWindowPoints(nullptr, dialog, (POINT *)&c.rect, 2);
    if (IsCheckable(c)) {
        DWORD_PTR r = 0;
        c.check = rd.full && rd.Send(hwnd, BM_GETCHECK, 0, 0, &r) ? (int)r : kCheckUnread;
    }
    if (lstrcmpiW(c.className.c_str(), L"SysListView32") == 0) ReadList(rd, &c);
    if (lstrcmpiW(c.className.c_str(), L"msctls_progress32") == 0) ReadProgress(rd, &c);
    return c;
}

std::string ControlJson(const Control &c) {
    JsonObject o;
    o.Int("id", c.id).Str("class", c.className).Str("text", c.text);
    if (!c.textRead) o.Bool("text_unread", true);
    o.Int("style", (unsigned long)c.style)
        .Bool("visible", c.visible)
        .Bool("enabled", c.enabled)
        .Rect("rect", c.rect);
    // There are three outcomes: a state from 0 up is printed as a number, kCheckUnread as null,
    // and for other negative values the key is left out.
    if (c.check >= 0) o.Int("check", c.check);
    if (c.check == kCheckUnread) o.Null("check");
    if (c.isList) {
        JsonArray columns;
        for (const ListColumn &col : c.columns)
            columns.Add(JsonObject().Str("text", col.text).Int("width", col.width)
                            .Int("format", col.format).Done());
        JsonArray items;
        for (const ListItem &it : c.items)
            items.Add(JsonObject().Str("text", it.text0).Str("text1", it.text1)
                          .Bool("selected", it.selected).Int("image", it.image)
                          .Rect("label", it.label).Done());
        if (!c.listRead) o.Bool("items_unread", true);
        o.Int("item_count", c.itemCount).Int("list_exstyle", c.listExStyle)
            .Bool("small_images", c.listHasSmallImages)
            .Raw("columns", columns.Done()).Raw("items", items.Done());
    }
    if (c.isProgress)
        o.Int("pos", c.progressPos).Int("range_low", c.progressLow).Int("range_high", c.progressHigh);
    return o.Done();
}

}  // namespace

// The handle needs the rights for memory operations, reading and writing. It is borrowed: it must
// stay open until the destructor has run, which frees the memory but does not close the handle.
bool RemoteBuffer::Attach(HANDLE process) {
    process_ = process;
    base_ = (char *)VirtualAllocEx(process, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return base_ != nullptr;
}

RemoteBuffer::~RemoteBuffer() {
    // MEM_RELEASE requires a size of 0 and frees the whole block.
    if (base_) VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
}

bool RemoteBuffer::Write(const void *data, size_t size, size_t offset) {
    // Without a block, or past its end, nothing is transferred. A partial transfer counts as a
    // failure too.
    if (!base_ || offset + size > kSize) return false;
    SIZE_T done = 0;
    return WriteProcessMemory(process_, base_ + offset, data, size, &done) && done == size;
}

bool RemoteBuffer::Read(void *data, size_t size, size_t offset) {
    if (!base_ || offset + size > kSize) return false;
    SIZE_T done = 0;
    return ReadProcessMemory(process_, base_ + offset, data, size, &done) && done == size;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256];
    int n = GetClassNameW(hwnd, name, 256);
    return std::wstring(name, n > 0 ? n : 0);
}

std::vector<HWND> VisibleTopWindows(DWORD pid) {
    std::vector<HWND> windows;
    EnumContext ctx{pid, &windows};
    EnumWindows(CollectTop, (LPARAM)&ctx);
    return windows;
}

// #32770 is the system's window class for dialogs, message boxes included.
bool IsDialogClass(HWND hwnd) { return ClassOf(hwnd) == L"#32770"; }

// Searches direct children only and returns the first match. Ids ending in 0xFFFF count as equal,
// so asking for -1 also finds a static whose id reads as 65535.
HWND FindChild(HWND dialog, int id) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgCtrlID(c) == id || ((GetDlgCtrlID(c) & 0xFFFF) == 0xFFFF && (id & 0xFFFF) == 0xFFFF))
            return c;
    return nullptr;
}

ReadResult ReadDialog(HWND hwnd, RemoteBuffer *remote, ReadDepth depth, Dialog *d) {
    ReadResult result;
    if (!IsWindow(hwnd)) return result;
    // One Reader serves all controls, so a timeout at one control stops the messages to those
    // after it.
    Reader rd{remote, depth == ReadDepth::Full};
    d->hwnd = hwnd;
    d->caption = StoredText(hwnd);
    GetWindowRect(hwnd, &d->window);
    GetClientRect(hwnd, &d->client);
    MapWindowPoints(hwnd, nullptr, (POINT *)&d->client, 2);
    d->style = GetWindowLongW(hwnd, GWL_STYLE);
    d->exStyle = GetWindowLongW(hwnd, GWL_EXSTYLE);
    d->enabled = IsWindowEnabled(hwnd) != 0;
    d->owner = GetWindow(hwnd, GW_OWNER);
    // Lets the caller reuse the same Dialog for repeated reads.
    d->controls.clear();
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        d->controls.push_back(ReadControl(rd, hwnd, c));
    ClassifyMessageBox(d);
    // The dialog may close during the walk; ok is then false and *d may be incomplete. ok and busy
    // can both be true, when the window still exists but some answers are missing.
    result.ok = IsWindow(hwnd) != 0;
    result.busy = rd.busy;
    return result;
}

// A negative active means unknown and leaves the key out; 0 gives false and other values true.
std::string DialogJson(const Dialog &d, int active) {
    JsonArray controls, buttons;
    for (const Control &c : d.controls) {
        controls.Add(ControlJson(c));
        if (d.isMessageBox && lstrcmpiW(c.className.c_str(), L"Button") == 0 && c.visible)
            buttons.Add(JsonObject().Int("id", c.id).Str("text", c.text).Done());
    }
    JsonObject o;
    o.Int("hwnd", (long long)(UINT_PTR)d.hwnd)
        .Str("caption", d.caption)
        .Rect("window", d.window)
        .Rect("client", d.client)
        .Int("style", (unsigned long)d.style)
        .Int("exstyle", (unsigned long)d.exStyle)
        .Bool("enabled", d.enabled)
        .Int("owner", (long long)(UINT_PTR)d.owner)
        .Bool("msgbox", d.isMessageBox);
    if (active >= 0) o.Bool("active", active != 0);
    if (d.isMessageBox) o.Str("text", d.messageText).Raw("buttons", buttons.Done());
    o.Raw("controls", controls.Done());
    return o.Done();
}

// Needs an attached, non-null buffer. False after a timeout does not prove that the selection is
// unchanged, since the list may still be handling the message.
bool SetListSelection(HWND list, int index, bool selected, RemoteBuffer *remote, DWORD waitMs) {
    LVITEMW lv{};
    // The mask limits the change to the selection bit; focus and other item states stay as they
    // are.
    lv.stateMask = LVIS_SELECTED;
    lv.state = selected ? LVIS_SELECTED : 0;
    if (!remote->Write(&lv, sizeof lv)) return false;
    // No abort when the program seems hung: it is busy with this very
    // message. The send ends early when the list's thread goes away.
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(list, LVM_SETITEMSTATE, (WPARAM)index, (LPARAM)remote->Base(),
                               SMTO_BLOCK, waitMs ? waitMs : 1, &r) && r != 0;
}
