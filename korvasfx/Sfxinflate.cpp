// The data path of one archive entry: CRC-32, the input buffer bounded by the
// entry's compressed size (deciphered in place), the bit reader, the 32 KB
// output window, the stored copy, and the DEFLATE decoder (RFC 1951).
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
#include "sfxcore.h"

#include <stdlib.h>
#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SFX_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word-wise input and CRC loops assume a little-endian processor"
#endif

EntryState Entry;

// ===========================================================================
// CRC-32
// ===========================================================================

uint32_t CrcTable[256];

// CrcSlices[k][i]: the register after byte i followed by k + 1 zero bytes,
// for the eight-bytes-at-a-time loop (CrcTable is the row for k = -1).
static uint32_t CrcSlices[7][256];
static bool CrcUseFolding;

#if SFX_CRC_FOLDING
// Folding constants x^n mod P (reflected, in the low 32 bits of each 64-bit
// half), computed by BuildCrcTable: {first half, second half} of a 128-bit
// accumulator moved forward by 512 and by 128 bits.
static uint32_t FoldBy512[2], FoldBy128[2];
#endif

// x^n modulo the CRC polynomial, in the reflected form of the CRC register
// (bit i holds the coefficient of x^(31-i)).
static uint32_t ReflectedPowerOfX(unsigned n)
{
    uint32_t v = 0x80000000u;  // x^0
    while (n-- > 0)
        v = (v >> 1) ^ ((v & 1) ? 0xEDB88320u : 0);
    return v;
}

void BuildCrcTable()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; bit++)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        CrcTable[i] = v;
    }
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t v = CrcTable[i];
        for (int k = 0; k < 7; k++) {
            v = (v >> 8) ^ CrcTable[v & 0xFF];
            CrcSlices[k][i] = v;
        }
    }
#if SFX_CRC_FOLDING
    // A 64-bit half H multiplied by a constant K (degree < 32) lands in the
    // 128-bit accumulator as H * K * x^33 (bit order of the reflected
    // product); moving the first half forward by D bits needs
    // H * x^(D + 64), the second half L * x^D.
    FoldBy512[0] = ReflectedPowerOfX(512 + 64 - 33);
    FoldBy512[1] = ReflectedPowerOfX(512 - 33);
    FoldBy128[0] = ReflectedPowerOfX(128 + 64 - 33);
    FoldBy128[1] = ReflectedPowerOfX(128 - 33);
    unsigned a, b, c, d;
    CrcUseFolding = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
#endif
}

