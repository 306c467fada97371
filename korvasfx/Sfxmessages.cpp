// The language build's message table, generated from its translation data.
#include "sfx.h"

const char *const MessageTable[MESSAGE_COUNT] = {
#include "lang_messages.inc"
};
