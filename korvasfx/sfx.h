// The stub's process-wide state and the operations that cross its modules.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <stdint.h>
#include "sfxcore.h"
#include "sfxparse.h"
#include "Sfxprocs_text.h"
#include "Sfxprocs_names.h"

// The system calls made from the most places are called directly, at
// the import library's jump to the import table (one 6-byte jump and one
// relocation each), not indirectly through the table at every call (6 bytes
// and a relocation each time). Same functions, same calling convention.
extern "C" {
HWND WINAPI SfxGetDlgItem(HWND dialog, int id) __asm__("_GetDlgItem@8");
LRESULT WINAPI SfxSendMessageW(HWND window, UINT message, WPARAM w, LPARAM l) __asm__("_SendMessageW@16");
LRESULT WINAPI SfxSendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM w, LPARAM l)
    __asm__("_SendDlgItemMessageW@20");
LONG WINAPI SfxGetWindowLongA(HWND window, int index) __asm__("_GetWindowLongA@8");
int WINAPI SfxMulDiv(int number, int numerator, int denominator) __asm__("_MulDiv@12");
BOOL WINAPI SfxEnableWindow(HWND window, BOOL enable) __asm__("_EnableWindow@8");
FARPROC WINAPI SfxGetProcAddress(HMODULE module, LPCSTR name) __asm__("_GetProcAddress@8");
BOOL WINAPI SfxCloseHandle(HANDLE object) __asm__("_CloseHandle@4");
int WINAPIV SfxWsprintfA(LPSTR out, LPCSTR format, ...) __asm__("_wsprintfA");
DWORD WINAPI SfxGetTickCount(void) __asm__("_GetTickCount@0");
__attribute__((noreturn)) void WINAPI SfxExitProcess(UINT code) __asm__("_ExitProcess@4");
BOOL WINAPI SfxEndDialog(HWND dialog, INT_PTR result) __asm__("_EndDialog@8");
HWND WINAPI SfxSetFocus(HWND window) __asm__("_SetFocus@4");
HMODULE WINAPI SfxGetModuleHandleA(LPCSTR name) __asm__("_GetModuleHandleA@4");
INT_PTR WINAPI SfxDialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param)
    __asm__("_DialogBoxParamW@20");
BOOL WINAPI SfxEnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) __asm__("_EnumChildWindows@12");
}
#define GetDlgItem SfxGetDlgItem
#define SendMessageW SfxSendMessageW
#define SendDlgItemMessageW SfxSendDlgItemMessageW
#define GetWindowLongA SfxGetWindowLongA
#define MulDiv SfxMulDiv
#define EnableWindow SfxEnableWindow
#define GetProcAddress SfxGetProcAddress
#define CloseHandle SfxCloseHandle
#define wsprintfA SfxWsprintfA
#define GetTickCount SfxGetTickCount
#define ExitProcess SfxExitProcess
#define EndDialog SfxEndDialog
#define SetFocus SfxSetFocus
#define GetModuleHandleA SfxGetModuleHandleA
#define DialogBoxParamW SfxDialogBoxParamW
#define EnumChildWindows SfxEnumChildWindows

// Option bits of the header's option word.
enum : uint16_t {
    OPT_OFFER_RUN = 0x0001,
    OPT_USER_SELECTS_FILES = 0x0002,
    OPT_HIDE_OVERWRITE_CHOICE = 0x0004,
    OPT_AUTO_START = 0x0008,
    OPT_NO_DONE_MESSAGE = 0x0010,
    OPT_EXPAND_ENV = 0x0020,
    OPT_FILES_HIDDEN_AT_START = 0x0040,
    OPT_NO_FILES_BUTTON = 0x0080,
    OPT_AUTO_START_AS_SETUP = 0x0100,
    OPT_CANCEL_WHILE_EXTRACTING = 0x0200,
    OPT_SPANNED = 0x0400,
};