uint32_t UpdateCrc(uint32_t crc, uint8_t byte)
{
    return CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

uint32_t CrcBytewise(uint32_t crc, const uint8_t *buffer, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        crc = CrcTable[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

static inline uint32_t LoadLe32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint32_t CrcSliceBy8(uint32_t crc, const uint8_t *buffer, uint32_t count)
{
    const uint8_t *p = buffer;
    for (; count >= 8; count -= 8, p += 8) {
        uint32_t lo = LoadLe32(p) ^ crc;
        uint32_t hi = LoadLe32(p + 4);
        crc = CrcSlices[6][lo & 0xFF] ^ CrcSlices[5][(lo >> 8) & 0xFF] ^
              CrcSlices[4][(lo >> 16) & 0xFF] ^ CrcSlices[3][lo >> 24] ^
              CrcSlices[2][hi & 0xFF] ^ CrcSlices[1][(hi >> 8) & 0xFF] ^
              CrcSlices[0][(hi >> 16) & 0xFF] ^ CrcTable[hi >> 24];
    }
    return CrcBytewise(crc, p, count);
}

#if SFX_CRC_FOLDING
bool CrcFoldingAvailable()
{
    return CrcUseFolding;
}

#if defined(__i386__)
// 32-bit Windows does not promise a 16-byte aligned stack for SSE spills.
#define SFX_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define SFX_ALIGN_STACK
#endif

// Format notes: the message M (first bit = highest power) has the CRC
// M * x^32 mod P. Four 128-bit accumulators run over 64-byte strides; each
// step multiplies an accumulator by x^512 modulo P (two carry-less products
// of its halves with precomputed x^n mod P) and adds the next 16 bytes. The
// accumulators are then folded into one, and the last 16-byte accumulator,
// congruent to everything before it, goes through the table loop from a
// zero register, which is exactly its remainder times x^32.
__attribute__((target("pclmul,sse2"))) SFX_ALIGN_STACK
uint32_t CrcFolded(uint32_t crc, const uint8_t *buffer, uint32_t count)
{
    if (count < 64)
        return CrcSliceBy8(crc, buffer, count);
    const uint8_t *p = buffer;
    const __m128i k512 = _mm_set_epi32(0, (int)FoldBy512[1], 0, (int)FoldBy512[0]);
    const __m128i k128 = _mm_set_epi32(0, (int)FoldBy128[1], 0, (int)FoldBy128[0]);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)p), _mm_cvtsi32_si128((int)crc));
    __m128i x1 = _mm_loadu_si128((const __m128i *)(p + 16));
    __m128i x2 = _mm_loadu_si128((const __m128i *)(p + 32));
    __m128i x3 = _mm_loadu_si128((const __m128i *)(p + 48));
    p += 64;
    count -= 64;
#define SFX_FOLD(x, k, next)                                                   \
    _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128((x), (k), 0x00),         \
                                _mm_clmulepi64_si128((x), (k), 0x11)),        \
                  (next))
    for (; count >= 64; count -= 64, p += 64) {
        x0 = SFX_FOLD(x0, k512, _mm_loadu_si128((const __m128i *)p));
        x1 = SFX_FOLD(x1, k512, _mm_loadu_si128((const __m128i *)(p + 16)));
        x2 = SFX_FOLD(x2, k512, _mm_loadu_si128((const __m128i *)(p + 32)));
        x3 = SFX_FOLD(x3, k512, _mm_loadu_si128((const __m128i *)(p + 48)));
    }
    x0 = SFX_FOLD(x0, k128, x1);
    x0 = SFX_FOLD(x0, k128, x2);
    x0 = SFX_FOLD(x0, k128, x3);
    for (; count >= 16; count -= 16, p += 16)
        x0 = SFX_FOLD(x0, k128, _mm_loadu_si128((const __m128i *)p));
#undef SFX_FOLD
    uint8_t last[16];
    _mm_storeu_si128((__m128i *)last, x0);
    return CrcSliceBy8(CrcSliceBy8(0, last, 16), p, count);
}
#else
bool CrcFoldingAvailable()
{
    return false;
}

uint32_t CrcFolded(uint32_t crc, const uint8_t *buffer, uint32_t count)
{
    return CrcSliceBy8(crc, buffer, count);
}
#endif

void UpdateCrcBuffer(const uint8_t *buffer, int32_t count, uint32_t *crc)
{
    if (count <= 0)
        return;
    *crc = CrcUseFolding ? CrcFolded(*crc, buffer, (uint32_t)count)
                         : CrcSliceBy8(*crc, buffer, (uint32_t)count);
}

// ===========================================================================
// Entry input, bit reader, output window
// ===========================================================================

enum {
    INPUT_CHUNK = 32768,         // largest read
    INPUT_BUFFER_SIZE = 32769,   // the last byte is never used
    WINDOW_SIZE = 32768,         // output buffer and back-reference history
    WINDOW_BUFFER_SIZE = 32769,  // only positions 0..32767 are used
};

// Registers of the running Inflate; they live for one call.
static uint8_t *InputBuffer;
static uint32_t InputPos;    // next unread byte of InputBuffer
static uint32_t InputCount;  // valid bytes in InputBuffer
static uint8_t *Window;
static uint32_t WindowPos;   // next free position of Window, 0..32767
static uint32_t BitBuffer;   // bits enter above BitCount, leave at bit 0
static uint32_t BitCount;
// Bytes of 1-bits the bit reader has supplied past the end of the entry's
// data. While they are all still in BitBuffer no bit past the end has been
// used; InputOverrun() tells when one has.
static uint32_t PhantomBytes;
// True once a full window has been written: from then on every distance up
// to 32768 has history behind it; before, only WindowPos bytes exist.
static bool WindowWrapped;

bool InflateFastPath = true;
uint32_t InflateLenientFeatures;

