// The engine's lists: the work list filled by hand and stepped through with
// ScanNextDirectory, the work list's order, removal and capacity, and the
// record lists of scanned directories and counted files; which of its
// first entries the work list hands to the readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "Failure.h"

namespace quarrow {
namespace {

using testing::EngineFixture;
using testing::MemoryFileSystem;
using testing::StandardTree;
using testing::Texts;
using testing::kStandardFiles;

// ------------------------------------- a work list filled by hand

// The walk itself cannot put a variant of the seed beside it (a listing
// never names the listed directory), so these work lists are filled by
// hand. Each step takes the first entry and scans it, or removes every
// entry that a text stands for; then the work list and the scanned
// directories are checked. Where given, the rest of the list is scanned
// and the figures checked at the end.
struct HandStep {
    const char* removed;  // nullptr: scan the first entry
    Texts work;
    Texts checked;
};

struct HandFilledCase {
    const char* name;
    void (*build)(MemoryFileSystem&);
    Texts appended;
    const char* first;  // the entry the work list puts first, where it matters
    std::vector<HandStep> steps;
    std::optional<std::int64_t> totalAfterSteps;
    std::optional<Texts> checkedAtEnd;
    std::optional<Texts> countedAtEnd;
    std::optional<std::int64_t> totalAtEnd;
};

void PrintTo(const HandFilledCase& c, std::ostream* os) { *os << c.name; }

const HandFilledCase kHandFilledCases[] = {
    // A step takes the first work-list entry, which need not be the seed.
    {"ScanNextDirectoryTakesTheFirstEntry", StandardTree, {R"(C:\DATA\SUB\X)", R"(C:\DATA)"}, nullptr,
     {{nullptr, {R"(C:\DATA\SUB)", R"(C:\DATA\SUB\X)"}, {R"(C:\DATA\)"}}}, 5,
     Texts{R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles, 23},
    // Built entries are upper case, so a case variant can only come from
    // the seed; copies that stand together go together and count once.
    {"CaseVariantsOfTheTakenEntryAreRemovedTogether", StandardTree, {R"(c:\data)", R"(C:\DATA)", R"(C:\Data)"},
     nullptr, {{nullptr, {R"(C:\DATA\SUB)"}, {R"(C:\DATA\)"}}}, 5,
     Texts{R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles, 23},
    // The taken text with its first doubled separator collapsed goes as
    // well. ('_' sorts behind '\', so the doubled measurement is the one taken.)
    {"CollapsedFormOfTheTakenEntryIsRemovedToo", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\_X\F)", 3); },
     {R"(c:\_x)", R"(C:\\_X)"}, R"(C:\\_X)", {{nullptr, {}, {R"(C:\_X\)"}}}, 3, Texts{R"(C:\_X\)"},
     Texts{R"(C:\_X\F)"}, 3},
    {"OnlyTheFirstPairIsCollapsedForRemoval", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\_X\_Y\F)", 3); },
     {R"(C:\\_X\\_Y)", R"(C:\_X\\_Y)" /* the collapsed form */, R"(C:\_X\_Y)" /* not removed */}, nullptr,
     {{nullptr, {R"(C:\_X\_Y)"}, {R"(C:\_X\\_Y\)"}}}, 3, {}, {}, {}},
    // Entries that the order calls equal to the removed text but that
    // differ from it beyond case stay; copies in another case go.
    {"CaseCopiesGoAndEquallyOrderedTextsStay",
     [](MemoryFileSystem& fs) {
         fs.FoldInOrder("\xC3\x9F", "SS");
         fs.AddDirectory(R"(C:\A)");
     },
     {R"(c:\a)", R"(C:\A)", "C:\\A\xC3\x9F", "C:\\ASS"}, nullptr,
     {{"C:\\ASS", {R"(c:\a)", R"(C:\A)", "C:\\A\xC3\x9F"}, {}}, {R"(C:\A)", {"C:\\A\xC3\x9F"}, {}}}, 0, {}, {}, {}},
};

class HandFilledWorkList : public EngineFixture, public ::testing::WithParamInterface<HandFilledCase> {};

TEST_P(HandFilledWorkList, StepsAndFigures) {
    const HandFilledCase& c = GetParam();
    c.build(fs);
    fs.BeginWalk();
    for (const std::string& text : c.appended) measurement.Work().Append(text);
    if (c.first != nullptr) {
        ASSERT_EQ(measurement.Work().First(), c.first);
    }
    for (const HandStep& step : c.steps) {
        SCOPED_TRACE(step.removed != nullptr ? std::string("removing ") + step.removed : "a scan");
        if (step.removed != nullptr) {
            measurement.Work().RemoveAll(step.removed);
        } else {
            measurement.ScanNextDirectory();
        }
        EXPECT_EQ(Work(), step.work);
        EXPECT_EQ(Checked(), step.checked);
    }
    if (c.totalAfterSteps) {
        EXPECT_EQ(measurement.TotalBytes(), *c.totalAfterSteps);
    }
    if (!c.checkedAtEnd) return;
    while (measurement.Work().Count() > 0) measurement.ScanNextDirectory();
    EXPECT_EQ(Checked(), *c.checkedAtEnd);
    EXPECT_EQ(Counted(), *c.countedAtEnd);
    EXPECT_EQ(measurement.TotalBytes(), *c.totalAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandFilledWorkList, ::testing::ValuesIn(kHandFilledCases),
                         [](const ::testing::TestParamInfo<HandFilledCase>& info) {
                             return std::string(info.param.name);
                         });

// -------------------------------------------------------------- work list

class EngineWorkList : public ::testing::Test {
protected:
    void Fill(std::initializer_list<const char*> texts) {
        for (const char* text : texts) list.Append(text);
    }
    MemoryFileSystem fs;
    WorkList list{fs};
};

TEST_F(EngineWorkList, KeepsCaseInsensitiveOrder) {
    Fill({"b", "C", "a"});
    EXPECT_EQ(list.Items(), (Texts{"a", "b", "C"}));
    EXPECT_EQ(list.First(), "a");
}

TEST_F(EngineWorkList, BuiltEntriesSortAheadOfARelativeName) {
    Fill({"SUB", R"(C:\DATA\SUB\X)", R"(C:\DATA)", R"(C:\DATA\SUB)", R"(C:\DATAX)"});
    // '\' sorts behind the letters: C:\DATAX before C:\DATA\SUB.
    EXPECT_EQ(list.Items(), (Texts{R"(C:\DATA)", R"(C:\DATAX)", R"(C:\DATA\SUB)", R"(C:\DATA\SUB\X)", "SUB"}));
}

TEST_F(EngineWorkList, RemoveAllTakesEveryCaseVariant) {
    Fill({R"(c:\data)", R"(C:\DATA\SUB)", R"(C:\DATA)", R"(C:\Data)", R"(C:\DATA2)"});
    list.RemoveAll(R"(C:\DATA)");
    EXPECT_EQ(list.Items(), (Texts{R"(C:\DATA2)", R"(C:\DATA\SUB)"}));
    list.RemoveAll("nothing");
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(EngineWorkList, ClearEmptiesIt) {
    Fill({"a", "b", "c"});
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Items().empty());
}

TEST_F(EngineWorkList, RefusesBeyondItsCapacityAndKeepsWhatItHolds) {
    list.SetCapacity(2);
    Fill({"a", "b"});
    EXPECT_THROW(list.Append("c"), Failure);
    EXPECT_EQ(list.Items(), (Texts{"a", "b"}));
}

TEST(EngineRecordList, KeepsInsertionOrderAndRefusesBeyondItsCapacity) {
    RecordList list;
    list.Append("b");
    list.Append("");
    list.Append("A");
    EXPECT_EQ(list.Items(), (Texts{"b", "", "A"}));
    EXPECT_EQ(list.Count(), 3);
    list.SetCapacity(3);
    EXPECT_THROW(list.Append("c"), Failure);
    EXPECT_EQ(list.Count(), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Items().empty());
}

TEST(EngineRecordList, GivesBackEveryTextWholeHoweverMuchTheyShare) {
    const std::string longName(300, 'n');  // lengths past 127 take more than one byte to note
    Texts texts = {"/a/b/file1", "/a/b/file2", "/a/b/", "/a/b/", "/a/b", "/a/bc/" + longName,
                   "/a/bc/" + longName + "/x", "", "/z", "/a/b/file1" + longName, "/"};
    // texts that differ from the one before at each place of an eight-byte word
    const std::string base = "/0123456789abcdefghijklmn";
    for (std::size_t at = 0; at < base.size(); ++at) {
        texts.push_back(base);
        texts.back()[at] = static_cast<char>(base[at] ^ 0x80);
        texts.push_back(base);
    }
    // texts that share nothing fill more than one block
    for (int i = 0; i < 12000; ++i) texts.push_back(std::string(1, static_cast<char>('a' + i % 2)) + longName);
    texts.push_back(std::string(3 << 20, 'L'));  // longer than a block
    texts.push_back(std::string(3 << 20, 'L') + "/tail");
    texts.push_back("after");
    RecordList list;
    for (const std::string& text : texts) list.Append(text);
    EXPECT_EQ(list.Count(), static_cast<std::int32_t>(texts.size()));
    EXPECT_EQ(list.Items(), texts);
}

// ------------------------------------- what the readers are handed

// The work list hands each of its first entries to the readers once.
TEST(ListingsAhead, WorkListPassesEachOfItsFirstEntriesOnce) {
    MemoryFileSystem fs(MemoryFileSystem::Rules::Posix);
    WorkList list(fs);
    for (const char* text : {"/d", "/b", "/a", "/c"}) list.Append(text);
    std::vector<std::string> passed;
    auto pass = [&passed](const std::string& text) { passed.push_back(text); };
    list.PassNew(2, pass);
    EXPECT_EQ(passed, (std::vector<std::string>{"/a", "/b"}));
    list.Append("/a/x");
    list.PassNew(3, pass);
    EXPECT_EQ(passed, (std::vector<std::string>{"/a", "/b", "/a/x"}));
    list.RemoveAll("/a");
    list.PassNew(10, pass);
    EXPECT_EQ(passed, (std::vector<std::string>{"/a", "/b", "/a/x", "/c", "/d"}));
}

// The work list passes what a plain walk over its first entries would
// pass, in the same order, whatever was appended and removed between: a
// sorted list of its own, with equal texts in the order appended, says
// what. The texts are few and short, so that many are equal and fall in
// front of those passed already.
TEST(ListingsAhead, WorkListPassesWhatAWalkOverItsFirstEntriesWould) {
    MemoryFileSystem fs(MemoryFileSystem::Rules::Posix);
    WorkList list(fs);
    struct Kept {
        std::string text;
        bool passed;
    };
    std::vector<Kept> reference;
    std::mt19937 random(7);
    const auto text = [&random] {
        std::string made = "/";
        const std::size_t length = 1 + random() % 3;
        for (std::size_t i = 0; i < length; ++i) made += static_cast<char>('a' + random() % 3);
        return made;
    };
    for (int step = 0; step < 4000; ++step) {
        const unsigned what = random() % 8;
        if (what < 4) {
            const std::string added = text();
            list.Append(added);
            const auto at = std::upper_bound(reference.begin(), reference.end(), added,
                                             [](const std::string& a, const Kept& b) { return a < b.text; });
            reference.insert(at, Kept{added, false});
        } else if (what < 6) {
            const std::string removed = random() % 2 == 0 || reference.empty()
                                            ? text()
                                            : reference[random() % std::min<std::size_t>(reference.size(), 4)].text;
            list.RemoveAll(removed);
            reference.erase(std::remove_if(reference.begin(), reference.end(),
                                           [&removed](const Kept& kept) { return kept.text == removed; }),
                            reference.end());
        } else {
            const std::size_t count = random() % 10;
            std::vector<std::string> passed, expected;
            list.PassNew(count, [&passed](const std::string& t) { passed.push_back(t); });
            for (std::size_t i = 0; i < count && i < reference.size(); ++i) {
                if (reference[i].passed) continue;
                reference[i].passed = true;
                expected.push_back(reference[i].text);
            }
            ASSERT_EQ(passed, expected) << "step " << step;
        }
        ASSERT_EQ(static_cast<std::size_t>(list.Count()), reference.size());
    }
}

}  // namespace
}  // namespace quarrow
