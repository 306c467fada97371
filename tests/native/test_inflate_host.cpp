// The host binding of the native tests and the helpers declared in
// test_inflate_support.h.
#include "test_inflate_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdio.h>
#include <string.h>

#include <random>

// Feeds the core from memory and collects what it writes, so a test can run a whole entry and then
// look at its status, CRC, output and the sizes of its reads and writes. CoreReadArchive and
// CoreWriteOutput work on the one global Host, which StartHost replaces before a run and Collect
// reads after it. The core's own state sits in the global Entry, so runs must follow one another
// and never overlap. The remaining functions make test data: seeded pseudo-random bytes, and
// DEFLATE streams put together bit by bit.
CoreHost Host;

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count)
{
    Host.readRequests.push_back(count);
    // inputPos must not lie beyond the input, or this unsigned difference would wrap. At the end
    // of the input n is 0, and the core is told that nothing was read.
    size_t n = Host.input.size() - Host.inputPos;
    if (n > count)
        n = count;
    // With a limit of 1 a request for 4096 bytes delivers a single byte, so the core has to
    // continue across a refill anywhere in the stream.
    if (Host.readLimit != 0 && n > Host.readLimit)
        n = Host.readLimit;
    memcpy(buffer, Host.input.data() + Host.inputPos, n);
    Host.inputPos += n;
    Host.readSizes.push_back((uint32_t)n);
    return (uint32_t)n;
}

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count)
{
    Host.writeSizes.push_back(count);
    Host.output.insert(Host.output.end(), buffer, buffer + count);
    // Only the reported count is short; the output above keeps all bytes. With writeShortBy = 3 a
    // write of 10 returns 7, and a write of 2 returns 0 instead of wrapping.
    return count > Host.writeShortBy ? count - Host.writeShortBy : 0;
}

namespace {
// Global state of the core is reset for each run and restored afterwards.
class BuildTablesOnce : public ::testing::Environment {
public:
    void SetUp() override { BuildCrcTable(); }
    void TearDown() override { FreeFixedTables(); }
};
// The static initializer registers the environment before the tests run. googletest takes
// ownership of the object, so it is not deleted here.
const ::testing::Environment *const Environment =
    ::testing::AddGlobalTestEnvironment(new BuildTablesOnce);

void StartHost(const Bytes &input, uint32_t readLimit, uint32_t writeShortBy)
{
    // Drops the position, logs and output of the previous run, so it has to come before the fields
    // are set.
    Host = CoreHost();
    Host.input = input;
    Host.readLimit = readLimit;
    Host.writeShortBy = writeShortBy;
}

EntryRun Collect()
{
    EntryRun r;
    // Undoes the inversion of the start value 0xFFFFFFFF, which makes the result comparable with
    // ZlibCrc. An untouched start value gives 0, the CRC of no data.
    r.crc = ~Entry.RunningCrc;
    r.output = Host.output;
    r.writes = Host.writeSizes;
    r.readRequests = Host.readRequests;
    r.readSizes = Host.readSizes;
    return r;
}
}  // namespace

EntryRun InflateEntryWith(const Bytes &input, bool fast, uint32_t readLimit, uint16_t flags,
                          const CryptKeys *keys)
{
    StartHost(input, readLimit, 0);
    Entry.DataRemaining = (int32_t)input.size();
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = flags;
    // Without keys, Entry.Keys keeps what an earlier run left there. The caller's keys are copied
    // in again for each run, so both runs of InflateEntry start from the same cipher state.
    if (keys)
        Entry.Keys = *keys;
    InflateCarefulOnly = !fast;
    int status = Inflate();
    // The switch is global, so it goes back to false for whatever calls Inflate next.
    InflateCarefulOnly = false;
    EntryRun r = Collect();
    r.status = status;
    r.lenient = InflateLenientFeatures;
    return r;
}