static inline uint32_t Smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Reads the next piece of the entry, at most min(DataRemaining, 32768) bytes
// (DataRemaining > 0), and deciphers it in place. A refill happens only when
// every byte of the previous one has been consumed, so DataRemaining then
// equals the bytes not yet read and no read goes past the entry's data.
static void RefillInput()
{
    uint32_t want = Smaller((uint32_t)Entry.DataRemaining, INPUT_CHUNK);
    uint32_t got = CoreReadArchive(InputBuffer, want);
    InputCount = Smaller(got, want);  // never trust a read beyond the request
    if (Entry.Flags & 0x0001)
        DecipherBuffer(&Entry.Keys, InputBuffer, InputCount);
    InputPos = 0;
}

static int NextInputByte()
{
    if (InputPos >= InputCount) {
        RefillInput();
        if (InputCount == 0) {
            Entry.DataRemaining = 0;
            return -1;
        }
    }
    return InputBuffer[InputPos++];
}

static int NextEntryByte()
{
    if (Entry.DataRemaining <= 0)
        return -1;
    int byte = NextInputByte();
    if (byte >= 0)
        Entry.DataRemaining--;
    return byte;
}

// Makes BitBuffer hold at least n (0..16) bits; past the end of the entry's
// data the bits are 1, as if bytes 0xFF followed.
static void NeedBits(unsigned n)
{
    while (BitCount < n) {
        int byte = NextEntryByte();
        if (byte < 0) {
            byte = 0xFF;
            PhantomBytes++;
        }
        BitBuffer |= (uint32_t)byte << BitCount;
        BitCount += 8;
    }
}

static inline void DumpBits(unsigned n)
{
    BitBuffer >>= n;
    BitCount -= n;
}

static inline uint32_t Mask(unsigned n)
{
    return (1u << n) - 1;
}

static unsigned GetBits(unsigned n)
{
    NeedBits(n);
    unsigned v = BitBuffer & Mask(n);
    DumpBits(n);
    return v;
}

// True when a bit that was used lay past the end of the entry's data: the
// phantom bytes always sit on top of the real bits, so once fewer bits than
// they hold are left, some of them were consumed.
static inline bool InputOverrun()
{
    return BitCount < PhantomBytes * 8;
}

// One write of the first count bytes of Window; the CRC covers the bytes
// handed to the write, whatever it reports.
static void FlushWindow(uint32_t count)
{
    CoreWriteOutput(Window, count);
    UpdateCrcBuffer(Window, (int32_t)count, &Entry.RunningCrc);
}

// Stores one byte of output; a full window is written out and restarts.
static inline void PutByte(uint8_t byte)
{
    Window[WindowPos++] = byte;
    if (WindowPos == WINDOW_SIZE) {
        FlushWindow(WINDOW_SIZE);
        WindowPos = 0;
        WindowWrapped = true;
    }
}

// Copies length bytes from distance back (1..32768, history checked by the
// caller) in chunks that stop at the end of the window, flushing it when it
// is full. The result equals a byte-by-byte copy in ascending order, so a
// distance below the length repeats the last bytes.
static void CopyMatch(uint32_t length, uint32_t distance)
{
    uint32_t source = WindowPos - distance;  // unsigned: wraps below zero
    while (length > 0) {
        source &= WINDOW_SIZE - 1;
        uint32_t chunk = WINDOW_SIZE - (source > WindowPos ? source : WindowPos);
        if (chunk > length)
            chunk = length;
        uint8_t *to = Window + WindowPos;
        const uint8_t *from = Window + source;
        if (WindowPos - source >= chunk) {
            // Source behind and clear of the destination, or ahead of it
            // (old window content): a forward block copy is exact.
            memmove(to, from, chunk);
        } else {
            for (uint32_t i = 0; i < chunk; i++)
                to[i] = from[i];
        }
        source += chunk;
        WindowPos += chunk;
        length -= chunk;
        if (WindowPos == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            WindowPos = 0;
            WindowWrapped = true;
        }
    }
}

static inline bool DistanceHasHistory(uint32_t distance)
{
    return WindowWrapped || distance <= WindowPos;
}

// ===========================================================================
// Stored entries
// ===========================================================================

