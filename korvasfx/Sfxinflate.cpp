// The DEFLATE decoder (RFC 1951): the blocks of an entry, the careful
// one-code-at-a-time loop, and Inflate. The fast loop is in
// Sfxinflate_fast.cpp, the tables in Sfxinflate_tables.cpp, the bit reader
// and the window in Sfxinflate_input.cpp and Sfxinflate_window.cpp.
//
// Plain C-style code: malloc/free, no exceptions, no platform header. The
// same source is built into the Win32 stub and the native tools and tests.
//
// Format notes (RFC 1951). A deflate stream is a sequence of blocks, each
// starting with BFINAL (1 bit) and BTYPE (2 bits): 0 stored, 1 fixed Huffman
// codes, 2 dynamic Huffman codes, 3 invalid. Bits are packed from the least
// significant bit of each byte; Huffman codes are sent most significant bit
// first, so the decoder works with bit-reversed codes. Compressed blocks hold
// literals (0..255), the end-of-block code (256) and length codes (257..285)
// each followed by a distance code; a length/distance pair copies bytes from
// up to 32768 bytes back in the output.
#include "Sfxinflate.h"

#include <stdlib.h>

bool InflateCarefulOnly;
uint32_t InflateLenientFeatures;

static const uint8_t CodeLengthOrder[CODE_LENGTH_CODES] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The tables of the last dynamic block, kept while the following blocks
// declare the same code lengths (the lengths of both codes, nl + nd of them).
static HuffEntry DynamicLiteralTable[LITERAL_TABLE_SIZE];
static HuffEntry DynamicDistanceTable[DISTANCE_TABLE_SIZE];
static struct {
    bool valid;
    unsigned nl, nd;
    uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    unsigned wl, wd;
    int distanceResult;
} DynamicCode;

// Finds the entry of the code at the start of the bit buffer, following a
// link into its sub-table, and drops the code (not the extra bits after it);
// returns nullptr for an invalid code.
static const HuffEntry *DecodeSymbol(const HuffEntry *table, unsigned bits)
{
    NeedBits(bits);
    const HuffEntry *e = &table[BitBuffer & Mask(bits)];
    if (e->Op > OP_LITERAL && e->Op != OP_INVALID) {
        unsigned sub = e->Op - (unsigned)OP_LITERAL;
        DumpBits(e->Bits);
        NeedBits(sub);
        e = &table[e->Value + (BitBuffer & Mask(sub))];
    }
    if (e->Op == OP_INVALID)
        return nullptr;
    DumpBits(CodeBits(e));
    return e;
}

// The careful loop: one code at a time through NeedBits/DumpBits, writing
// the window out whenever it fills. Returns BLOCK_OK at the end-of-block
// code, BLOCK_BAD for an invalid code, a distance without history, or a bit
// used past the end of the entry's data. It is the reference the fast loop
// is tested against.
static int DecodeOneCode(const HuffEntry *lit, unsigned wl, const HuffEntry *dist, unsigned wd)
{
    const HuffEntry *e = DecodeSymbol(lit, wl);
    if (e == nullptr || InputOverrun())
        return BLOCK_BAD;
    if (e->Op == OP_LITERAL) {
        PutByte((uint8_t)e->Value);
        return CODES_GO_ON;
    }
    if (e->Op == OP_END_OF_BLOCK)
        return BLOCK_OK;
    uint32_t length = e->Value + GetBits(e->Op);
    e = DecodeSymbol(dist, wd);
    if (e == nullptr)
        return BLOCK_BAD;
    uint32_t distance = e->Value + GetBits(e->Op);
    if (InputOverrun() || !DistanceHasHistory(distance))
        return BLOCK_BAD;
    CopyMatch(length, distance);
    return CODES_GO_ON;
}

// The fast loop while the input buffer holds enough bytes ahead (it also
// stops where the window is written out), the careful loop at the end of
// each buffer load and of the entry.
static int DecodeCodes(const HuffEntry *lit, unsigned wl, const HuffEntry *dist, unsigned wd)
{
    for (;;) {
        if (!InflateCarefulOnly && InputPos + FastInputMargin <= InputCount && BitCount <= InputPos * 8) {
            int status = DecodeCodesFast(lit, wl, dist, wd);
            if (status == CODES_WINDOW_FULL)
                continue;
            if (status != CODES_GO_ON)
                return status;
        }
        int status = DecodeOneCode(lit, wl, dist, wd);
        if (status != CODES_GO_ON)
            return status;
    }
}

