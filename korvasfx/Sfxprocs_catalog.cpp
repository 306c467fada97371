// The archive catalogue: the ZIP end record at the end of the stub's file,
// the central directory read header by header into Entries (with the names),
// which the main dialog's list shows.
//
// Every field read here comes from the file and is untrusted: counts, sizes
// and offsets that point outside the file make a read come up short, and the
// zero-filled header then fails its signature test ("Archive corrupted").
#include "sfx.h"
#include "res/resource.h"

#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

enum : uint16_t { FLAG_UTF8_NAME = 0x0800 };
enum : uint32_t { REFUSED_NAME = 0x80000000u };  // in NameStarts: a name that is never extracted

// ---- End record ----------------------------------------------------------

uint64_t FindEndRecord() {
    uint64_t here = SeekArchive(0, FROM_CURRENT);
    uint32_t padding;
    uint64_t zipEnd = FindArchiveEnd(SeekArchive(0, FROM_END), &padding);
    uint64_t found = 0;
    int status = FindEndRecordIn(Sfx.ZipStart, zipEnd, padding, &found);
    SeekArchiveTo(here);
    CheckParse(status);
    return found;
}

// ---- Entries ---------------------------------------------------------------

// The file list keeps no items of its own (an owner-data list: only their
// count and selection): item i shows entry i, whose name stands in one pool
// of zero-terminated UTF-8 names at NameStarts[i]. A pool and an offset an
// entry take a few bytes more than the name; items of the list took about
// 1 KB. The pool cannot reach 2 GB in a 32-bit process, which leaves the top
// bit of an offset free for REFUSED_NAME.
static uint32_t EntryCapacity;
static uint32_t *NameStarts;
static char *NamePool;
static uint32_t NamePoolSize, NamePoolCapacity;

static void *Grown(void *block, size_t size) {
    void *grown = realloc(block, size);
    if (!grown) ExitOutOfMemory();
    return grown;
}

// Room for count more entries. The table has no fixed limit; a table that
// would not fit in memory ends the run as a failed allocation does.
static void ReserveEntries(uint32_t count) {
    if (!Sfx.Entries) EntryCapacity = 0;
    uint32_t wanted = Sfx.EntryCount + count;
    if (wanted < count || wanted > 0x7FFFFFFF / sizeof(CentralEntry)) ExitOutOfMemory();
    if (wanted <= EntryCapacity) return;
    Sfx.Entries = (CentralEntry *)Grown(Sfx.Entries, (size_t)wanted * sizeof(CentralEntry));
    NameStarts = (uint32_t *)Grown(NameStarts, (size_t)wanted * sizeof(uint32_t));
    EntryCapacity = wanted;
}

static uint32_t StoreName(const char *name) {
    uint32_t length = (uint32_t)strlen(name) + 1;  // at most ENTRY_NAME_SIZE
    if (NamePoolCapacity - NamePoolSize < length) {
        uint32_t wanted = NamePoolCapacity < 16384 ? 16384 : NamePoolCapacity;
        NamePoolCapacity += wanted < length ? length : wanted;
        NamePool = (char *)Grown(NamePool, NamePoolCapacity);
    }
    uint32_t start = NamePoolSize;
    memcpy(NamePool + start, name, length);
    NamePoolSize += length;
    return start;
}

uint32_t StoreEntry(const CentralEntry *entry, const char *name, bool refused) {
    if (!Sfx.Entries || Sfx.EntryCount >= EntryCapacity) {
        uint32_t more = Sfx.EntryCount < 64 ? 64 : Sfx.EntryCount;
        ReserveEntries(more);
    }
    NameStarts[Sfx.EntryCount] = StoreName(name) | (refused ? REFUSED_NAME : 0u);
    Sfx.Entries[Sfx.EntryCount] = *entry;
    return ++Sfx.EntryCount;
}

void ReleaseEntries() {
    free(Sfx.Entries);
    free(NameStarts);
    free(NamePool);
    Sfx.Entries = nullptr;
    NameStarts = nullptr;
    NamePool = nullptr;
    Sfx.EntryCount = EntryCapacity = NamePoolSize = NamePoolCapacity = 0;
}

// Null for an item past the table (the list may still ask after Shutdown).
static const char *NameOfItem(int item) {
    if (item < 0 || (uint32_t)item >= Sfx.EntryCount) return nullptr;
    return NamePool + (NameStarts[item] & ~REFUSED_NAME);
}

const CentralEntry *EntryOfItem(int item, const char **name) {
    *name = NameOfItem(item);
    if (!*name || (NameStarts[item] & REFUSED_NAME)) return nullptr;
    return &Sfx.Entries[item];
}

// ---- Names and list items ------------------------------------------------

// The stored name of the header just read (its extra field: CentralExtraField).
static char StoredName[ENTRY_NAME_SIZE];