void CopyStored()
{
    int32_t remaining = Entry.DataRemaining;
    uint32_t size = (remaining > 0 ? Smaller((uint32_t)remaining, INPUT_CHUNK) : 0) + 2;
    uint8_t *buffer = (uint8_t *)malloc(size);
    if (buffer == nullptr)
        return;
    while (Entry.DataRemaining > 0) {
        uint32_t want = Smaller((uint32_t)Entry.DataRemaining, INPUT_CHUNK);
        uint32_t got = Smaller(CoreReadArchive(buffer, want), want);
        Entry.DataRemaining -= (int32_t)got;
        if (got == 0)
            break;
        if (Entry.Flags & 0x0001)
            DecipherBuffer(&Entry.Keys, buffer, got);
        // A short or failed write shows in the CRC: it covers what the
        // system reports written.
        uint32_t written = Smaller(CoreWriteOutput(buffer, got), got);
        UpdateCrcBuffer(buffer, (int32_t)written, &Entry.RunningCrc);
    }
    free(buffer);
}

// ===========================================================================
// Huffman decoding tables
// ===========================================================================

enum {
    MAX_CODE_BITS = 16,     // lengths handled by the table build
    MAX_LITERAL_CODES = 288,
    MAX_DISTANCE_CODES = 32,
    CODE_LENGTH_CODES = 19,
    OP_END_OF_BLOCK = 15,
    OP_LITERAL = 16,
    OP_INVALID = 99,
    LITERAL_LOOKUP_BITS = 9,
    DISTANCE_LOOKUP_BITS = 6,
    CODE_LENGTH_LOOKUP_BITS = 7,
    FIXED_LITERAL_BITS = 7,
    FIXED_DISTANCE_BITS = 5,
};

// Length codes 257..285 (RFC 1951 3.2.5); 286 and 287 decode as invalid.
static const uint16_t LengthBase[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
static const uint16_t LengthExtra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};
// Distance codes 0..29; a dynamic block may declare 30 and 31, which decode
// as invalid like the unused length codes.
static const uint16_t DistanceBase[MAX_DISTANCE_CODES] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
static const uint16_t DistanceExtra[MAX_DISTANCE_CODES] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, OP_INVALID, OP_INVALID};
static const uint8_t CodeLengthOrder[CODE_LENGTH_CODES] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Stands in for a distance code without any code: every lookup (width 0)
// meets the invalid entry.
static const HuffEntry NoCodesTable[2] = {{0, 0, 0, nullptr}, {OP_INVALID, 0, 0, nullptr}};

HuffEntry *FixedLiteralTable;
HuffEntry *FixedDistanceTable;
bool FixedTablesBuilt;

// Format notes: a table of 2^j entries is one heap block of 2^j + 1 entries;
// the first is hidden and its Next links the block of the table this build
// made after it, so FreeHuffTable walks every table of one build starting
// from the first-level table the caller holds.
static HuffEntry *NewTable(unsigned bits, HuffEntry ***chain)
{
    HuffEntry *block = (HuffEntry *)malloc(((size_t)1 << bits) * sizeof(HuffEntry) + sizeof(HuffEntry));
    if (block == nullptr)
        return nullptr;
    block[0].Op = 0;
    block[0].Bits = 0;
    block[0].Value = 0;
    block[0].Next = nullptr;
    **chain = block + 1;
    *chain = &block[0].Next;
    return block + 1;
}

void FreeHuffTable(HuffEntry *table)
{
    while (table != nullptr) {
        HuffEntry *block = table - 1;
        table = block->Next;
        free(block);
    }
}

