// uidriver: starts a Win32 program, watches its dialogs and drives them by a
// script, the way a user would. Every observation is one JSON object per line
// on stdout (UTF-8):
//
//   start        pid, dialog base units, screen size, and "tick": the system
//                tick count (GetTickCount) at t = 0, to place a program's own
//                tick counts on the driver's time line
//   dialog       a dialog seen for the first time: caption, rects, controls,
//                list items, message box text and buttons, active flag, and
//                "seen", the time it was found (before it was read)
//   window       a visible top-level window of another class
//   closed       a reported window is gone (or hidden)
//   step         a step matched and its action was performed
//   dump         the dialog as a "dump" step saw it
//   dumpall      every visible dialog, as a "dumpall" step saw them
//   pause        a "pause" or "waitfile" step starts waiting
//   memscan      where a "memscan" step found its bytes: hits, addresses
//   step_timeout a step's selectors did not match in time (the target is
//                then ended); carries every visible dialog
//   step_error   an action failed (e.g. a cross-process call timed out)
//   timeout      the overall time ran out (the target is then ended)
//   exit         the target ended: exit code, killed flag, and the largest
//                private bytes and working set seen while polling (also the
//                system's peak figures as last read)
//   end          summary: exit code, timeout, steps done, windows seen
//   error        the driver could not do its job (bad arguments, no start)
//
// usage: uidriver [options] -- TARGET [ARGUMENTS...]
//   --out FILE           write the events to FILE instead of stdout (the
//                        harness reads it while the run goes on)
//   --cwd DIR            working directory of the target
//   --env NAME=VALUE     set a variable for the target (repeatable)
//   --unset NAME         remove a variable for the target (repeatable)
//   --lock FILE          hold FILE open, denying others read access, from
//                        before the target starts until it ends
//   --script FILE        steps, one per line (syntax in script.h)
//   --step STEP          one more step (repeatable; after the script's)
//   --timeout MS         overall limit (default 30000)
//   --step-timeout MS    default wait of a step (default 10000)
//   --poll MS            polling period (default 20)
// Exit code: 0 the target ended after every step ran, 1 a step timed out or
// failed or steps were left, 2 overall timeout, 3 the driver could not start.
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dialogread.h"
#include "json.h"
#include "script.h"

