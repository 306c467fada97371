// The fast decoding loop of compressed blocks: the registers in locals, the
// bit buffer a whole machine word refilled without branches, up to two
// literals per refill, and back-references copied eight bytes at a time.
//
// Entry condition, checked before every round (so nothing inside needs a
// bounds check on the input): at least FastInputMargin unread bytes in
// InputBuffer. A round takes at most 48 bits (15 + 5 for a length, 15 + 13
// for a distance) and refills at most four times, each refill advancing at
// most sizeof(BitWord) - 1 bytes and loading sizeof(BitWord) bytes. All
// input bytes the loop takes are real data: the careful loop alone meets the
// end of the buffer and of the entry.
//
// The window needs no check inside a round either: a round starts below the
// window's end and writes at most two literals and one 258-byte copy, whose
// word stores run at most 7 bytes further, into the slack behind the window.
// A window filled that way is written out before the next round, so the
// writes are the careful loop's. The checks for invalid codes and distances
// are the careful loop's too, so both give identical output and statuses.
#include "Sfxinflate.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
typedef uint64_t BitWord;
#else
typedef uint32_t BitWord;
#endif
enum {
    WORD_BITS = sizeof(BitWord) * 8,
    REFILLED_BITS = WORD_BITS - 8,  // at least this many bits after a refill
};
const uint32_t FastInputMargin = 4 * sizeof(BitWord) + 8;

static_assert(WINDOW_SLACK >= 2 + 258 + 7, "the slack holds a round's overrun");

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

// From a first-level entry to the entry of the code: through the link into
// its sub-table; nullptr when the code is invalid.
#define FAST_RESOLVE(table, e)                                                  \
    do {                                                                        \
        if ((e)->Op > OP_LITERAL) {                                             \
            if ((e)->Op == OP_INVALID) {                                        \
                (e) = nullptr;                                                  \
                break;                                                          \
            }                                                                   \
            unsigned sub_ = (e)->Op - (unsigned)OP_LITERAL;                     \
            FAST_DROP((e)->Bits);                                               \
            (e) = &(table)[(e)->Value + (bitbuf & Mask(sub_))];                 \
            if ((e)->Op == OP_INVALID)                                          \
                (e) = nullptr;                                                  \
        }                                                                       \
    } while (0)

// length bytes from distance back (1..32768, with history behind it).
static inline uint8_t *CopyBack(uint8_t *out, uint32_t length, uint32_t distance)
{
    uint8_t *to = out;
    const uint8_t *from = out - distance;
    uint8_t *end = out + length;
    if (distance >= 8) {
        // Each 8-byte piece lies wholly behind the one being written.
        do {
            Copy8(to, from);
            to += 8;
            from += 8;
        } while (to < end);
    } else if (distance == 1) {
        uint64_t v = 0x0101010101010101ull * from[0];
        do {
            memcpy(to, &v, 8);
            to += 8;
        } while (to < end);
    } else {
        do {
            *to++ = *from++;
        } while (to < end);
    }
    return end;
}

int DecodeCodesFast(const HuffEntry *lit, unsigned wl, const HuffEntry *dist, unsigned wd)
{
    const uint8_t *const inStart = InputBuffer + InputPos;
    const uint8_t *in = inStart;
    const uint8_t *const inLimit = InputBuffer + InputCount - FastInputMargin;
    uint8_t *const window = Window;
    uint8_t *const windowEnd = Window + WINDOW_SIZE;
    uint8_t *out = Window + WindowPos;  // next free byte of the window
    const uint8_t *historyStart = Window - HistoryBytes;
    BitWord bitbuf = BitBuffer;
    unsigned count = BitCount;
    const BitWord litMask = Mask(wl), distMask = Mask(wd);
    int status = CODES_GO_ON;

    while (in <= inLimit) {
        if (out >= windowEnd) {
            WindowPos = (uint32_t)(out - window);
            WindowFull();
            out = window + WindowPos;
            historyStart = window - HistoryBytes;
        }
        FAST_REFILL();
        const HuffEntry *e = &lit[bitbuf & litMask];
        if (e->Op == OP_LITERAL) {
            FAST_DROP(e->Bits);
            *out++ = (uint8_t)e->Value;
            // A second code fits in what is left (at least 41 bits with
            // 64-bit words); with 32-bit words refill first.
            if (WORD_BITS < 64)
                FAST_REFILL();
            e = &lit[bitbuf & litMask];
            if (e->Op == OP_LITERAL) {
                FAST_DROP(e->Bits);
                *out++ = (uint8_t)e->Value;
                continue;
            }
        }
        FAST_RESOLVE(lit, e);
        if (e == nullptr) {
            status = BLOCK_BAD;
            break;
        }
        FAST_DROP(e->Bits);
        if (e->Op == OP_LITERAL) {
            *out++ = (uint8_t)e->Value;
            continue;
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
        FAST_RESOLVE(dist, e);
        if (e == nullptr) {
            status = BLOCK_BAD;
            break;
        }
        FAST_DROP(e->Bits);
        if (WORD_BITS < 64 && count < e->Op)
            FAST_REFILL();
        uint32_t distance = e->Value + (uint32_t)(bitbuf & Mask(e->Op));
        FAST_DROP(e->Op);
        if (distance > (uint32_t)(out - historyStart)) {
            status = BLOCK_BAD;  // distance beyond the bytes produced
            break;
        }
        out = CopyBack(out, length, distance);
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
    if (WindowPos >= WINDOW_SIZE)
        WindowFull();  // where the careful loop would have written it
    return status;
}
