// The traditional ZIP cipher: known key-schedule values, the one-byte
// password check and whole encrypted entries of archives made by Info-ZIP zip
// and 7-Zip (fixtures in data/, see data/README.md), deciphered and copied or
// inflated through the same entry operations the stub uses.
#include "test_inflate_support.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#ifndef NATIVE_TEST_DATA
#error "NATIVE_TEST_DATA must name the folder of the fixtures"
#endif

namespace {

const char *const Password = "korva pass";

// ---- Key schedule ------------------------------------------------------

// Values worked out with a separate bit-by-bit implementation of the CRC
// step and the key schedule.
TEST(CipherKeys, KnownAnswers)
{
    struct Case {
        const char *password;
        uint32_t key0, key1, key2;
        uint8_t firstKeystreamByte;
    };
    const Case cases[] = {
        {"", 0x12345678u, 0x23456789u, 0x34567890u, 0},
        {"a", 0x64799c96u, 0xb303049cu, 0xa253270au, 0x33},
        {"korva pass", 0x335d173du, 0x5e7b01a8u, 0x7c6c7abcu, 0x1f},
        // Bytes above 0x7F must be taken unsigned.
        {"\xff\x80 \x01", 0x539a518bu, 0x17993c01u, 0xe8925a4eu, 0x4a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        CryptKeys k;
        InitKeys(&k, c.password);
        EXPECT_EQ(k.Key0, c.key0);
        EXPECT_EQ(k.Key1, c.key1);
        EXPECT_EQ(k.Key2, c.key2);
        if (c.password[0] != '\0')
            EXPECT_EQ(DecryptByte(&k), c.firstKeystreamByte);
        // DecryptByte reads the keys only.
        EXPECT_EQ(k.Key2, c.key2);
    }
}

TEST(CipherKeys, KeystreamAndUpdatesOverPlainBytes)
{
    CryptKeys k;
    InitKeys(&k, Password);
    const uint8_t expectStream[] = {0x1f, 0x40, 0x6b, 0xc8, 0xea};
    const char *plain = "plain";
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(DecryptByte(&k), expectStream[i]) << i;
        UpdateKeys(&k, (uint8_t)plain[i]);
    }
    EXPECT_EQ(k.Key0, 0xdb725e10u);
    EXPECT_EQ(k.Key1, 0x459a138eu);
    EXPECT_EQ(k.Key2, 0x5caeb9b5u);

    // DecipherBuffer is the same walk: enciphering "plain" with the stream
    // above and deciphering it gives the same bytes and the same keys.
    uint8_t buffer[5];
    for (int i = 0; i < 5; i++)
        buffer[i] = (uint8_t)(plain[i] ^ expectStream[i]);
    CryptKeys d;
    InitKeys(&d, Password);
    DecipherBuffer(&d, buffer, 5);
    EXPECT_EQ(memcmp(buffer, plain, 5), 0);
    EXPECT_EQ(d.Key0, k.Key0);
    EXPECT_EQ(d.Key1, k.Key1);
    EXPECT_EQ(d.Key2, k.Key2);
}

// The key schedule steps with UpdateCrc while the entry data are checked with
// UpdateCrcBuffer's fast routines: for a single byte they must agree on every
// register value.
TEST(CipherKeys, UpdateCrcIsTheOneByteStepOfEveryCrcRoutine)
{
    std::mt19937 rng(134775813u);
    for (int round = 0; round < 64; round++) {
        uint32_t crc = round == 0 ? 0 : round == 1 ? 0xFFFFFFFFu : (uint32_t)rng();
        for (int b = 0; b < 256; b++) {
            uint8_t byte = (uint8_t)b;
            uint32_t step = UpdateCrc(crc, byte);
            uint32_t viaBuffer = crc;
            UpdateCrcBuffer(&byte, 1, &viaBuffer);
            ASSERT_EQ(viaBuffer, step) << std::hex << crc << " " << b;
            ASSERT_EQ(CrcBytewise(crc, &byte, 1), step);
            ASSERT_EQ(CrcSliceBy8(crc, &byte, 1), step);
            if (CrcFoldingAvailable())
                ASSERT_EQ(CrcFolded(crc, &byte, 1), step);
        }
    }
}

// ---- Archives made by real tools ------------------------------------------

uint16_t U16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes &b, size_t at) { return (uint32_t)U16(b, at) | (uint32_t)U16(b, at + 2) << 16; }

// What the extraction takes from the central directory record, and where the
// entry's encryption header starts (after the local header, name and extra).
struct ZipEntry {
    std::string name;
    uint16_t flags = 0, method = 0, time = 0;
    uint32_t crc = 0, compressedSize = 0, size = 0;
    size_t headerAt = 0;
};

std::vector<ZipEntry> ReadCatalogue(const Bytes &zip)
{
    std::vector<ZipEntry> entries;
    if (zip.size() < 22)
        return entries;
    size_t end = zip.size() - 22;
    while (end > 0 && U32(zip, end) != 0x06054b50u)
        end--;
    EXPECT_EQ(U32(zip, end), 0x06054b50u);
    size_t at = U32(zip, end + 16);
    for (unsigned i = 0; i < U16(zip, end + 10); i++) {
        EXPECT_EQ(U32(zip, at), 0x02014b50u);
        ZipEntry e;
        e.flags = U16(zip, at + 8);
        e.method = U16(zip, at + 10);
        e.time = U16(zip, at + 12);
        e.crc = U32(zip, at + 16);
        e.compressedSize = U32(zip, at + 20);
        e.size = U32(zip, at + 24);
        e.name.assign((const char *)&zip[at + 46], U16(zip, at + 28));
        size_t local = U32(zip, at + 42);
        EXPECT_EQ(U32(zip, local), 0x04034b50u);
        e.headerAt = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
        entries.push_back(e);
        at += 46 + U16(zip, at + 28) + U16(zip, at + 30) + U16(zip, at + 32);
    }
    return entries;
}

