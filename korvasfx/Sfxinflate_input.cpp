// The entry's compressed input: a buffer refilled from the archive, never
// past the entry's compressed size, deciphered in place for an encrypted
// entry, and the bit reader on top of it (bits in the order of RFC 1951:
// from the least significant bit of each byte).
#include "Sfxinflate.h"

EntryState Entry;

uint8_t *InputBuffer;
uint32_t InputPos;
uint32_t InputCount;
uint32_t BitBuffer;
uint32_t BitCount;
uint32_t PhantomBytes;

__attribute__((cold)) void ResetBitReader()  // once an entry
{
    InputPos = InputCount = BitBuffer = BitCount = 0;
    PhantomBytes = 0;
}

// Reads the next piece of the entry, at most min(DataRemaining, 32768) bytes
// (DataRemaining > 0), and deciphers it in place. A refill happens only when
// every byte of the previous one has been consumed, so DataRemaining then
// equals the bytes not yet read and no read goes past the entry's data.
static void RefillInput()
{
    uint32_t want = RemainingChunk();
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

void NeedBits(unsigned n)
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

unsigned GetBits(unsigned n)
{
    NeedBits(n);
    unsigned v = BitBuffer & Mask(n);
    DumpBits(n);
    return v;
}