// Indexes into MessageTable; the texts are data of the language build.
enum MessageId {
    MSG_FILENAME = 0,
    MSG_SIZE = 1,
    MSG_CANNOT_CLOSE = 2,
    MSG_ERROR_READING_ARCHIVE = 3,
    MSG_INVALID_FILENAME = 4,
    MSG_ERROR_IN_DIRECTORY = 5,
    MSG_UNKNOWN_COMPRESSION = 6,
    MSG_ARCHIVE_CORRUPTED = 7,
    MSG_CANNOT_OPEN = 8,
    MSG_COULDNT_RUN = 9,
    MSG_COULDNT_INSTALL = 10,
    MSG_CRC_ERROR = 11,
    MSG_ERROR_TITLE = 12,
    MSG_PRODUCT = 13,
    MSG_CHOOSE_FOLDER = 14,
    MSG_ABOUT_TITLE = 15,
    MSG_FINISHED = 16,
    MSG_ENTER_PASSWORD = 17,
    MSG_RUN_CHECK = 18,
    MSG_INSTALL_CHECK = 19,
    MSG_ALREADY_EXISTS = 20,
    MSG_ALL_EXTRACTED = 21,
    MSG_SELECTED_FAILED = 22,
    MSG_SOME_FAILED = 23,
    MSG_CANCEL_QUESTION = 24,
    MSG_ABOUT_TEXT = 25,
    MSG_INSERT_DISK = 26,
    MSG_ERROR_WRITING = 27,
    MESSAGE_COUNT = 28
};
// UTF-8 from the start on (ConvertMessageTable); the image holds them in the
// build's code page, MessageCodePage.
extern const char *MessageTable[MESSAGE_COUNT];
extern const char MessageSource[];  // the texts one after the other, zero-ended
extern const UINT MessageCodePage;

// Set for the English build, which keeps the behaviour of version 3.2.0.1.
#ifndef SFX_VERSION_3201
#define SFX_VERSION_3201 0
#endif
static const bool kVersion3201 = SFX_VERSION_3201 != 0;

// CentralEntry, the ZIP signatures, Get16/Get32 and the parsing of the
// file's records: sfxparse.h.

// What went wrong with the writes of the entry being extracted.
enum WriteStatus {
    WRITE_OK = 0,
    WRITE_FAILED = 1,    // a write of the output or staging file failed or fell short
    WRITE_TOO_LONG = 2,  // the data gave more output than the entry's stated size
};

// The one process-wide record. Text fields are owned strings or null
// (absent, which differs from empty); only Shutdown or a replacement frees
// them. The entry being decoded (DataRemaining, RunningCrc, cipher keys) is
// the core's Entry record.
//
// Threads: every field belongs to the dialog's thread, which reads the
// archive, decodes, opens, time-stamps and closes the output files and shows
// everything. The writer thread (Sfxprocs_writer.cpp), which writes the
// large entries, only reads OutputHandle, which stays the same while it
// has blocks to write; the blocks handed over and its failure flag are in
// the writer's own record, and Entry.RunningCrc is its own while a large
// entry is written (the dialog's thread reads the CRC after WaitForWrites,
// which waits until every block handed over is written).
struct SfxState {
    HINSTANCE ModuleHandle;
    char *ArchivePath;
    HANDLE ArchiveHandle;
    uint16_t Options;
    int8_t OverwriteMode;
    uint32_t StartMessageStyle;
    char *Caption;
    char *DefaultDir;
    char *CommandLine;
    char *RegFailDir;
    char *StartMessage;
    char *VolumeBase;
    char *VolumeExt;
    uint32_t ZipStart;
    char *ExtractDir;
    bool VolatileChosen;
    char *VolatileDir;
    char *VolatileName;
    int64_t OffsetAdjust;
    int VolumeMode;
    CentralEntry *Entries;  // EntryCount filled slots, in list order (item i: entry i)
    uint32_t EntryCount;
    CentralEntry CurrentEntry;
    char *OutputPath;
    HANDLE OutputHandle;
    uint64_t OutputRoom;  // bytes the output may still take: its stated size at first
    WriteStatus WriteFault;
    char *Password;
    bool CancelRequested;
    bool Extracting;
    HWND MainWindow;
    HIMAGELIST SystemImageList;
    char PathBuffer[SFX_PATH_SIZE];
    char TextBuffer[SFX_PATH_SIZE];
    // Spanned archives.
    char *VolumeFolder;
    char VolumeDriveRoot[4];
    UINT VolumeDriveType;
    uint32_t LastDisk;  // the end record's disk: the last volume
    char TempEntryPath[3 * SFX_PATH_SIZE];  // UTF-8 of a path
    HANDLE TempEntryHandle;
    uint8_t StageBuffer[8192];
};
extern SfxState Sfx;