namespace {

const int kExitOk = 0, kExitStepFailed = 1, kExitTimeout = 2, kExitCannotStart = 3;
const UINT kKilledExitCode = 0xDEAD;

struct Options {
    std::wstring cwd;
    std::vector<std::pair<std::wstring, std::wstring>> setEnv;
    std::vector<std::wstring> unsetEnv;
    std::vector<std::wstring> locks;
    std::vector<Step> steps;
    DWORD timeoutMs = 30000;
    DWORD stepTimeoutMs = 10000;
    DWORD pollMs = 20;
    std::wstring target;
    std::vector<std::wstring> arguments;
};

DWORD gStartTick;
HANDLE gOut = INVALID_HANDLE_VALUE;

DWORD Elapsed() { return GetTickCount() - gStartTick; }

void Emit(const JsonObject &event) {
    std::string line = event.Done() + "\n";
    DWORD written = 0;
    HANDLE out = gOut != INVALID_HANDLE_VALUE ? gOut : GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(out, line.data(), (DWORD)line.size(), &written, nullptr);
}

JsonObject Event(const char *name) {
    JsonObject o;
    o.Str("event", std::string(name)).Int("t", Elapsed());
    return o;
}

[[noreturn]] void Fatal(const std::string &stage, const std::string &message, DWORD win32 = 0) {
    Emit(Event("error").Str("stage", stage).Str("message", message).Int("win32", win32));
    ExitProcess(kExitCannotStart);
}

// ---- command line ---------------------------------------------------------

std::string ReadFileUtf8(const std::wstring &path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fatal("args", "cannot open script " + Utf8(path), GetLastError());
    std::string data;
    char buffer[4096];
    DWORD got;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(h);
    if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
    return data;
}

DWORD ParseMs(const std::wstring &name, const std::wstring &value) {
    wchar_t *end = nullptr;
    unsigned long v = wcstoul(value.c_str(), &end, 10);
    if (value.empty() || *end) Fatal("args", Utf8(name) + ": not a number: " + Utf8(value));
    return (DWORD)v;
}

Options ParseArguments() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Options o;
    std::vector<Step> extraSteps;
    int i = 1;
    for (; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) Fatal("args", "missing value after " + Utf8(a));
        std::wstring v = argv[++i];
        std::string error;
        if (a == L"--out") {
            gOut = CreateFileW(v.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (gOut == INVALID_HANDLE_VALUE) Fatal("args", "cannot create " + Utf8(v), GetLastError());
        } else if (a == L"--cwd") o.cwd = v;
        else if (a == L"--env") {
            size_t eq = v.find(L'=');
            if (eq == 0 || eq == std::wstring::npos) Fatal("args", "--env wants NAME=VALUE: " + Utf8(v));
            o.setEnv.push_back({v.substr(0, eq), v.substr(eq + 1)});
        } else if (a == L"--unset") o.unsetEnv.push_back(v);
        else if (a == L"--lock") o.locks.push_back(v);
        else if (a == L"--script") {
            if (!ParseScript(ReadFileUtf8(v), &o.steps, &error)) Fatal("args", error);
        } else if (a == L"--step") {
            Step s;
            if (!ParseStep(Utf8(v), &s, &error)) Fatal("args", "step '" + Utf8(v) + "': " + error);
            extraSteps.push_back(s);
        } else if (a == L"--timeout") o.timeoutMs = ParseMs(a, v);
        else if (a == L"--step-timeout") o.stepTimeoutMs = ParseMs(a, v);
        else if (a == L"--poll") o.pollMs = std::max<DWORD>(1, ParseMs(a, v));
        else Fatal("args", "unknown option " + Utf8(a));
    }
    if (i >= argc) Fatal("args", "no target program given (after --)");
    o.target = argv[i++];
    for (; i < argc; ++i) o.arguments.push_back(argv[i]);
    o.steps.insert(o.steps.end(), extraSteps.begin(), extraSteps.end());
    LocalFree(argv);
    return o;
}

// ---- starting the target ----------------------------------------------------

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') q.append(backslashes * 2 + 1, L'\\');
        else q.append(backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, L'\\');
    q += L'"';
    return q;
}

