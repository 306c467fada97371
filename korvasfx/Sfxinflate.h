// What the Sfxinflate files share: the registers of the running Inflate, the
// bit reader and the output window, and the decoding tables' constants.
// Internal to the decoder core; the rest of the program sees sfxcore.h.
//
// The registers are process-wide and live for one Inflate call (one entry at
// a time, single-threaded); the input buffer and the window's block are made
// by the first entry and kept for the run.
#pragma once
#include "sfxcore.h"

#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word-wise input and copy loops assume a little-endian processor"
#endif

enum {
    INPUT_CHUNK = 32768,         // largest read
    INPUT_BUFFER_SIZE = 32769,   // the last byte is never used
    WINDOW_SIZE = OUTPUT_BLOCK,  // one write of output; also the history reach
    // The window buffer holds the previous 32 KB (history) right before the
    // 32 KB being filled, so a back-reference never wraps, and behind it
    // room for the fast loop's last round, which may run past the end. The
    // window moves on through WINDOW_RUN windows' room before the last 32 KB
    // are moved back to the start as history, so that copy is rare.
    WINDOW_SLACK = 320,
    WINDOW_RUN = OUTPUT_BLOCKS,  // a host's writer thread may hold 4 of them
    WINDOW_BUFFER_SIZE = (1 + WINDOW_RUN) * WINDOW_SIZE + WINDOW_SLACK,
};

// ---- Input buffer and bit reader (Sfxinflate_input.cpp) -------------------
extern uint8_t *InputBuffer;
extern uint32_t InputPos;    // next unread byte of InputBuffer
extern uint32_t InputCount;  // valid bytes in InputBuffer
extern uint32_t BitBuffer;   // bits enter above BitCount, leave at bit 0
extern uint32_t BitCount;
// Bytes of 1-bits the bit reader has supplied past the end of the entry's
// data. While they are all still in BitBuffer no bit past the end has been
// used; InputOverrun() tells when one has.
extern uint32_t PhantomBytes;

void ResetBitReader();
// Makes BitBuffer hold at least n (0..16) bits; past the end of the entry's
// data the bits are 1, as if bytes 0xFF followed.
void NeedBits(unsigned n);
unsigned GetBits(unsigned n);

static inline uint32_t Mask(unsigned n)
{
    return (1u << n) - 1;
}

static inline void DumpBits(unsigned n)
{
    BitBuffer >>= n;
    BitCount -= n;
}

// True when a bit that was used lay past the end of the entry's data: the
// phantom bytes always sit on top of the real bits, so once fewer bits than
// they hold are left, some of them were consumed.
static inline bool InputOverrun()
{
    return BitCount < PhantomBytes * 8;
}

static inline uint32_t Smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// The next read of the entry's data: min(DataRemaining, INPUT_CHUNK), for
// DataRemaining > 0 (it may exceed 4 GB).
static inline uint32_t RemainingChunk()
{
    return Entry.DataRemaining < (int64_t)INPUT_CHUNK ? (uint32_t)Entry.DataRemaining : INPUT_CHUNK;
}

// ---- Output window (Sfxinflate_window.cpp) ---------------------------------
// Window points at the 32 KB being filled; Window[-32768..-1] is the history
// once a first window has been written.
extern uint8_t *Window;
extern uint32_t WindowPos;     // next free position of Window
extern uint32_t HistoryBytes;  // bytes before Window that hold output: 0 or 32768

// The window's block, made once for the run; false when it cannot be made.
bool TakeWindow();
void ReleaseWindow();
// One write of the first count bytes of Window, folded into the CRC.
void FlushWindow(uint32_t count);
// WindowPos >= 32768: writes the full window, moves it into the history and
// keeps the bytes written past its end (by the fast loop) as the new start.
void WindowFull();
// Copies length bytes from distance back (history checked by the caller),
// as a byte-by-byte copy in ascending order would.
void CopyMatch(uint32_t length, uint32_t distance);

static inline void PutByte(uint8_t byte)
{
    Window[WindowPos++] = byte;
    if (WindowPos == WINDOW_SIZE)
        WindowFull();
}

static inline bool DistanceHasHistory(uint32_t distance)
{
    return distance <= WindowPos + HistoryBytes;
}

// ---- Decoding tables (Sfxinflate_tables.cpp) ------------------------------
enum {
    MAX_CODE_BITS = 15,     // longest code a stream can declare
    MAX_LITERAL_CODES = 288,
    MAX_DISTANCE_CODES = 32,
    CODE_LENGTH_CODES = 19,
    OP_MAX_EXTRA = 13,      // Op 0..13: a length or distance code
    OP_END_OF_BLOCK = 15,
    OP_LITERAL = 16,
    OP_INVALID = 99,
    // First-level widths. Literal/length codes of real data are rarely longer
    // than 11 bits and distance codes than 8, so nearly every code takes one
    // lookup; the fixed literal code (at most 9 bits) always does. (The
    // literals of executables often take 11 bits: a first level of 10 sent
    // them through a sub-table.)
    LITERAL_LOOKUP_BITS = 11,
    DISTANCE_LOOKUP_BITS = 8,
    CODE_LENGTH_LOOKUP_BITS = 7,
    FIXED_LITERAL_BITS = 9,
    FIXED_DISTANCE_BITS = 5,
    // Room for a table: the first level and at most one sub-table per code
    // longer than it, each of at most 2^(15 - width) entries.
    LITERAL_TABLE_SIZE = (1 << LITERAL_LOOKUP_BITS) +
                         MAX_LITERAL_CODES * (1 << (MAX_CODE_BITS - LITERAL_LOOKUP_BITS)),
    DISTANCE_TABLE_SIZE = (1 << DISTANCE_LOOKUP_BITS) +
                          MAX_DISTANCE_CODES * (1 << (MAX_CODE_BITS - DISTANCE_LOOKUP_BITS)),
    CODE_LENGTH_TABLE_SIZE = 1 << CODE_LENGTH_LOOKUP_BITS,
    FIXED_LITERAL_TABLE_SIZE = 1 << FIXED_LITERAL_BITS,
    FIXED_DISTANCE_TABLE_SIZE = 1 << FIXED_DISTANCE_BITS,
};

// The bits of the code itself: a length or distance entry's Bits also
// count the extra bits that follow the code.
static inline unsigned CodeBits(const HuffEntry *e)
{
    return e->Op <= OP_MAX_EXTRA ? e->Bits - e->Op : e->Bits;
}

extern const uint16_t LengthBase[31], LengthExtra[31];
extern const uint16_t DistanceBase[MAX_DISTANCE_CODES], DistanceExtra[MAX_DISTANCE_CODES];
bool BuildFixedTables();

// ---- Decoding compressed data (Sfxinflate.cpp, Sfxinflate_fast.cpp) --------
enum {
    BLOCK_OK = 0,
    BLOCK_BAD = INFLATE_BAD_BLOCK,
    BLOCK_NO_MEMORY = INFLATE_NO_MEMORY,
    CODES_GO_ON = -1,        // internal: the fast loop stopped at the end of its input
    CODES_WINDOW_FULL = -2,  // internal: the fast loop stopped where the window was written
};

// Bytes the fast loop needs ahead of InputPos to run a round.
extern const uint32_t FastInputMargin;
int DecodeCodesFast(const HuffEntry *lit, unsigned wl, const HuffEntry *dist, unsigned wd);