EntryRun InflateEntry(const Bytes &input, uint32_t readLimit, uint16_t flags, const CryptKeys *keys)
{
    EntryRun careful = InflateEntryWith(input, false, readLimit, flags, keys);
    EntryRun fast = InflateEntryWith(input, true, readLimit, flags, keys);
    EXPECT_EQ(fast.status, careful.status) << "fast and careful loops differ";
    EXPECT_EQ(fast.crc, careful.crc);
    // Comparing write sizes and read requests as well means that both loops must flush and refill
    // at the same points, not just produce equal bytes.
    EXPECT_EQ(fast.writes, careful.writes);
    EXPECT_TRUE(fast.output == careful.output) << "fast and careful outputs differ";
    EXPECT_EQ(fast.readRequests, careful.readRequests);
    return fast;
}

EntryRun StoreEntry(const Bytes &input, int64_t dataRemaining, uint32_t readLimit,
                    uint32_t writeShortBy, uint16_t flags, const CryptKeys *keys)
{
    StartHost(input, readLimit, writeShortBy);
    // INT64_MIN lies outside the 32-bit range, so a test can still pass 0 or a negative count as a
    // real value.
    Entry.DataRemaining = (int32_t)(dataRemaining == WholeInput ? (int64_t)input.size() : dataRemaining);
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = flags;
    if (keys)
        Entry.Keys = *keys;
    CopyStored();
    EntryRun r = Collect();
    r.status = 0;
    return r;
}

uint32_t ZlibCrc(const Bytes &data)
{
    return (uint32_t)crc32(0, data.data(), (uInt)data.size());
}

Bytes PseudoText(size_t size, uint32_t seed)
{
    static const char *const words[] = {
        "the", "window", "of", "thirty-two", "kilobytes", "holds", "history", "and", "output",
        "deflate", "blocks", "stored", "fixed", "dynamic", "codes", "length", "distance", "a",
        "\n", "extraction", "folder", "archive", "entry", "CRC", "is", "checked", "after", "each"};
    // The C++ standard fixes the sequence of mt19937, and plain remainders are used instead of
    // library distributions, so a seed gives the same text everywhere.
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char *word = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), word, word + strlen(word));
        out.push_back(rng() % 7 == 0 ? ',' : ' ');
    }
    // The last word may overshoot; this cuts the text to exactly the requested size.
    out.resize(size);
    return out;
}

Bytes PseudoBinary(size_t size, uint32_t seed)
{
    // Random bytes with repeated runs and copies: every kind of code.
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        unsigned kind = rng() % 4;
        // The first 300 bytes or more are random, so that later copies have some history to reach
        // into.
        if (kind == 0 || out.size() < 300) {
            for (int i = 0; i < 40; i++)
                out.push_back((uint8_t)rng());
        } else if (kind == 1) {
            out.insert(out.end(), 1 + rng() % 300, (uint8_t)rng());
        } else {
            size_t distance = 1 + rng() % std::min<size_t>(out.size(), 32768);
            // Lengths run from 3 to 302. Those above 258 are longer than a single DEFLATE match
            // can be.
            size_t length = 3 + rng() % 300;
            for (size_t i = 0; i < length; i++)
                out.push_back(out[out.size() - distance]);
        }
    }
    out.resize(size);
    return out;
}

Bytes ReadWholeFile(const std::string &path)
{
    Bytes data;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f)
        return data;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return data;
}

// Fewer than 8 bits wait in acc_ between calls. Bits(1, 1) followed by Bits(2, 2) on an empty
// writer leaves the bits 1, 0, 1 from the bottom up, so acc_ is 5.
void BitWriter::Bits(uint32_t value, int count)
{
    for (int i = 0; i < count; i++) {
        acc_ |= ((value >> i) & 1u) << used_;
        if (++used_ == 8) {
            bytes_.push_back((uint8_t)acc_);
            acc_ = 0;
            used_ = 0;
        }
    }
}

void BitWriter::Code(uint32_t code, int length)
{
    // Huffman codes go out from their top bit, the reverse of Bits. Code 110 of length 3 sends 1,
    // 1, 0.
    for (int i = length - 1; i >= 0; i--)
        Bits((code >> i) & 1u, 1);
}

void BitWriter::AlignToByte()
{
    // Without this test an aligned writer would gain a whole zero byte.
    if (used_ != 0)
        Bits(0, 8 - used_);
}