bool SameName(const std::wstring &a, const std::wstring &b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// The driver's environment with the requested changes, as a block for
// CreateProcessW (sorted by name, as Windows keeps it).
std::vector<wchar_t> BuildEnvironment(const Options &o) {
    std::vector<std::pair<std::wstring, std::wstring>> vars;
    wchar_t *block = GetEnvironmentStringsW();
    for (wchar_t *p = block; *p; p += lstrlenW(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
        if (eq == std::wstring::npos) continue;
        vars.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
    FreeEnvironmentStringsW(block);
    auto drop = [&](const std::wstring &name) {
        vars.erase(std::remove_if(vars.begin(), vars.end(),
                                  [&](const std::pair<std::wstring, std::wstring> &v) { return SameName(v.first, name); }),
                   vars.end());
    };
    for (const std::wstring &name : o.unsetEnv) drop(name);
    for (const auto &set : o.setEnv) {
        drop(set.first);
        vars.push_back(set);
    }
    std::sort(vars.begin(), vars.end(), [](const std::pair<std::wstring, std::wstring> &a,
                                            const std::pair<std::wstring, std::wstring> &b) {
        return lstrcmpiW(a.first.c_str(), b.first.c_str()) < 0;
    });
    std::vector<wchar_t> out;
    for (const auto &v : vars) {
        std::wstring entry = v.first + L"=" + v.second;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The lock denies read sharing, so the target's own CreateFile (GENERIC_READ,
// FILE_SHARE_READ) fails. The process image must still be loadable, so the
// lock is taken while the target is created suspended and released when it
// has ended.
std::vector<HANDLE> TakeLocks(const Options &o) {
    std::vector<HANDLE> handles;
    for (const std::wstring &path : o.locks) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) Fatal("lock", "cannot lock " + Utf8(path), GetLastError());
        handles.push_back(h);
    }
    return handles;
}

// ---- windows that show themselves -------------------------------------------

// showhook.dll (beside the driver), hooked on the target's thread: a
// top-level window that has just become visible sends kShowSeen to the driver's
// message-only window and waits until the driver has observed it.
const UINT kShowSeen = WM_APP + 1;
void (*gOnShow)() = nullptr;  // the running driver's observation

// Text extents measured by the hook in the program (see showhook.c), by
// control; filled while a "measure" step's message to the control is sent.
struct KorvaExtent {
    int width, height, wrappedHeight, header[2], digits;
};
std::map<HWND, KorvaExtent> gExtents;

void TakeExtent(HWND control, const COPYDATASTRUCT *data) {
    if (data->dwData == 0x4B4D && data->cbData == sizeof(KorvaExtent))
        gExtents[control] = *(const KorvaExtent *)data->lpData;
}

LRESULT CALLBACK ShowWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kShowSeen) {
        if (gOnShow) gOnShow();
        return 0;
    }
    if (msg == WM_COPYDATA) {
        TakeExtent((HWND)wp, (const COPYDATASTRUCT *)lp);
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void WatchShows(DWORD pid, DWORD thread) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring dll(path, n);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"showhook.dll";
    HMODULE module = LoadLibraryW(dll.c_str());
    FARPROC proc = module ? GetProcAddress(module, "KorvaShowHook") : nullptr;
    if (!proc) return;  // without the hook the driver only polls
    WNDCLASSW wc{};
    wc.lpfnWndProc = ShowWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KorvaUiDriverShow";
    RegisterClassW(&wc);
    CreateWindowW(wc.lpszClassName, std::to_wstring(pid).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                  nullptr, wc.hInstance, nullptr);
    SetWindowsHookExW(WH_CALLWNDPROC, (HOOKPROC)proc, module, thread);
}

// Waits up to ms for a sent or posted message (the hook's) and handles it.
void WaitAndPump(DWORD ms, HANDLE process) {
    MsgWaitForMultipleObjects(process ? 1 : 0, &process, FALSE, ms, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

PROCESS_INFORMATION StartTarget(const Options &o, std::vector<HANDLE> *locks) {
    std::wstring commandLine = QuoteArgument(o.target);
    for (const std::wstring &a : o.arguments) commandLine += L" " + QuoteArgument(a);
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(0);
    std::vector<wchar_t> env = BuildEnvironment(o);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(o.target.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env.data(),
                        o.cwd.empty() ? nullptr : o.cwd.c_str(), &si, &pi))
        Fatal("create", "cannot start " + Utf8(o.target), GetLastError());
    *locks = TakeLocks(o);
    WatchShows(pi.dwProcessId, pi.dwThreadId);
    ResumeThread(pi.hThread);
    return pi;
}

// ---- watching and driving -------------------------------------------------

struct Seen {
    int seq = 0;             // order of first sighting, from 1
    bool isDialog = false;
    bool consumed = false;   // a message box or window a step closed
};

class Driver;
Driver *gSelf = nullptr;

class Driver {
public:
    Driver(const Options &o, const PROCESS_INFORMATION &pi) : o_(o), pi_(pi) {
        remoteOk_ = remote_.Attach(pi.hProcess);
        gSelf = this;
        gOnShow = [] { gSelf->Observe(VisibleTopWindows(gSelf->pi_.dwProcessId)); };
    }
    ~Driver() { gOnShow = nullptr; }

    int Run();

private:
    void Observe(const std::vector<HWND> &windows);
    HWND ActiveDialog(const std::vector<HWND> &windows);
    bool Matches(const Step &step, HWND hwnd, const Dialog &d, std::string *why);
    bool Perform(const Step &step, HWND hwnd, const Dialog &d, std::string *error);
    void ReportAll(JsonObject &event, const std::vector<HWND> &windows);
    void MemScan(const Step &step, size_t index);
    void Measure(HWND hwnd, const Dialog &d, size_t index);
    bool ChangeDpi(const Step &step, HWND hwnd, std::string *error);
    void Kill();
    void SampleMemory();
    void PauseFor(DWORD ms);
    RemoteBuffer *Remote() { return remoteOk_ ? &remote_ : nullptr; }
    // What is left of the run's whole limit, at least a millisecond: the
    // wait of a message sent to a program that is alive.
    DWORD RunTimeLeft() const {
        DWORD passed = Elapsed();
        return passed < o_.timeoutMs ? o_.timeoutMs - passed : 1;
    }

    const Options &o_;
    PROCESS_INFORMATION pi_;
    RemoteBuffer remote_;
    bool remoteOk_ = false;
    std::map<HWND, Seen> seen_;
    int seq_ = 0;
    int dialogsSeen_ = 0;
    int stepMark_ = 0;       // seq_ when the previous step was done
    bool killed_ = false;
    PROCESS_MEMORY_COUNTERS_EX memory_ = {};  // the largest values sampled
};

// GetProcessMemoryInfo at every poll: the figures of a process that has
// ended can no longer be read, so the largest ones seen are kept.
void Driver::SampleMemory() {
    PROCESS_MEMORY_COUNTERS_EX now = {};
    now.cb = sizeof now;
    if (!GetProcessMemoryInfo(pi_.hProcess, (PROCESS_MEMORY_COUNTERS *)&now, sizeof now)) return;
    // Private bytes: wine fills PagefileUsage only, Windows both alike.
    memory_.PrivateUsage = std::max({memory_.PrivateUsage, now.PrivateUsage, now.PagefileUsage});
    memory_.WorkingSetSize = std::max(memory_.WorkingSetSize, now.WorkingSetSize);
    memory_.PeakPagefileUsage = std::max(memory_.PeakPagefileUsage, now.PeakPagefileUsage);
    memory_.PeakWorkingSetSize = std::max(memory_.PeakWorkingSetSize, now.PeakWorkingSetSize);
}

void Driver::Observe(const std::vector<HWND> &windows) {
    HWND active = nullptr;
    for (HWND w : windows)
        if (!active && IsDialogClass(w) && IsWindowEnabled(w)) active = w;
    for (HWND w : windows) {
        if (seen_.count(w)) continue;
        Seen s;
        s.seq = ++seq_;
        s.isDialog = IsDialogClass(w);
        seen_[w] = s;
        if (s.isDialog) {
            ++dialogsSeen_;
            // Reading a long list takes a while: "seen" is the time before it.
            DWORD seenAt = Elapsed();
            Dialog d;
            ReadResult read = ReadDialog(w, Remote(), ReadDepth::Full, &d);
            if (!read.ok) continue;
            Emit(Event("dialog").Int("seen", seenAt).Int("seq", s.seq).Bool("active", w == active)
                     .Bool("busy", read.busy).Raw("dialog", DialogJson(d)));
        } else {
            wchar_t caption[512];
            int n = GetWindowTextW(w, caption, 512);
            RECT r{};
            GetWindowRect(w, &r);
            Emit(Event("window").Int("seq", s.seq).Int("hwnd", (long long)(UINT_PTR)w)
                     .Str("class", ClassOf(w)).Str("caption", std::wstring(caption, n > 0 ? n : 0))
                     .Rect("window", r));
        }
    }
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (std::find(windows.begin(), windows.end(), it->first) == windows.end()) {
            Emit(Event("closed").Int("seq", it->second.seq).Int("hwnd", (long long)(UINT_PTR)it->first));
            it = seen_.erase(it);
        } else {
            ++it;
        }
    }
}

// The dialog a user could work with now: the topmost visible, enabled
// dialog of the target that no step has closed yet. A task-modal message
// box disables the others.
HWND Driver::ActiveDialog(const std::vector<HWND> &windows) {
    for (HWND w : windows) {
        auto it = seen_.find(w);
        if (it == seen_.end() || !it->second.isDialog || it->second.consumed) continue;
        if (IsWindowEnabled(w)) return w;
    }
    return nullptr;
}

const Control *FindControl(const Dialog &d, int id) {
    for (const Control &c : d.controls)
        if (c.id == id || ((c.id & 0xFFFF) == 0xFFFF && (id & 0xFFFF) == 0xFFFF)) return &c;
    return nullptr;
}

// What a step must know of the active dialog: messages are sent only for
// selectors and actions that need the answers.
ReadDepth DepthFor(const Step &step) {
    for (const Condition &c : step.conditions)
        switch (c.kind) {
        case CondKind::ControlText: case CondKind::Checked: case CondKind::Unchecked:
        case CondKind::Items: case CondKind::Selected: case CondKind::Icons:
            return ReadDepth::Full;
        default: break;
        }
    switch (step.action) {
    case ActionKind::Check: case ActionKind::Uncheck: case ActionKind::Dump: case ActionKind::Measure:
        return ReadDepth::Full;
    default:
        return ReadDepth::Basic;
    }
}

bool TextMatches(const std::wstring &actual, const Condition &c) {
    return c.contains ? actual.find(c.text) != std::wstring::npos : actual == c.text;
}

bool Driver::Matches(const Step &step, HWND hwnd, const Dialog &d, std::string *why) {
    for (const Condition &c : step.conditions) {
        const Control *ctl = FindControl(d, c.id);
        bool ok = true;
        switch (c.kind) {
        case CondKind::New: ok = seen_[hwnd].seq > stepMark_; break;
        case CondKind::MessageBox: ok = d.isMessageBox; break;
        case CondKind::Dialog: ok = !d.isMessageBox; break;
        case CondKind::Caption: ok = TextMatches(d.caption, c); break;
        case CondKind::Text: ok = d.isMessageBox && TextMatches(d.messageText, c); break;
        case CondKind::ControlText: ok = ctl && ctl->textRead && TextMatches(ctl->text, c); break;
        case CondKind::Has: ok = ctl != nullptr; break;
        case CondKind::Gone: ok = ctl == nullptr; break;
        case CondKind::Visible: ok = ctl && ctl->visible; break;
        case CondKind::Hidden: ok = ctl && !ctl->visible; break;
        case CondKind::Enabled: ok = ctl && ctl->enabled; break;
        case CondKind::Disabled: ok = ctl && !ctl->enabled; break;
        case CondKind::Checked: ok = ctl && ctl->check == BST_CHECKED; break;
        case CondKind::Unchecked: ok = ctl && ctl->check == BST_UNCHECKED; break;
        case CondKind::Items: ok = ctl && ctl->listRead && ctl->itemCount == c.number; break;
        case CondKind::Icons:
            ok = ctl && ctl->listRead && ctl->listHasSmallImages;
            for (size_t i = 0; ok && ctl && i < ctl->items.size(); ++i) ok = ctl->items[i].image >= 0;
            break;
        case CondKind::Selected: {
            int n = 0;
            if (ctl)
                for (const ListItem &it : ctl->items) n += it.selected;
            ok = ctl && ctl->listRead && n == c.number;
            break;
        }
        }
        if (!ok) {
            *why = "selector not met";
            return false;
        }
    }
    // Actions on a control wait until a user could use it.
    const Control *target = FindControl(d, step.id);
    switch (step.action) {
    case ActionKind::Click: case ActionKind::Check: case ActionKind::Uncheck:
        if (!target || !target->visible || !target->enabled) {
            *why = "control not there, hidden or disabled";
            return false;
        }
        if (step.action != ActionKind::Click && target->check < 0) {
            *why = "not a check box, or its state could not be read";
            return false;
        }
        break;
    case ActionKind::SetText:
        if (!target) {
            *why = "control not there";
            return false;
        }
        break;
    case ActionKind::Select: case ActionKind::Deselect: case ActionKind::SelectOnly:
        if (!target || !target->isList) {
            *why = "list not there";
            return false;
        }
        break;
    default: break;
    }
    return true;
}

// A read in which a message timed out holds defaults in place of the
// answers (no items, nothing selected, empty texts): a step never matches
// or dumps such a read, it reads again at the next poll.
bool ReadComplete(HWND hwnd, const Step &step, RemoteBuffer *remote, Dialog *d, std::string *why) {
    ReadResult read = ReadDialog(hwnd, remote, DepthFor(step), d);
    if (read.ok && read.busy) *why = "the program did not answer in time";
    return read.ok && !read.busy;
}

bool Driver::Perform(const Step &step, HWND hwnd, const Dialog &d, std::string *error) {
    const Control *target = FindControl(d, step.id);
    HWND ctl = target ? target->hwnd : nullptr;
    switch (step.action) {
    case ActionKind::Click:
        PostMessageW(ctl, BM_CLICK, 0, 0);
        break;
    case ActionKind::Command:
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(step.id & 0xFFFF, BN_CLICKED), (LPARAM)ctl);
        break;
    case ActionKind::Check: case ActionKind::Uncheck: {
        int want = step.action == ActionKind::Check ? BST_CHECKED : BST_UNCHECKED;
        if (target->check != want) PostMessageW(ctl, BM_CLICK, 0, 0);
        break;
    }
    case ActionKind::SetText: {
        // The control is there and its program alive: on a loaded machine,
        // or with every call logged, a dialog just shown may take more than
        // a second to answer, so the text waits as long as the run has left.
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(ctl, WM_SETTEXT, 0, (LPARAM)step.text.c_str(),
                                 SMTO_ABORTIFHUNG | SMTO_BLOCK, RunTimeLeft(), &r)) {
            *error = "WM_SETTEXT timed out";
            return false;
        }
        break;
    }
    case ActionKind::Select: case ActionKind::Deselect: case ActionKind::SelectOnly: {
        if (!remoteOk_) {
            *error = "no memory in the target";
            return false;
        }
        bool on = step.action != ActionKind::Deselect;
        // The whole list changes in one message: it may take as long as the
        // run has left.
        DWORD wait = RunTimeLeft();
        if (step.action == ActionKind::SelectOnly && !SetListSelection(ctl, -1, false, &remote_, wait)) {
            *error = "LVM_SETITEMSTATE failed";
            return false;
        }
        std::vector<int> indices = step.indices;
        if (step.allItems) indices = {-1};
        for (int i : indices)
            if (!SetListSelection(ctl, i, on, &remote_, wait)) {
                *error = "LVM_SETITEMSTATE failed for item " + std::to_string(i);
                return false;
            }
        break;
    }
    case ActionKind::Close:
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case ActionKind::WmClose:
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        break;
    case ActionKind::CloseOwner: {
        HWND owner = GetWindow(hwnd, GW_OWNER);
        if (!owner) {
            *error = "the dialog has no owner";
            return false;
        }
        PostMessageW(owner, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
    case ActionKind::WaitFile: {
        DWORD limit = step.timeoutMs ? step.timeoutMs : o_.stepTimeoutMs, start = GetTickCount();
        while (GetFileAttributesW(step.text.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (GetTickCount() - start > limit) {
                *error = "the file did not appear";
                return false;
            }
            // Pumping: a window the program shows meanwhile waits in the
            // show hook until the driver has seen it.
            WaitAndPump(20, nullptr);
        }
        break;
    }
    case ActionKind::DpiChange:
        if (!ChangeDpi(step, hwnd, error)) return false;
        break;
    case ActionKind::Measure:
    case ActionKind::Dump: case ActionKind::DumpAll: case ActionKind::Pause: case ActionKind::MemScan:
    case ActionKind::Nothing:
        break;
    }
    // A clicked message box always goes away; so does a closed window.
    // Later steps must not find them again while they are still on screen.
    bool closes = step.action == ActionKind::Close || step.action == ActionKind::WmClose ||
                  (d.isMessageBox && (step.action == ActionKind::Click || step.action == ActionKind::Command));
    if (closes) seen_[hwnd].consumed = true;
    return true;
}

void Driver::ReportAll(JsonObject &event, const std::vector<HWND> &windows) {
    HWND active = ActiveDialog(windows);
    JsonArray dialogs;
    for (HWND w : windows) {
        if (!IsDialogClass(w)) continue;
        // As for a step's own dialog: a read in which the program did not
        // answer holds defaults (nothing selected, empty texts), so it is
        // made again, a few times, before it is reported.
        Dialog d;
        ReadResult read{};
        for (int tries = 0; tries < 5; ++tries) {
            d = Dialog();
            read = ReadDialog(w, Remote(), ReadDepth::Full, &d);
            if (!read.ok || !read.busy) break;
        }
        if (read.ok) dialogs.Add(DialogJson(d, w == active));
    }
    event.Raw("dialogs", dialogs.Done());
}

// Every committed, writable page of the target (heap, stack, the data of its
// images: wherever a program keeps what it computed) searched for the bytes.
// The driver's own scratch buffer in the target is left out.
std::vector<uintptr_t> FindInMemory(HANDLE process, const std::string &bytes, const char *skip) {
    const DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                            PAGE_EXECUTE_WRITECOPY;
    std::vector<uintptr_t> hits;
    std::vector<char> page;
    MEMORY_BASIC_INFORMATION info;
    for (char *at = nullptr; VirtualQueryEx(process, at, &info, sizeof info) == sizeof info;
         at = (char *)info.BaseAddress + info.RegionSize) {
        if (info.RegionSize == 0) break;
        if (info.State != MEM_COMMIT || !(info.Protect & kWritable) || (info.Protect & PAGE_GUARD) ||
            (char *)info.BaseAddress == skip)
            continue;
        page.resize(info.RegionSize);
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, info.BaseAddress, page.data(), info.RegionSize, &got)) continue;
        std::string_view region(page.data(), got);
        for (size_t pos = region.find(bytes); pos != std::string_view::npos;
             pos = region.find(bytes, pos + 1))
            hits.push_back((uintptr_t)info.BaseAddress + pos);
    }
    return hits;
}

void Driver::MemScan(const Step &step, size_t index) {
    std::vector<uintptr_t> hits = FindInMemory(pi_.hProcess, step.bytes, remote_.Base());
    JsonArray addresses;
    for (size_t i = 0; i < hits.size() && i < 32; ++i) addresses.Add(std::to_string(hits[i]));
    Emit(Event("memscan").Int("index", (int)index).Int("hits", (long long)hits.size())
             .Raw("addresses", addresses.Done()));
}

// Every control's text measured in its own font by the hook in the
// program; reported with the dialog as it was read.
void Driver::Measure(HWND hwnd, const Dialog &d, size_t index) {
    UINT message = RegisterWindowMessageW(L"KorvaMeasureText");
    gExtents.clear();
    for (const Control &c : d.controls) {
        bool noPrefix = lstrcmpiW(c.className.c_str(), L"Static") == 0 && (c.style & SS_NOPREFIX);
        DWORD_PTR r = 0;
        SendMessageTimeoutW(c.hwnd, message, noPrefix ? 1 : 0, 0, SMTO_NORMAL, RunTimeLeft(), &r);
    }
    JsonArray extents;
    for (const Control &c : d.controls) {
        auto it = gExtents.find(c.hwnd);
        if (it == gExtents.end()) continue;
        const KorvaExtent &e = it->second;
        extents.Add(JsonObject().Int("id", c.id).Int("width", e.width).Int("height", e.height)
                        .Int("wrapped_height", e.wrappedHeight).Int("header0", e.header[0])
                        .Int("header1", e.header[1]).Int("digits", e.digits).Done());
    }
    Emit(Event("measure").Int("index", (int)index).Raw("dialog", DialogJson(d))
             .Raw("extents", extents.Done()));
    (void)hwnd;
}

// WM_DPICHANGED as Windows sends it when a window moves to a screen of
// another scale: both DPIs in wParam, the suggested window rectangle (in
// the program's memory) in lParam.
bool Driver::ChangeDpi(const Step &step, HWND hwnd, std::string *error) {
    RECT suggested = {step.indices[1], step.indices[2], step.indices[3], step.indices[4]};
    DWORD_PTR r = 0;
    if (!remoteOk_ || !remote_.Write(&suggested, sizeof suggested) ||
        !SendMessageTimeoutW(hwnd, WM_DPICHANGED, MAKEWPARAM(step.indices[0], step.indices[0]),
                             (LPARAM)remote_.Base(), SMTO_NORMAL, RunTimeLeft(), &r)) {
        *error = "WM_DPICHANGED could not be sent";
        return false;
    }
    return true;
}

// A window that shows itself during a pause is observed at once.
void Driver::PauseFor(DWORD ms) {
    DWORD start = GetTickCount();
    for (DWORD passed = 0; passed < ms; passed = GetTickCount() - start)
        WaitAndPump(ms - passed, nullptr);
}

void Driver::Kill() {
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0) return;
    TerminateProcess(pi_.hProcess, kKilledExitCode);
    killed_ = true;
}

