// A/B figures for a change of the decoder core: two builds of the core
// linked side by side (their symbols renamed A_ and B_ by
// tests/bench/run-paired) decode each stream in turns with libdeflate, and
// each repetition gives the ratios of its own three times, so the load of
// the shared machine, which moves between repetitions, moves both sides of
// each ratio alike. Prints, per stream, the median of each repetition's
// B/A, A/libdeflate and B/libdeflate (speed ratios: above 1 is faster).
//
//   bench_paired [-r REPS] STREAM... (each STREAM.* next to its NAME.dat)
#include "bench_host.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The renamed entry points of the two cores (sfxcore.h's EntryState).
struct EntryState {
    int64_t DataRemaining;
    uint32_t RunningCrc;
    uint16_t Flags;
    uint32_t Keys[3];
};
extern "C" {
extern EntryState A_Entry, B_Entry;
int A__Z7Inflatev();
int B__Z7Inflatev();
void A__Z13BuildCrcTablev();
void B__Z13BuildCrcTablev();
}

static uint32_t CoreDecode(int (*inflate)(), EntryState *entry, const std::vector<uint8_t> &in,
                           std::vector<uint8_t> &out, bool *ok)
{
    BindMemory(in, out);
    entry->DataRemaining = (int64_t)in.size();
    entry->RunningCrc = 0xFFFFFFFFu;
    entry->Flags = 0;
    *ok = inflate() == 0 && SinkLeft == 0;
    return ~entry->RunningCrc;
}

static uint32_t DecodeA(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, bool *ok)
{
    return CoreDecode(A__Z7Inflatev, &A_Entry, in, out, ok);
}

static uint32_t DecodeB(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, bool *ok)
{
    return CoreDecode(B__Z7Inflatev, &B_Entry, in, out, ok);
}

int main(int argc, char **argv)
{
    int reps = 9;
    std::vector<std::string> streams;
    if (!ParseArguments(argc, argv, "bench_paired", &reps, &streams))
        return 2;
    A__Z13BuildCrcTablev();
    B__Z13BuildCrcTablev();
    Libdeflate = libdeflate_alloc_decompressor();
    const char *names[3] = {"A", "B", "libdeflate"};
    Decoder decoders[3] = {DecodeA, DecodeB, LibdeflateDecode};
    printf("%-14s %8s %8s %8s %8s %8s %8s\n", "stream", "A MB/s", "B MB/s", "ldf MB/s", "B/A", "A/ldf",
           "B/ldf");
    for (const std::string &path : streams) {
        std::string name;
        std::vector<uint8_t> in, expect;
        if (!ReadStream(path, &name, &in, &expect))
            return 1;
        std::vector<uint8_t> out(expect.size());
        uint32_t crcs[3];
        for (int d = 0; d < 3; d++) {
            bool ok;
            std::fill(out.begin(), out.end(), 0);
            crcs[d] = decoders[d](in, out, &ok);
            if (!ok || out != expect) {
                fprintf(stderr, "%s: %s decodes it wrongly\n", name.c_str(), names[d]);
                return 1;
            }
        }
        if (crcs[0] != crcs[2] || crcs[1] != crcs[2]) {
            fprintf(stderr, "%s: the CRC-32 values differ\n", name.c_str());
            return 1;
        }
        std::vector<double> t[3], ba, al, bl;
        for (int r = 0; r < reps; r++) {
            for (int k = 0; k < 3; k++) {
                int d = (k + r) % 3;  // the order turns from repetition to repetition
                bool ok;
                auto t0 = std::chrono::steady_clock::now();
                decoders[d](in, out, &ok);
                auto t1 = std::chrono::steady_clock::now();
                t[d].push_back(std::chrono::duration<double>(t1 - t0).count());
            }
            ba.push_back(t[0].back() / t[1].back());
            al.push_back(t[2].back() / t[0].back());
            bl.push_back(t[2].back() / t[1].back());
        }
        double mb = expect.size() / 1e6;
        printf("%-14s %8.0f %8.0f %8.0f %8.3f %8.3f %8.3f\n", name.c_str(), mb / Median(t[0]),
               mb / Median(t[1]), mb / Median(t[2]), Median(ba), Median(al), Median(bl));
        fflush(stdout);
    }
    libdeflate_free_decompressor(Libdeflate);
    return 0;
}
