// The driver's script: one step per line,
//
//     [SELECTOR ...] : ACTION [ARGUMENTS]
//
// A step waits until the target's active dialog (visible, enabled, #32770)
// matches every selector, then performs its action. Without ":" the whole
// line is the action and any active dialog matches. Tokens are separated by
// blanks; double quotes group text ("a b"), with \" \\ \n \t and the code points \xHH, \uXXXX
// escapes inside them. "#" at the start of a line begins a comment.
//
// Selectors:
//   new                 a dialog first seen after the previous step was done
//   msgbox | dialog     a message box | any other dialog
//   any                 every active dialog (the default)
//   caption=TEXT  caption~TEXT     caption equals | contains TEXT
//   text=TEXT     text~TEXT        message box text equals | contains TEXT
//   ctl:ID=TEXT   ctl:ID~TEXT      text of control ID equals | contains TEXT
//   has=ID  gone=ID                control ID exists | does not exist
//   visible=ID  hidden=ID          its WS_VISIBLE flag is set | clear
//   enabled=ID  disabled=ID
//   checked=ID  unchecked=ID
//   items:ID=N  selected:ID=N      list view ID has N items | N selected items
//   icons=ID                       list view ID has its small image list, and
//                                  every item read has an icon index (>= 0)
//   timeout=MS                     how long this step may wait (not a test)
//
// Actions (ids are decimal, 0x hex or negative):
//   click ID            post BM_CLICK to the button (waits until it is
//                       visible and enabled)
//   command ID          post WM_COMMAND(ID, BN_CLICKED) to the dialog
//   settext ID TEXT     WM_SETTEXT on the control
//   check ID | uncheck ID     click the check box when its state differs
//   select ID LIST | deselect ID LIST | selectonly ID LIST
//                       list view items; LIST is "all" or indices "0,2,5"
//   close               post WM_SYSCOMMAND SC_CLOSE (the caption's close box)
//   wmclose             post WM_CLOSE
//   closeowner          post WM_SYSCOMMAND SC_CLOSE to the dialog's owner, as
//                       the taskbar's Close does to a window a modal dialog
//                       disables
//   dump                report the dialog as it is now
//   dumpall             report every visible dialog of the target, each with
//                       its "active" flag (e.g. the owner a box disabled)
//   pause MS            report a "pause" event, then wait MS milliseconds
//   memscan HEX         report a "memscan" event: where the bytes HEX (e.g.
//                       736563726574) stand in the target's writable memory
//   waitfile PATH       report a "pause" event, then wait (up to the step's
//                       timeout) until the file PATH exists: the harness makes
//                       it when its part is done (e.g. a disk changed)
//   measure             report a "measure" event: the dialog as "dump" sees it
//                       and every control's text extent in its own font
//                       (measured in the program by showhook.dll)
//   dpichange DPI L T R B   send WM_DPICHANGED: the new DPI and the suggested
//                       window rectangle, as when the window moves to a
//                       screen of another scale
//   nothing             only wait for the selectors
#pragma once
#include <windows.h>
#include <string>
#include <vector>

enum class CondKind {
    New, MessageBox, Dialog, Caption, Text, ControlText, Has, Gone, Visible, Hidden,
    Enabled, Disabled, Checked, Unchecked, Items, Selected, Icons
};

struct Condition {
    CondKind kind;
    int id = 0;
    std::wstring text;
    bool contains = false;
    int number = 0;
};

enum class ActionKind {
    Click, Command, SetText, Check, Uncheck, Select, Deselect, SelectOnly, Close, WmClose, CloseOwner,
    Dump, DumpAll, Pause, MemScan, WaitFile, Measure, DpiChange, Nothing
};

struct Step {
    std::string source;
    std::vector<Condition> conditions;
    DWORD timeoutMs = 0;  // 0: the driver's default
    ActionKind action = ActionKind::Nothing;
    std::string actionName;
    int id = 0;
    std::wstring text;
    bool allItems = false;
    std::vector<int> indices;
    DWORD pauseMs = 0;
    std::string bytes;  // memscan
};

bool ParseStep(const std::string &line, Step *step, std::string *error);
// Reads a UTF-8 script; blank lines and # comments are skipped.
bool ParseScript(const std::string &text, std::vector<Step> *steps, std::string *error);
