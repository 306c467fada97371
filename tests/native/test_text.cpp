// Placeholder substitution and the path rules.
#include <gtest/gtest.h>

#include <string>

#include "Sfxprocs_text.h"

namespace {

struct OneArgCase {
    const char *text, *argument, *expected;
};

// The one argument goes into each placeholder, so "Couldn't run >< ><" with "x" gives "Couldn't
// run x x"; text without a placeholder comes out unchanged.
TEST(FormatMessageText, OneArgumentForm) {
    const OneArgCase cases[] = {
        {"Cannot open ><", "C:\\dest\\a.txt", "Cannot open C:\\dest\\a.txt"},
        {"Unknown compression type", "ignored", "Unknown compression type"},
        {"Couldn't run >< ><", "x", "Couldn't run x x"},
        {"Cannot open ><", "", "Cannot open "},
        {"><", "whole", "whole"},
        {"><tail", "A", "Atail"},
        {"head><", "B", "headB"},
        {">><<", "X", ">X<"},          // ">" before and "<" after a placeholder stay
        {"<> and >", "X", "<> and >"},  // reversed pair and a lone ">" at the end
        {"a><b", "has >< inside", "ahas >< insideb"},  // argument is not searched
        {"couldn''t", "", "couldn''t"},
    };
    // EXPECT_STREQ doesn't stop the test, so the remaining cases still run after a mismatch, and
    // the streamed text tells which case failed.
    for (const auto &c : cases) {
        char out[SFX_PATH_SIZE];
        FormatMessageText(c.text, c.argument, out, sizeof out);
        EXPECT_STREQ(c.expected, out) << "text: " << c.text;
    }
}

struct TwoArgCase {
    const char *text, *first, *second, *expected;
};

// The first argument fills the first placeholder and the second fills every later one: ">< >< ><"
// with "1" and "2" gives "1 2 2". With a single placeholder the second argument is dropped.
TEST(FormatMessageText, TwoArgumentForm) {
    const TwoArgCase cases[] = {
        {"Couldn't run >< ><", "setup.exe", "S", "Couldn't run setup.exe S"},
        {">< >< ><", "1", "2", "1 2 2"},
        {"only ><", "1", "2", "only 1"},
        {"none", "1", "2", "none"},
        {"><><", "", "b", "b"},
    };
    for (const auto &c : cases) {
        char out[SFX_PATH_SIZE];
        FormatMessageText(c.text, c.first, c.second, out, sizeof out);
        EXPECT_STREQ(c.expected, out) << "text: " << c.text;
    }
}

TEST(FormatMessageText, LongResultIsCutToTheBuffer) {
    std::string argument(600, 'x');
    // Eight spare bytes lie beyond the size passed to the call; filled with '#', they show any
    // write past that limit.
    char out[SFX_PATH_SIZE + 8];
    memset(out, '#', sizeof out);
    FormatMessageText("Cannot open >< and more", argument.c_str(), out, SFX_PATH_SIZE);
    EXPECT_EQ(strlen(out), (size_t)SFX_PATH_SIZE - 1);
    // "Cannot open " takes 12 characters and the closing zero one, which leaves SFX_PATH_SIZE - 13
    // for the argument. The cut falls inside the argument, so " and more" must not appear.
    EXPECT_EQ(std::string(out), "Cannot open " + argument.substr(0, SFX_PATH_SIZE - 13));
    for (size_t i = SFX_PATH_SIZE; i < sizeof out; ++i) EXPECT_EQ(out[i], '#');
}

// The parent keeps its closing slash or backslash but loses a colon: "C:file" splits into "C" and
// "file".
TEST(PathRules, NameAndParentParts) {
    struct Case {
        const char *path, *name, *parent;
    } cases[] = {
        {"C:\\a\\b.txt", "b.txt", "C:\\a\\"},
        {"C:\\b.txt", "b.txt", "C:\\"},
        {"C:\\", "", "C:\\"},
        {"C:", "", "C"},
        {"docs/readme.txt", "readme.txt", "docs/"},
        {"C:file", "file", "C"},
        {"plain", "plain", ""},
        {"", "", ""},
        {"a\\b/c", "b/c", "a\\"},  // the backslash is looked for first
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, NamePart(c.path)) << c.path;
        char parent[SFX_PATH_SIZE];
        ParentPart(c.path, parent, sizeof parent);
        EXPECT_STREQ(c.parent, parent) << c.path;
    }
}

// At most one backslash is added or removed, so a doubled one at the end is left as it is by the
// first call and shortened by one by the second.
TEST(PathRules, TrailingBackslash) {
    struct Case {
        const char *text, *ensured, *stripped;
    } cases[] = {
        {"C:\\dest", "C:\\dest\\", "C:\\dest"},
        {"C:\\dest\\", "C:\\dest\\", "C:\\dest"},
        {"C:\\dest\\\\", "C:\\dest\\\\", "C:\\dest\\"},
        {"", "\\", ""},
        {"C:\\", "C:\\", "C:"},
    };
    for (const auto &c : cases) {
        char buffer[SFX_PATH_SIZE];
        // Both calls work on writable text, so the literal is copied first.
        CopyText(buffer, sizeof buffer, c.text);
        EnsureTrailingBackslash(buffer, sizeof buffer);
        EXPECT_STREQ(c.ensured, buffer) << c.text;
        // The buffer may have gained a backslash, so stripping starts again from the case's own
        // text.
        CopyText(buffer, sizeof buffer, c.text);
        EXPECT_STREQ(c.stripped, StripTrailingBackslash(buffer)) << c.text;
    }
    // "abc" and its closing zero fill all four bytes; a backslash would need a fifth.
    char full[4] = "abc";  // no room: left alone rather than overflowing
    EnsureTrailingBackslash(full, sizeof full);
    EXPECT_STREQ("abc", full);
}

TEST(PathRules, SameTextIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(SameText("<VOLATILE>", "<volatile>"));
    EXPECT_TRUE(SameText("Setup.exe", "SETUP.EXE"));
    EXPECT_FALSE(SameText("Setup.exe", "Setup.ex"));
    // These two bytes differ by 0x20, just as 'A' and 'a' do, so folding case by setting that bit
    // in every byte would wrongly match them.
    EXPECT_FALSE(SameText("\xC9", "\xE9"));  // non-ASCII letters differ
    EXPECT_TRUE(SameText("", ""));
}

}  // namespace
