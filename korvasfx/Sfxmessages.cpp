// The language build's message table, generated from its translation data.
#include "sfx.h"
#include "lang_dialogs.h"

// The bytes of the texts are in this code page; ConvertMessageTable makes
// them UTF-8 at the start.
const UINT MessageCodePage = LANG_CODEPAGE;

const char *MessageTable[MESSAGE_COUNT] = {
#include "lang_messages.inc"
};
