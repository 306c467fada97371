// The reading of the file's own records (sfxparse.h) where signing meets it:
// where the image ends, when a certificate table ends the ZIP part, and the
// end record search with the zero padding that signing adds.
#include "test_inflate_support.h"
#include "sfxparse.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

// Checks where the parser finds the file's own records: the end of the image, the end of the ZIP
// part before a certificate table, the end record in front of signing padding, and the ZIP64
// values. Header and extra field tests pass buffers directly, while the record searches read
// through Host, so each such case loads a fresh Host first. A seek beyond the input stops at its
// end, which keeps the subtraction in CoreReadArchive from wrapping and makes the next read
// deliver 0 bytes.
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
    // Offset 0x3C of the DOS header tells where the PE header starts.
    memcpy(&h[0x3C], &kPe, 4);
    memcpy(&h[kPe], "PE\0\0", 4);
    h[kPe + 6] = 1;                                        // NumberOfSections
    // Offsets from the PE signature in a 32-bit image: 0x74 is the number of data directories, and
    // 0x98 is entry 4, the security directory, whose first value is a file offset.
    memcpy(&h[kPe + 0x74], &directories, 4);
    memcpy(&h[kPe + 0x98], &table, 4);
    memcpy(&h[kPe + 0x9C], &size, 4);
    uint32_t raw[2] = {0x200, 0x200};                      // SizeOfRawData, PointerToRawData
    // The section table starts at 0xF8, behind room for 16 directories, whatever count was passed.
    // The two values sit 16 bytes into the entry, and 0x200 + 0x200 gives the end 0x400.
    memcpy(&h[kPe + 0xF8 + 16], raw, 8);
    return h;
}

TEST(ImageEnd, IsTheLargestSectionEndAndNothingIsReadBeyondTheHeaders)
{
    std::vector<uint8_t> h = Headers(0, 0);
    EXPECT_EQ(ImageEndOf(h.data(), (uint32_t)h.size()), 0x400u);
    // A section entry has 40 bytes, so this size leaves it one byte short.
    EXPECT_EQ(ImageEndOf(h.data(), kPe + 0xF8 + 39), 0u);  // section entry cut off
    // 200 entries of 40 bytes need 8000 bytes, far more than the 0x400 in the buffer.
    h[kPe + 6] = 200;                                      // more sections than fit
    EXPECT_EQ(ImageEndOf(h.data(), (uint32_t)h.size()), 0u);
    uint32_t far = 0x10000;
    memcpy(&h[0x3C], &far, 4);                             // PE signature outside
    EXPECT_EQ(ImageEndOf(h.data(), (uint32_t)h.size()), 0u);
}

TEST(ArchiveEnd, CertificateTableCountsOnlyAtTheEndOnABoundaryBehindZipStart)
{
    // Each row breaks one condition. In a file of 5000 bytes, 4096 + 904 fits exactly, while sizes
    // 896 and 912 end at 4992 and 5008. 4097 + 903 also ends at 5000, so only the alignment is
    // wrong. 0x408 is a multiple of 8 but lies before zipStart 0x420. 0xFFFFFFF8 + 5008 gives 5000
    // only when the sum wraps at 32 bits. With 4 directories, entry 4 does not exist.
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
        // Starts at a value that no case expects, so a call that leaves padding unset is noticed.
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
    // The whole buffer is filled with comment bytes first; the part before zipStart is then
    // overwritten with 0x55, which cannot be mistaken for a "PK" signature.
    std::vector<uint8_t> f(zipStart + 22 + comment, 'c');
    memset(f.data(), 0x55, zipStart);
    // An end record has 22 bytes, the last two holding the comment length with the low byte first.
    // All counts are zero, which makes the archive empty.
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
        // The allowance given to the search, not the number of zeros present; those are in tail.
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
        // With the longest comment and 7 zeros the record starts 22 + 65535 + 7 = 65564 bytes
        // before the end of the file, so the search has to reach back that far.
        Host.input = Archive(zipStart, c.comment, c.tail);
        uint64_t found = 0;
        int status = FindEndRecordIn(zipStart, (uint32_t)Host.input.size(), c.padding, &found);
        EXPECT_EQ(status, c.found ? PARSE_OK : PARSE_CORRUPTED) << c.what;
        // On failure only the status is checked, not the offset.
        if (c.found)
            EXPECT_EQ(found, zipStart) << c.what;
    }
}

}  // namespace

// ---- ZIP64 ----------------------------------------------------------------------

