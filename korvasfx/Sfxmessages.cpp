// The language build's message table, generated from its translation data.
#include "sfx.h"
#include "lang_dialogs.h"

// The bytes of the texts are in this code page; ConvertMessageTable makes
// them UTF-8 at the start, into MessageTable. The source table is constant, so the image needs no
// writable data section for it.
const UINT MessageCodePage = LANG_CODEPAGE;

// The MESSAGE_COUNT texts one after the other, each ended by a zero byte.
const char MessageSource[] =
#include "lang_messages.inc"
    ;
