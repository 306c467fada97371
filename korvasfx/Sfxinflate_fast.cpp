// The fast decoding loop of compressed blocks: the registers in locals, the
// next code's entry looked up as soon as its bits are known (before the
// current literal is stored or the current copy runs), lengths and distances
// dropped with their extra bits at once, back-references copied eight bytes
// at a time. The bit reader is a whole machine word refilled without
// branches, the refill's load independent of the code being decoded.
//
// Input: a round starts only while out is below outStop, which keeps at
// least FastInputMargin unread bytes in InputBuffer ahead of the next unused
// bit (so nothing inside needs a bounds check on the input). A round takes at
// most 48 bits (15 + 5 for a length, 15 + 13 for a distance); a refill reads
// one word at in, which runs at most a word less one byte ahead of the next
// unused bit. All input bytes the loop takes are real data: the careful loop
// alone meets the end of the buffer and of the entry.
//
// The window needs no check inside a round either: a round starts below the
// window's end and writes one literal or one copy of at most 258 bytes,
// whose word stores run at most 32 bytes, or the length rounded up to 8,
// into the slack behind the window.
// A window filled that way ends the loop and is written out at once, so the
// writes are the careful loop's. The checks for invalid codes and distances
// are the careful loop's too, so both give identical output and statuses.
#include "Sfxinflate.h"

// SFX_NARROW_BITS builds the 32-bit reader on any processor (the tests run
// it natively as well).
#if (defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)) && !defined(SFX_NARROW_BITS)
#define SFX_WIDE_BITS 1
typedef uint64_t BitWord;
#else
#define SFX_WIDE_BITS 0
typedef uint32_t BitWord;
#endif
enum {
    WORD_BITS = sizeof(BitWord) * 8,
    REFILLED_BITS = WORD_BITS - 8,  // at least this many bits after a refill
};
const uint32_t FastInputMargin = 6 * sizeof(BitWord) + 8;

// A round starts below the window's end and writes at most 32 bytes, or its
// length rounded up to 8.
static_assert(WINDOW_SLACK >= 258 + 7 && WINDOW_SLACK >= 32, "the slack holds a round's overrun");
// The bits of a round. After a refill count is at least REFILLED_BITS, and
// every bit of bitbuf is input (the word goes in above the count), so a
// lookup may use the whole word less the bits dropped since; a drop takes at
// most count bits. Literal: at most the first level's width dropped (a
// longer code goes through a link and a refill), then the next lookup.
// Length: at most the width and 5 extra bits (or fewer from a sub-table,
// after a refill), then the distance lookup. 32-bit words are refilled
// behind that lookup, and behind a distance's link, and before the next
// lookup: a distance takes at most its width and 13 extra bits of the first
// level, 15 - width + 13 from a sub-table. 64-bit words hold a whole match
// and the next lookup: 15 + 5 and 15 + 13 bits of 56 (64 less 48 left for
// the lookup).
static_assert(LITERAL_LOOKUP_BITS >= FIXED_LITERAL_BITS &&
                  DISTANCE_LOOKUP_BITS >= FIXED_DISTANCE_BITS,
              "the fixed codes take one lookup");
static_assert(32 - LITERAL_LOOKUP_BITS >= LITERAL_LOOKUP_BITS &&
                  32 - (LITERAL_LOOKUP_BITS + 5) >= DISTANCE_LOOKUP_BITS &&
                  24 >= LITERAL_LOOKUP_BITS + 5 && 24 >= DISTANCE_LOOKUP_BITS + 13 &&
                  24 >= 15 - DISTANCE_LOOKUP_BITS + 13 && 56 >= 15 + 5 + 15 + 13 &&
                  64 - (15 + 5) - (15 + 13) >= LITERAL_LOOKUP_BITS,
              "the lookups fit the bits left");

static inline BitWord LoadWord(const uint8_t *p)
{
    BitWord w;
    memcpy(&w, p, sizeof w);
    return w;
}