// Format notes (RFC 1951 3.2.2): canonical codes are assigned in order of
// length, and by symbol within a length. Codes no longer than the first-level
// width are found with one lookup of that many low bits (replicated over the
// unused high index bits); longer codes go through link entries to
// sub-tables. A set that leaves bit patterns free (incomplete) gets invalid
// entries for them.
int BuildHuffTable(const uint8_t *lengths, unsigned n, unsigned s,
                   const uint16_t *base, const uint16_t *extra,
                   HuffEntry **table, unsigned *width)
{
    *table = nullptr;
    unsigned count[MAX_CODE_BITS + 1] = {0};
    for (unsigned i = 0; i < n; i++) {
        if (lengths[i] > MAX_CODE_BITS)
            return HUFF_OVERSUBSCRIBED;
        count[lengths[i]]++;
    }
    if (count[0] == n) {
        *width = 0;
        return HUFF_COMPLETE;
    }
    unsigned kmin = 1, kmax = MAX_CODE_BITS;
    while (count[kmin] == 0)
        kmin++;
    while (count[kmax] == 0)
        kmax--;
    unsigned m = *width;
    if (m < kmin)
        m = kmin;
    if (m > kmax)
        m = kmax;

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
    count[kmax] += vacant;  // placed as codes without a symbol

    // Symbols ordered by length, then by symbol.
    unsigned offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (unsigned k = 1; k <= MAX_CODE_BITS; k++)
        offset[k + 1] = offset[k] + (k == kmax ? count[k] - vacant : count[k]);
    uint16_t sorted[MAX_LITERAL_CODES];
    unsigned real = offset[MAX_CODE_BITS + 1];
    if (real > MAX_LITERAL_CODES)
        return HUFF_OVERSUBSCRIBED;  // more symbols than any caller has
    for (unsigned i = 0; i < n; i++)
        if (lengths[i] != 0)
            sorted[offset[lengths[i]]++] = (uint16_t)i;

    unsigned el = n > 256 ? lengths[256] : MAX_CODE_BITS;

    HuffEntry *tables[MAX_CODE_BITS + 1];   // open tables, first level at 0
    unsigned starts[MAX_CODE_BITS + 1];     // first bit each open table indexes
    unsigned widths[MAX_CODE_BITS + 1];
    uint32_t patterns[MAX_CODE_BITS + 1];   // low start bits of codes in it
    int level = -1;
    HuffEntry *first = nullptr;
    HuffEntry **chain = &first;
    uint32_t code = 0;  // current code, bit-reversed (first bit in bit 0)
    unsigned next = 0;  // index into sorted; from real on: vacant codes

    for (unsigned k = kmin; k <= kmax; k++) {
        for (unsigned left = count[k]; left > 0; left--) {
            // Open tables until one covers this code's k bits.
            while (level < 0 || k > starts[level] + widths[level]) {
                unsigned w = level < 0 ? 0 : starts[level] + widths[level];
                unsigned z = kmax - w < m ? kmax - w : m;
                unsigned j = k - w;
                int32_t f = (1 << j) - (int32_t)left;
                if (f > 0 && j < z) {
                    // Grow while the longer codes would still fill it.
                    for (;;) {
                        j++;
                        if (j >= z)
                            break;
                        f <<= 1;
                        if (f <= (int32_t)count[w + j])
                            break;
                        f -= (int32_t)count[w + j];
                    }
                }
                if (w + j > el && w < el)
                    j = el - w;  // the end-of-block code ends at a table edge
                HuffEntry *t = NewTable(j, &chain);
                if (t == nullptr) {
                    FreeHuffTable(first);
                    return HUFF_NO_MEMORY;
                }
                if (level >= 0) {
                    HuffEntry *link = &tables[level][(code >> starts[level]) & Mask(widths[level])];
                    link->Op = (uint8_t)(16 + j);
                    link->Bits = (uint8_t)widths[level];
                    link->Value = 0;
                    link->Next = t;
                }
                level++;
                tables[level] = t;
                starts[level] = w;
                widths[level] = j;
                patterns[level] = code & Mask(w);
            }

            unsigned w = starts[level];
            HuffEntry entry;
            entry.Bits = (uint8_t)(k - w);
            entry.Next = nullptr;
            if (next >= real) {
                entry.Op = OP_INVALID;
                entry.Value = 0;
            } else {
                unsigned symbol = sorted[next];
                if (symbol < s) {
                    entry.Op = symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
                    entry.Value = (uint16_t)symbol;
                } else {
                    entry.Op = (uint8_t)extra[symbol - s];
                    entry.Value = base[symbol - s];
                }
            }
            next++;
            HuffEntry *t = tables[level];
            for (uint32_t i = code >> w; i < (1u << widths[level]); i += 1u << (k - w))
                t[i] = entry;

            // Next canonical code: increment the k-bit code bit-reversed.
            uint32_t bit = 1u << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;
            while (level > 0 && (code & Mask(starts[level])) != patterns[level])
                level--;
        }
    }
    *table = first;
    *width = widths[0];
    return (vacant > 0 && kmax != 1) ? HUFF_INCOMPLETE : HUFF_COMPLETE;
}