struct Fixture {
    const char *zip;
    const char *entry;
    uint16_t method;
    bool dataDescriptor;  // flag bit 3: the check byte is the time's high byte
};

const Fixture Fixtures[] = {
    {"infozip-deflate.zip", "sample.txt", 8, true},
    {"infozip-stored.zip", "sample.txt", 0, true},
    {"infozip-stored.zip", "empty.txt", 0, true},
    {"7zip-deflate.zip", "sample.txt", 8, false},
    {"7zip-stored.zip", "sample.txt", 0, false},
    {"7zip-stored.zip", "empty.txt", 0, false},
};

class EncryptedEntry : public ::testing::TestWithParam<Fixture> {
protected:
    void SetUp() override
    {
        const Fixture &f = GetParam();
        zip = ReadWholeFile(std::string(NATIVE_TEST_DATA) + "/" + f.zip);
        ASSERT_FALSE(zip.empty()) << f.zip;
        expected = ReadWholeFile(std::string(NATIVE_TEST_DATA) + "/" + f.entry);
        if (std::string(f.entry) == "sample.txt")
            ASSERT_FALSE(expected.empty());
        bool found = false;
        for (const ZipEntry &e : ReadCatalogue(zip))
            if (e.name == f.entry) {
                entry = e;
                found = true;
            }
        ASSERT_TRUE(found) << f.entry << " in " << f.zip;
        ASSERT_EQ(entry.flags & 1, 1) << "entry is not encrypted";
        ASSERT_EQ((entry.flags & 8) != 0, f.dataDescriptor);
        ASSERT_EQ(entry.method, f.method);
        ASSERT_EQ(entry.size, expected.size());
        ASSERT_EQ(entry.crc, ZlibCrc(expected));
        ASSERT_GE(entry.compressedSize, 12u);
        ASSERT_LE(entry.headerAt + entry.compressedSize, zip.size());
    }

    // Tries a password on a fresh copy of the header as read.
    bool Check(const char *password, CryptKeys *keys, uint8_t *deciphered = nullptr)
    {
        uint8_t work[24];
        memcpy(work, &zip[entry.headerAt], 12);
        memcpy(work + 12, work, 12);
        bool fits = CheckPassword(keys, work, 12, entry.flags, entry.crc, entry.time, password);
        EXPECT_EQ(memcmp(work + 12, &zip[entry.headerAt], 12), 0) << "header as read was changed";
        if (deciphered)
            memcpy(deciphered, work, 12);
        return fits;
    }

    Bytes Data() const
    {
        return Bytes(zip.begin() + entry.headerAt + 12,
                     zip.begin() + entry.headerAt + entry.compressedSize);
    }

    Bytes zip, expected;
    ZipEntry entry;
};

TEST_P(EncryptedEntry, CheckByteComesFromTimeWithDataDescriptorElseFromCrc)
{
    CryptKeys keys;
    uint8_t header[12];
    ASSERT_TRUE(Check(Password, &keys, header));
    uint8_t expect = GetParam().dataDescriptor ? (uint8_t)(entry.time >> 8) : (uint8_t)(entry.crc >> 24);
    EXPECT_EQ(header[11], expect);
    // The two candidates differ for these fixtures, so taking the wrong one
    // would reject the right password.
    ASSERT_NE((uint8_t)(entry.time >> 8), (uint8_t)(entry.crc >> 24));
    // The same header, judged by the other rule, does not fit.
    uint8_t work[24];
    memcpy(work, &zip[entry.headerAt], 12);
    EXPECT_FALSE(CheckPassword(&keys, work, 12, entry.flags ^ 8, entry.crc, entry.time, Password));
}

TEST_P(EncryptedEntry, WrongAndEmptyPasswordsAreRejected)
{
    CryptKeys keys;
    for (const char *wrong : {"korva pasS", "korva", "korva pass ", "x"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(Check(wrong, &keys));
    }
    EXPECT_FALSE(Check("", &keys));
    EXPECT_FALSE(Check(nullptr, &keys));
    // A rejection leaves nothing behind: the right password still fits.
    EXPECT_TRUE(Check(Password, &keys));
}

TEST_P(EncryptedEntry, DecipheredDataGiveTheFileWithItsCrc)
{
    CryptKeys keys;
    ASSERT_TRUE(Check(Password, &keys));
    Bytes data = Data();
    // Whole reads, and short reads so that deciphering goes on across refills.
    for (uint32_t readLimit : {0u, 97u}) {
        SCOPED_TRACE(readLimit);
        EntryRun r = GetParam().method == 8 ? InflateEntry(data, readLimit, entry.flags, &keys)
                                            : StoreEntry(data, WholeInput, readLimit, 0, entry.flags, &keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.crc, entry.crc);
        EXPECT_TRUE(r.output == expected) << "output of " << r.output.size() << " bytes differs";
    }
}

std::string FixtureName(const ::testing::TestParamInfo<Fixture> &info)
{
    // "infozip-deflate.zip" and "sample.txt" give infozip_deflate_sample.
    auto stem = [](std::string s) { return s.substr(0, s.find('.')); };
    std::string name = stem(info.param.zip) + "_" + stem(info.param.entry);
    for (char &c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EncryptedEntry, ::testing::ValuesIn(Fixtures), FixtureName);

}  // namespace
