// What the decoder benchmarks share: reading a file whole, the decoder
// core's host binding over memory (as the native tools have it), the
// libdeflate decoder beside ours, and the median of repetitions.
#pragma once

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