// Format notes (RFC 1951 3.2.4): a stored block skips to the next byte
// boundary, then has LEN and its one's complement NLEN (16 bits each, LSB
// first), then LEN bytes.
static int InflateStoredBlock()
{
    DumpBits(BitCount & 7);
    unsigned len = GetBits(16);
    unsigned nlen = GetBits(16);
    // A mismatch means damaged or misaligned data; copying LEN bytes of it
    // would only write garbage that the CRC check then rejects.
    if (InputOverrun() || len != (~nlen & 0xFFFF))
        return BLOCK_BAD;
    while (len > 0) {
        if (!InflateCarefulOnly && BitCount == 0 && InputPos < InputCount) {
            // Byte-aligned with an empty bit buffer: move what the input
            // buffer holds straight into the window (same bytes, same
            // writes as taking them one by one).
            uint32_t n = Smaller(Smaller(len, InputCount - InputPos), WINDOW_SIZE - WindowPos);
            memcpy(Window + WindowPos, InputBuffer + InputPos, n);
            InputPos += n;
            Entry.DataRemaining -= n;
            WindowPos += n;
            len -= n;
            if (WindowPos == WINDOW_SIZE)
                WindowFull();
            continue;
        }
        uint8_t byte = (uint8_t)GetBits(8);
        if (InputOverrun())
            return BLOCK_BAD;
        PutByte(byte);
        len--;
    }
    return BLOCK_OK;
}

static int InflateFixedBlock()
{
    if (!FixedTablesBuilt && !BuildFixedTables())
        return BLOCK_NO_MEMORY;
    return DecodeCodes(FixedLiteralTable, FIXED_LITERAL_BITS, FixedDistanceTable, FIXED_DISTANCE_BITS);
}

static int BuildFailure(int result)
{
    return result == HUFF_NO_MEMORY ? BLOCK_NO_MEMORY : BLOCK_BAD;
}

// Reads the nl + nd code lengths with the code length table; repeats may run
// from the literal/length lengths into the distance lengths. Every code
// length code fits the table's first level.
static int ReadCodeLengths(const HuffEntry *table, unsigned bits, uint8_t *lengths, unsigned total)
{
    unsigned previous = 0;
    for (unsigned i = 0; i < total;) {
        NeedBits(bits);
        const HuffEntry *e = &table[BitBuffer & Mask(bits)];
        if (e->Op == OP_INVALID)
            return BLOCK_BAD;  // vacant pattern of a one-code set
        DumpBits(e->Bits);
        unsigned symbol = e->Value;
        if (symbol < 16) {
            lengths[i++] = (uint8_t)symbol;
            previous = symbol;
            continue;
        }
        unsigned repeat, value;
        if (symbol == 16) {
            if (i == 0)
                InflateLenientFeatures |= LENIENT_LEADING_REPEAT;
            repeat = 3 + GetBits(2);
            value = previous;
        } else if (symbol == 17) {
            repeat = 3 + GetBits(3);
            value = previous = 0;
        } else {
            repeat = 11 + GetBits(7);
            value = previous = 0;
        }
        if (repeat > total - i)
            return BLOCK_BAD;
        while (repeat-- > 0)
            lengths[i++] = (uint8_t)value;
    }
    return InputOverrun() ? BLOCK_BAD : BLOCK_OK;
}

