// The in-memory volume set the engine's tests run against: it resolves,
// enters, lists, cuts links and answers free-space queries like Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "MemoryFileSystem.h"

namespace quarrow {
namespace {

using platform::kAttrDirectory;
using platform::kAttrHidden;
using platform::kAttrSystem;
using platform::kAttrVolumeLabel;
using testing::MemoryFileSystem;
using Texts = std::vector<std::string>;

// A 64-bit constant, so 5 * kGiB, which is 5368709120, stays whole where 32 bits would wrap.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

struct FullPathCase {
    const char* base;
    const char* path;
    const char* expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter. The brackets keep an empty base or path visible.
void PrintTo(const FullPathCase& c, std::ostream* os) { *os << '[' << c.base << "] + [" << c.path << ']'; }

// An empty expected text means the path has no full form: a relative path without a base, an empty
// path, or a server without a share. A drive letter without a backslash continues from the base
// only if the base is on that drive: from C:\DATA, C:SUB gives C:\DATA\SUB, but D:SUB gives
// D:\SUB. Surplus ".." stops at the root, which for a network path is the share itself, so
// \\SERVER\SHARE\DIR\..\.. ends at \\SERVER\SHARE.
const FullPathCase kFullPathCases[] = {
    {"", R"(C:\DATA)", R"(C:\DATA)"},
    {"", R"(C:\)", R"(C:\)"},
    {"", "C:", R"(C:\)"},
    {"", R"(c:\data)", R"(c:\data)"},
    {"", R"(C:\\DATA\\)", R"(C:\DATA)"},
    {"", "C:/DATA/SUB", R"(C:\DATA\SUB)"},
    {"", R"(C:\DATA\..\..)", R"(C:\)"},
    {"", R"(C:\DATA\.\SUB\.)", R"(C:\DATA\SUB)"},
    {R"(C:\DATA)", "SUB", R"(C:\DATA\SUB)"},
    {R"(C:\DATA)", ".", R"(C:\DATA)"},
    {R"(C:\DATA)", "..", R"(C:\)"},
    {R"(C:\DATA)", R"(..\..\..)", R"(C:\)"},
    {R"(C:\DATA)", R"(\OTHER)", R"(C:\OTHER)"},
    {R"(C:\DATA)", "C:SUB", R"(C:\DATA\SUB)"},
    {R"(C:\DATA)", "D:SUB", R"(D:\SUB)"},
    {R"(C:\)", "SUB", R"(C:\SUB)"},
    {"", "SUB", ""},
    {R"(C:\DATA)", "", ""},
    {"", R"(\\SERVER\SHARE)", R"(\\SERVER\SHARE)"},
    {"", R"(\\SERVER\SHARE\)", R"(\\SERVER\SHARE)"},
    {"", R"(\\SERVER\SHARE\DIR\..\..)", R"(\\SERVER\SHARE)"},
    {R"(\\SERVER\SHARE\DIR)", "SUB", R"(\\SERVER\SHARE\DIR\SUB)"},
    {R"(\\SERVER\SHARE\DIR)", R"(\X)", R"(\\SERVER\SHARE\X)"},
    {"", R"(\\SERVER)", ""},
};

class MemoryFileSystemFullPath : public ::testing::TestWithParam<FullPathCase> {};

TEST_P(MemoryFileSystemFullPath, ResolvesLikeWindows) {
    const FullPathCase& c = GetParam();
    // The comparison is exact, so it also pins that the case of the path is kept: c:\data must not
    // come back upper-cased.
    EXPECT_EQ(MemoryFileSystem::FullPath(c.base, c.path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(MemoryFileSystemCases, MemoryFileSystemFullPath, ::testing::ValuesIn(kFullPathCases));

// Keeps what a listing hands over, in the order of the calls. Each name is copied into a string of
// its own, so the records can be examined once ListDirectory has returned.
class Collector final : public platform::EntryVisitor {
public:
    struct Record {
        std::string name;
        std::uint32_t attributes;
        std::uint64_t size;
        // Lets EXPECT_EQ compare whole vectors of records, so a missing, surplus or misplaced
        // entry fails as surely as a wrong field.
        bool operator==(const Record& o) const {
            return name == o.name && attributes == o.attributes && size == o.size;
        }
    };
    void Visit(const platform::DirectoryEntry& entry) override {
        records.push_back({std::string(entry.name), entry.attributes, entry.size});
    }
    std::vector<Record> records;
};

// Used by GoogleTest when a comparison fails. The switch back to std::dec matters: without it the
// size, and later numbers on the same stream, would print in hexadecimal.
std::ostream& operator<<(std::ostream& os, const Collector::Record& r) {
    return os << '{' << r.name << ", 0x" << std::hex << r.attributes << std::dec << ", " << r.size << '}';
}

TEST(MemoryFileSystemTest, TextRulesAreWindowsLike) {
    MemoryFileSystem fs;
    EXPECT_EQ(fs.Separator(), '\\');
    EXPECT_TRUE(fs.HasNetworkPaths());
    EXPECT_EQ(fs.FromCommandLineText(R"(c:\Data)"), R"(c:\Data)");
    std::string text = "abc\xe4xyz";
    // The second argument is the index where upper-casing starts: 'a' and 'b' at 0 and 1 stay, 'c'
    // at 2 changes. The byte 0xE4 is outside ASCII and passes through untouched.
    fs.UpperCase(text, 2);
    EXPECT_EQ(text, "abC\xe4XYZ");
    EXPECT_EQ(fs.Compare("abc", "ABC"), 0);
    EXPECT_LT(fs.Compare("ab", "ABC"), 0);
    EXPECT_LT(fs.Compare("a", "_"), 0);   // upper-cased: 'A' < '_'
    EXPECT_LT(fs.Compare("Z", "\\"), 0);  // letters before the separator
    // Bytes must be compared as unsigned: 0xE4 is 228 and sorts after 'Z' at 90, while as a signed
    // char it would be negative and come first.
    EXPECT_GT(fs.Compare("\xe4", "z"), 0);
}

TEST(MemoryFileSystemTest, DumpShowsTheTreeForFailureMessages) {
    MemoryFileSystem fs;
    // DATA is never added by itself; adding the file creates the directories above it, as the dump
    // shows.
    fs.AddFile(R"(C:\DATA\A.TXT)", 5, platform::kAttrHidden);
    // The link leads back to the directory that holds it. The dump prints the target and does not
    // descend, or it would never end.
    fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA)");
    fs.AddDirectory(R"(\\SERVER\SHARE\E)");
    fs.RefuseEntry(R"(\\SERVER\SHARE\E)");
    EXPECT_EQ(fs.Dump(),
              "C:\\\n"
              "  DATA\\\n"
              "    A.TXT 5 [0x2]\n"
              "    L -> C:\\DATA\n"
              "\\\\SERVER\\SHARE\\\n"
              "  E\\ (refuses entry)\n");
}

TEST(MemoryFileSystemTest, ListsInInsertionOrderWithDotsBelowTheRoot) {
    MemoryFileSystem fs;
    fs.AddFile(R"(C:\DATA\Z.TXT)", 5 * kGiB, kAttrHidden);
    fs.AddDirectory(R"(C:\DATA\A)", kAttrSystem);
    fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA\A)");
    fs.AddFile(R"(C:\DATA\V)", 0, kAttrVolumeLabel);
    ASSERT_TRUE(fs.EnterDirectory(R"(C:\DATA)"));
    Collector collector;
    fs.ListDirectory(collector);
    using R = Collector::Record;
    // The dots come first, then the entries as they were added, neither sorted nor grouped by
    // kind. The directory attribute is joined to the one given for A, and the size of Z.TXT comes
    // through beyond 32 bits.
    EXPECT_EQ(collector.records, (std::vector<R>{{".", kAttrDirectory, 0},
                                                 {"..", kAttrDirectory, 0},
                                                 {"Z.TXT", kAttrHidden, 5 * kGiB},
                                                 {"A", kAttrDirectory | kAttrSystem, 0},
                                                 {"L", 0x410, 0},
                                                 {"V", kAttrVolumeLabel, 0}}));

    ASSERT_TRUE(fs.EnterDirectory(R"(C:\)"));
    Collector root;
    fs.ListDirectory(root);
    EXPECT_EQ(root.records, (std::vector<R>{{"DATA", kAttrDirectory, 0}}));
}

TEST(MemoryFileSystemTest, EntersLikeSetCurrentDirectory) {
    MemoryFileSystem fs;
    fs.AddFile(R"(C:\DATA\SUB\F)", 1);
    fs.AddFile(R"(D:\X\G)", 1);
    fs.SetProcessDirectory(R"(C:\DATA)");
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA)");
    EXPECT_TRUE(fs.EnterDirectory("sub"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA\sub)");  // the case as written
    // In the raw string both backslashes are real characters. The doubled separator, the "." and
    // the trailing separator add nothing, so only one step up remains.
    EXPECT_TRUE(fs.EnterDirectory(R"(..\\.\)"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA)");
    EXPECT_TRUE(fs.EnterDirectory(R"(..\..\..)"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\)");
    EXPECT_FALSE(fs.EnterDirectory(R"(DATA\SUB\F)"));  // a file
    EXPECT_FALSE(fs.EnterDirectory(R"(NOPE)"));
    EXPECT_FALSE(fs.EnterDirectory(""));
    EXPECT_FALSE(fs.EnterDirectory(R"(Q:\)"));
    // None of the four failed attempts above may move the current directory.
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\)");
    EXPECT_TRUE(fs.EnterDirectory(R"(d:\x\)"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(d:\x)");
    // A lone backslash means the root of the current drive, here d:, with the letter still in the
    // case used to enter it.
    EXPECT_TRUE(fs.EnterDirectory(R"(\)"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(d:\)");
    // Starting a walk goes back to the directory set by SetProcessDirectory, whatever was entered
    // before.
    fs.BeginWalk();
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA)");
}

TEST(MemoryFileSystemTest, CutsOnlyLinksThatLeadOntoTheWalkedPath) {
    MemoryFileSystem fs;
    fs.AddDirectory(R"(C:\DATA\SUB)");
    fs.AddDirectory(R"(C:\DATA\SIDE)");
    fs.AddLink(R"(C:\DATA\SUB\UP)", R"(C:\DATA)");
    fs.AddLink(R"(C:\DATA\SUB\SIDE)", R"(C:\DATA\SIDE)");
    fs.BeginWalk();
    // Not listed yet: nothing is cut.
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\DATA\SUB\UP)"));
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\DATA\SUB)"));
    Collector collector;
    // Listing is what makes the cuts. UP leads to C:\DATA, which lies above the listed directory,
    // so it is closed from here on; SIDE leads to a directory off that path and stays open.
    fs.ListDirectory(collector);
    // The cut belongs to the directory entry and not to its spelling: another case and the
    // relative form are refused as well.
    EXPECT_FALSE(fs.EnterDirectory(R"(c:\data\sub\up)"));
    EXPECT_FALSE(fs.EnterDirectory("UP"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA\SUB)");
    EXPECT_TRUE(fs.EnterDirectory("SIDE"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA\SUB\SIDE)");
    // A new walk forgets the cuts.
    fs.EndWalk();
    fs.BeginWalk();
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\DATA\SUB\UP)"));
}

TEST(MemoryFileSystemTest, RefusesAndStopsWhereTold) {
    MemoryFileSystem fs;
    fs.AddFile(R"(C:\DATA\A)", 1);
    fs.AddFile(R"(C:\DATA\B)", 1);
    fs.AddDirectory(R"(C:\LOCKED)");
    fs.RefuseEntry(R"(C:\LOCKED)");
    fs.AddLink(R"(C:\TOLOCKED)", R"(C:\LOCKED)");
    fs.StopListingAfter(R"(C:\DATA)", 3);
    EXPECT_FALSE(fs.EnterDirectory(R"(C:\LOCKED)"));
    // The refusal was set on the target only, yet it also holds when the directory is reached
    // through a link.
    EXPECT_FALSE(fs.EnterDirectory(R"(C:\TOLOCKED)"));
    ASSERT_TRUE(fs.EnterDirectory(R"(C:\DATA)"));
    Collector collector;
    fs.ListDirectory(collector);
    // The limit of 3 counts the dots: ".", ".." and A are delivered, B is not. ASSERT is needed
    // because the next line reads index 2.
    ASSERT_EQ(collector.records.size(), 3u);
    EXPECT_EQ(collector.records[2].name, "A");
    fs.SetMaxDirectoryLength(3);
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\)"));
    EXPECT_FALSE(fs.EnterDirectory(R"(C:\DATA)"));
}

TEST(MemoryFileSystemTest, PathsLongerThanWindowsAllowsAreNotEntered) {
    MemoryFileSystem fs;
    const std::string fits = R"(C:\)" + std::string(255, 'A');  // 258 characters
    fs.AddDirectory(fits + R"(\B)");
    EXPECT_TRUE(fs.EnterDirectory(fits));
    // The length of the resolved path counts, not that of the text passed: "B" makes it 258 + 2 =
    // 260 characters, which is refused under the default limit.
    EXPECT_FALSE(fs.EnterDirectory("B"));
    // Zero lifts the limit. The refused attempt left the current directory in place, so the same
    // relative "B" now succeeds.
    fs.SetMaxDirectoryLength(0);
    EXPECT_TRUE(fs.EnterDirectory("B"));
}

TEST(MemoryFileSystemTest, GuardEndsRunawayWalks) {
    MemoryFileSystem fs;
    fs.AddDirectory(R"(C:\D)");
    fs.SetMaxEntriesPerWalk(2);
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\D)"));
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\D)"));
    // The two successful entries have used up the allowance, though they went to the same
    // directory. BeginWalk below starts the count afresh.
    EXPECT_FALSE(fs.EnterDirectory(R"(C:\D)"));
    fs.BeginWalk();
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\D)"));
}

TEST(MemoryFileSystemTest, FreeBytesPerDriveLetter) {
    MemoryFileSystem fs;
    fs.SetFreeBytes('d', 7);
    std::uint64_t bytes = 0;
    EXPECT_TRUE(fs.FreeBytesAvailable(R"(D:\)", bytes));
    EXPECT_EQ(bytes, 7u);
    EXPECT_TRUE(fs.FreeBytesAvailable(R"(d:\)", bytes));
    // No figure was set for C, so the query fails. The next two fail for their form: only one
    // letter, a colon and a backslash are accepted.
    EXPECT_FALSE(fs.FreeBytesAvailable(R"(C:\)", bytes));
    EXPECT_FALSE(fs.FreeBytesAvailable("D:", bytes));
    EXPECT_FALSE(fs.FreeBytesAvailable(R"(DD:\)", bytes));
    // Queries are logged as they were written, in order, the failed ones included.
    EXPECT_EQ(fs.FreeSpaceQueries(), (Texts{R"(D:\)", R"(d:\)", R"(C:\)", "D:", R"(DD:\)"}));
}

}  // namespace
}  // namespace quarrow