static inline uint64_t Load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline void Copy8(uint8_t *to, const uint8_t *from)
{
    uint64_t v;
    memcpy(&v, from, 8);
    memcpy(to, &v, 8);
}

// An entry as one word: Bits in bits 0-7, Op in 8-15, Value in 16-31.
static inline uint32_t EntryAt(const HuffEntry *table, size_t i)
{
    uint32_t e;
    memcpy(&e, &table[i], sizeof e);
    return e;
}
static inline unsigned EntryOp(uint32_t e)
{
    return (e >> 8) & 0xFF;
}

// The extra bits of a length or distance entry e, from the bits the buffer
// held before the entry was dropped (they follow the code) and after: the
// bits above the extra ones are the dropped buffer's, which the XOR clears
// (no mask to build).
static inline uint32_t ExtraBits(BitWord before, BitWord after, uint32_t e)
{
    unsigned code = (e & 0xFF) - EntryOp(e);
    return (uint32_t)(before >> code) ^ (uint32_t)(after << EntryOp(e));
}

// The bit buffer: bitbuf holds the next input bits, taken from the input up
// to in; the low bits of count (below WORD_BITS) are their number, the bits
// above are whatever the subtractions left there (so a whole entry can be
// subtracted: its low byte is the number of bits it drops). Refill
// invariant: after it, count >= REFILLED_BITS and the bits above count are
// the following input bits or zero (a later refill ORs the same bytes over
// them). in advances by the whole bytes taken. The refill's load does not
// wait for the code being decoded: in is known from the refill before.
#define FAST_STATE                                                              \
    const uint8_t *in = inStart;                                                \
    BitWord bitbuf = BitBuffer;                                                 \
    BitWord count = BitCount
#define FAST_BITS() ((unsigned)count & (WORD_BITS - 1))
#define FAST_REFILL()                                                           \
    do {                                                                        \
        bitbuf |= LoadWord(in) << FAST_BITS();                                  \
        in += (WORD_BITS - 1 - FAST_BITS()) >> 3;                               \
        count |= REFILLED_BITS;                                                 \
    } while (0)
// n: an entry (its low byte the bits to drop) or a number of bits.
#define FAST_DROP(n)                                                            \
    do {                                                                        \
        BitWord drop_ = (n);                                                    \
        bitbuf >>= drop_ & (WORD_BITS - 1);                                     \
        count -= drop_;                                                         \
    } while (0)

// From a first-level entry to the entry of the code: through the link into
// its sub-table. An invalid code gives an entry with Op OP_INVALID.
#define FAST_RESOLVE(table, e)                                                  \
    do {                                                                        \
        if (EntryOp(e) > OP_LITERAL && EntryOp(e) != OP_INVALID) {              \
            unsigned sub_ = EntryOp(e) - (unsigned)OP_LITERAL;                  \
            FAST_DROP((e) & 0xFF);                                              \
            (e) = EntryAt((table), ((e) >> 16) + (bitbuf & Mask(sub_)));        \
        }                                                                       \
    } while (0)

// length bytes from distance back (1..32768, with history behind it).
static inline uint8_t *CopyBack(uint8_t *out, uint32_t length, uint32_t distance)
{
    uint8_t *to = out;
    const uint8_t *from = out - distance;
    uint8_t *end = out + length;
    if (distance >= 8) {
        // Each 8-byte piece lies wholly behind the one being written. Most
        // copies are short: the first 32 bytes without a loop test.
        Copy8(to, from);
        Copy8(to + 8, from + 8);
        Copy8(to + 16, from + 16);
        Copy8(to + 24, from + 24);
        to += 32;
        from += 32;
        while (to < end) {
            Copy8(to, from);
            to += 8;
            from += 8;
        }
    } else if (distance == 1) {
        // The byte in a 32-bit word (a 64-bit product takes two
        // multiplications with 32-bit registers).
        uint32_t v = 0x01010101u * from[0];
        do {
            memcpy(to, &v, 4);
            memcpy(to + 4, &v, 4);
            to += 8;
        } while (to < end);
    } else if (distance >= 4) {
        do {
            uint32_t v;
            memcpy(&v, from, 4);
            memcpy(to, &v, 4);
            to += 4;
            from += 4;
        } while (to < end);
    } else {
        do {
            *to++ = *from++;
        } while (to < end);
    }
    return end;
}

