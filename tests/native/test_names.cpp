// Entry names: the strict UTF-8 rule, the Info-ZIP Unicode Path field, and
// the device names of the name-safety rule in their UTF-8 form.
#include "Sfxprocs_names.h"
#include "sfxparse.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

// Checks three rules on byte strings made here: which sequences IsValidUtf8 accepts, when
// FindUnicodePath takes a name from an extra field, and which device names IsSafeEntryName
// refuses. Valid and Found wrap the pointer interfaces for use with std::string, while Field and
// UnicodePath build the extra fields byte by byte. The CRC that ties a field to its stored name is
// computed with zlib.
bool Valid(const std::string &text)
{
    return IsValidUtf8((const uint8_t *)text.data(), text.size());
}

TEST(Utf8, WellFormedNamesPass)
{
    // Besides ordinary names, the list holds both ends of the valid ranges: U+0080, U+07FF,
    // U+0800, U+D7FF, U+E000, U+FFFF, U+10000 and U+10FFFF.
    for (const char *text : {"", "plain.txt", "\xCE\x95\xCE\xBB", "\xE4\xB8\x96\xE7\x95\x8C",
                             "\xF0\x9F\x98\x80", "e\xCC\x81", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
                             "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                             "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(Valid(text)) << text;
}

TEST(Utf8, EveryIllFormedKindIsRefused)
{
    // These are std::string objects because two cases contain a zero byte, which would end a plain
    // C string early.
    const std::string cases[] = {
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x80\x80\xAF",  // overlong
        "\xF0\x8F\xBF\xBF",
        "\xED\xA0\x80", "\xED\xBF\xBF",                  // encoded surrogates
        "a\xE4\xB8", "\xC2", "\xF0\x9F\x98",            // cut at the end
        "\xE4\xB8.txt", "\xC2/",                        // cut by a following character
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",  // beyond U+10FFFF
        "\x80", "a\xBF", std::string("a\0b", 3), std::string(1, '\0'),  // stray bytes, zero bytes
    };
    for (const std::string &text : cases) EXPECT_FALSE(Valid(text)) << testing::PrintToString(text);
}

// Id and size are written low byte first, so 0x7075 becomes the bytes 75 70. The data must stay
// below 65536 bytes to fit the size.
std::string Field(uint16_t id, const std::string &data)
{
    std::string field;
    field += (char)(id & 0xFF);
    field += (char)(id >> 8);
    field += (char)(data.size() & 0xFF);
    field += (char)(data.size() >> 8);
    return field + data;
}

std::string UnicodePath(uint32_t crc, const std::string &name, char version = 1)
{
    // The data is one version byte, four CRC bytes from the lowest up, then the name. A name of
    // one byte therefore makes a field of size 6.
    std::string data(1, version);
    for (int i = 0; i < 4; ++i) data += (char)(crc >> (8 * i));
    return Field(0x7075, data + name);
}

uint32_t Crc(const std::string &text)
{
    return (uint32_t)crc32(0, (const Bytef *)text.data(), (uInt)text.size());
}

std::string Found(const std::string &extra, uint32_t crc)
{
    const uint8_t *name = nullptr;
    uint32_t length = 0;
    // The marker text keeps a missing field apart from a name that was found but is empty.
    if (!FindUnicodePath((const uint8_t *)extra.data(), (uint32_t)extra.size(), crc, &name, &length))
        return "(none)";
    // The returned name must lie inside the extra field's own bytes.
    EXPECT_GE(name, (const uint8_t *)extra.data());
    EXPECT_LE(name + length, (const uint8_t *)extra.data() + extra.size());
    return std::string((const char *)name, length);
}

TEST(UnicodePathField, TheFieldOfTheStoredNameGivesTheName)
{
    const uint32_t crc = Crc("stored.txt");
    EXPECT_EQ(Found(UnicodePath(crc, "\xE4\xB8\x96.txt"), crc), "\xE4\xB8\x96.txt");
    // After another field, and with a field of another CRC before it.
    EXPECT_EQ(Found(Field(0x5455, "\x01\x00\x00\x00\x00") + UnicodePath(crc, "a"), crc), "a");
    // A field with the wrong CRC is passed over and does not end the search.
    EXPECT_EQ(Found(UnicodePath(crc + 1, "wrong") + UnicodePath(crc, "right"), crc), "right");
}

TEST(UnicodePathField, OtherCrcOtherVersionShortOrCutFieldsAreNotUsed)
{
    const uint32_t crc = Crc("stored.txt");
    EXPECT_EQ(Found(UnicodePath(crc + 1, "x"), crc), "(none)");
    EXPECT_EQ(Found(UnicodePath(crc, "x", 2), crc), "(none)");
    EXPECT_EQ(Found(Field(0x7075, "\x01\x00\x00"), crc), "(none)");      // no room for the CRC
    std::string cut = UnicodePath(crc, "name");
    // The header still announces 9 bytes of data, but only 8 are left.
    EXPECT_EQ(Found(cut.substr(0, cut.size() - 1), crc), "(none)");    // runs past the extra field
    EXPECT_EQ(Found(cut.substr(0, 3), crc), "(none)");                 // not even a field header
    EXPECT_EQ(Found("", crc), "(none)");
}

TEST(NameRule, SuperscriptDigitsNameDevicesInUtf8)
{
    // C2 B9, C2 B2 and C2 B3 are the superscripts one, two and three. Lower case, an extension, a
    // space before the dot or a folder in front does not make the name acceptable.
    for (const char *name : {"COM\xC2\xB9", "com\xC2\xB2.txt", "LPT\xC2\xB3 .log", "sub\\lpt\xC2\xB9"})
        EXPECT_FALSE(IsSafeEntryName(name)) << name;
    // Near misses: another character after C2, a lone B9 byte, a further letter, a different lead
    // byte with the same last byte, and a name that is too short.
    for (const char *name : {"COM\xC2\xB4", "COM\xB9", "COM\xC2\xB9x", "LPT\xC3\xB9", "CO\xC2\xB9"})
        EXPECT_TRUE(IsSafeEntryName(name)) << name;
}

}  // namespace
