// Shared pieces of the decoder core tests: the host binding over memory
// (with a log of every read and write), entry runners, and a bit-level
// DEFLATE writer for hand-made streams.
#pragma once
#include "sfxcore.h"

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// What the core sees of the outside world during one run.
struct CoreHost {
    Bytes input;
    size_t inputPos = 0;
    uint32_t readLimit = 0;          // deliver at most this per read (0: all)
    uint32_t writeShortBy = 0;       // report this many bytes fewer written
    std::vector<uint32_t> readRequests, readSizes, writeSizes;
    Bytes output;
};
extern CoreHost Host;

// A whole entry through Inflate or CopyStored.
struct EntryRun {
    int status = -1;
    uint32_t crc = 0;               // ~RunningCrc
    Bytes output;
    std::vector<uint32_t> writes;
    std::vector<uint32_t> readRequests, readSizes;
    uint32_t lenient = 0;
};

// Inflates input as one entry of the given flags/keys (keys: the cipher state
// at the first data byte, for flags with bit 0 set); runs both the fast and
// the careful loop and records a test failure when they differ.
EntryRun InflateEntry(const Bytes &input, uint32_t readLimit = 0, uint16_t flags = 0,
                      const CryptKeys *keys = nullptr);
// One loop only (no comparison).
EntryRun InflateEntryWith(const Bytes &input, bool fast, uint32_t readLimit = 0,
                          uint16_t flags = 0, const CryptKeys *keys = nullptr);
// CopyStored over input with DataRemaining = dataRemaining (default: size).
const int64_t WholeInput = INT64_MIN;
EntryRun StoreEntry(const Bytes &input, int64_t dataRemaining = WholeInput, uint32_t readLimit = 0,
                    uint32_t writeShortBy = 0, uint16_t flags = 0, const CryptKeys *keys = nullptr);

uint32_t ZlibCrc(const Bytes &data);
Bytes PseudoText(size_t size, uint32_t seed);
Bytes PseudoBinary(size_t size, uint32_t seed);
Bytes ReadWholeFile(const std::string &path);

// Bits are packed from the least significant bit of each byte.
class BitWriter {
public:
    void Bits(uint32_t value, int count);
    void Code(uint32_t code, int length);  // Huffman code, first bit = MSB
    void AlignToByte();
    Bytes Finish();
    size_t BitLength() const { return bytes_.size() * 8 + used_; }

private:
    Bytes bytes_;
    uint32_t acc_ = 0;
    int used_ = 0;
};

// Canonical Huffman code from code lengths (RFC 1951 3.2.2).
struct HuffmanCode {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
    explicit HuffmanCode(const std::vector<int> &lengths);
    void Put(BitWriter &w, int symbol) const;
};

// Writes the code of a length 3..258 with its extra bits, and of a distance
// 1..32768.
void PutLength(BitWriter &w, const HuffmanCode &lit, int length);
void PutDistance(BitWriter &w, const HuffmanCode &dist, int distance);

std::vector<int> FixedLiteralLengths();
std::vector<int> FixedDistanceLengths();

// One code length symbol (0..18) with the value of its extra bits.
struct LengthSymbol {
    int symbol;
    int extra;
};
// BFINAL, BTYPE 2 and the header of a dynamic block. With no symbols given,
// each length is sent as itself; clLengths then defaults to length 4 for the
// symbols 0..15 (complete).
void WriteDynamicHeader(BitWriter &w, bool final, const std::vector<int> &lit,
                        const std::vector<int> &dist,
                        std::vector<int> clLengths = {},
                        std::vector<LengthSymbol> symbols = {});
