// Huffman decoding tables: the constants of RFC 1951, the table build for a
// set of code lengths, and the fixed code's tables.
#include "Sfxinflate.h"

// Length codes 257..285 (RFC 1951 3.2.5); 286 and 287 decode as invalid.
const uint16_t LengthBase[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
const uint16_t LengthExtra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};
// Distance codes 0..29; a dynamic block may declare 30 and 31, which decode
// as invalid like the unused length codes.
const uint16_t DistanceBase[MAX_DISTANCE_CODES] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint16_t DistanceExtra[MAX_DISTANCE_CODES] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, OP_INVALID, OP_INVALID};

static HuffEntry FixedLiteralStore[FIXED_LITERAL_TABLE_SIZE];
static HuffEntry FixedDistanceStore[FIXED_DISTANCE_TABLE_SIZE];
HuffEntry *FixedLiteralTable;
HuffEntry *FixedDistanceTable;
bool FixedTablesBuilt;

static const HuffEntry InvalidEntry = {0, OP_INVALID, 0};

static HuffEntry SymbolEntry(unsigned symbol, unsigned bits, unsigned s, const uint16_t *base,
                             const uint16_t *extra)
{
    HuffEntry e;
    e.Bits = (uint8_t)bits;
    if (symbol < s) {
        e.Op = symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
        e.Value = (uint16_t)symbol;
    } else {
        e.Op = (uint8_t)extra[symbol - s];
        e.Value = base[symbol - s];
        if (e.Op <= OP_MAX_EXTRA)
            e.Bits = (uint8_t)(bits + e.Op);
    }
    return e;
}

// The next canonical code of k bits, bit-reversed (the first bit sent in
// bit 0): an increment from the top bit down.
static uint32_t NextReversedCode(uint32_t code, unsigned k)
{
    uint32_t bit = 1u << (k - 1);
    while (code & bit) {
        code ^= bit;
        bit >>= 1;
    }
    return code | bit;
}

// Width of a new sub-table for the codes from length k on that share the
// first m bits (codes left[k..kmax] not yet placed, the current one among
// them): as wide as the codes still to come fill, at most kmax - m.
static unsigned SubTableWidth(const unsigned *left, unsigned k, unsigned m, unsigned kmax)
{
    unsigned j = k - m;
    int32_t room = 1 << j;
    for (;;) {
        room -= (int32_t)left[m + j];
        if (room <= 0 || m + j >= kmax)
            return j;
        j++;
        room <<= 1;
    }
}