// ---- Owned strings -----------------------------------------------------
char *NewText(const char *text);                  // copy, or null for null
char *NewTextN(const char *text, uint32_t length); // length bytes + zero
void ReplaceText(char **field, char *text);       // frees the old value
void ReleaseText(char **field);
// A text field of Sfx named by its place in pointers from the start: tables
// of these are constants that need no relocation, where tables of addresses
// need one each. A table of uint8_t refuses (narrowing) a place above 255.
#define SFX_TEXT(field) (offsetof(SfxState, field) / sizeof(char *))
inline char **SfxText(uint8_t index) { return (char **)&Sfx + index; }

// ---- UTF-8 texts and the wide functions (Sfxprocs_wide.cpp) ---------------
// Every text the stub holds is UTF-8, except the password (the code page's
// bytes the cipher expects). WideText gives a UTF-16 copy in one of the
// scratch slots, one slot per argument of a call; WIDE_TEXT_SIZE units hold
// the longest path the system takes.
enum { WIDE_SLOTS = 4, WIDE_TEXT_SIZE = 32768 + 8, TEXT_SLOT = 3 };
WCHAR *WideText(const char *text, int slot);
WCHAR *WideSlotBuffer(int slot);
char *NewTextFromWide(const WCHAR *text);
// length -1: up to the zero; null for null.
char *NewTextFromCodePage(UINT codePage, const char *text, int length);
void ConvertMessageTable();
void ConvertFromBuildCodePage(char **text);  // an owned text, in place
void SetTextOf(HWND window, const char *text);
void SetItemText(HWND dialog, int id, const char *text);

// ---- The file system (Sfxprocs_files.cpp): UTF-8 paths, wide calls --------
HANDLE OpenFilePath(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD attributes);
bool MakeFolder(const char *path);
void RemoveFile(const char *path);
char *FullPathText(const char *path);  // owned, null when there is none
// True when the full path of path lies below the full path of folder (which
// ends with a backslash).
bool IsInsideFolder(const char *folder, const char *path);
char *CurrentFolderText();  // owned, "" when it is longer than a path
void SetCurrentFolder(const char *path);
char *OwnFilePath();
char *NewTempFileName(const char *folder);  // owned, null on failure
UINT DriveTypeOf(const char *root);
bool HasVolumeLabel(const char *root, const char *label);
// Replaces path (pathSize bytes) by its short form when that is shorter.
void ShortenPath(char *path, size_t pathSize);

// ---- Message boxes and ending -------------------------------------------
int ShowMessageBox(HWND owner, const char *text, const char *caption, UINT style);
int ShowErrorBox(HWND owner, const char *text);
[[noreturn]] void ShowFatalError(int message, const char *argument);
// A failed allocation: nothing sensible is left to do, the run ends (code 1).
[[noreturn]] void ExitOutOfMemory();
void Shutdown(bool succeeded, bool endProcess);
// Formats a message with one argument into TextBuffer and shows an error box.
void ShowErrorMessage(HWND owner, int message, const char *argument);

