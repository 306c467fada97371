// Reading the windows of another process: dialog lists, control texts and
// states, list view items (through memory allocated in the target process).
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Milliseconds a cross-process message may take before it is given up: a
// program doing long work inside a handler answers only when it next
// handles messages. After the first time-out a read sends nothing more (the
// rest is marked unread).
const UINT kSendTimeoutMs = 1000;

const int kCheckUnread = -2;

struct ListItem {
    std::wstring text0, text1;
    bool selected = false;
    int image = -2;  // the item's icon index; -2 when it could not be read
    RECT label{};    // the item's text in the list's client area (LVIR_LABEL); empty when unread
};

struct ListColumn {
    std::wstring text;
    int width = 0;
    int format = 0;
};

struct Control {
    HWND hwnd = nullptr;
    int id = 0;
    std::wstring className;
    std::wstring text;
    bool textRead = true;   // false when the text could not be asked for
    LONG style = 0;
    bool visible = false;   // the control's own WS_VISIBLE flag
    bool enabled = false;
    int check = -1;         // BST_* for check boxes and radio buttons, else -1
                            // (kCheckUnread: checkable, state not asked for)
    RECT rect{};            // relative to the dialog's client area
    bool isList = false;
    bool listRead = false;  // item count, columns and items were asked for
    int itemCount = 0;
    std::vector<ListItem> items;
    std::vector<ListColumn> columns;
    DWORD listExStyle = 0;
    bool listHasSmallImages = false;  // LVM_GETIMAGELIST(LVSIL_SMALL) gave a list
    bool isProgress = false;
    int progressPos = 0, progressLow = 0, progressHigh = 0;
};

struct Dialog {
    HWND hwnd = nullptr;
    std::wstring caption;
    RECT window{};      // screen pixels
    RECT client{};      // client area in screen pixels
    LONG style = 0, exStyle = 0;
    bool enabled = false;
    HWND owner = nullptr;
    std::vector<Control> controls;
    bool isMessageBox = false;
    std::wstring messageText;   // message boxes: the text of static 0xFFFF
};

// Remote scratch memory in the target for messages that carry pointers.
class RemoteBuffer {
public:
    bool Attach(HANDLE process);
    ~RemoteBuffer();
    bool Write(const void *data, size_t size, size_t offset = 0);
    bool Read(void *data, size_t size, size_t offset = 0);
    char *Base() const { return base_; }
    static const size_t kSize = 8192;

private:
    HANDLE process_ = nullptr;
    char *base_ = nullptr;
};

std::wstring ClassOf(HWND hwnd);
// Top-level visible windows of the process, in Z order (topmost first).
std::vector<HWND> VisibleTopWindows(DWORD pid);
bool IsDialogClass(HWND hwnd);
HWND FindChild(HWND dialog, int id);  // direct child with this id, or null
// How much a read asks of the program. Statics and buttons keep their text
// where any process can read it; edits, check states and lists must be
// asked for with messages, which a busy program answers late.
enum class ReadDepth {
    Basic,  // classes, ids, styles, rects, stored texts: no message sent
    Full,   // also edit texts, check states, list items, progress
};

struct ReadResult {
    bool ok = false;    // the window still existed after the read
    bool busy = false;  // a message timed out; later ones were skipped
};

ReadResult ReadDialog(HWND hwnd, RemoteBuffer *remote, ReadDepth depth, Dialog *out);
// active: 1 or 0 adds an "active" member, -1 leaves it out.
std::string DialogJson(const Dialog &d, int active = -1);
// Sets or clears the selected state of one item (index -1: all items).
// waitMs: how long the list may take to answer (a change of every item's
// state takes time in proportion to the list).
bool SetListSelection(HWND list, int index, bool selected, RemoteBuffer *remote, DWORD waitMs);