// On 32-bit x86 the common rounds run in the assembly below, every value of
// the loop in a register: the compiler's allocation of the seven registers
// kept the bit buffer and the input pointer on the stack in the match path.
// It runs rounds while out is below outStop and the round is a literal or a
// first-level length; at any other code (a link, the end of the block, an
// invalid code) it stops at the start of the round with e the code's entry,
// and the C round below takes it. A distance link is resolved inside. A bad
// distance (invalid, or beyond the bytes produced) stops it with e an
// invalid entry, its bits dropped as the C round drops them. The rounds are
// the C rounds' steps in the same order: the bits of a round above hold.
// Built also for x86-64 with SFX_NARROW_BITS (pointers take their own
// width there), so the native tests and the fuzzer run it.
#if defined(__GNUC__) && (defined(__i386__) || (defined(__x86_64__) && defined(SFX_NARROW_BITS)))
#define SFX_ROUND_ASM 1
// Refill from the word at in, T a scratch register (see FAST_REFILL).
#define SFX_ASM_REFILL(T)                                                       \
    "mov (%[in]), %k[" T "]\n\t"                                                \
    "mov %k[cnt], %k[c]\n\t"                                                    \
    "shl %%cl, %k[" T "]\n\t"                                                   \
    "or %k[" T "], %k[bb]\n\t"                                                  \
    "not %k[c]\n\t"                                                             \
    "shr $3, %k[c]\n\t"                                                         \
    "and $3, %k[c]\n\t"                                                         \
    "add %[c], %[in]\n\t"                                                       \
    "or $24, %k[cnt]\n\t"
// V = base + extra bits of the length or distance entry in V, dropped from
// the buffer at once (the extra bits as in ExtraBits: the buffer before the
// drop shifted past the code, less the buffer after it shifted back).
#define SFX_ASM_DROP_EXTRA(V, T)                                                \
    "mov %k[bb], %k[" T "]\n\t"                                                 \
    "mov %k[" V "], %k[c]\n\t"                                                  \
    "shr $16, %k[" V "]\n\t"                                                    \
    "shr %%cl, %k[bb]\n\t"                                                      \
    "sub %k[c], %k[cnt]\n\t"                                                    \
    "sub %%ch, %%cl\n\t"                                                        \
    "shr %%cl, %k[" T "]\n\t"                                                   \
    "add %k[" T "], %k[" V "]\n\t"                                              \
    "mov %%ch, %%cl\n\t"                                                        \
    "mov %k[bb], %k[" T "]\n\t"                                                 \
    "shl %%cl, %k[" T "]\n\t"                                                   \
    "sub %k[" T "], %k[" V "]\n\t"
// The next literal/length entry into V.
#define SFX_ASM_LOOKUP(V, table, mask)                                          \
    "mov %k[bb], %k[" V "]\n\t"                                                 \
    "and %[" mask "], %k[" V "]\n\t"                                            \
    "mov %[" table "], %[c]\n\t"                                                \
    "mov (%[c],%[" V "],4), %k[" V "]\n\t"