// ---- Archive access ----------------------------------------------------
enum SeekOrigin { FROM_BEGIN = FILE_BEGIN, FROM_CURRENT = FILE_CURRENT, FROM_END = FILE_END };
// Both return the new position. A seek the system refuses (an offset beyond
// what a file can have, or before its start) moves to the end of the file,
// so that a read then gets nothing rather than the bytes at the old position.
uint64_t SeekArchive(int64_t distance, SeekOrigin origin);
uint64_t SeekArchiveTo(uint64_t offset);
uint32_t ReadArchive(void *buffer, uint32_t count);
// A parsing status: damage ends the run with "Archive corrupted", lack of
// memory ends it at once.
void CheckParse(int status);

// ---- Header ------------------------------------------------------------
uint32_t FindImageEnd();
// Where the ZIP part ends: before a certificate table at the end of the file
// (signed self-extractors), else at the end; see ArchiveEndOf.
uint64_t FindArchiveEnd(uint64_t fileSize, uint32_t *padding);
uint32_t ReadSfxHeader();
void ApplyAutoStartRule();
void ReadTrailingRecords(uint32_t record2);

// ---- Folders and path rules that touch the system ------------------------
bool Exists(const char *path);
bool IsDirectory(const char *path);
void ExpandEnvironment(char **text);
void ResolveDefaultDir();
char *LookupRegistryFolder(char *spec);
void ChooseExtractDir();
char *MakeVolatileFolder();
char *ReadFolderField(HWND dialog);
char *TempFolderText();  // "%temp%" expanded, with a trailing backslash

// ---- Catalogue: end record, central directory, file list ----------------
uint64_t FindEndRecord();
void FillFileList(HWND dialog);
// Keeps an entry and its name (as the list shows it); the entry's 1-based number.
// A refused entry (a name that is not well-formed UTF-8) is listed, never extracted.
uint32_t StoreEntry(const CentralEntry *entry, const char *name, bool refused = false);
void ReleaseEntries();
// The system's small-icon list (SystemImageList), asked for on first use (it
// is slow to make: the list shows names and sizes first, the icons once it
// has it), or the large-icon list.
HIMAGELIST SystemImages(bool large);
// The shell's small or large icon list, asked for on any thread (the first
// question makes them all; the dialog's thread keeps its own answer).
HIMAGELIST ShellImages(bool large);
// Answers the list's LVN_GETDISPINFO: an item's icon and its size column.
void FillItemDisplayInfo(LVITEMW *item);
// The entry shown by list item `item` and its name; null for an item past
// the table or a refused entry.
const CentralEntry *EntryOfItem(int item, const char **name);

// ---- Extraction ----------------------------------------------------------
bool ExtractSelected(HWND dialog);  // all of them first, unless the user selects
// Shows the position the loop holds back for the frame limit; called before
// every box and dialog that waits for the user, so that the bar then shows
// the item being extracted.
void ShowHeldProgress();
// Takes the progress bar's length again (after a change of scale).
void MeasureProgress();
bool ExtractEntry(HWND dialog, const char *outputPath, const CentralEntry *entry,
                  bool *passwordRefused);
bool CreateFolders(char *path);
void SetEntryTime(HANDLE output, uint16_t date, uint16_t time);

// ---- The writer thread (Sfxprocs_writer.cpp) --------------------------------
// CoreWriteOutput writes a small entry's blocks at once and hands a large
// entry's to the writer; OutputStopped is true from a failed
// write, output beyond the stated size or a confirmed cancel on, when the
// entry's input and output end.
void StartOutput();  // OutputHandle open, OutputRoom the entry's stated size
bool OutputStopped();
// Starts the writer thread unless it runs; with `images` it makes the
// shell's icon lists first. False when it cannot run.
bool StartWriter(bool images);
// Every block handed over written; a failed write then shows in WriteFault.
void WaitForWrites();
// Closes and deletes an output file cut short (OutputHandle, OutputPath).
void DiscardCutOutput();