int Driver::Run() {
    size_t next = 0;
    DWORD stepStart = Elapsed();
    bool stepFailed = false, timedOut = false;
    for (;;) {
        bool exited = WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0;
        std::vector<HWND> windows = VisibleTopWindows(pi_.dwProcessId);
        Observe(windows);
        if (exited) break;
        SampleMemory();
        if (next < o_.steps.size()) {
            const Step &step = o_.steps[next];
            HWND active = ActiveDialog(windows);
            Dialog d;
            std::string why = "no active dialog";
            if (active && ReadComplete(active, step, Remote(), &d, &why) && Matches(step, active, d, &why)) {
                std::string error;
                if (step.action == ActionKind::Dump)
                    Emit(Event("dump").Int("index", (int)next).Raw("dialog", DialogJson(d)));
                if (step.action == ActionKind::DumpAll) {
                    JsonObject e = Event("dumpall");
                    e.Int("index", (int)next);
                    ReportAll(e, windows);
                    Emit(e);
                }
                if (step.action == ActionKind::MemScan) MemScan(step, next);
                if (step.action == ActionKind::Measure) Measure(active, d, next);
                if (step.action == ActionKind::Pause || step.action == ActionKind::WaitFile)
                    Emit(Event("pause").Int("index", (int)next).Int("ms", step.pauseMs)
                             .Int("hwnd", (long long)(UINT_PTR)active));
                if (!Perform(step, active, d, &error)) {
                    Emit(Event("step_error").Int("index", (int)next).Str("step", step.source)
                             .Str("message", error));
                    stepFailed = true;
                    break;
                }
                Emit(Event("step").Int("index", (int)next).Str("step", step.source)
                         .Str("action", step.actionName).Int("hwnd", (long long)(UINT_PTR)active)
                         .Int("seq", seen_[active].seq).Str("caption", d.caption));
                if (step.action == ActionKind::Pause) PauseFor(step.pauseMs);
                stepMark_ = seq_;
                ++next;
                stepStart = Elapsed();
                continue;
            }
            DWORD limit = step.timeoutMs ? step.timeoutMs : o_.stepTimeoutMs;
            if (Elapsed() - stepStart > limit) {
                JsonObject e = Event("step_timeout");
                e.Int("index", (int)next).Str("step", step.source).Str("reason", why);
                ReportAll(e, windows);
                Emit(e);
                stepFailed = true;
                break;
            }
        }
        if (Elapsed() > o_.timeoutMs) {
            JsonObject e = Event("timeout");
            ReportAll(e, windows);
            Emit(e);
            timedOut = true;
            break;
        }
        WaitAndPump(o_.pollMs, pi_.hProcess);
    }
    Kill();
    WaitForSingleObject(pi_.hProcess, 10000);
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    Emit(Event("exit").Int("code", (long long)code).Bool("killed", killed_)
             .Int("private_bytes", (long long)memory_.PrivateUsage)
             .Int("working_set", (long long)memory_.WorkingSetSize)
             .Int("peak_private_bytes", (long long)memory_.PeakPagefileUsage)
             .Int("peak_working_set", (long long)memory_.PeakWorkingSetSize));
    Emit(Event("end").Int("exit_code", (long long)code).Bool("killed", killed_)
             .Bool("timeout", timedOut).Bool("step_failed", stepFailed)
             .Int("steps_done", (int)next).Int("steps_total", (int)o_.steps.size())
             .Int("windows_seen", seq_).Int("dialogs_seen", dialogsSeen_));
    if (timedOut) return kExitTimeout;
    if (stepFailed || next < o_.steps.size()) return kExitStepFailed;
    return kExitOk;
}

}  // namespace

int main() {
    gStartTick = GetTickCount();
    Options o = ParseArguments();
    std::vector<HANDLE> locks;
    PROCESS_INFORMATION pi = StartTarget(o, &locks);
    DWORD units = GetDialogBaseUnits();
    Emit(Event("start").Int("pid", pi.dwProcessId).Int("tick", gStartTick)
             .Int("base_x", LOWORD(units)).Int("base_y", HIWORD(units))
             .Int("screen_w", GetSystemMetrics(SM_CXSCREEN))
             .Int("screen_h", GetSystemMetrics(SM_CYSCREEN)));
    int rc;
    {
        Driver driver(o, pi);
        rc = driver.Run();
    }
    for (HANDLE h : locks) CloseHandle(h);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return rc;
}
