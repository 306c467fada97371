// What the decoder benchmarks share: their command line, reading a file
// whole and a stream with its original, the decoder core's host binding
// over memory (as the native tools have it), the libdeflate decoder beside
// ours, and the median of repetitions.
#pragma once

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::vector<uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return data;
}

// "[-r REPS] STREAM...": false (the usage printed) without a stream.
static bool ParseArguments(int argc, char **argv, const char *program, int *reps,
                           std::vector<std::string> *streams)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-r") == 0 && i + 1 < argc)
            *reps = atoi(argv[++i]);
        else
            streams->push_back(argv[i]);
    }
    if (streams->empty())
        fprintf(stderr, "usage: %s [-r REPS] STREAM...\n", program);
    return !streams->empty();
}

// A stream NAME.EXT of the corpus and its original NAME.dat; false (said
// on stderr) when either cannot be read.
static bool ReadStream(const std::string &path, std::string *name, std::vector<uint8_t> *in,
                       std::vector<uint8_t> *expect)
{
    *name = path.substr(path.find_last_of('/') + 1);
    std::string original = path.substr(0, path.find_last_of('.')) + ".dat";
    *in = ReadFile(path);
    *expect = ReadFile(original);
    if (in->empty() || expect->empty()) {
        fprintf(stderr, "%s: cannot read it or %s\n", path.c_str(), original.c_str());
        return false;
    }
    return true;
}

static const uint8_t *Source;
static uint32_t SourceLeft;
static uint8_t *Sink;
static uint32_t SinkLeft;

// The core reads from in and writes into out.
static void BindMemory(const std::vector<uint8_t> &in, std::vector<uint8_t> &out)
{
    Source = in.data();
    SourceLeft = (uint32_t)in.size();
    Sink = out.data();
    SinkLeft = (uint32_t)out.size();
}

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count)
{
    uint32_t n = std::min(count, SourceLeft);
    memcpy(buffer, Source, n);
    Source += n;
    SourceLeft -= n;
    return n;
}

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count)
{
    uint32_t n = std::min(count, SinkLeft);
    memcpy(Sink, buffer, n);
    Sink += n;
    SinkLeft -= n;
    return n;
}

typedef uint32_t (*Decoder)(const std::vector<uint8_t> &, std::vector<uint8_t> &, bool *);

static libdeflate_decompressor *Libdeflate;

static uint32_t LibdeflateDecode(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, bool *ok)
{
    size_t actual = 0;
    *ok = libdeflate_deflate_decompress(Libdeflate, in.data(), in.size(), out.data(), out.size(),
                                        &actual) == LIBDEFLATE_SUCCESS &&
          actual == out.size();
    return libdeflate_crc32(0, out.data(), out.size());
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