namespace {

// Writes the lowest byte first: 0x06064B50 in 4 bytes becomes 50 4B 06 06.
void Put(std::vector<uint8_t> &v, uint64_t value, int width)
{
    for (int i = 0; i < width; i++)
        v.push_back((uint8_t)(value >> (8 * i)));
}

// A central header's fixed part with the given 32-bit sizes, offset and disk.
CentralEntry Fixed(uint32_t usize, uint32_t csize, uint32_t offset, uint16_t disk)
{
    CentralEntry e;
    // The wide fields start at zero, so the case without an extra field also shows that
    // ApplyZip64Extra fills them from the 32-bit values.
    memset(&e, 0, sizeof e);
    e.UncompressedSize32 = usize;
    e.CompressedSize32 = csize;
    e.LocalHeaderOffset32 = offset;
    e.DiskStart16 = disk;
    return e;
}

TEST(Zip64ExtraField, TakesOnlyTheValuesWhoseFieldIsAllOnesInTheFixedOrder)
{
    const uint32_t ones = 0xFFFFFFFF;
    struct Case {
        const char *what;
        CentralEntry fixed;
        std::vector<uint8_t> extra;
        int status;
        uint64_t usize, csize, offset;
        uint32_t disk;
    } cases[] = {
        {"no field: the 32-bit values, also all ones", Fixed(ones, 5, 7, 0xFFFF), {}, PARSE_OK, ones,
         5, 7, 0xFFFF},
        {"uncompressed only", Fixed(ones, 5, 7, 0), {}, PARSE_OK, 1ull << 33, 5, 7, 0},
        {"compressed and offset", Fixed(9, ones, ones, 0), {}, PARSE_OK, 9, 1ull << 40, 3ull << 40, 0},
        {"all four", Fixed(ones, ones, ones, 0xFFFF), {}, PARSE_OK, 1, 2, 3, 4},
        {"too short for the second value", Fixed(ones, ones, 7, 0), {}, PARSE_CORRUPTED, 0, 0, 0, 0},
        {"field after another one", Fixed(ones, 5, 7, 0), {}, PARSE_OK, 77, 5, 7, 0},
        {"field running past the extra's end: absent", Fixed(9, 5, 7, 0), {}, PARSE_OK, 9, 5, 7, 0},
    };
    // Each field is an id of 1, the data size and the values. Here 8 bytes hold the one value that
    // the all-ones size asks for.
    Put(cases[1].extra, 1, 2), Put(cases[1].extra, 8, 2), Put(cases[1].extra, 1ull << 33, 8);
    Put(cases[2].extra, 1, 2), Put(cases[2].extra, 16, 2), Put(cases[2].extra, 1ull << 40, 8),
        Put(cases[2].extra, 3ull << 40, 8);
    // 28 bytes are three values of 8 and a disk number of 4.
    Put(cases[3].extra, 1, 2), Put(cases[3].extra, 28, 2);
    for (uint64_t v = 1; v <= 3; v++)
        Put(cases[3].extra, v, 8);
    Put(cases[3].extra, 4, 4);
    // 12 bytes hold the first value and half of the second. The result is an error, not a partly
    // filled entry.
    Put(cases[4].extra, 1, 2), Put(cases[4].extra, 12, 2), Put(cases[4].extra, 1, 8),
        Put(cases[4].extra, 2, 4);
    // The foreign field takes 5 bytes, so the ZIP64 field behind it starts at an odd offset.
    Put(cases[5].extra, 0x5455, 2), Put(cases[5].extra, 1, 2), Put(cases[5].extra, 0, 1);
    Put(cases[5].extra, 1, 2), Put(cases[5].extra, 8, 2), Put(cases[5].extra, 77, 8);
    // The field announces 9 bytes but only 8 follow. No 32-bit value is all ones here, so the
    // entry stands without it.
    Put(cases[6].extra, 1, 2), Put(cases[6].extra, 9, 2), Put(cases[6].extra, 1, 8);
    for (Case &c : cases) {
        CentralEntry e = c.fixed;
        int status = ApplyZip64Extra(c.extra.data(), (uint32_t)c.extra.size(), &e);
        EXPECT_EQ(status, c.status) << c.what;
        if (status != PARSE_OK)
            continue;
        EXPECT_EQ(e.UncompressedSize, c.usize) << c.what;
        EXPECT_EQ(e.CompressedSize, c.csize) << c.what;
        EXPECT_EQ(e.LocalHeaderOffset, c.offset) << c.what;
        EXPECT_EQ(e.DiskStart, c.disk) << c.what;
    }
}

struct Zip64Ends {
    uint32_t zipStart = 100;
    uint64_t total = 3, size = 150, offset = 1000;  // stored values
    // Counts like the stored offset, 1000 + 150 = 1150, and not from the start of the file, where
    // the record is at zipStart 100. A case that changes offset or size has to set it as well if
    // the sum is to agree.
    uint64_t locator;                                 // default offset + size
    uint16_t narrowTotal = 0xFFFF;
    uint32_t narrowSize = 0xFFFFFFFF, narrowOffset = 0xFFFFFFFF;
    bool record = true;
    Zip64Ends() : locator(1150) {}