// ---- Spanned archives --------------------------------------------------
void DetectSpanMode();
// Keeps the end record's disk and detects spanning from it.
void NoteLastVolume(uint32_t disk);
void SwitchVolume(HWND owner, uint32_t disk);
void StageEntry(HWND owner, uint64_t *offset, HANDLE *savedHandle);
void ReleaseStagedEntry(HWND owner, HANDLE savedHandle);
// Closes and deletes an open staging file, for the ways the program ends.
void DiscardStagingFile();

// ---- Decryption: true when no fitting password was obtained --------------
bool ReadEncryptionHeader(HWND owner);
// Tries the stored password, then asks with PASSWD up to three times (a beep
// after each password that does not fit).
typedef bool (*PasswordTest)(void *context, const char *password);
bool AskForPassword(HWND owner, PasswordTest fits, void *context);
void EmptyPassword();   // wiped; the buffer stays, holding the empty string
void ForgetPassword();  // wiped and released
void ForgetKeys();      // the cipher keys of the entry wiped
void ForgetSecrets();   // both

// ---- AES entries (method 99) through the system's cryptography ------------
enum AesStart { AES_READY, AES_PASSWORD_REFUSED, AES_FAILED };
// Called standing after the local header's extra field (of extraLength
// bytes): reads the 0x9901 field, the salt and the verifier, and gets the
// password. AES_READY: the data that follow are deciphered as they are read
// and CurrentEntry's method is the one of the data inside. AES_FAILED: an
// error box was shown.
AesStart StartAesEntry(HWND owner, uint16_t extraLength);
// The verdict on the entry's output: crcMatches for other entries; for an
// AES entry whether its authentication code is right and, for AE-1, also
// crcMatches.
bool EntryTrusted(bool crcMatches);
void ForgetAesKeys();  // keys, HMAC and key stream of the entry destroyed

// ---- After extraction --------------------------------------------------
void RunCheckText(char *out);   // out: SFX_PATH_SIZE bytes
void RunFailedText(char *out);  // out: SFX_PATH_SIZE bytes
UINT_PTR RunAfterExtraction();  // below 32: failed
void ScheduleTempCleanup();

// ---- Dialogs -------------------------------------------------------------
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FileExistsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
char *ChooseFolder(HWND owner, const char *start);  // owned, null when cancelled
// What the extraction reaches of the dialog: progress (AdvanceProgress,
// ShowHeldProgress), asking (FILEEXIST, PASSWD, the disk prompt), telling
// (ShowErrorMessage and the boxes) and this: the dialog's waiting messages
// handled, once an item and once a block; true after a confirmed cancel.
bool ExtractionCancelled();
// Main dialog helpers that the extraction loop uses.
// A message to the dialog's file list (one call for every sender, which
// then pushes no control id: smaller code).
LRESULT ListMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void SelectAllItems(HWND dialog);
void DeselectItem(HWND dialog, int item);
void ShowFirstSelected(HWND list);
void EnableChildWindows(HWND dialog, bool enable);
void ShiftWindow(HWND window, bool move, int amount);
// Sizes from the dialog's own units at the scale it is shown at, icons of
// the size drawn, and the change of scale (WM_DPICHANGED).
void SetUpDialogDpi(HWND dialog);  // at WM_INITDIALOG of every dialog
int DialogPixels(HWND dialog, int units, bool vertical);
int ListColumnPixels(HWND dialog, int column);
void SetWindowIcons(HWND dialog);
void SetListPlaceholderImages(HWND dialog);
void SetListImages(HWND dialog);
bool RescaleDialog(HWND dialog, WPARAM dpis, const RECT *suggested);
void RescaleMainDialog(HWND dialog, WPARAM dpis, LPARAM suggested);
