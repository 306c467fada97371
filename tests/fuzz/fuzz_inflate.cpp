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
//
// Cost per input is kept proportional to what is worth checking: a stream
// that expands to more than OutputBudget bytes is cut, before the checked
// runs, at the input byte where zlib had produced that much (a few bits of
// code can stand for megabytes of output, and decoding those megabytes
// three times made one input take milliseconds). A stream that zlib rejects
// may still decode here (the lenient features); it is cut where a probe run
// of ours, fed 64 bytes per read, passed the budget. Both decoders then work
// on the same cut stream, which is a valid input of its own.
#include "sfxcore.h"

#include "check.h"

#include <zlib.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum : uint32_t {
    OutputBudget = 64u << 10,  // zlib output at which the input is cut
    OutputCap = 4u << 20,       // output kept for comparison
    MaxRecordedWrites = 4096,
};

// What one decoder run wrote. The buffers are allocated once: growing and
// freeing megabytes per input cost page faults on every run.
struct Result {
    int status;
    uint32_t crc;
    uint32_t lenient;
    uint8_t *output;        // the first OutputCap bytes written
    uint64_t written;       // bytes handed to the writes
    uint32_t writeCount;
    uint32_t writes[MaxRecordedWrites];  // sizes of the first writes
    uint32_t delivered;     // input bytes read so far
    uint32_t budgetReachedAt;  // input bytes read when OutputBudget was reached; 0: not
};

static Result *Fast, *Careful, *Probe;
static const uint8_t *Source;
static uint32_t SourceLeft, ReadLimit;
static Result *Current;

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count)
{
    // The probe gets no more input once it has passed the budget, so it ends
    // soon after; the checked runs work on a cut stream, where the cap is
    // only a safety net that is never reached.
    uint64_t cap = Current == Probe ? OutputBudget : OutputCap;
    if (Current->written >= cap)
        return 0;
    uint32_t n = count < SourceLeft ? count : SourceLeft;
    if (ReadLimit != 0 && n > ReadLimit)
        n = ReadLimit;
    memcpy(buffer, Source, n);
    Source += n;
    SourceLeft -= n;
    Current->delivered += n;
    return n;
}

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count)
{
    Result *r = Current;
    if (r->writeCount < MaxRecordedWrites)
        r->writes[r->writeCount] = count;
    r->writeCount++;
    if (r->written < OutputCap) {
        uint64_t room = OutputCap - r->written;
        memcpy(r->output + r->written, buffer, count < room ? count : (size_t)room);
    }
    r->written += count;
    if (r->budgetReachedAt == 0 && r->written >= OutputBudget)
        r->budgetReachedAt = r->delivered;
    return count;
}

static void RunOurs(Result *r, const uint8_t *data, size_t size, bool fast)
{
    Current = r;
    Source = data;
    SourceLeft = (uint32_t)size;
    r->written = 0;
    r->writeCount = 0;
    r->delivered = 0;
    r->budgetReachedAt = 0;
    Entry.DataRemaining = (int32_t)size;
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = 0;
    InflateCarefulOnly = !fast;
    r->status = Inflate();
    r->crc = ~Entry.RunningCrc;
    r->lenient = InflateLenientFeatures;
    InflateCarefulOnly = false;
}

static uint8_t *ZlibBuffer;

// Raw inflate of data into ZlibBuffer (at most capacity bytes). Returns
// zlib's result; *out and *consumed: bytes produced and input taken.
static int ZlibInflate(const uint8_t *data, size_t size, uint32_t capacity, uint32_t *out,
                       uint32_t *consumed)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK)
        abort();
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = (uInt)size;
    z.next_out = ZlibBuffer;
    z.avail_out = capacity;
    int r = inflate(&z, Z_FINISH);
    *out = (uint32_t)z.total_out;
    *consumed = (uint32_t)z.total_in;
    inflateEnd(&z);
    return r;
}

// Cuts a stream that expands beyond OutputBudget at the input zlib had
// consumed when its output reached the budget, or, for a stream that zlib
// rejects, where our probe run had read when it reached the budget.
static size_t CutAtOutputBudget(const uint8_t *data, size_t size)
{
    uint32_t out, consumed;
    int r = ZlibInflate(data, size, OutputBudget, &out, &consumed);
    if (r == Z_STREAM_END)
        return size;
    if (out == OutputBudget)
        return consumed;
    uint32_t readLimit = ReadLimit;
    ReadLimit = 64;
    RunOurs(Probe, data, size, true);
    ReadLimit = readLimit;
    return Probe->budgetReachedAt != 0 ? Probe->budgetReachedAt : size;
}

static bool SameOutput(const Result &a, const Result &b)
{
    if (a.written != b.written)
        return false;
    size_t kept = a.written < OutputCap ? (size_t)a.written : OutputCap;
    return memcmp(a.output, b.output, kept) == 0;
}

static bool SameWrites(const Result &a, const Result &b)
{
    if (a.writeCount != b.writeCount)
        return false;
    uint32_t n = a.writeCount < MaxRecordedWrites ? a.writeCount : MaxRecordedWrites;
    return memcmp(a.writes, b.writes, n * sizeof a.writes[0]) == 0;
}

static Result *NewResult()
{
    Result *r = (Result *)calloc(1, sizeof(Result));
    r->output = (uint8_t *)malloc(OutputCap);
    return r;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BuildCrcTable();
    Fast = NewResult();
    Careful = NewResult();
    Probe = NewResult();
    ZlibBuffer = (uint8_t *)malloc(OutputCap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    ReadLimit = data[0] * 97u;
    data++;
    size--;
    size = CutAtOutputBudget(data, size);

    const Result &fast = *Fast, &careful = *Careful;
    RunOurs(Fast, data, size, true);
    RunOurs(Careful, data, size, false);
    CHECK(fast.status == careful.status);
    CHECK(fast.crc == careful.crc);
    CHECK(SameWrites(fast, careful));
    CHECK(SameOutput(fast, careful));
    CHECK(fast.status == INFLATE_OK || fast.status == INFLATE_BAD_BLOCK);

    bool complete = fast.written < OutputCap;  // every byte written is kept
    if (complete)
        CHECK(fast.crc == (uint32_t)crc32(0, fast.output, (uInt)fast.written));
    // Every write but the last is a full window; a failed entry writes
    // full windows only.
    uint32_t recorded = fast.writeCount < MaxRecordedWrites ? fast.writeCount : MaxRecordedWrites;
    for (uint32_t i = 0; i + 1 < recorded; i++)
        CHECK(fast.writes[i] == 32768);
    if (fast.status != INFLATE_OK && fast.writeCount > 0 && fast.writeCount <= MaxRecordedWrites)
        CHECK(fast.writes[fast.writeCount - 1] == 32768);

    uint32_t expected, consumed;
    bool zlibDone = ZlibInflate(data, size, OutputCap, &expected, &consumed) == Z_STREAM_END;
    if (complete && expected < OutputCap) {
        size_t common = fast.written < expected ? (size_t)fast.written : expected;
        CHECK(memcmp(fast.output, ZlibBuffer, common) == 0);
    }
    if (zlibDone && expected < OutputCap) {
        CHECK(fast.status == INFLATE_OK);
        CHECK(fast.written == expected);
    }
    if (fast.status == INFLATE_OK && fast.lenient == 0 && complete) {
        CHECK(zlibDone);
        CHECK(fast.written == expected);
    }
    return 0;
}
