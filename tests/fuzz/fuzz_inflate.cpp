// libFuzzer target for Inflate over raw DEFLATE streams.
//
// Input: one byte choosing how the host binding delivers reads (0: whole
// requests; n: at most n * 97 bytes per read, so refills come short and
// are followed by reads of the rest), then the stream.
//
// Checks, for every input:
//   - the fast loop and the careful loop give the same status, the same
//     writes (sizes and bytes) and the same CRC;
//   - the CRC is the CRC-32 of the bytes written;
//   - the output written is a prefix of zlib's output or zlib's of ours
//     (both decode the same bytes up to where each stops);
//   - when zlib (raw inflate) reaches the end of the final block, we report
//     success with exactly zlib's output;
//   - when we report success without any feature that zlib rejects (see
//     InflateLenientFeatures), zlib reaches the end of the final block too.
#include "sfxcore.h"

#include <zlib.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

static const size_t OutputCap = 8u << 20;

static const uint8_t *Source;
static uint32_t SourceLeft, ReadLimit;
static std::vector<uint8_t> Output;
static std::vector<uint32_t> WriteSizes;

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count)
{
    uint32_t n = count < SourceLeft ? count : SourceLeft;
    if (ReadLimit != 0 && n > ReadLimit)
        n = ReadLimit;
    memcpy(buffer, Source, n);
    Source += n;
    SourceLeft -= n;
    return n;
}

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count)
{
    WriteSizes.push_back(count);
    size_t room = OutputCap - Output.size();
    Output.insert(Output.end(), buffer, buffer + (count < room ? count : room));
    return count;
}

struct Result {
    int status;
    uint32_t crc;
    uint32_t lenient;
    std::vector<uint8_t> output;
    std::vector<uint32_t> writes;
};

static Result RunOurs(const uint8_t *data, size_t size, bool fast)
{
    Source = data;
    SourceLeft = (uint32_t)size;
    Output.clear();
    WriteSizes.clear();
    Entry.DataRemaining = (int32_t)size;
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = 0;
    InflateFastPath = fast;
    Result r;
    r.status = Inflate();
    r.crc = ~Entry.RunningCrc;
    r.lenient = InflateLenientFeatures;
    r.output.swap(Output);
    r.writes.swap(WriteSizes);
    return r;
}

static bool ZlibInflate(const uint8_t *data, size_t size, std::vector<uint8_t> &out)
{
    static uint8_t *buffer = (uint8_t *)malloc(OutputCap);  // not cleared per run
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK)
        abort();
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = (uInt)size;
    z.next_out = buffer;
    z.avail_out = (uInt)OutputCap;
    int r = inflate(&z, Z_FINISH);
    out.assign(buffer, buffer + z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

#define CHECK(cond)                                                             \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);   \
            abort();                                                            \
        }                                                                       \
    } while (0)

static bool IsPrefix(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    return a.size() <= b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BuildCrcTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    ReadLimit = data[0] * 97u;
    data++;
    size--;

    Result fast = RunOurs(data, size, true);
    Result careful = RunOurs(data, size, false);
    InflateFastPath = true;
    CHECK(fast.status == careful.status);
    CHECK(fast.crc == careful.crc);
    CHECK(fast.writes == careful.writes);
    CHECK(fast.output == careful.output);
    CHECK(fast.status == INFLATE_OK || fast.status == INFLATE_BAD_BLOCK);

    size_t written = 0;
    for (uint32_t w : fast.writes)
        written += w;
    if (written <= OutputCap) {
        CHECK(fast.output.size() == written);
        CHECK(fast.crc == (uint32_t)crc32(0, fast.output.data(), (uInt)written));
    }
    // Every write but the last is a full window; a failed entry writes
    // full windows only.
    for (size_t i = 0; i + 1 < fast.writes.size(); i++)
        CHECK(fast.writes[i] == 32768);
    if (fast.status != INFLATE_OK && !fast.writes.empty())
        CHECK(fast.writes.back() == 32768);

    std::vector<uint8_t> expect;
    bool zlibDone = ZlibInflate(data, size, expect);
    if (fast.output.size() < OutputCap && expect.size() < OutputCap)
        CHECK(IsPrefix(fast.output, expect) || IsPrefix(expect, fast.output));
    if (zlibDone && expect.size() < OutputCap) {
        CHECK(fast.status == INFLATE_OK);
        CHECK(fast.output == expect);
    }
    if (fast.status == INFLATE_OK && fast.lenient == 0 && written < OutputCap) {
        CHECK(zlibDone);
        CHECK(fast.output == expect);
    }
    return 0;
}