static bool BuildFixedTables()
{
    uint8_t lengths[MAX_LITERAL_CODES];
    unsigned i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
    unsigned bits = FIXED_LITERAL_BITS;
    BuildHuffTable(lengths, MAX_LITERAL_CODES, 257, LengthBase, LengthExtra, &FixedLiteralTable, &bits);
    for (i = 0; i < 30; i++) lengths[i] = 5;
    bits = FIXED_DISTANCE_BITS;
    // Incomplete (codes 30 and 31 unused), which is normal for this code.
    BuildHuffTable(lengths, 30, 0, DistanceBase, DistanceExtra, &FixedDistanceTable, &bits);
    if (FixedLiteralTable == nullptr || FixedDistanceTable == nullptr) {
        FreeFixedTables();
        return false;
    }
    FixedTablesBuilt = true;
    return true;
}

void FreeFixedTables()
{
    FreeHuffTable(FixedLiteralTable);
    FreeHuffTable(FixedDistanceTable);
    FixedLiteralTable = nullptr;
    FixedDistanceTable = nullptr;
    FixedTablesBuilt = false;
}

// ===========================================================================
// Decoding compressed blocks
// ===========================================================================

enum {
    BLOCK_OK = 0,
    BLOCK_BAD = INFLATE_BAD_BLOCK,
    BLOCK_NO_MEMORY = INFLATE_NO_MEMORY,
    CODES_GO_ON = -1,  // internal: the fast loop stopped at its limits
};

// Finds the entry of the code at the start of the bit buffer, following
// links into sub-tables; returns nullptr for an invalid code.
static const HuffEntry *DecodeSymbol(const HuffEntry *table, unsigned bits)
{
    NeedBits(bits);
    const HuffEntry *e = &table[BitBuffer & Mask(bits)];
    while (e->Op > OP_LITERAL) {
        if (e->Op == OP_INVALID)
            return nullptr;
        unsigned sub = e->Op - 16u;
        DumpBits(e->Bits);
        NeedBits(sub);
        e = &e->Next[BitBuffer & Mask(sub)];
    }
    DumpBits(e->Bits);
    return e;
}

// The careful loop: one code at a time through NeedBits/DumpBits, flushing
// the window whenever it fills. Returns BLOCK_OK at the end-of-block code,
// BLOCK_BAD for an invalid code, a distance without history, or a bit used
// past the end of the entry's data.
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

// ---- Fast loop --------------------------------------------------------------
//
// Entry conditions, checked before every round (so nothing inside needs a
// bounds check):
//   - at least FAST_INPUT_MARGIN unread bytes in InputBuffer: a round takes
//     at most 48 bits (15 + 5 for a length, 15 + 13 for a distance) and
//     refills load whole words, each advancing at most sizeof(BitWord) - 1
//     bytes, at most three times per round;
//   - WindowPos at most FAST_WINDOW_LIMIT: a round writes at most two
//     literals and one 258-byte copy, word copies overrun their end by at
//     most 15 bytes, and no round reaches the window's end, so the window
//     is never flushed here.
// All input bytes the loop takes are real data (the careful loop alone meets
// the end of the entry), and the checks for invalid codes and distances are
// the careful loop's, so both give identical output and statuses.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
typedef uint64_t BitWord;
#else
typedef uint32_t BitWord;
#endif
enum {
    WORD_BITS = sizeof(BitWord) * 8,
    REFILLED_BITS = WORD_BITS - 8,  // at least this many bits after a refill
    FAST_INPUT_MARGIN = 3 * sizeof(BitWord) + 8,
    FAST_WINDOW_LIMIT = WINDOW_SIZE - 258 - 2 - 16 - 8,
};

static inline BitWord LoadWord(const uint8_t *p)
{
    BitWord w;
    memcpy(&w, p, sizeof w);
    return w;
}

static inline void Copy8(uint8_t *to, const uint8_t *from)
{
    uint64_t v;
    memcpy(&v, from, 8);
    memcpy(to, &v, 8);
}

// Refill invariant: after it, count >= REFILLED_BITS and the bits above
// count are the following input bits or zero (a later refill ORs the same
// bytes over them). in advances by the whole bytes taken.
#define FAST_REFILL()                                                           \
    do {                                                                        \
        bitbuf |= LoadWord(in) << count;                                        \
        in += (WORD_BITS - 1 - count) >> 3;                                     \
        count |= REFILLED_BITS;                                                 \
    } while (0)

#define FAST_DROP(n)                                                            \
    do {                                                                        \
        unsigned drop_ = (n);                                                   \
        bitbuf >>= drop_;                                                       \
        count -= drop_;                                                         \
    } while (0)