// The entry's name as UTF-8 (owned): with bit 11 the stored bytes are UTF-8;
// else an Info-ZIP Unicode Path field made for this stored name (its CRC-32
// matches) holds it; else the stored bytes are in the OEM code page when
// MS-DOS/FAT and OS/2 HPFS archivers (and host 11 with version 5.0) wrote
// them, in the ANSI code page otherwise. UTF-8 that is not well-formed is
// never guessed at: *refused is set, and the name is listed as the code page
// would read it.
static char *DecodeEntryName(const CentralEntry *entry, bool *refused) {
    uint32_t length = (uint32_t)strlen(StoredName);
    const uint8_t *utf8 = (const uint8_t *)StoredName;
    uint32_t utf8Length = length;
    bool unicode = (entry->Flags & FLAG_UTF8_NAME) != 0;
    // A stored name with a zero byte in it is cut there.
    *refused = unicode && length != entry->NameLength;
    if (!unicode && entry->ExtraLength > 0) {
        uint32_t crc = 0xFFFFFFFF;
        UpdateCrcBuffer((const uint8_t *)StoredName, entry->NameLength, &crc);
        unicode = FindUnicodePath(CentralExtraField, entry->ExtraLength, crc ^ 0xFFFFFFFF, &utf8,
                                  &utf8Length);
    }
    if (unicode && !*refused && IsValidUtf8(utf8, utf8Length)) return NewTextN((const char *)utf8, utf8Length);
    *refused = unicode;
    uint8_t host = entry->MadeByHost;
    bool oem = host == 0 || host == 6 || (host == 11 && entry->MadeByVersion == 50);
    return NewTextFromCodePage(oem ? CP_OEMCP : CP_ACP, StoredName, (int)length);
}

// The shell is asked by file attributes alone: it reads no file and parses
// no path. The result is the shell's icon list of the size asked for, and
// the name's icon index goes to *icon (0 when the shell has no answer).
static DWORD_PTR AskShell(const WCHAR *name, UINT size, int *icon) {
    SHFILEINFOW info;
    info.iIcon = 0;
    DWORD_PTR images = SHGetFileInfoW(name, FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                                      SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | size);
    *icon = info.iIcon;
    return images;
}

__attribute__((noinline)) HIMAGELIST ShellImages(bool large) {
    int icon;
    return (HIMAGELIST)AskShell(L"x", large ? SHGFI_LARGEICON : SHGFI_SMALLICON, &icon);
}

HIMAGELIST SystemImages(bool large) {
    if (!Sfx.SystemImageList) Sfx.SystemImageList = ShellImages(false);
    return large ? ShellImages(true) : Sfx.SystemImageList;
}

// The shell's small icon for a name.
static int SmallIconOf(const char *name) {
    int icon;
    AskShell(WideText(name, 0), SHGFI_SMALLICON, &icon);
    return icon;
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

// The list asks for every text and icon when it draws an item
// (LVN_GETDISPINFO): no icon is looked up for an item never drawn, nor
// before the list has the shell's icon list (until then an item has none).
void FillItemDisplayInfo(LVITEMW *item) {
    const char *name = NameOfItem(item->iItem);
    if (!name) return;
    if ((item->mask & LVIF_IMAGE) && item->iSubItem == 0)
        item->iImage = Sfx.SystemImageList ? CachedIconOf(name) : I_IMAGENONE;
    if (!(item->mask & LVIF_TEXT) || !item->pszText || item->cchTextMax <= 0) return;
    char size[24];
    if (item->iSubItem == 1) _ui64toa(Sfx.Entries[item->iItem].UncompressedSize, size, 10);
    lstrcpynW(item->pszText, WideText(item->iSubItem == 0 ? name : size, 0), item->cchTextMax);
}

// ---- The central directory ---------------------------------------------------

void FillFileList(HWND dialog) {
    uint64_t endOffset = FindEndRecord();
    EndRecord end;
    uint64_t directoryEnd;
    CheckParse(ReadEndRecords(Sfx.ZipStart, endOffset, &end, &directoryEnd));
    const uint32_t thisDisk = end.ThisDisk;
    const uint64_t total = end.Total;

    Sfx.VolumeMode = 0;
    NoteLastVolume(thisDisk);
    uint64_t position;
    CheckParse(LocateCentralDirectory(directoryEnd, &end, &position, &Sfx.OffsetAdjust));
    // The table is made for no more headers than the directory can hold
    // (the count is a claim), at most as many as a 32-bit archive can have;
    // beyond that it grows as headers are read.
    uint32_t reserve = end.DirectorySize >> 21 ? 0x10000 : (uint32_t)end.DirectorySize >> 5;
    if (total < reserve) reserve = (uint32_t)total;  // a header takes 46 bytes or more
    ReserveEntries(reserve);

    for (uint64_t i = 0; i < total; ++i) {
        CentralEntry entry;
        CheckParse(ReadCentralHeader(&position, &entry, StoredName));
        bool refused;
        char *name = DecodeEntryName(&entry, &refused);
        UseBackslashes(name);
        size_t length = strlen(name);
        bool folder = length > 0 && name[length - 1] == '\\';  // a directory entry
        if (!folder && entry.DiskStart != thisDisk && Sfx.VolumeMode == 0 && entry.DiskStart != 0)
            DetectSpanMode();
        if (!folder) StoreEntry(&entry, name, refused);
        free(name);
    }
    // The items exist from here on, all at once; with the files chosen by
    // the user every one starts selected. Selecting in an empty list would
    // still report a change, and Start would turn grey with nothing to choose.
    // The list (not shown yet) selects with its drawing off, else it marks
    // each row to be drawn again, a call into the window system a row; its
    // drawing is turned on when it is shown (ShowFiles). It has no columns
    // yet: with columns it works out each row's place, asking its header
    // for the column order (a message a row), even with the drawing off.
    ListMessage(dialog, LVM_SETITEMCOUNT, Sfx.EntryCount, 0);
    if ((Sfx.Options & OPT_USER_SELECTS_FILES) && Sfx.EntryCount > 0) {
        ListMessage(dialog, WM_SETREDRAW, FALSE, 0);
        SelectAllItems(dialog);
    }
}