// Builds both tables of a dynamic block into DynamicCode, unless the last
// block built them from the same lengths.
static int BuildDynamicTables(const uint8_t *lengths, unsigned nl, unsigned nd)
{
    if (DynamicCode.valid && DynamicCode.nl == nl && DynamicCode.nd == nd &&
        memcmp(DynamicCode.lengths, lengths, nl + nd) == 0)
        return BLOCK_OK;
    DynamicCode.valid = false;
    unsigned wl = LITERAL_LOOKUP_BITS;
    int result = BuildHuffTable(lengths, nl, 257, LengthBase, LengthExtra, DynamicLiteralTable,
                                LITERAL_TABLE_SIZE, &wl);
    if (result != HUFF_COMPLETE || wl == 0)
        return BuildFailure(result);
    unsigned wd = DISTANCE_LOOKUP_BITS;
    result = BuildHuffTable(lengths + nl, nd, 0, DistanceBase, DistanceExtra, DynamicDistanceTable,
                            DISTANCE_TABLE_SIZE, &wd);
    if (result > HUFF_INCOMPLETE)
        return BuildFailure(result);
    DynamicCode.valid = true;
    DynamicCode.nl = nl;
    DynamicCode.nd = nd;
    memcpy(DynamicCode.lengths, lengths, nl + nd);
    DynamicCode.wl = wl;
    DynamicCode.wd = wd;
    DynamicCode.distanceResult = result;
    return BLOCK_OK;
}

// Format notes (RFC 1951 3.2.7): HLIT (5 bits) + 257 literal/length codes,
// HDIST (5) + 1 distance codes, HCLEN (4) + 4 code length code lengths of 3
// bits in CodeLengthOrder; then the code lengths of both codes, coded with
// the code length code (16: repeat previous 3-6 times, 17: 3-10 zeros,
// 18: 11-138 zeros).
static int InflateDynamicBlock()
{
    unsigned nl = 257 + GetBits(5);
    unsigned nd = 1 + GetBits(5);
    unsigned nb = 4 + GetBits(4);
    if (nl > MAX_LITERAL_CODES || nd > MAX_DISTANCE_CODES)
        return BLOCK_BAD;
    if (nl > 286)
        InflateLenientFeatures |= LENIENT_MANY_LITERAL_CODES;
    if (nd > 30)
        InflateLenientFeatures |= LENIENT_MANY_DISTANCE_CODES;

    uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    memset(lengths, 0, CODE_LENGTH_CODES);
    for (unsigned i = 0; i < nb; i++)
        lengths[CodeLengthOrder[i]] = (uint8_t)GetBits(3);
    HuffEntry table[CODE_LENGTH_TABLE_SIZE];
    unsigned bits = CODE_LENGTH_LOOKUP_BITS;
    int result = BuildHuffTable(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr,
                                table, CODE_LENGTH_TABLE_SIZE, &bits);
    if (result != HUFF_COMPLETE || bits == 0)
        return BuildFailure(result);
    int status = ReadCodeLengths(table, bits, lengths, nl + nd);
    if (status != BLOCK_OK)
        return status;

    status = BuildDynamicTables(lengths, nl, nd);
    if (status != BLOCK_OK)
        return status;
    if (DynamicCode.distanceResult == HUFF_INCOMPLETE)
        InflateLenientFeatures |= LENIENT_INCOMPLETE_DISTANCES;
    return DecodeCodes(DynamicLiteralTable, DynamicCode.wl, DynamicDistanceTable, DynamicCode.wd);
}

// Reads BFINAL into *last before the block body, then decodes one block.
static int DecodeBlock(bool *last)
{
    *last = GetBits(1) != 0;
    unsigned type = GetBits(2);
    if (InputOverrun())
        return BLOCK_BAD;
    switch (type) {
    case 0: return InflateStoredBlock();
    case 1: return InflateFixedBlock();
    case 2: return InflateDynamicBlock();
    default: return BLOCK_BAD;
    }
}

int Inflate()
{
    ResetBitReader();
    InflateLenientFeatures = 0;
    if (InputBuffer == nullptr)  // kept for the run, as the window
        InputBuffer = (uint8_t *)malloc(INPUT_BUFFER_SIZE);
    int status = INFLATE_NO_MEMORY;
    if (TakeWindow() && InputBuffer != nullptr) {
        for (;;) {
            bool last;
            status = DecodeBlock(&last);
            if (status != BLOCK_OK)
                break;  // the bytes pending in Window are lost
            if (last) {
                if (WindowPos != 0)
                    FlushWindow(WindowPos);
                WindowPos = 0;
                break;
            }
        }
    }
    ReleaseWindow();
    return status;
}
