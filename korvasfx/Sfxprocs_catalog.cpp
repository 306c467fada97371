// The archive catalogue: the ZIP end record at the end of the stub's file,
// the central directory read header by header into Entries, and one item per
// file in the main dialog's list.
//
// Every field read here comes from the file and is untrusted: counts, sizes
// and offsets that point outside the file make a read come up short, and the
// zero-filled header then fails its signature test ("Archive corrupted").
#include "sfx.h"
#include "res/resource.h"

#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

enum { NAME_BUFFER_SIZE = ENTRY_NAME_SIZE };  // names longer than 519 bytes are cut

[[noreturn]] static void ArchiveCorrupted() { ShowFatalError(MSG_ARCHIVE_CORRUPTED, ""); }

// ---- End record ----------------------------------------------------------

uint32_t FindEndRecord() {
    uint32_t size = GetFileSize(Sfx.ArchiveHandle, nullptr);
    uint32_t padding;
    uint32_t zipEnd = FindArchiveEnd(size, &padding);
    uint32_t here = SeekArchive(0, FROM_CURRENT);
    uint32_t found = 0;
    int status = FindEndRecordIn(Sfx.ZipStart, zipEnd, padding, &found);
    SeekArchiveTo(here);
    CheckParse(status);
    return found;
}

// ---- Entries ---------------------------------------------------------------

static uint32_t EntryCapacity;

// Room for count more entries (the end record says how many to expect).
static void ReserveEntries(uint32_t count) {
    if (!Sfx.Entries) EntryCapacity = 0;
    uint32_t wanted = Sfx.EntryCount + count;
    if (wanted > MAX_ENTRIES) wanted = MAX_ENTRIES;
    if (wanted <= EntryCapacity) return;
    CentralEntry *grown = (CentralEntry *)realloc(Sfx.Entries, (size_t)wanted * sizeof(CentralEntry));
    if (!grown) ExitProcess(1);
    Sfx.Entries = grown;
    EntryCapacity = wanted;
}

uint32_t StoreEntry(const CentralEntry *entry) {
    if (!Sfx.Entries || Sfx.EntryCount >= EntryCapacity) {
        uint32_t more = Sfx.EntryCount < 64 ? 64 : Sfx.EntryCount;
        ReserveEntries(more);
    }
    // The end record counts entries in 16 bits, so the table cannot overflow;
    // the guard keeps it so whatever the caller does.
    if (Sfx.EntryCount >= EntryCapacity) ArchiveCorrupted();
    Sfx.Entries[Sfx.EntryCount] = *entry;
    return ++Sfx.EntryCount;
}

const CentralEntry *EntryOfItem(HWND dialog, int item, char *buffer) {
    LVITEMA request;
    ZeroMemory(&request, sizeof request);
    request.mask = LVIF_PARAM | LVIF_TEXT;
    request.iItem = item;
    request.pszText = buffer;
    request.cchTextMax = NAME_BUFFER_SIZE;
    buffer[0] = 0;
    SendDlgItemMessageA(dialog, IDC_FILELIST, LVM_GETITEMA, 0, (LPARAM)&request);
    buffer[NAME_BUFFER_SIZE - 1] = 0;
    uint32_t number = (uint32_t)request.lParam;
    if (number == 0 || number > Sfx.EntryCount) return nullptr;
    return &Sfx.Entries[number - 1];
}

// ---- Names and list items ------------------------------------------------

void ConvertEntryName(char *name, const CentralEntry *entry) {
    // MS-DOS/FAT and OS/2 HPFS archivers, and host 11 with version 5.0,
    // store names in the OEM code page.
    uint8_t host = entry->MadeByHost;
    if (host == 0 || host == 6 || (host == 11 && entry->MadeByVersion == 50)) OemToCharA(name, name);
}

