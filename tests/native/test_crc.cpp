// CRC-32: the table, the one-table step, and every bulk routine against
// zlib's crc32 over lengths, alignments and continuations.
#include "test_inflate_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace {

// The one-byte step is first tied to zlib's table and the published check value, then all routines
// are compared with zlib's crc32 over the same random bytes. The routines take and return the raw
// register, without the inversions zlib applies on entry and exit, so the tests complement values
// when comparing. Small adapters give the two update functions the common signature that lets one
// loop drive everything.
TEST(Crc32, TableAndStepMatchZlib)
{
    const z_crc_t *zlibTable = get_crc_table();
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(CrcTable[i], (uint32_t)zlibTable[i]) << i;
    // The check value of the CRC-32 of ISO 3309 / ITU-T V.42.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char *p = "123456789"; *p; p++)
        crc = UpdateCrc(crc, (uint8_t)*p);
    EXPECT_EQ(~crc, 0xCBF43926u);
}

typedef uint32_t (*CrcRoutine)(uint32_t, const uint8_t *, uint32_t);

uint32_t ThroughUpdateCrcBuffer(uint32_t crc, const uint8_t *p, uint32_t n)
{
    // The count is signed here; the lengths used stay far below its limit.
    UpdateCrcBuffer(p, (int32_t)n, &crc);
    return crc;
}

uint32_t ThroughUpdateCrc(uint32_t crc, const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        crc = UpdateCrc(crc, p[i]);
    return crc;
}

TEST(Crc32, EveryRoutineMatchesZlibAtEveryLengthAndAlignment)
{
    struct Routine {
        const char *name;
        CrcRoutine f;
    };
    std::vector<Routine> routines = {{"UpdateCrc", ThroughUpdateCrc},
                                     {"CrcBytewise", CrcBytewise},
                                     {"CrcSliceBy8", CrcSliceBy8},
                                     {"UpdateCrcBuffer", ThroughUpdateCrcBuffer}};
    // Where folding is unavailable, the other routines are still tested.
    if (CrcFoldingAvailable())
        routines.push_back({"CrcFolded", CrcFolded});
    std::mt19937 rng(3309);
    // Room for the longest length at the largest offset: 69984 + 13 = 69997.
    Bytes data(70000);
    for (uint8_t &b : data)
        b = (uint8_t)rng();
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 300; n++)
        lengths.push_back(n);
    for (uint32_t n : {1000u, 4095u, 4096u, 32768u, 65536u, 69984u})
        lengths.push_back(n);
    for (const Routine &r : routines) {
        SCOPED_TRACE(r.name);
        for (uint32_t n : lengths)
            for (uint32_t offset : {0u, 1u, 3u, 7u, 13u}) {
                // As a continuation of an arbitrary register value.
                uint32_t start = rng();
                // Passing ~start makes zlib's inner register equal start, and the outer complement
                // undoes its final inversion. For n = 0 this gives start back.
                uint32_t expect = ~(uint32_t)crc32(~start, data.data() + offset, n);
                ASSERT_EQ(r.f(start, data.data() + offset, n), expect) << "n " << n << " offset " << offset;
            }
    }
}

TEST(Crc32, UpdateCrcBufferIgnoresCountsOfZeroAndBelow)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (int32_t count : {0, -1, -100000}) {
        uint32_t crc = 0x12345678u;
        UpdateCrcBuffer(bytes, count, &crc);
        EXPECT_EQ(crc, 0x12345678u);
    }
}

}  // namespace
