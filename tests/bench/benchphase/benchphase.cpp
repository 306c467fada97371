// Where the time of one large entry goes, in the stub's own Win32 build of
// the decoder core, under wine:
//
//   benchphase RAW SIZE OUT [REPEATS]
//
// RAW is the entry's raw DEFLATE data, SIZE its uncompressed size, OUT a file
// to write. Each repetition times, in this order:
//   decode   Inflate from memory, output dropped (CRC-32 included: the core
//            folds it into every window it flushes)
//   crc      UpdateCrcBuffer alone over the whole output, in 32 KB windows
//   write    the output written to OUT with WriteFile in 32 KB pieces, as
//            the stub's window flush writes it
//   write1m  the same in 1 MB pieces
//   full     Inflate from memory straight into OUT (decode, CRC and write)
// and prints the median milliseconds of each. Not a test.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "sfxcore.h"

static uint8_t *Raw;
static uint32_t RawSize, RawOffset;
static uint8_t *Output;  // the decoded entry, kept for the crc and write phases
static uint32_t OutputSize, OutputOffset;
static HANDLE OutFile = INVALID_HANDLE_VALUE;

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count) {
    uint32_t n = std::min(count, RawSize - RawOffset);
    memcpy(buffer, Raw + RawOffset, n);
    RawOffset += n;
    return n;
}

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count) {
    if (OutFile != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        return WriteFile(OutFile, buffer, count, &written, nullptr) ? written : 0;
    }
    if (Output && OutputOffset + count <= OutputSize) memcpy(Output + OutputOffset, buffer, count);
    OutputOffset += count;
    return count;
}

static double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart * 1000.0 / (double)f.QuadPart;
}

static uint32_t RunInflate() {
    RawOffset = 0;
    OutputOffset = 0;
    Entry.DataRemaining = (int32_t)RawSize;
    Entry.RunningCrc = 0xFFFFFFFF;
    Entry.Flags = 0;
    Inflate();
    return Entry.RunningCrc ^ 0xFFFFFFFF;
}

static HANDLE CreateOut(const char *path) {
    return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: benchphase RAW SIZE OUT [REPEATS]\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 2;
    fseek(f, 0, SEEK_END);
    RawSize = (uint32_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    Raw = (uint8_t *)malloc(RawSize);
    OutputSize = (uint32_t)strtoul(argv[2], nullptr, 10);
    Output = (uint8_t *)malloc(OutputSize);
    if (!Raw || !Output || fread(Raw, 1, RawSize, f) != RawSize) return 2;
    fclose(f);
    int repeats = argc > 4 ? atoi(argv[4]) : 5;
    BuildCrcTable();

    enum { DECODE, CRC, WRITE, WRITE1M, FULL, PHASES };
    const char *names[PHASES] = {"decode", "crc", "write", "write1m", "full"};
    double *ms[PHASES];
    for (double *&m : ms) m = (double *)calloc((size_t)repeats, sizeof(double));
    uint32_t crcs[PHASES] = {};
    for (int r = 0; r < repeats; ++r) {
        double t = Now();
        crcs[DECODE] = RunInflate();
        ms[DECODE][r] = Now() - t;
        if (OutputOffset != OutputSize) {
            fprintf(stderr, "decoded %u bytes, %u expected\n", OutputOffset, OutputSize);
            return 1;
        }

        t = Now();
        uint32_t crc = 0xFFFFFFFF;
        for (uint32_t at = 0; at < OutputSize; at += 32768)
            UpdateCrcBuffer(Output + at, (int32_t)std::min<uint32_t>(32768, OutputSize - at), &crc);
        crcs[CRC] = crc ^ 0xFFFFFFFF;
        ms[CRC][r] = Now() - t;

        for (int phase : {WRITE, WRITE1M}) {
            uint32_t piece = phase == WRITE ? 32768 : 1 << 20;
            t = Now();
            HANDLE out = CreateOut(argv[3]);
            for (uint32_t at = 0; at < OutputSize; at += piece) {
                DWORD written = 0;
                WriteFile(out, Output + at, std::min<uint32_t>(piece, OutputSize - at), &written, nullptr);
            }
            CloseHandle(out);
            ms[phase][r] = Now() - t;
        }

        t = Now();
        OutFile = CreateOut(argv[3]);
        crcs[FULL] = RunInflate();
        CloseHandle(OutFile);
        OutFile = INVALID_HANDLE_VALUE;
        ms[FULL][r] = Now() - t;
    }
    if (crcs[DECODE] != crcs[CRC] || crcs[DECODE] != crcs[FULL]) {
        fprintf(stderr, "CRC-32 differs between the phases\n");
        return 1;
    }
    for (int p = 0; p < PHASES; ++p) {
        std::sort(ms[p], ms[p] + repeats);
        printf("%s %.1f\n", names[p], ms[p][repeats / 2]);
    }
    printf("crc32 %08x\n", crcs[DECODE]);
    return 0;
}