static inline __attribute__((always_inline)) void FastRoundsAsm(
    BitWord &bitbuf, BitWord &count, const uint8_t *&in, uint8_t *&out, uint32_t &entry,
    const HuffEntry *lit, const HuffEntry *dist, BitWord litMask, BitWord distMask,
    uint8_t *outStop, const uint8_t *historyStart)
{
    uintptr_t e = entry, t, c;
    uint8_t *end;
    uint32_t sv;
    __asm__ volatile(
        "1:\n\t"
        "cmp %[stop], %[out]\n\t"
        "jae 9f\n"
        // Any entry (in e, and in c for the shift): its bits dropped (the
        // buffer before kept in sv) and the next literal/length lookup
        // issued into t before its kind is tested, as the 64-bit C round
        // does; the table base goes through c, which the drop has done
        // with, so no eighth register is needed. A literal then stores its
        // byte, refills and takes t; a mispredicted test finds the lookup
        // under way. A literal enters the next round at 2 with the entry in
        // both registers, one move fewer between the load and the shift.
        "mov %k[e], %k[c]\n"
        "2:\n\t"
        "mov %k[bb], %[sv]\n\t"
        "shr %%cl, %k[bb]\n\t"
        "sub %k[e], %k[cnt]\n\t"
        "mov %k[bb], %k[t]\n\t"
        "and %[lmask], %k[t]\n\t"
        "mov %[lit], %[c]\n\t"
        "mov (%[c],%[t],4), %k[t]\n\t"
        "cmpb $16, %h[e]\n\t"
        "jne 3f\n\t"
        // A literal: stored, refilled, the next entry (in t) taken.
        "shr $16, %k[e]\n\t"
        "mov %b[e], (%[out])\n\t"
        "add $1, %[out]\n\t"
        SFX_ASM_REFILL("e")
        "mov %k[t], %k[e]\n\t"
        "mov %k[t], %k[c]\n\t"
        "cmp %[stop], %[out]\n\t"
        "jb 2b\n\t"
        "jmp 9f\n"
        // Another code than a literal or a first-level length: the C round
        // takes it, its bits given back.
        "10:\n\t"
        "mov %[sv], %k[bb]\n\t"
        "add %k[e], %k[cnt]\n\t"
        "jmp 9f\n"
        // A length: the distance lookup issued first (off the literal
        // path), then base + the extra bits (the buffer before the drop
        // shifted past the code, less the buffer after it shifted back).
        "3:\n\t"
        "cmpb $13, %h[e]\n\t"
        "ja 10b\n\t"
        "mov %k[bb], %k[t]\n\t"
        "and %[dmask], %k[t]\n\t"
        "mov %[dist], %[c]\n\t"
        "mov (%[c],%[t],4), %k[t]\n\t"
        "mov %k[e], %k[c]\n\t"
        "shr $16, %k[e]\n\t"
        "sub %%ch, %%cl\n\t"
        "shrl %%cl, %[sv]\n\t"
        "add %[sv], %k[e]\n\t"
        "mov %%ch, %%cl\n\t"
        "mov %k[bb], %[sv]\n\t"
        "shll %%cl, %[sv]\n\t"
        "sub %[sv], %k[e]\n\t"
        "add %[out], %[e]\n\t"
        "mov %[e], %[end]\n\t"
        SFX_ASM_REFILL("e")
        "cmpb $13, %h[t]\n\t"
        "ja 5f\n"
        // The distance, checked against the bytes produced.
        "4:\n\t"
        SFX_ASM_DROP_EXTRA("t", "e")
        "mov %[out], %[e]\n\t"
        "sub %[hist], %[e]\n\t"
        "cmp %[t], %[e]\n\t"
        "jb 8f\n\t"
        SFX_ASM_REFILL("e")
        SFX_ASM_LOOKUP("e", "lit", "lmask")
        // The copy, beside the lookup: distances of 4 and more in 4-byte
        // pieces, each wholly behind the one being written, the first 32
        // bytes without a test.
        "cmp $4, %k[t]\n\t"
        "jb 6f\n\t"
        "neg %[t]\n\t"
        "add %[out], %[t]\n\t"
        "mov (%[t]), %k[c]\n\t"
        "mov %k[c], (%[out])\n\t"
        "mov 4(%[t]), %k[c]\n\t"
        "mov %k[c], 4(%[out])\n\t"
        "mov 8(%[t]), %k[c]\n\t"
        "mov %k[c], 8(%[out])\n\t"
        "mov 12(%[t]), %k[c]\n\t"
        "mov %k[c], 12(%[out])\n\t"
        "mov 16(%[t]), %k[c]\n\t"
        "mov %k[c], 16(%[out])\n\t"
        "mov 20(%[t]), %k[c]\n\t"
        "mov %k[c], 20(%[out])\n\t"
        "mov 24(%[t]), %k[c]\n\t"
        "mov %k[c], 24(%[out])\n\t"
        "mov 28(%[t]), %k[c]\n\t"
        "mov %k[c], 28(%[out])\n\t"
        "add $32, %[out]\n\t"
        "add $32, %[t]\n\t"
        "cmp %[end], %[out]\n\t"
        "jae 7f\n"
        "50:\n\t"
        "mov (%[t]), %k[c]\n\t"
        "mov %k[c], (%[out])\n\t"
        "mov 4(%[t]), %k[c]\n\t"
        "mov %k[c], 4(%[out])\n\t"
        "add $8, %[out]\n\t"
        "add $8, %[t]\n\t"
        "cmp %[end], %[out]\n\t"
        "jb 50b\n"
        "7:\n\t"
        "mov %[end], %[out]\n\t"
        "jmp 1b\n"
        // A distance link, or an invalid distance code.
        "5:\n\t"
        "cmpb $99, %h[t]\n\t"
        "je 8f\n\t"
        "mov %k[t], %k[c]\n\t"
        "shr %%cl, %k[bb]\n\t"
        "sub %k[c], %k[cnt]\n\t"
        "movzbl %%ch, %k[c]\n\t"
        "sub $16, %k[c]\n\t"
        "mov $1, %k[e]\n\t"
        "shl %%cl, %k[e]\n\t"
        "sub $1, %k[e]\n\t"
        "and %k[bb], %k[e]\n\t"
        "shr $16, %k[t]\n\t"
        "add %k[t], %k[e]\n\t"
        "mov %[dist], %[c]\n\t"
        "mov (%[c],%[e],4), %k[t]\n\t"
        "cmpb $99, %h[t]\n\t"
        "je 8f\n\t"
        SFX_ASM_REFILL("e")
        "jmp 4b\n"
        // Distances 1 to 3: one byte repeated in words, or byte by byte.
        "6:\n\t"
        "neg %[t]\n\t"
        "add %[out], %[t]\n\t"
        "movzbl (%[t]), %k[c]\n\t"
        "lea 1(%[t]), %[t]\n\t"
        "cmp %[t], %[out]\n\t"
        "jne 61f\n\t"
        "imul $0x01010101, %k[c], %k[c]\n"
        "60:\n\t"
        "mov %k[c], (%[out])\n\t"
        "mov %k[c], 4(%[out])\n\t"
        "add $8, %[out]\n\t"
        "cmp %[end], %[out]\n\t"
        "jb 60b\n\t"
        "jmp 7b\n"
        "61:\n\t"
        "mov %%cl, (%[out])\n\t"
        "add $1, %[out]\n\t"
        "cmp %[end], %[out]\n\t"
        "jae 7b\n\t"
        "movzbl (%[t]), %k[c]\n\t"
        "add $1, %[t]\n\t"
        "jmp 61b\n"
        // A bad distance: the C round reports the invalid entry.
        "8:\n\t"
        "mov $0x6300, %k[e]\n"
        "9:\n"
        : [bb] "+r"(bitbuf), [cnt] "+r"(count), [in] "+r"(in), [out] "+r"(out), [e] "+Q"(e),
          [t] "=&Q"(t), [c] "=&c"(c), [end] "=m"(end), [sv] "=m"(sv)
        : [lit] "m"(lit), [dist] "m"(dist), [lmask] "m"(litMask), [dmask] "m"(distMask),
          [stop] "m"(outStop), [hist] "m"(historyStart)
        : "cc", "memory");
    entry = (uint32_t)e;
}
#else
#define SFX_ROUND_ASM 0
#endif