HIMAGELIST SystemSmallImages() {
    if (!Sfx.SystemImageList) {
        SHFILEINFOA info;
        ZeroMemory(&info, sizeof info);
        Sfx.SystemImageList = (HIMAGELIST)SHGetFileInfoA(Sfx.ArchivePath, 0, &info, sizeof info,
                                                         SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    }
    return Sfx.SystemImageList;
}

// The shell's small icon for a name, asked without touching the disk.
static int SmallIconOf(const char *name) {
    SHFILEINFOA info;
    ZeroMemory(&info, sizeof info);
    SHGetFileInfoA(name, FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
    return info.iIcon;
}

// Asked without the file, the shell picks an icon by the name's extension
// alone, and each question to it is slow: the icons are looked up when the
// list first draws an item, once per extension.
enum { ICON_CACHE_SLOTS = 64, EXTENSION_SIZE = 16 };
struct IconCacheSlot {
    char Extension[EXTENSION_SIZE];  // from the last dot of the last component, or ""
    int Icon;
};
static IconCacheSlot IconCache[ICON_CACHE_SLOTS];
static int IconCacheCount;

static const char *ExtensionOf(const char *name) {
    const char *dot = nullptr;
    for (const char *p = name; *p; ++p) {
        if (*p == '.') dot = p;
        if (*p == '\\') dot = nullptr;
    }
    return dot ? dot : "";
}

static int CachedIconOf(const char *name) {
    const char *extension = ExtensionOf(name);
    // A long extension is looked up every time rather than cut to a key
    // that another extension could share.
    if (strlen(extension) >= EXTENSION_SIZE) return SmallIconOf(name);
    for (int i = 0; i < IconCacheCount; ++i)
        if (strcmp(IconCache[i].Extension, extension) == 0) return IconCache[i].Icon;
    int icon = SmallIconOf(name);
    if (IconCacheCount < ICON_CACHE_SLOTS) {
        IconCacheSlot &slot = IconCache[IconCacheCount++];
        CopyText(slot.Extension, sizeof slot.Extension, extension);
        slot.Icon = icon;
    }
    return icon;
}

// Items carry their entry's number; the icon and the size text are given
// when the list asks for them (LVN_GETDISPINFO): no icon is looked up for an
// item never drawn, and no size text is kept per item.
void AddListItem(HWND dialog, const char *name, const CentralEntry *entry) {
    uint32_t number = StoreEntry(entry);

    LVITEMA item;
    ZeroMemory(&item, sizeof item);
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    item.iItem = 0x7FFFFFFF;
    item.stateMask = LVIS_SELECTED;
    item.state = (Sfx.Options & OPT_USER_SELECTS_FILES) ? LVIS_SELECTED : 0;
    item.pszText = (char *)name;
    item.iImage = I_IMAGECALLBACK;
    item.lParam = (LPARAM)number;
    int index = (int)SendDlgItemMessageA(dialog, IDC_FILELIST, LVM_INSERTITEMA, 0, (LPARAM)&item);

    ZeroMemory(&item, sizeof item);
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.iSubItem = 1;
    item.pszText = LPSTR_TEXTCALLBACKA;
    SendDlgItemMessageA(dialog, IDC_FILELIST, LVM_SETITEMA, 0, (LPARAM)&item);
}

void FillItemDisplayInfo(HWND dialog, LVITEMA *item) {
    char name[NAME_BUFFER_SIZE];
    const CentralEntry *entry = EntryOfItem(dialog, item->iItem, name);
    if (!entry) return;
    if ((item->mask & LVIF_IMAGE) && item->iSubItem == 0) item->iImage = CachedIconOf(name);
    if ((item->mask & LVIF_TEXT) && item->iSubItem == 1 && item->pszText && item->cchTextMax > 0) {
        char size[16];
        wsprintfA(size, "%u", entry->UncompressedSize);
        CopyText(item->pszText, (size_t)item->cchTextMax, size);
    }
}

// ---- The central directory ---------------------------------------------------

void FillFileList(HWND dialog) {
    uint32_t endOffset = FindEndRecord();
    EndRecord end;
    ReadEndRecord(endOffset, &end);
    const uint16_t thisDisk = end.ThisDisk;
    const uint16_t total = end.Total;

    Sfx.VolumeMode = 0;
    NoteLastVolume(thisDisk);
    uint32_t position;
    CheckParse(LocateCentralDirectory(endOffset, &end, &position, &Sfx.OffsetAdjust));
    ReserveEntries(total);

    // A list that redraws after each inserted item spends most of the
    // opening time on that; it is filled with redrawing off. Turning
    // redrawing on again may set the visible style of a hidden window, so
    // the list's visibility is put back as it was.
    HWND list = GetDlgItem(dialog, IDC_FILELIST);
    bool visible = (GetWindowLongA(list, GWL_STYLE) & WS_VISIBLE) != 0;
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    // Room for every item at once, instead of a table that grows and is
    // copied item by item.
    SendMessageA(list, LVM_SETITEMCOUNT, total, 0);
    char name[NAME_BUFFER_SIZE];
    for (uint32_t i = 0; i < total; ++i) {
        CentralEntry entry;
        CheckParse(ReadCentralHeader(&position, &entry, name));
        UseBackslashes(name);
        ConvertEntryName(name, &entry);
        size_t length = strlen(name);
        if (length > 0 && name[length - 1] == '\\') continue;  // a directory entry
        if (entry.DiskStart != thisDisk && Sfx.VolumeMode == 0 && entry.DiskStart != 0)
            DetectSpanMode();
        AddListItem(dialog, name, &entry);
    }
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    if (!visible) ShowWindow(list, SW_HIDE);
}
