// Entry names in UTF-8: the strict decoding that judges a name and the
// Info-ZIP Unicode Path extra field. Plain code (no
// platform header): also compiled natively for the tests and the fuzzers.
#pragma once
#include <stddef.h>
#include <stdint.h>

// True for length bytes of well-formed UTF-8: no overlong form, no encoded
// surrogate, nothing above U+10FFFF, no cut or stray sequence, no zero byte.
bool IsValidUtf8(const uint8_t *text, size_t length);


// The name of an Info-ZIP Unicode Path field (0x7075, version 1) in the
// extra field [extra, extra + length) whose CRC-32 equals nameCrc, the
// CRC-32 of the stored name; a field with another CRC is passed over.
bool FindUnicodePath(const uint8_t *extra, uint32_t length, uint32_t nameCrc,
                     const uint8_t **name, uint32_t *nameLength);
