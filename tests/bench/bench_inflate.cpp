// Throughput of the decoder core next to zlib and libdeflate, measured in
// one run: for each raw DEFLATE stream, inflate + CRC-32 of the output by
// each decoder, interleaved repetitions, median time, MB/s of output (MB =
// 10^6 bytes) and the ratio to zlib. Then CRC-32 alone: the routine
// UpdateCrcBuffer uses, slice-by-8 and the one-lookup-per-byte loop.
//
// Streams no smaller than their output (stored blocks) also time, in the
// same interleaved repetitions, the work no decoder behind this host
// binding can leave out: the read of each 32 KB into a buffer of its own
// (CoreReadArchive's copy), the write out of it (CoreWriteOutput's copy) and
// its CRC-32 (UpdateCrcBuffer), against libdeflate's one copy and CRC-32 of
// memory to memory: the floor of ours/libdeflate on such streams.
//
//   bench_inflate [-r REPS] STREAM... (each STREAM.* next to its NAME.dat)
//
// Output is checked against NAME.dat once before timing.
#include "sfxcore.h"
#include "bench_host.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static uint32_t OursDecode(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, bool *ok)
{
    BindMemory(in, out);
    Entry.DataRemaining = (int32_t)in.size();
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = 0;
    *ok = Inflate() == INFLATE_OK && SinkLeft == 0;
    return ~Entry.RunningCrc;
}

static uint32_t ZlibDecode(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, bool *ok)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int r = inflate(&z, Z_FINISH);
    *ok = r == Z_STREAM_END && z.total_out == out.size();
    inflateEnd(&z);
    return (uint32_t)crc32(0, out.data(), (uInt)out.size());
}

// The host binding's own work on a stored stream, without any decoding.
static uint32_t HostFloor(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, bool *ok)
{
    static uint8_t piece[32768];
    BindMemory(in, out);
    uint32_t crc = 0xFFFFFFFFu;
    while (SinkLeft > 0) {
        uint32_t n = CoreReadArchive(piece, std::min<uint32_t>(sizeof piece, SinkLeft));
        if (n == 0)
            break;
        CoreWriteOutput(piece, n);
        UpdateCrcBuffer(piece, (int32_t)n, &crc);
    }
    *ok = SinkLeft == 0;
    return ~crc;
}

static double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