    // zipStart bytes, then the ZIP64 end record, the locator, the end record.
    std::vector<uint8_t> File() const
    {
        std::vector<uint8_t> f(zipStart, 0x55);
        // A wrong signature keeps the record's length, so the locator behind it does not move. The
        // 44 is the record's 56 bytes less the 12 of signature and size field.
        Put(f, record ? 0x06064B50 : 0x12345678, 4), Put(f, 44, 8), Put(f, 45, 2), Put(f, 45, 2);
        Put(f, 0, 4), Put(f, 0, 4), Put(f, total, 8), Put(f, total, 8), Put(f, size, 8), Put(f, offset, 8);
        Put(f, 0x07064B50, 4), Put(f, 0, 4), Put(f, locator, 8), Put(f, 1, 4);
        Put(f, 0x06054B50, 4), Put(f, 0, 4), Put(f, narrowTotal, 2), Put(f, narrowTotal, 2);
        Put(f, narrowSize, 4), Put(f, narrowOffset, 4), Put(f, 0, 2);
        return f;
    }
};

TEST(Zip64EndRecord, ValuesFromTheRecordBeforeTheLocatorAndEveryDisagreementIsDamage)
{
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers. Each one changes a fresh
        // set of agreeing defaults, so a row names only its difference.
        void (*change)(Zip64Ends &);
        int status;
    } cases[] = {
        {"all ones in the 32-bit record", [](Zip64Ends &) {}, PARSE_OK},
        {"32-bit values that agree", [](Zip64Ends &z) { z.narrowTotal = 3, z.narrowSize = 150, z.narrowOffset = 1000; }, PARSE_OK},
        {"32-bit count that disagrees", [](Zip64Ends &z) { z.narrowTotal = 2; }, PARSE_CORRUPTED},
        {"32-bit size that disagrees", [](Zip64Ends &z) { z.narrowSize = 151; }, PARSE_CORRUPTED},
        {"no record before the locator", [](Zip64Ends &z) { z.record = false; }, PARSE_CORRUPTED},
        {"locator outside the file", [](Zip64Ends &z) { z.locator = 1ull << 62; }, PARSE_CORRUPTED},
        {"locator at the end record", [](Zip64Ends &z) { z.locator = 1000 + 150 + 76; }, PARSE_CORRUPTED},
        {"offset and size that wrap", [](Zip64Ends &z) { z.offset = ~0ull - 10, z.locator = 139; }, PARSE_CORRUPTED},
        {"count of 10^18 (read by the headers, not here)", [](Zip64Ends &z) { z.total = 1000000000000000000ull; }, PARSE_OK},
    };
    for (const Case &c : cases) {
        Zip64Ends z;
        // In the wrapping case the offset is 2^64 - 11; adding 150 gives 139, which is just what
        // the locator holds. In the case at the end record, 76 is the 56 bytes of the ZIP64 record
        // and the 20 of the locator.
        c.change(z);
        Host = CoreHost();
        Host.input = z.File();
        EndRecord end;
        uint64_t directoryEnd = 0;
        // The end record has no comment, so it is the last 22 bytes: the file has 100 + 56 + 20 +
        // 22 = 198 bytes and the record starts at 176.
        uint64_t endOffset = Host.input.size() - 22;
        EXPECT_EQ(ReadEndRecords(z.zipStart, endOffset, &end, &directoryEnd), c.status) << c.what;
        if (c.status != PARSE_OK)
            continue;
        EXPECT_EQ(end.Total, z.total) << c.what;
        EXPECT_EQ(end.DirectorySize, z.size) << c.what;
        EXPECT_EQ(end.DirectoryOffset, z.offset) << c.what;
        EXPECT_EQ(directoryEnd, z.zipStart + 0u) << c.what;  // where the ZIP64 record starts
    }
}

TEST(Zip64EndRecord, WithoutALocatorTheEndRecordsValuesStandAllOnesIncluded)
{
    Host = CoreHost();
    // The filler leaves no locator signature in front of the end record, which therefore starts at
    // offset 200.
    Host.input.assign(200, 0x55);
    const uint8_t end32[22] = {'P', 'K', 5, 6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    Host.input.insert(Host.input.end(), end32, end32 + 22);
    EndRecord end;
    uint64_t directoryEnd = 0;
    // Stops the test on failure, since the values checked below would then mean nothing.
    ASSERT_EQ(ReadEndRecords(10, 200, &end, &directoryEnd), PARSE_OK);
    EXPECT_EQ(end.Total, 0xFFFFu);
    EXPECT_EQ(end.DirectorySize, 0xFFFFFFFFu);
    EXPECT_EQ(end.DirectoryOffset, 0xFFFFFFFFu);
    // With no ZIP64 record, the directory ends where the end record itself starts.
    EXPECT_EQ(directoryEnd, 200u);
}

}  // namespace