// The end of the output the rounds may write before the input is checked
// again: half the input bytes left ahead of inLimit, at most the window's end.
static inline uint8_t *RoundStop(uint8_t *out, uint8_t *windowEnd, const uint8_t *in,
                                 const uint8_t *inLimit)
{
    if (in >= inLimit || out >= windowEnd)
        return out;
    size_t room = (size_t)(inLimit - in) / 2;
    return (size_t)(windowEnd - out) < room ? windowEnd : out + room;
}

int DecodeCodesFast(const HuffEntry *lit, unsigned wl, const HuffEntry *dist, unsigned wd)
{
    const uint8_t *const inStart = InputBuffer + InputPos;
    const uint8_t *const inLimit = InputBuffer + InputCount - FastInputMargin;
    uint8_t *const window = Window;
    uint8_t *const windowEnd = Window + WINDOW_SIZE;
    uint8_t *out = Window + WindowPos;  // next free byte of the window
    const uint8_t *const historyStart = Window - HistoryBytes;
    FAST_STATE;
    const BitWord litMask = Mask(wl), distMask = Mask(wd);
    int status = CODES_GO_ON;

    // The entry of the next code is looked up as soon as its bits are in
    // the buffer, before the current code's output is stored or copied, so
    // the lookup is under way while the copy runs.
    FAST_REFILL();
    uint32_t e = EntryAt(lit, bitbuf & litMask);
    // One bound per round: a round takes at most 16 bits of input for each
    // byte it writes (a literal at most 15 bits, a match of at least 3 bytes
    // at most 48), so while out stays below outStop neither the input nor
    // the window can run out. Where it stops, it is worked out again from
    // the input left. No call inside the loop: the registers then stay in
    // registers (a full window ends the loop and is written out below).
    uint8_t *outStop = out;
    for (;;) {
        if (out >= outStop) {
            outStop = RoundStop(out, windowEnd, in, inLimit);
            if (out >= outStop)
                break;
        }
#if SFX_ROUND_ASM
        FastRoundsAsm(bitbuf, count, in, out, e, lit, dist, litMask, distMask, outStop, historyStart);
        if (out >= outStop)
            continue;
        // The assembly stopped at a code other than a literal or a
        // first-level length: a link into a sub-table, the end of the block
        // or an invalid code. After a link the refill brings the bits back up
        // to what a first-level code leaves.
        if (EntryOp(e) > OP_MAX_EXTRA) {
            FAST_RESOLVE(lit, e);
            if (EntryOp(e) == OP_INVALID) {
                status = BLOCK_BAD;
                break;
            }
            FAST_REFILL();
            if (EntryOp(e) == OP_LITERAL) {
                FAST_DROP(e);
                *out++ = (uint8_t)(e >> 16);
                FAST_REFILL();
                e = EntryAt(lit, bitbuf & litMask);
                continue;
            }
            if (EntryOp(e) == OP_END_OF_BLOCK) {
                FAST_DROP(e);
                status = BLOCK_OK;
                break;
            }
        }
        // Length code and its at most 5 extra bits, dropped at once. The
        // distance code's entry is looked up in the bits left, 32-bit words
        // refilled behind the lookup (see the bits of a round above).
        BitWord saved = bitbuf;
        FAST_DROP(e);
        uint32_t length = (e >> 16) + ExtraBits(saved, bitbuf, e);
        e = EntryAt(dist, bitbuf & distMask);
#else
        // The entry's first-level bits are dropped before its kind is
        // tested (a literal, a length, the end of the block and a link all
        // drop them first), and the two lookups that may follow, the next
        // literal/length code and the distance code, are both under way
        // before the test: a length whose test was mispredicted finds its
        // distance entry loaded.
        BitWord saved = bitbuf;
        FAST_DROP(e);
        uint32_t next = EntryAt(lit, bitbuf & litMask);
        uint32_t d = EntryAt(dist, bitbuf & distMask);
        __asm__("" : "+r"(next), "+r"(d));  // both loads before the test
        if (EntryOp(e) == OP_LITERAL) {
            *out++ = (uint8_t)(e >> 16);
            FAST_REFILL();
            e = next;
            continue;
        }
        // Codes other than a first-level length are rare: one test keeps
        // them off the length path.
        if (EntryOp(e) > OP_MAX_EXTRA) {
            if (EntryOp(e) > OP_LITERAL && EntryOp(e) != OP_INVALID) {
                // A link, its first-level bits dropped: the sub-table's
                // entry, with the bits refilled.
                e = EntryAt(lit, (e >> 16) + (bitbuf & Mask(EntryOp(e) - (unsigned)OP_LITERAL)));
                FAST_REFILL();
                if (EntryOp(e) == OP_LITERAL) {
                    FAST_DROP(e);
                    *out++ = (uint8_t)(e >> 16);
                    FAST_REFILL();
                    e = EntryAt(lit, bitbuf & litMask);
                    continue;
                }
                saved = bitbuf;
                FAST_DROP(e);
                d = EntryAt(dist, bitbuf & distMask);
            }
            if (EntryOp(e) == OP_INVALID) {
                status = BLOCK_BAD;
                break;
            }
            if (EntryOp(e) == OP_END_OF_BLOCK) {
                status = BLOCK_OK;
                break;
            }
        }
        // Length code and its at most 5 extra bits (dropped with the code);
        // the distance code's entry is the one looked up.
        uint32_t length = (e >> 16) + ExtraBits(saved, bitbuf, e);
        e = d;
#endif
        if (!SFX_WIDE_BITS)
            FAST_REFILL();
        if (EntryOp(e) > OP_MAX_EXTRA) {
            FAST_RESOLVE(dist, e);
            if (EntryOp(e) == OP_INVALID) {
                status = BLOCK_BAD;
                break;
            }
            if (!SFX_WIDE_BITS)
                FAST_REFILL();
        }
        saved = bitbuf;
        FAST_DROP(e);
        uint32_t distance = (e >> 16) + ExtraBits(saved, bitbuf, e);
        if (distance > (uint32_t)(out - historyStart)) {
            status = BLOCK_BAD;  // distance beyond the bytes produced
            break;
        }
        // The next entry: 64-bit words still hold its bits, 32-bit ones are
        // refilled first.
        if (!SFX_WIDE_BITS)
            FAST_REFILL();
        e = EntryAt(lit, bitbuf & litMask);
        if (SFX_WIDE_BITS)
            FAST_REFILL();
        out = CopyBack(out, length, distance);
    }

    // Hand back the whole bytes the loop loaded but did not use (never more
    // than it took itself), so the careful loop sees a consistent reader.
    uint32_t bits = FAST_BITS();
    uint32_t unused = bits >> 3;
    uint32_t taken = (uint32_t)(in - inStart);
    if (unused > taken)
        unused = taken;
    in -= unused;
    bits -= unused * 8;
    bitbuf &= ((BitWord)1 << bits) - 1;
    BitBuffer = (uint32_t)bitbuf;
    BitCount = bits;
    InputPos = (uint32_t)(in - InputBuffer);
    Entry.DataRemaining -= (int32_t)(InputBuffer + InputPos - inStart);
    WindowPos = (uint32_t)(out - window);
    if (WindowPos >= WINDOW_SIZE) {
        WindowFull();  // where the careful loop would have written it
        if (status == CODES_GO_ON)
            status = CODES_WINDOW_FULL;
    }
    return status;
}
