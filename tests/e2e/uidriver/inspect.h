// Reading the windows of another process: dialog lists, control texts and
// states, list view items (through memory allocated in the target process).
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Milliseconds every cross-process message may take before it is given up;
// a target busy extracting answers only between entries.
const UINT kSendTimeoutMs = 2000;

struct ListItem {
    std::wstring text0, text1;
    bool selected = false;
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
    bool textRead = true;   // false when WM_GETTEXT timed out
    LONG style = 0;
    bool visible = false;   // the control's own WS_VISIBLE flag
    bool enabled = false;
    int check = -1;         // BST_* for check boxes and radio buttons, else -1
    RECT rect{};            // relative to the dialog's client area
    bool isList = false;
    int itemCount = 0;
    std::vector<ListItem> items;
    std::vector<ListColumn> columns;
    DWORD listExStyle = 0;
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
bool ReadDialog(HWND hwnd, RemoteBuffer *remote, Dialog *out);
std::wstring ControlText(HWND control, bool *ok);
// active: 1 or 0 adds an "active" member, -1 leaves it out.
std::string DialogJson(const Dialog &d, int active = -1);
// Sets or clears the selected state of one item (index -1: all items).
bool SetListSelection(HWND list, int index, bool selected, RemoteBuffer *remote);