// Format notes (RFC 1951 3.2.2): canonical codes are assigned in order of
// length, and by symbol within a length; the decoder sees them bit-reversed.
// The first level is indexed by `width` bits: a code of k <= width bits
// fills every entry whose low k bits are its code, which is built by placing
// the codes of each length in a table of 2^k entries and doubling it before
// the next length. A longer code goes through the link entry of its first
// `width` bits into a sub-table indexed by the bits after them; the codes
// sharing those bits come one after another in canonical order. Patterns no
// code uses (an incomplete set) stay invalid.
//
// Compiled for size (cold): a table is built once a dynamic block and its
// build is a small part of the block's time; optimised for speed it was
// about 680 bytes larger in the stub and no faster in the paired runs of
// the bench.
__attribute__((cold)) int BuildHuffTable(const uint8_t *lengths, unsigned n, unsigned s,
                                         const uint16_t *base, const uint16_t *extra,
                                         HuffEntry *table, unsigned capacity, unsigned *width)
{
    unsigned count[MAX_CODE_BITS + 1] = {0};
    for (unsigned i = 0; i < n; i++) {
        if (lengths[i] > MAX_CODE_BITS)
            return HUFF_OVERSUBSCRIBED;
        count[lengths[i]]++;
    }
    if (capacity == 0)
        return HUFF_NO_MEMORY;
    table[0] = InvalidEntry;
    if (count[0] == n) {
        *width = 0;
        return HUFF_COMPLETE;
    }
    unsigned kmin = 1, kmax = MAX_CODE_BITS;
    while (count[kmin] == 0)
        kmin++;
    while (count[kmax] == 0)
        kmax--;
    // The first level is never wider than asked (the room of the table is
    // sized from that), nor than the longest code.
    unsigned m = *width;
    if (m > kmax)
        m = kmax;
    if ((1u << m) > capacity)
        return HUFF_NO_MEMORY;

    // Kraft check: y counts the free patterns at each length.
    int32_t y = 1 << kmin;
    for (unsigned k = kmin; k < kmax; k++, y <<= 1) {
        y -= (int32_t)count[k];
        if (y < 0)
            return HUFF_OVERSUBSCRIBED;
    }
    y -= (int32_t)count[kmax];
    if (y < 0)
        return HUFF_OVERSUBSCRIBED;
    unsigned vacant = (unsigned)y;

    // Symbols ordered by length, then by symbol.
    unsigned offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (unsigned k = 1; k <= MAX_CODE_BITS; k++)
        offset[k + 1] = offset[k] + count[k];
    uint16_t sorted[MAX_LITERAL_CODES];
    if (offset[MAX_CODE_BITS + 1] > MAX_LITERAL_CODES)
        return HUFF_OVERSUBSCRIBED;  // more symbols than any caller has
    for (unsigned i = 0; i < n; i++)
        if (lengths[i] != 0)
            sorted[offset[lengths[i]]++] = (uint16_t)i;

    uint32_t code = 0;  // current code, bit-reversed
    unsigned next = 0;  // index into sorted
    unsigned first = kmin < m ? kmin : m;
    unsigned size = 1u << first;
    for (unsigned i = 0; i < size; i++)
        table[i] = InvalidEntry;
    for (unsigned k = first; k <= m; k++) {
        if (k > first) {
            memcpy(table + size, table, size * sizeof(HuffEntry));
            size <<= 1;
        }
        for (unsigned left = count[k]; left > 0; left--) {
            table[code] = SymbolEntry(sorted[next++], k, s, base, extra);
            code = NextReversedCode(code, k);
        }
    }

    // Codes longer than m, while real symbols are left (vacant patterns are
    // invalid already). The vacant ones count as codes of length kmax when a
    // sub-table is sized, which keeps the sub-tables of an incomplete set as
    // small as those of the complete set it belongs to.
    unsigned left[MAX_CODE_BITS + 1];
    for (unsigned k = 0; k <= MAX_CODE_BITS; k++)
        left[k] = count[k];
    left[kmax] += vacant;
    uint32_t prefix = ~0u;    // first m bits of the open sub-table's codes
    unsigned start = 0, subWidth = 0;
    for (unsigned k = m + 1; k <= kmax; k++) {
        for (; count[k] > 0; count[k]--, left[k]--) {
            if ((code & Mask(m)) != prefix) {
                prefix = code & Mask(m);
                start = size;
                subWidth = SubTableWidth(left, k, m, kmax);
                size += 1u << subWidth;
                if (size > capacity)
                    return HUFF_NO_MEMORY;
                for (unsigned i = start; i < size; i++)
                    table[i] = InvalidEntry;
                table[prefix].Op = (uint8_t)(OP_LITERAL + subWidth);
                table[prefix].Bits = (uint8_t)m;
                table[prefix].Value = (uint16_t)start;
            }
            HuffEntry e = SymbolEntry(sorted[next++], k - m, s, base, extra);
            for (uint32_t i = code >> m; i < (1u << subWidth); i += 1u << (k - m))
                table[start + i] = e;
            code = NextReversedCode(code, k);
        }
    }
    *width = m;
    return (vacant > 0 && kmax != 1) ? HUFF_INCOMPLETE : HUFF_COMPLETE;
}

// Format notes (RFC 1951 3.2.6): the fixed code has literal/length lengths
// 8, 9, 7, 8 for 0-143, 144-255, 256-279, 280-287 and 30 distance codes of
// 5 bits; its tables are built once and kept for the run. Both fit their
// first level, so every fixed code takes one lookup. Built once a run, so
// compiled for size (cold).
__attribute__((cold)) bool BuildFixedTables()
{
    uint8_t lengths[MAX_LITERAL_CODES];
    unsigned i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
    unsigned bits = FIXED_LITERAL_BITS;
    int lit = BuildHuffTable(lengths, MAX_LITERAL_CODES, 257, LengthBase, LengthExtra,
                             FixedLiteralStore, FIXED_LITERAL_TABLE_SIZE, &bits);
    for (i = 0; i < 30; i++) lengths[i] = 5;
    bits = FIXED_DISTANCE_BITS;
    // Incomplete (codes 30 and 31 unused), which is normal for this code.
    int dist = BuildHuffTable(lengths, 30, 0, DistanceBase, DistanceExtra, FixedDistanceStore,
                              FIXED_DISTANCE_TABLE_SIZE, &bits);
    if (lit != HUFF_COMPLETE || dist > HUFF_INCOMPLETE)
        return false;
    FixedLiteralTable = FixedLiteralStore;
    FixedDistanceTable = FixedDistanceStore;
    FixedTablesBuilt = true;
    return true;
}

__attribute__((cold)) void FreeFixedTables()  // once, at the end of the run
{
    FixedLiteralTable = nullptr;
    FixedDistanceTable = nullptr;
    FixedTablesBuilt = false;
}
