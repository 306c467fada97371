// The reading of the file's own records (sfxparse.h) where signing meets it:
// where the image ends, when a certificate table ends the ZIP part, and the
// end record search with the zero padding that signing adds.
#include "test_inflate_support.h"
#include "sfxparse.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

void CoreSeekArchive(uint64_t offset)
{
    Host.inputPos = offset < Host.input.size() ? (size_t)offset : Host.input.size();
}

namespace {

const uint32_t kPe = 0x40;

// A 32-bit PE header with one section whose raw data ends at 0x400, and a
// security directory (offset, size) with `directories` data directories.
std::vector<uint8_t> Headers(uint32_t table, uint32_t size, uint32_t directories = 16)
{
    std::vector<uint8_t> h(0x400);
    h[0] = 'M';
    h[1] = 'Z';
    memcpy(&h[0x3C], &kPe, 4);
    memcpy(&h[kPe], "PE\0\0", 4);
    h[kPe + 6] = 1;                                        // NumberOfSections
    memcpy(&h[kPe + 0x74], &directories, 4);
    memcpy(&h[kPe + 0x98], &table, 4);
    memcpy(&h[kPe + 0x9C], &size, 4);
    uint32_t raw[2] = {0x200, 0x200};                      // SizeOfRawData, PointerToRawData
    memcpy(&h[kPe + 0xF8 + 16], raw, 8);
    return h;
}

TEST(ImageEnd, IsTheLargestSectionEndAndNothingIsReadBeyondTheHeaders)
{
    std::vector<uint8_t> h = Headers(0, 0);
    EXPECT_EQ(ImageEndOf(h.data(), (uint32_t)h.size()), 0x400u);
    EXPECT_EQ(ImageEndOf(h.data(), kPe + 0xF8 + 39), 0u);  // section entry cut off
    h[kPe + 6] = 200;                                      // more sections than fit
    EXPECT_EQ(ImageEndOf(h.data(), (uint32_t)h.size()), 0u);
    uint32_t far = 0x10000;
    memcpy(&h[0x3C], &far, 4);                             // PE signature outside
    EXPECT_EQ(ImageEndOf(h.data(), (uint32_t)h.size()), 0u);
}

TEST(ArchiveEnd, CertificateTableCountsOnlyAtTheEndOnABoundaryBehindZipStart)
{
    struct Case {
        const char *what;
        uint32_t table, size, directories, fileSize, zipStart, end, padding;
    } cases[] = {
        {"unsigned", 0, 0, 16, 5000, 0x420, 5000, 0},
        {"signed", 4096, 904, 16, 5000, 0x420, 4096, 7},
        {"table stops short of the end", 4096, 896, 16, 5000, 0x420, 5000, 0},
        {"table beyond the end", 4096, 912, 16, 5000, 0x420, 5000, 0},
        {"table not on a multiple of 8", 4097, 903, 16, 5000, 0x420, 5000, 0},
        {"table over the header", 0x408, 5000 - 0x408, 16, 5000, 0x420, 5000, 0},
        {"size without offset", 0, 5000, 16, 5000, 0x420, 5000, 0},
        {"offset and size wrap", 0xFFFFFFF8u, 5000 + 8, 16, 5000, 0x420, 5000, 0},
        {"no security directory entry", 4096, 904, 4, 5000, 0x420, 5000, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> h = Headers(c.table, c.size, c.directories);
        uint32_t padding = 99;
        EXPECT_EQ(ArchiveEndOf(h.data(), (uint32_t)h.size(), c.fileSize, c.zipStart, &padding), c.end)
            << c.what;
        EXPECT_EQ(padding, c.padding) << c.what;
    }
}

// zipStart bytes of something else, an empty archive's end record with a
// comment, then `tail`.
std::vector<uint8_t> Archive(uint32_t zipStart, uint32_t comment, std::vector<uint8_t> tail)
{
    std::vector<uint8_t> f(zipStart + 22 + comment, 'c');
    memset(f.data(), 0x55, zipStart);
    const uint8_t end[22] = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             (uint8_t)comment, (uint8_t)(comment >> 8)};
    memcpy(&f[zipStart], end, sizeof end);
    for (uint8_t b : tail)
        f.push_back(b);
    return f;
}

TEST(EndRecordSearch, SigningPaddingIsUpToSevenZerosAndOnlyWhenSigned)
{
    struct Case {
        const char *what;
        uint32_t comment;
        std::vector<uint8_t> tail;
        uint32_t padding;
        bool found;
    } cases[] = {
        {"unsigned, ends at the end", 10, {}, 0, true},
        {"unsigned, one byte after it", 10, {0}, 0, false},
        {"signed, no padding", 10, {}, 7, true},
        {"signed, 7 zeros", 10, std::vector<uint8_t>(7), 7, true},
        {"signed, 8 zeros", 10, std::vector<uint8_t>(8), 7, false},
        {"signed, padding not zeros", 10, {0, 1, 0}, 7, false},
        {"signed, longest comment and 7 zeros", 65535, std::vector<uint8_t>(7), 7, true},
        {"unsigned, longest comment", 65535, {}, 0, true},
    };
    const uint32_t zipStart = 100;
    for (const Case &c : cases) {
        Host = CoreHost();
        Host.input = Archive(zipStart, c.comment, c.tail);
        uint64_t found = 0;
        int status = FindEndRecordIn(zipStart, (uint32_t)Host.input.size(), c.padding, &found);
        EXPECT_EQ(status, c.found ? PARSE_OK : PARSE_CORRUPTED) << c.what;
        if (c.found)
            EXPECT_EQ(found, zipStart) << c.what;
    }
}

}  // namespace
