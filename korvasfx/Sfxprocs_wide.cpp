// The stub's texts are UTF-8 (entry names, paths, header strings and the
// message table once converted); the system gets them in UTF-16 through its
// wide functions. Texts in a code page are converted here once, from the
// code page they are written in; nothing is ever converted back to a code
// page, so no character is ever replaced by a look-alike.
#include "sfx.h"

#include <stdlib.h>

// Scratch buffers of the wide calls, one per argument of a call.
static WCHAR WideSlots[WIDE_SLOTS][WIDE_TEXT_SIZE];

// A text too long for a slot (longer than any path) becomes empty; a cut
// sequence at the end of a cut message becomes U+FFFD.
WCHAR *WideText(const char *text, int slot) {
    WCHAR *wide = WideSlots[slot];
    if (!MultiByteToWideChar(CP_UTF8, 0, text ? text : "", -1, wide, WIDE_TEXT_SIZE)) wide[0] = 0;
    return wide;
}

// UTF-8 is no code page with look-alikes: an unpaired surrogate becomes U+FFFD.
char *NewTextFromWide(const WCHAR *text) {
    int size = 3 * (int)wcslen(text) + 1;  // a UTF-16 unit takes at most 3 bytes
    char *utf8 = (char *)malloc((size_t)size);
    if (!utf8) ExitOutOfMemory();
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, nullptr, nullptr)) utf8[0] = 0;
    return utf8;
}

char *NewTextFromCodePage(UINT codePage, const char *text, int length) {
    if (!text) return nullptr;
    int units = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    WCHAR *wide = (WCHAR *)calloc((size_t)units + 1, sizeof(WCHAR));
    if (!wide) ExitOutOfMemory();
    MultiByteToWideChar(codePage, 0, text, length, wide, units);
    char *utf8 = NewTextFromWide(wide);
    free(wide);
    return utf8;
}

const char *MessageTable[MESSAGE_COUNT];

void ConvertMessageTable() {
    const char *source = MessageSource;
    for (int i = 0; i < MESSAGE_COUNT; i++) {
        MessageTable[i] = NewTextFromCodePage(MessageCodePage, source, -1);
        source += strlen(source) + 1;
    }
}

void ConvertFromBuildCodePage(char **text) {
    ReplaceText(text, NewTextFromCodePage(MessageCodePage, *text, -1));
}

void SetTextOf(HWND window, const char *text) { SetWindowTextW(window, WideText(text, 0)); }

void SetItemText(HWND dialog, int id, const char *text) { SetTextOf(GetDlgItem(dialog, id), text); }

WCHAR *WideSlotBuffer(int slot) { return WideSlots[slot]; }
