// The form the engine records entries in: the first doubled separator
// collapsed and the text upper-cased, for whole texts and for the builder
// that puts a directory and a name together.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "EntryText.h"
#include "MemoryFileSystem.h"

namespace quarrow {
namespace {

using testing::MemoryFileSystem;

TEST(EngineEntryForm, CollapsesTheFirstPairAndUpperCases) {
    MemoryFileSystem fs;
    const std::pair<std::string, std::string> cases[] = {
        {R"(C:\\boot.ini)", R"(C:\BOOT.INI)"},
        {R"(c:\data\)", R"(C:\DATA\)"},
        {R"(C:\\A\\B)", R"(C:\A\\B)"},
        {R"(.\)", R"(.\)"},
        {"\\", "\\"},
        {R"(\\server\share\dir\a)", R"(\\SERVER\SHARE\DIR\A)"},
        {R"(\\server\share\\)", R"(\\SERVER\SHARE\)"},
        {R"(\\\x)", R"(\\\X)"},  // the search for a pair starts behind the leading one
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EntryForm(text, fs), expected) << text;
}

TEST(EngineEntryForm, FindsThePairAnywhereInALongText) {
    // Long texts are searched in blocks: a pair on either side of a block
    // edge, or straddling one, must still be found, and only the first.
    for (std::size_t length : {63u, 64u, 65u, 66u, 127u, 128u, 129u, 300u}) {
        const std::string plain(length, 'a');
        for (std::size_t at = 0; at + 1 < length; ++at) {
            std::string text = plain;
            text[at] = text[at + 1] = '/';
            if (at + 4 < length) text[at + 3] = text[at + 4] = '/';  // a second pair, left alone
            std::string expected = text;
            expected.erase(at, 1);
            EXPECT_TRUE(CollapseFirstSeparatorPair(text, '/', false)) << length << " " << at;
            EXPECT_EQ(text, expected) << length << " " << at;
        }
        std::string text = plain;
        text.back() = '/';
        EXPECT_FALSE(CollapseFirstSeparatorPair(text, '/', false)) << length;
    }
}

TEST(EngineEntryForm, LoneSeparatorsBesideLookAlikeBytesMakeNoPair) {
    // Single separators between bytes that differ from one only in the high
    // bit, or that are next to it, or all ones: none of them is a pair.
    for (char separator : {'/', '\\'}) {
        const char between[] = {static_cast<char>(separator ^ 0x80), static_cast<char>(separator + 1),
                                static_cast<char>(separator - 1), '\x80', '\xff', '\0'};
        for (std::size_t length = 1; length <= 80; ++length) {
            std::string text;
            for (std::size_t i = 0; text.size() < length; ++i) {
                text.push_back(i % 2 == 0 ? separator : between[(i / 2) % sizeof between]);
            }
            EXPECT_FALSE(CollapseFirstSeparatorPair(text, separator, false)) << length;
            text.push_back(separator);
            text.push_back(separator);
            std::string expected = text;
            expected.pop_back();
            EXPECT_TRUE(CollapseFirstSeparatorPair(text, separator, false)) << length;
            EXPECT_EQ(text, expected) << length;
        }
    }
}

TEST(EngineEntryForm, BuilderGivesTheFormOfPrefixAndName) {
    using Rules = MemoryFileSystem::Rules;
    struct Case {
        Rules rules;
        const char* directory;
        const char* name;
        const char* prefix;    // the form of directory + separator
        const char* withName;  // the form of directory + separator + name
        std::size_t pairAt;    // the directory's own first pair
    };
    const std::size_t none = std::string::npos;
    const Case cases[] = {
        {Rules::Windows, R"(c:\data)", "a.txt", R"(C:\DATA\)", R"(C:\DATA\A.TXT)", none},
        {Rules::Windows, R"(C:\)", "x", R"(C:\)", R"(C:\X)", none},  // the pair the separator makes
        {Rules::Windows, R"(C:\\d\\e)", "f", R"(C:\D\\E\)", R"(C:\D\\E\F)", 2},
        {Rules::Windows, R"(\\s\share)", "n", R"(\\S\SHARE\)", R"(\\S\SHARE\N)", none},
        {Rules::Windows, "\\", "x", R"(\\)", R"(\\X)", none},  // a network start, no pair
        {Rules::Windows, R"(C:\d)", R"(\a\\b)", R"(C:\D\)", R"(C:\D\A\\B)", none},
        {Rules::Windows, R"(C:\d)", R"(a\\b)", R"(C:\D\)", R"(C:\D\A\B)", none},
        {Rules::Posix, "/a//b", "c//d", "/a/b/", "/a/b/c//d", 2},
        {Rules::Posix, "", "x", "/", "/x", none},
        {Rules::WindowsCp1252, "c:\\\xe4", "\xff", "C:\\\xc4\\", "C:\\\xc4\\\x9f", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
        MemoryFileSystem fs(c.rules);
        EntryTextBuilder builder(fs);
        const std::string directory = c.directory;
        builder.Begin(directory);
        EXPECT_EQ(builder.DirectoryPairAt(), c.pairAt);
        EXPECT_EQ(builder.With(c.name), c.withName);
        EXPECT_EQ(builder.Prefix(), c.prefix);
        EXPECT_EQ(builder.With("z"), std::string(c.prefix) + (c.rules == Rules::Posix ? "z" : "Z"));
    }
}

}  // namespace
}  // namespace quarrow
