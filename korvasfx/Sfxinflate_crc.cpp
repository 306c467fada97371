// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320): the byte table
// the cipher's key schedule also uses, and the buffer routines that fold the
// extracted data: slice-by-8, and carry-less multiplication folding where
// the processor has it.
//
// Kept apart from the decompressor: the stored copy, the inflater's window
// and the cipher all use it, and none of them needs to know how it works.
#include "sfxcore.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SFX_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word-wise CRC loop assumes a little-endian processor"
#endif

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

// Run once at the start: compiled for size (cold), the loops that use the
// tables for speed.
__attribute__((cold)) void BuildCrcTable()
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