Bytes BitWriter::Finish()
{
    AlignToByte();
    return bytes_;
}

HuffmanCode::HuffmanCode(const std::vector<int> &l) : lengths(l), codes(l.size(), 0)
{
    int count[17] = {0};
    for (int len : l)
        count[len]++;
    // Unused symbols take no code; counting them would shift all codes that follow.
    count[0] = 0;
    uint32_t next[17] = {0}, code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        // Lengths {2, 1, 3, 3} give the first codes 0, 2 and 6 for 1, 2 and 3 bits, hence the
        // codes 10, 0, 110 and 111. Nothing checks that the set is complete, so tests can also
        // write incomplete or over-full ones.
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (size_t i = 0; i < l.size(); i++)
        if (l[i] != 0)
            codes[i] = next[l[i]]++;
}

void HuffmanCode::Put(BitWriter &w, int symbol) const
{
    // The failure is recorded but the run goes on, and a length of 0 then writes no bits. The at()
    // call throws for a symbol outside the table.
    EXPECT_NE(lengths.at(symbol), 0) << "symbol " << symbol << " has no code";
    w.Code(codes[symbol], lengths[symbol]);
}

static const int LengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const int LengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const int DistanceBases[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

void PutLength(BitWriter &w, const HuffmanCode &lit, int length)
{
    // Searching from the top gives 258 its own symbol 285 without extra bits, although 284 could
    // reach it too. Length 20 stops at base 19: symbol 269, then 1 in 2 extra bits.
    int code = 28;
    while (LengthBases[code] > length)
        code--;
    lit.Put(w, 257 + code);
    w.Bits(length - LengthBases[code], LengthExtras[code]);
}

void PutDistance(BitWriter &w, const HuffmanCode &dist, int distance)
{
    int code = 29;
    while (DistanceBases[code] > distance)
        code--;
    dist.Put(w, code);
    // Distance 100 stops at base 97, code 13, and sends 3 in 13 / 2 - 1 = 5 bits.
    w.Bits(distance - DistanceBases[code], code < 4 ? 0 : code / 2 - 1);
}

std::vector<int> FixedLiteralLengths()
{
    std::vector<int> l(288);
    // Symbols 286 and 287 stand for no length but still count: without them the 9-bit codes would
    // start at other values.
    for (int i = 0; i < 288; i++)
        l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

std::vector<int> FixedDistanceLengths()
{
    return std::vector<int>(30, 5);
}

void WriteDynamicHeader(BitWriter &w, bool final, const std::vector<int> &lit,
                        const std::vector<int> &dist, std::vector<int> clLengths,
                        std::vector<LengthSymbol> symbols)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    if (clLengths.empty()) {
        clLengths.assign(19, 0);
        for (int i = 0; i < 16; i++)
            clLengths[i] = 4;
    }
    if (symbols.empty()) {
        for (int len : lit)
            symbols.push_back({len, 0});
        for (int len : dist)
            symbols.push_back({len, 0});
    }
    // Drops zero lengths from the end of the transmission order, down to the minimum of 4. If only
    // 0, 8 and 18 have lengths, nb is 5 and the field below holds 1.
    int nb = 19;
    while (nb > 4 && clLengths[order[nb - 1]] == 0)
        nb--;
    w.Bits(final ? 1 : 0, 1);
    w.Bits(2, 2);
    // The field stores the count less 257, so lit needs at least 257 entries; 286 is sent as 29.
    w.Bits((uint32_t)lit.size() - 257, 5);
    w.Bits((uint32_t)dist.size() - 1, 5);
    w.Bits(nb - 4, 4);
    for (int i = 0; i < nb; i++)
        w.Bits(clLengths[order[i]], 3);
    HuffmanCode cl(clLengths);
    static const int extraBits[3] = {2, 3, 7};
    for (const LengthSymbol &s : symbols) {
        cl.Put(w, s.symbol);
        // extra is the raw field value and not the repeat count: symbol 18 with extra 0 stands for
        // 11 zeros.
        if (s.symbol >= 16)
            w.Bits(s.extra, extraBits[s.symbol - 16]);
    }
}