// Walks the links of e to the entry of the code; nullptr when invalid.
#define FAST_RESOLVE(e)                                                         \
    do {                                                                        \
        while ((e)->Op > OP_LITERAL) {                                          \
            if ((e)->Op == OP_INVALID) {                                        \
                (e) = nullptr;                                                  \
                break;                                                          \
            }                                                                   \
            unsigned sub_ = (e)->Op - 16u;                                      \
            FAST_DROP((e)->Bits);                                               \
            (e) = &(e)->Next[bitbuf & Mask(sub_)];                              \
        }                                                                       \
    } while (0)

static int DecodeCodesFast(const HuffEntry *lit, unsigned wl, const HuffEntry *dist, unsigned wd)
{
    const uint8_t *const inStart = InputBuffer + InputPos;
    const uint8_t *in = inStart;
    const uint8_t *const inLimit = InputBuffer + InputCount - FAST_INPUT_MARGIN;
    uint8_t *const window = Window;
    uint8_t *out = Window + WindowPos;  // next free byte of the window
    uint8_t *const outLimit = Window + FAST_WINDOW_LIMIT;
    BitWord bitbuf = BitBuffer;
    unsigned count = BitCount;
    const BitWord litMask = Mask(wl), distMask = Mask(wd);
    int status = CODES_GO_ON;

    while (in <= inLimit && out <= outLimit) {
        FAST_REFILL();
        const HuffEntry *e = &lit[bitbuf & litMask];
        FAST_RESOLVE(e);
        if (e == nullptr) {
            status = BLOCK_BAD;
            break;
        }
        FAST_DROP(e->Bits);
        if (e->Op == OP_LITERAL) {
            *out++ = (uint8_t)e->Value;
            // A second code fits in what is left (at least 41 bits with
            // 64-bit words); with 32-bit words refill first.
            if (WORD_BITS < 64)
                FAST_REFILL();
            e = &lit[bitbuf & litMask];
            FAST_RESOLVE(e);
            if (e == nullptr) {
                status = BLOCK_BAD;
                break;
            }
            FAST_DROP(e->Bits);
            if (e->Op == OP_LITERAL) {
                *out++ = (uint8_t)e->Value;
                continue;
            }
        }
        if (e->Op == OP_END_OF_BLOCK) {
            status = BLOCK_OK;
            break;
        }
        // Length code: at most 5 extra bits, then the distance code (at most
        // 15 bits) and its at most 13 extra bits.
        uint32_t length = e->Value + (uint32_t)(bitbuf & Mask(e->Op));
        FAST_DROP(e->Op);
        if (count < 28)
            FAST_REFILL();
        e = &dist[bitbuf & distMask];
        FAST_RESOLVE(e);
        if (e == nullptr) {
            status = BLOCK_BAD;
            break;
        }
        FAST_DROP(e->Bits);
        if (WORD_BITS < 64 && count < 13)
            FAST_REFILL();
        uint32_t distance = e->Value + (uint32_t)(bitbuf & Mask(e->Op));
        FAST_DROP(e->Op);

        uint8_t *to = out;
        if (distance <= (uint32_t)(out - window)) {
            const uint8_t *from = to - distance;
            uint8_t *end = to + length;
            uint8_t saved[16];
            memcpy(saved, end, 16);  // old history the overrun would clobber
            if (distance >= 8) {
                Copy8(to, from);
                Copy8(to + 8, from + 8);
                to += 16;
                from += 16;
                while (to < end) {
                    Copy8(to, from);
                    to += 8;
                    from += 8;
                }
            } else if (distance == 1) {
                memset(to, to[-1], length);
            } else {
                for (uint32_t i = 0; i < length; i++)
                    to[i] = from[i];
            }
            memcpy(end, saved, 16);
            out += length;
        } else if (WindowWrapped) {
            // The source is old content ahead of the destination.
            uint32_t source = (uint32_t)(out - window) + WINDOW_SIZE - distance;
            if (source + length + 8 <= WINDOW_SIZE) {
                const uint8_t *from = window + source;
                uint8_t *end = to + length;
                uint64_t saved;
                memcpy(&saved, end, 8);
                while (to < end) {
                    Copy8(to, from);
                    to += 8;
                    from += 8;
                }
                memcpy(end, &saved, 8);
                out += length;
            } else {
                WindowPos = (uint32_t)(out - window);
                CopyMatch(length, distance);  // no flush: WindowPos + 258 < 32768
                out = window + WindowPos;
            }
        } else {
            status = BLOCK_BAD;  // distance beyond the bytes produced
            break;
        }
    }

    // Hand back the whole bytes the loop loaded but did not use (never more
    // than it took itself), so the careful loop sees a consistent reader.
    uint32_t unused = count >> 3;
    uint32_t taken = (uint32_t)(in - inStart);
    if (unused > taken)
        unused = taken;
    in -= unused;
    count -= unused * 8;
    bitbuf &= ((BitWord)1 << count) - 1;
    BitBuffer = (uint32_t)bitbuf;
    BitCount = count;
    Entry.DataRemaining -= (int32_t)(in - inStart);
    InputPos = (uint32_t)(in - InputBuffer);
    WindowPos = (uint32_t)(out - window);
    return status;
}

