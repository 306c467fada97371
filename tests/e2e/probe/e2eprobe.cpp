// e2eprobe: a small dialog program with known behaviour, for testing the UI
// driver and the harness without the stub.
//
//   e2eprobe                the probe dialog. Static 601 shows the variable
//                           PROBE_TEXT ("(unset)" without it), field 201 the
//                           working directory; 104 asks a Yes/No question and
//                           shows the answer in 602. Done (IDOK) ends with
//                           100 + 1 (box 302 ticked) + 2 * (bit mask of the
//                           selected items of list 401) + 1000 when field 201
//                           holds "typed". With "busy" in field 201, Done
//                           works 2 s without handling messages, writes the
//                           system tick count at the end of that work into
//                           602, then shows the box "Slept" and ends with 7.
//                           Quit (IDCANCEL)
//                           ends with 5, the caption's close box with 6.
//   e2eprobe msgbox TEXT    a task-modal OK/Cancel box without owner; the exit
//                           code is the button pressed (1 or 2)
//   e2eprobe exit N         no window; ends with N after 300 ms
//   e2eprobe open           no window; tries to open its own file the way
//                           the stub does: ends with 21 when it can, 20 when not
//   e2eprobe codepages      no window; ends with GetACP() * 10000 + GetOEMCP()
//   e2eprobe tzbias         no window; ends with 10000 + the time zone's
//                           Bias (minutes, UTC = local + Bias)
#include <windows.h>
#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include "probe.h"

namespace {

const char *const kItems[][2] = {{"alpha", "1"}, {"beta", "22"}, {"gamma", "333"}};
const int kItemCount = 3;

void AddColumn(HWND list, int index, const char *text, int format, int width) {
    LVCOLUMNA c{};
    c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    c.fmt = format;
    c.cx = width;
    c.pszText = (char *)text;
    c.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, index, (LPARAM)&c);
}

void FillList(HWND list) {
    AddColumn(list, 0, "Filename", LVCFMT_LEFT, 200);
    AddColumn(list, 1, "Size", LVCFMT_RIGHT, 70);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (int i = 0; i < kItemCount; ++i) {
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = i;
        it.pszText = (char *)kItems[i][0];
        SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&it);
        it.iSubItem = 1;
        it.pszText = (char *)kItems[i][1];
        SendMessageA(list, LVM_SETITEMTEXTA, i, (LPARAM)&it);
    }
}

void OnInit(HWND dlg) {
    char text[260];
    DWORD n = GetEnvironmentVariableA("PROBE_TEXT", text, sizeof text);
    SetDlgItemTextA(dlg, IDC_ENVTEXT, n > 0 && n < sizeof text ? text : "(unset)");
    GetCurrentDirectoryA(sizeof text, text);
    SetDlgItemTextA(dlg, IDC_FIELD, text);
    FillList(GetDlgItem(dlg, IDC_LIST));
}

void OnAsk(HWND dlg) {
    int answer = MessageBoxA(dlg, "Proceed with the probe?", "Probe question",
                             MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL);
    char text[32];
    wsprintfA(text, "answer=%d", answer);
    SetDlgItemTextA(dlg, IDC_ANSWER, text);
}

// Like the stub's extraction loop: a long piece of work inside a handler.
void WorkBusily(HWND dlg) {
    Sleep(2000);
    SetDlgItemInt(dlg, IDC_ANSWER, GetTickCount(), FALSE);
    MessageBoxA(dlg, "Slept", "Probe busy", MB_OK | MB_TASKMODAL);
    EndDialog(dlg, 7);
}

int DoneCode(HWND dlg) {
    int code = 100;
    if (IsDlgButtonChecked(dlg, IDC_TICK) == BST_CHECKED) code += 1;
    HWND list = GetDlgItem(dlg, IDC_LIST);
    for (int i = 0; i < kItemCount; ++i)
        if (SendMessageA(list, LVM_GETITEMSTATE, i, LVIS_SELECTED) & LVIS_SELECTED) code += 2 << i;
    char field[260];
    GetDlgItemTextA(dlg, IDC_FIELD, field, sizeof field);
    if (strcmp(field, "typed") == 0) code += 1000;
    return code;
}

INT_PTR CALLBACK ProbeProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        OnInit(dlg);
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_CLOSE) ExitProcess(6);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_ASK: OnAsk(dlg); return TRUE;
        case IDOK: {
            char field[16];
            GetDlgItemTextA(dlg, IDC_FIELD, field, sizeof field);
            if (strcmp(field, "busy") == 0) WorkBusily(dlg);
            else EndDialog(dlg, DoneCode(dlg));
            return TRUE;
        }
        case IDCANCEL: EndDialog(dlg, 5); return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

int OpenSelf() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 20;
    CloseHandle(h);
    return 21;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    InitCommonControls();
    int argc = __argc;
    char **argv = __argv;
    if (argc >= 3 && strcmp(argv[1], "msgbox") == 0)
        return MessageBoxA(nullptr, argv[2], "Probe message", MB_OKCANCEL | MB_ICONINFORMATION | MB_TASKMODAL);
    if (argc >= 3 && strcmp(argv[1], "exit") == 0) {
        Sleep(300);
        return atoi(argv[2]);
    }
    if (argc >= 2 && strcmp(argv[1], "open") == 0) return OpenSelf();
    if (argc >= 2 && strcmp(argv[1], "codepages") == 0) return (int)(GetACP() * 10000 + GetOEMCP());
    if (argc >= 2 && strcmp(argv[1], "tzbias") == 0) {
        TIME_ZONE_INFORMATION tz;
        GetTimeZoneInformation(&tz);
        return 10000 + (int)tz.Bias;
    }
    return (int)DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_PROBE), nullptr, ProbeProc, 0);
}