int main(int argc, char **argv)
{
    int reps = 7;
    std::vector<std::string> streams;
    if (!ParseArguments(argc, argv, "bench_inflate", &reps, &streams))
        return 2;
    BuildCrcTable();
    Libdeflate = libdeflate_alloc_decompressor();
    const char *names[3] = {"ours", "zlib", "libdeflate"};
    Decoder decoders[3] = {OursDecode, ZlibDecode, LibdeflateDecode};

    printf("%-14s %9s %9s %9s %11s %7s %7s\n", "stream", "MB out", "ours", "zlib", "libdeflate",
           "ours/z", "ldf/z");
    std::vector<uint8_t> biggest;
    std::vector<std::string> floorRows;
    for (const std::string &path : streams) {
        std::string name;
        std::vector<uint8_t> in, expect;
        if (!ReadStream(path, &name, &in, &expect))
            return 1;
        std::vector<uint8_t> out(expect.size());
        for (int d = 0; d < 3; d++) {
            bool ok;
            std::fill(out.begin(), out.end(), 0);
            uint32_t crc = decoders[d](in, out, &ok);
            if (!ok || out != expect || crc != (uint32_t)crc32(0, expect.data(), (uInt)expect.size())) {
                fprintf(stderr, "%s: %s decodes it wrongly\n", name.c_str(), names[d]);
                return 1;
            }
        }
        bool stored = in.size() >= expect.size();
        std::vector<double> times[4];
        for (int r = 0; r < reps; r++) {
            for (int d = 0; d < (stored ? 4 : 3); d++) {
                bool ok;
                auto t0 = std::chrono::steady_clock::now();
                if (d < 3)
                    decoders[d](in, out, &ok);
                else
                    HostFloor(in, out, &ok);
                auto t1 = std::chrono::steady_clock::now();
                times[d].push_back(Seconds(t0, t1));
            }
        }
        double mb = expect.size() / 1e6, rate[3];
        for (int d = 0; d < 3; d++)
            rate[d] = mb / Median(times[d]);
        printf("%-14s %9.1f %9.0f %9.0f %11.0f %7.2f %7.2f\n", name.c_str(), mb, rate[0], rate[1],
               rate[2], rate[0] / rate[1], rate[2] / rate[1]);
        fflush(stdout);
        if (stored) {
            char row[200];
            double floorRate = mb / Median(times[3]);
            snprintf(row, sizeof row, "%-14s %11.0f %9.0f %11.0f %12.2f %11.2f", name.c_str(), floorRate,
                     rate[0], rate[2], floorRate / rate[2], rate[0] / floorRate);
            floorRows.push_back(row);
        }
        if (expect.size() > biggest.size())
            biggest.swap(expect);
    }

    if (!floorRows.empty()) {
        printf("\nstored streams: the host binding's read and write copies and the CRC-32 alone, MB/s\n");
        printf("%-14s %11s %9s %11s %12s %11s\n", "stream", "host floor", "ours", "libdeflate",
               "floor/ldf", "ours/floor");
        for (const std::string &row : floorRows)
            printf("%s\n", row.c_str());
    }

    // CRC-32 alone over the largest original; then ours and libdeflate's
    // over 32 KB pieces of six blocks in turn, in cache as the window is
    // when the core folds it.
    const uint8_t *p = biggest.data();
    uint32_t n = (uint32_t)biggest.size();
    enum { ROUTINES = 7 };
    std::vector<double> t[ROUTINES];
    uint32_t sums[ROUTINES] = {};
    std::vector<uint8_t> blocks(6 * 32768);
    std::copy(p, p + std::min<size_t>(n, blocks.size()), blocks.begin());
    uint32_t pieces = n / 32768;
    for (int r = 0; r < reps; r++) {
        for (int k = 0; k < ROUTINES; k++) {
            auto t0 = std::chrono::steady_clock::now();
            uint32_t c = 0xFFFFFFFFu;
            if (k == 0)
                UpdateCrcBuffer(p, (int32_t)n, &c);
            else if (k == 1)
                c = CrcSliceBy8(c, p, n);
            else if (k == 2)
                c = CrcBytewise(c, p, n);
            else if (k == 3)
                c = ~(uint32_t)crc32(0, p, n);
            else if (k == 4)
                c = ~libdeflate_crc32(0, p, n);
            else if (k == 5)
                for (uint32_t i = 0; i < pieces; i++)
                    UpdateCrcBuffer(blocks.data() + i % 6 * 32768, 32768, &c);
            else
                for (uint32_t i = 0; i < pieces; i++)
                    c = ~libdeflate_crc32(~c, blocks.data() + i % 6 * 32768, 32768);
            auto t1 = std::chrono::steady_clock::now();
            sums[k] = c;
            t[k].push_back(Seconds(t0, t1));
        }
    }
    if (sums[0] != sums[2] || sums[1] != sums[2] || sums[3] != sums[2] || sums[4] != sums[2] ||
        sums[5] != sums[6]) {
        fprintf(stderr, "CRC routines disagree\n");
        return 1;
    }
    double mb = n / 1e6, bytewise = mb / Median(t[2]);
    printf("\nCRC-32 over %.1f MB         MB/s   x bytewise\n", mb);
    const char *crcNames[ROUTINES] = {CrcFoldingAvailable() ? "UpdateCrcBuffer (folding)" : "UpdateCrcBuffer",
                                      "slice-by-8", "one lookup per byte", "zlib crc32", "libdeflate crc32",
                                      "UpdateCrcBuffer, 32 KB", "libdeflate crc32, 32 KB"};
    for (int k = 0; k < ROUTINES; k++) {
        double m = (k < 5 ? mb : pieces * 32768 / 1e6) / Median(t[k]);
        printf("%-26s %8.0f %8.2f\n", crcNames[k], m, m / bytewise);
    }
    libdeflate_free_decompressor(Libdeflate);
    return 0;
}