static int DecodeCodes(const HuffEntry *lit, unsigned wl, const HuffEntry *dist, unsigned wd)
{
    if (dist == nullptr) {
        dist = &NoCodesTable[1];
        wd = 0;
    }
    for (;;) {
        if (InflateFastPath && InputPos + FAST_INPUT_MARGIN <= InputCount &&
            WindowPos <= FAST_WINDOW_LIMIT) {
            int status = DecodeCodesFast(lit, wl, dist, wd);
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
        if (InflateFastPath && BitCount == 0 && InputPos < InputCount) {
            // Byte-aligned with an empty bit buffer: move what the input
            // buffer holds straight into the window (same bytes, same
            // flushes as taking them one by one).
            uint32_t n = Smaller(Smaller(len, InputCount - InputPos), WINDOW_SIZE - WindowPos);
            memcpy(Window + WindowPos, InputBuffer + InputPos, n);
            InputPos += n;
            Entry.DataRemaining -= (int32_t)n;
            WindowPos += n;
            len -= n;
            if (WindowPos == WINDOW_SIZE) {
                FlushWindow(WINDOW_SIZE);
                WindowPos = 0;
                WindowWrapped = true;
            }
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

// Format notes (RFC 1951 3.2.6): the fixed code has literal/length lengths
// 8, 9, 7, 8 for 0-143, 144-255, 256-279, 280-287 and 30 distance codes of
// 5 bits; its tables are built once and kept for the run.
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
// from the literal/length lengths into the distance lengths.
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
    HuffEntry *table;
    unsigned bits = CODE_LENGTH_LOOKUP_BITS;
    int result = BuildHuffTable(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr, &table, &bits);
    if (result != HUFF_COMPLETE || table == nullptr) {
        FreeHuffTable(table);
        return BuildFailure(result);
    }
    int status = ReadCodeLengths(table, bits, lengths, nl + nd);
    FreeHuffTable(table);
    if (status != BLOCK_OK)
        return status;

    HuffEntry *lit;
    unsigned wl = LITERAL_LOOKUP_BITS;
    result = BuildHuffTable(lengths, nl, 257, LengthBase, LengthExtra, &lit, &wl);
    if (result != HUFF_COMPLETE || lit == nullptr) {
        FreeHuffTable(lit);
        return BuildFailure(result);
    }
    HuffEntry *dist;
    unsigned wd = DISTANCE_LOOKUP_BITS;
    result = BuildHuffTable(lengths + nl, nd, 0, DistanceBase, DistanceExtra, &dist, &wd);
    if (result > HUFF_INCOMPLETE) {
        FreeHuffTable(lit);
        return BuildFailure(result);
    }
    if (result == HUFF_INCOMPLETE)
        InflateLenientFeatures |= LENIENT_INCOMPLETE_DISTANCES;
    status = DecodeCodes(lit, wl, dist, wd);
    FreeHuffTable(lit);
    FreeHuffTable(dist);
    return status;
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
    InputPos = InputCount = WindowPos = BitBuffer = BitCount = 0;
    PhantomBytes = 0;
    WindowWrapped = false;
    InflateLenientFeatures = 0;
    InputBuffer = (uint8_t *)malloc(INPUT_BUFFER_SIZE);
    Window = (uint8_t *)malloc(WINDOW_BUFFER_SIZE);
    int status = INFLATE_NO_MEMORY;
    if (InputBuffer != nullptr && Window != nullptr) {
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
    free(InputBuffer);
    free(Window);
    InputBuffer = Window = nullptr;
    return status;
}
