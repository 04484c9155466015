// The measurement engine's walk against an in-memory volume set that behaves
// like Windows: a table of trees measured by MeasureDirectory, alone and with
// readers listing ahead, and what the walk leaves behind (the current
// directory, the free-space query after it, lists emptied for the next one).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "EngineFixture.h"

namespace quarrow {
namespace {

using platform::kAttrHidden;
using platform::kAttrSystem;
using platform::kAttrVolumeLabel;
using testing::EngineFixture;
using testing::MemoryFileSystem;
using testing::StandardTree;
using testing::Texts;
using testing::kStandardFiles;

// The 64-bit type matters: 5 * kGiB is 5368709120, which would wrap in 32-bit arithmetic.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// ---------------------------------------------------------------- the walk

struct WalkCase {
    // Becomes the suffix of the generated test name, so GoogleTest needs it unique within the
    // table and made only of letters, digits and underscores.
    const char* name;
    // A plain function pointer, so a builder can carry no captured state. The second parameterised
    // test runs it on two file systems and needs the same tree from both runs.
    void (*build)(MemoryFileSystem&);
    // The directory that relative sources start from: with C:\DATA\SUB here, a source of ".."
    // measures C:\DATA.
    const char* processDirectory;
    const char* source;
    // Counts directories recorded, not directories entered, so a missing or refused one still adds
    // 1. In each row it equals the length of checked.
    std::int32_t dirs;
    std::int32_t files;
    std::int64_t bytes;
    Texts checked;  // scannedDirectories_, in order
    // Full paths, even when the source is relative. The files of one directory come in the order
    // the builder added them, not sorted, and precede those of its subdirectories.
    Texts counted;  // countedFiles_, in order
};

// GoogleTest finds this through the namespace of WalkCase and prints the case name when a test
// fails. Without it the parameter would be shown as raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

const WalkCase kWalkCases[] = {
    {"EmptyDirectory", [](MemoryFileSystem& fs) { fs.AddDirectory(R"(C:\EMPTY)"); },
     R"(C:\)", R"(C:\EMPTY)", 1, 0, 0, {R"(C:\EMPTY\)"}, {}},
    {"StandardTree", StandardTree, R"(C:\)", R"(C:\DATA)", 3, 3, 23,
     {R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles},
    {"SourceWithTrailingSeparator", StandardTree, R"(C:\)", R"(C:\DATA\)", 3, 3, 23,
     {R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles},
    {"DriveRoot",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\boot.ini)", 3);
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
     },
     R"(C:\DATA)", R"(C:\)", 2, 2, 8, {R"(C:\)", R"(C:\DATA\)"}, {R"(C:\BOOT.INI)", R"(C:\DATA\A.TXT)"}},
    {"DriveWithoutSeparator",  // "C:" is the current directory on C:
     [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\DATA\A.TXT)", 5); },
     R"(C:\DATA)", "C:", 1, 1, 5, {R"(C:\)"}, {R"(C:\DATA\A.TXT)"}},
    {"RelativeDot", StandardTree, R"(C:\DATA)", ".", 3, 3, 23,
     {R"(.\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles},
    {"RelativeDotDot", StandardTree, R"(C:\DATA\SUB)", "..", 3, 3, 23,
     {R"(..\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles},
    // The built C:\DATA\SUB\X sorts ahead of the seed SUB: the seed is
    // removed by its text, not by its position.
    {"RelativeNameSortsBehindBuiltEntries", StandardTree, R"(C:\DATA)", "SUB", 2, 2, 18,
     {R"(SUB\)", R"(C:\DATA\SUB\X\)"}, {R"(C:\DATA\SUB\B.TXT)", R"(C:\DATA\SUB\X\Y.TXT)"}},
    {"LowerCaseSeed", StandardTree, R"(C:\)", R"(c:\data)", 3, 3, 23,
     {R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles},
    {"MixedCaseNamesUpperCased",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\Data\Mixed.Txt)", 1);
         // Upper-casing changes sub dir and .txt but leaves ä as it is, so the expected path ends
         // in ä.TXT.
         fs.AddFile(R"(C:\Data\Sub dir\ä.txt)", 2);
     },
     R"(C:\)", R"(C:\Data)", 2, 2, 3, {R"(C:\DATA\)", R"(C:\DATA\SUB DIR\)"},
     {R"(C:\DATA\MIXED.TXT)", R"(C:\DATA\SUB DIR\ä.TXT)"}},
    {"DoubledSeparatorInSeed", StandardTree, R"(C:\)", R"(C:\\DATA)", 3, 3, 23,
     {R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles},
    // Only the first pair of the recorded text is collapsed.
    {"SeedEndsInDoubledSeparator", StandardTree, R"(C:\)", R"(C:\DATA\\)", 3, 3, 23,
     {R"(C:\DATA\\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}, kStandardFiles},
    {"TwoDoubledSeparatorsInSeed", StandardTree, R"(C:\)", R"(C:\\DATA\\SUB)", 2, 2, 18,
     {R"(C:\DATA\\SUB\)", R"(C:\DATA\SUB\X\)"}, {R"(C:\DATA\SUB\B.TXT)", R"(C:\DATA\SUB\X\Y.TXT)"}},
    {"HiddenEntriesCounted",
     [](MemoryFileSystem& fs) {
         // Hidden alone excludes nothing: 5 + 1 from C:\DATA and 7 from inside the hidden
         // directory make 13.
         fs.AddFile(R"(C:\DATA\H.TXT)", 5, kAttrHidden);
         fs.AddDirectory(R"(C:\DATA\HDIR)", kAttrHidden);
         fs.AddFile(R"(C:\DATA\HDIR\F.TXT)", 7);
         fs.AddFile(R"(C:\DATA\R.TXT)", 1, 0x1 | 0x20);  // read-only, archive
     },
     R"(C:\)", R"(C:\DATA)", 2, 3, 13, {R"(C:\DATA\)", R"(C:\DATA\HDIR\)"},
     {R"(C:\DATA\H.TXT)", R"(C:\DATA\R.TXT)", R"(C:\DATA\HDIR\F.TXT)"}},
    {"SystemAndVolumeLabelPassedOver",
     [](MemoryFileSystem& fs) {
         // Each passed-over file has its own size, so one that slips through can be told from the
         // total: 101 instead of 1 would point to S.TXT.
         fs.AddFile(R"(C:\DATA\S.TXT)", 100, kAttrSystem);
         fs.AddFile(R"(C:\DATA\HS.TXT)", 200, kAttrHidden | kAttrSystem);
         fs.AddFile(R"(C:\DATA\LABEL)", 300, kAttrVolumeLabel);
         fs.AddFile(R"(C:\DATA\HLABEL)", 400, kAttrHidden | kAttrVolumeLabel);
         // A system directory is neither recorded nor entered, so the ordinary files below it,
         // even those in DEEP, drop out with it.
         fs.AddDirectory(R"(C:\DATA\SYSDIR)", kAttrSystem);
         fs.AddFile(R"(C:\DATA\SYSDIR\F.TXT)", 1000);
         fs.AddFile(R"(C:\DATA\SYSDIR\DEEP\G.TXT)", 2000);
         fs.AddDirectory(R"(C:\DATA\HSDIR)", kAttrHidden | kAttrSystem);
         fs.AddFile(R"(C:\DATA\HSDIR\F.TXT)", 3000);
         fs.AddDirectory(R"(C:\DATA\LABELDIR)", kAttrVolumeLabel);
         fs.AddFile(R"(C:\DATA\LABELDIR\F.TXT)", 4000);
         fs.AddDirectory(R"(C:\OTHER)");
         // Attributes are judged before link handling matters: this link is not even recorded,
         // unlike a link back to an ancestor, which adds 1 to the directories.
         fs.AddLink(R"(C:\DATA\SYSLINK)", R"(C:\OTHER)", kAttrHidden | kAttrSystem);
         fs.AddFile(R"(C:\DATA\OK.TXT)", 1);
     },
     R"(C:\)", R"(C:\DATA)", 1, 1, 1, {R"(C:\DATA\)"}, {R"(C:\DATA\OK.TXT)"}},
    {"FilesOfTwoGiBAndMore",
     [](MemoryFileSystem& fs) {
         // The four sizes sum to 11811160065, or 11 GiB and one byte. This size needs more than 32
         // bits, and its low half alone would read as 1 GiB.
         fs.AddFile(R"(C:\DATA\FIVE.GIB)", 5 * kGiB);
         // The smallest size that turns negative in a signed 32-bit integer.
         fs.AddFile(R"(C:\DATA\TWO.GIB)", std::uint64_t{1} << 31);
         // The low 32 bits of this size are all zero, so a sum that ignored the high half would
         // add nothing for it.
         fs.AddFile(R"(C:\DATA\FOUR.GIB)", std::uint64_t{1} << 32);
         fs.AddFile(R"(C:\DATA\ONE)", 1);
     },
     R"(C:\)", R"(C:\DATA)", 1, 4, std::int64_t{5} * (1 << 30) + 2147483648LL + 4294967296LL + 1, {R"(C:\DATA\)"},
     {R"(C:\DATA\FIVE.GIB)", R"(C:\DATA\TWO.GIB)", R"(C:\DATA\FOUR.GIB)", R"(C:\DATA\ONE)"}},
    {"DirectoriesSizeIgnored",
     [](MemoryFileSystem& fs) { fs.AddDirectory(R"(C:\DATA\SUB)"); },
     R"(C:\)", R"(C:\DATA)", 2, 0, 0, {R"(C:\DATA\)", R"(C:\DATA\SUB\)"}, {}},
    {"DirectoryRefusesEntry",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
         fs.AddFile(R"(C:\DATA\LOCKED\F.TXT)", 9);
         fs.AddFile(R"(C:\DATA\LOCKED\IN\G.TXT)", 9);
         // LOCKED is recorded before entry is tried, so it counts as the second directory, while
         // its two files and the subdirectory IN never appear.
         fs.RefuseEntry(R"(C:\DATA\LOCKED)");
     },
     R"(C:\)", R"(C:\DATA)", 2, 1, 5, {R"(C:\DATA\)", R"(C:\DATA\LOCKED\)"}, {R"(C:\DATA\A.TXT)"}},
    {"ListingStopsEarly",  // ".", "..", A, B, then the stop
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A)", 1);
         fs.AddFile(R"(C:\DATA\B)", 2);
         fs.AddFile(R"(C:\DATA\C)", 4);
         fs.AddFile(R"(C:\DATA\SUB\F)", 8);
         // What was listed before the stop is kept, 1 + 2 = 3 bytes. C and SUB come after it, so
         // SUB is not queued either.
         fs.StopListingAfter(R"(C:\DATA)", 4);
     },
     R"(C:\)", R"(C:\DATA)", 1, 2, 3, {R"(C:\DATA\)"}, {R"(C:\DATA\A)", R"(C:\DATA\B)"}},
    {"ListingFailsAtStart",
     [](MemoryFileSystem& fs) {
         StandardTree(fs);
         // The stop comes before even the first entry, yet the directory itself has been recorded
         // and stays counted.
         fs.StopListingAfter(R"(C:\DATA)", 0);
     },
     R"(C:\)", R"(C:\DATA)", 1, 0, 0, {R"(C:\DATA\)"}, {}},
    {"SubdirectoryListingStopsEarly",
     [](MemoryFileSystem& fs) {
         StandardTree(fs);
         // Three entries are ".", ".." and B.TXT, so X is never seen and the total is 5 + 7 = 12.
         fs.StopListingAfter(R"(C:\DATA\SUB)", 3);
     },
     R"(C:\)", R"(C:\DATA)", 2, 2, 12, {R"(C:\DATA\)", R"(C:\DATA\SUB\)"}, {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)"}},
    {"PathTooLongToEnter",
     [](MemoryFileSystem& fs) {
         StandardTree(fs);
         // C:\DATA\SUB has 11 characters and can be entered. X is still recorded as scanned, but
         // the 11 bytes of Y.TXT are missing from the usual 23.
         fs.SetMaxDirectoryLength(12);  // C:\DATA\SUB\X has 13
     },
     R"(C:\)", R"(C:\DATA)", 3, 2, 12, {R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"},
     {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)"}},
    {"MissingSource", StandardTree, R"(C:\)", R"(C:\NOPE)", 1, 0, 0, {R"(C:\NOPE\)"}, {}},
    {"SourceIsAFile", StandardTree, R"(C:\)", R"(C:\DATA\A.TXT)", 1, 0, 0, {R"(C:\DATA\A.TXT\)"}, {}},
    {"SourceOnUnknownDrive", StandardTree, R"(C:\)", R"(Q:\DATA)", 1, 0, 0, {R"(Q:\DATA\)"}, {}},
    {"EmptySourceText", StandardTree, R"(C:\DATA)", "", 1, 0, 0, {"\\"}, {}},

    // Links. A link that leads to the listed directory or to a directory on
    // its walked path is recorded as scanned but not entered.
    {"LinkToItsOwnDirectory",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
         fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA)");
     },
     R"(C:\)", R"(C:\DATA)", 2, 1, 5, {R"(C:\DATA\)", R"(C:\DATA\L\)"}, {R"(C:\DATA\A.TXT)"}},
    {"LinkToGrandparent",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
         fs.AddFile(R"(C:\DATA\SUB\B.TXT)", 7);
         fs.AddLink(R"(C:\DATA\SUB\UP)", R"(C:\DATA)");
     },
     R"(C:\)", R"(C:\DATA)", 3, 2, 12, {R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\UP\)"},
     {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)"}},
    {"TwoLinksToAncestorsInOneDirectory",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
         fs.AddFile(R"(C:\DATA\SUB\B.TXT)", 7);
         // Added before UP1 but expected after it: subdirectories are taken in sorted order, not
         // in the order they were listed.
         fs.AddLink(R"(C:\DATA\SUB\UP2)", R"(C:\DATA\SUB)");
         // The lower-case target must still be recognised as C:\DATA, so the comparison with the
         // walked path cannot depend on case.
         fs.AddLink(R"(C:\DATA\SUB\UP1)", R"(c:\data)");
     },
     R"(C:\)", R"(C:\DATA)", 4, 2, 12,
     {R"(C:\DATA\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\UP1\)", R"(C:\DATA\SUB\UP2\)"},
     {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)"}},
    {"LinkToDriveRoot",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
         fs.AddLink(R"(C:\DATA\TOP)", R"(C:\)");
     },
     R"(C:\)", R"(C:\DATA)", 2, 1, 5, {R"(C:\DATA\)", R"(C:\DATA\TOP\)"}, {R"(C:\DATA\A.TXT)"}},
    {"SeedIsALinkToItsParent",  // entered once under its path, cut one level down
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
         fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA)");
     },
     R"(C:\)", R"(C:\DATA\L)", 2, 1, 5, {R"(C:\DATA\L\)", R"(C:\DATA\L\L\)"},
     {R"(C:\DATA\L\A.TXT)"}},
    {"LinksLeadingToEachOther",  // C:\X\TOY -> C:\Y, C:\Y\TOX -> C:\X
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\X\F)", 1);
         fs.AddFile(R"(C:\Y\G)", 2);
         // C:\Y is not on the path of C:\X, so TOY is entered and G counted. Inside it TOX leads
         // back to C:\X and is cut, giving 1 + 2 = 3 bytes.
         fs.AddLink(R"(C:\X\TOY)", R"(C:\Y)");
         fs.AddLink(R"(C:\Y\TOX)", R"(C:\X)");
     },
     R"(C:\)", R"(C:\X)", 3, 2, 3, {R"(C:\X\)", R"(C:\X\TOY\)", R"(C:\X\TOY\TOX\)"},
     {R"(C:\X\F)", R"(C:\X\TOY\G)"}},
    {"LinkToSiblingWalkedUnderItsPath",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A\X.TXT)", 10);
         fs.AddFile(R"(C:\DATA\A\DEEP\Y.TXT)", 20);
         // Only ancestors are cut; a sibling is walked again under the link's path. Its files
         // count twice: 2 * (10 + 20) = 60.
         fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA\A)");
     },
     R"(C:\)", R"(C:\DATA)", 5, 4, 60,
     {R"(C:\DATA\)", R"(C:\DATA\A\)", R"(C:\DATA\A\DEEP\)", R"(C:\DATA\L\)", R"(C:\DATA\L\DEEP\)"},
     {R"(C:\DATA\A\X.TXT)", R"(C:\DATA\A\DEEP\Y.TXT)", R"(C:\DATA\L\X.TXT)", R"(C:\DATA\L\DEEP\Y.TXT)"}},
    {"LinkToOtherDrive",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(D:\BACKUP\B.TXT)", 7);
         // The file is counted under the link's path on C:, not under its real location on D:.
         fs.AddLink(R"(C:\DATA\D)", R"(D:\BACKUP)");
     },
     R"(C:\)", R"(C:\DATA)", 2, 1, 7, {R"(C:\DATA\)", R"(C:\DATA\D\)"}, {R"(C:\DATA\D\B.TXT)"}},
    {"DanglingLink",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
         // The target does not exist, so the link is recorded as scanned and entering it fails
         // without ending the walk.
         fs.AddLink(R"(C:\DATA\DEAD)", R"(C:\GONE)");
     },
     R"(C:\)", R"(C:\DATA)", 2, 1, 5, {R"(C:\DATA\)", R"(C:\DATA\DEAD\)"}, {R"(C:\DATA\A.TXT)"}},

    // Network paths keep their leading pair in every built entry.
    {"NetworkDirectory",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(\\SERVER\SHARE\DIR\A)", 1);
         fs.AddFile(R"(\\SERVER\SHARE\DIR\SUB\B)", 2);
     },
     R"(C:\)", R"(\\SERVER\SHARE\DIR)", 2, 2, 3, {R"(\\SERVER\SHARE\DIR\)", R"(\\SERVER\SHARE\DIR\SUB\)"},
     {R"(\\SERVER\SHARE\DIR\A)", R"(\\SERVER\SHARE\DIR\SUB\B)"}},
    {"NetworkShareRootInLowerCase",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(\\SERVER\SHARE\TOP)", 4);
         fs.AddFile(R"(\\SERVER\SHARE\DIR\A)", 1);
     },
     R"(C:\)", R"(\\server\share)", 2, 2, 5, {R"(\\SERVER\SHARE\)", R"(\\SERVER\SHARE\DIR\)"},
     {R"(\\SERVER\SHARE\TOP)", R"(\\SERVER\SHARE\DIR\A)"}},
    {"RelativeSeedOnNetworkDirectory",
     [](MemoryFileSystem& fs) { fs.AddFile(R"(\\SERVER\SHARE\DIR\SUB\B)", 2); },
     R"(\\SERVER\SHARE\DIR)", "SUB", 1, 1, 2, {R"(SUB\)"}, {R"(\\SERVER\SHARE\DIR\SUB\B)"}},
};

// Combines the fixture's file system and measurement with a table row. GoogleTest builds a new
// fixture for each test, so rows share no state.
class EngineWalk : public EngineFixture, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(EngineWalk, Measures) {
    const WalkCase& c = GetParam();
    c.build(fs);
    fs.SetProcessDirectory(c.processDirectory);
    // The tree is dumped before measuring, so that a failing check below shows what the walk was
    // given.
    SCOPED_TRACE("tree:\n" + fs.Dump());
    MeasurementResult result = Measure(c.source);
    EXPECT_EQ(result.directories, c.dirs);
    EXPECT_EQ(result.files, c.files);
    EXPECT_EQ(result.totalBytes, c.bytes);
    EXPECT_EQ(measurement.TotalBytes(), c.bytes);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    // The work list must be drained. A relative seed that was not taken out by its text would
    // remain here.
    EXPECT_EQ(measurement.Work().Count(), 0);
    // Begin and end must pair up exactly once in every row, including those whose source cannot be
    // entered.
    EXPECT_EQ(fs.WalksBegun(), 1);
    EXPECT_EQ(fs.WalksEnded(), 1);
}

// Readers listing ahead: the same figures and lists, and the file system
// sees the same course of entries and listings as the walk one at a time.
TEST_P(EngineWalk, MeasuresTheSameWithListingsAhead) {
    const WalkCase& c = GetParam();
    // A second file system is needed because each one logs its own events, and the two logs are
    // compared at the end.
    MemoryFileSystem alone;
    c.build(alone);
    alone.SetProcessDirectory(c.processDirectory);
    Measurement walkAlone{alone};
    // The event log includes the free-space query, so the drive given here has to match the one
    // Measure uses when none is named.
    walkAlone.MeasureDirectory(c.source, "C");

    c.build(fs);
    fs.SetProcessDirectory(c.processDirectory);
    fs.SetListingReaders(3);
    SCOPED_TRACE("tree:\n" + fs.Dump());
    MeasurementResult result = Measure(c.source);
    EXPECT_EQ(result.directories, c.dirs);
    EXPECT_EQ(result.files, c.files);
    EXPECT_EQ(result.totalBytes, c.bytes);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    // Equal totals could hide a different order of work. Comparing the whole log shows that
    // readers leave the order of entries and listings unchanged.
    EXPECT_EQ(fs.Events(), alone.Events());
    EXPECT_EQ(fs.ReportedDirectory(), alone.ReportedDirectory());
    EXPECT_EQ(fs.WalksEnded(), 1);
}

INSTANTIATE_TEST_SUITE_P(EngineCases, EngineWalk, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// ------------------------------------------- the walk's current directory

TEST_F(EngineFixture, LeavesTheCurrentDirectoryAtTheLastEnteredOne) {
    StandardTree(fs);
    fs.AddDirectory(R"(C:\DATA\LOCKED)");
    fs.RefuseEntry(R"(C:\DATA\LOCKED)");  // sorts last: C:\DATA\LOCKED, C:\DATA\SUB, ...
    Measure(R"(C:\DATA)");
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA\SUB\X)");
    // LOCKED is missing here but present among the checked directories below: the refusal is
    // passed over and the walk goes on to SUB.
    EXPECT_EQ(fs.EnteredDirectories(), (Texts{R"(C:\DATA)", R"(C:\DATA\SUB)", R"(C:\DATA\SUB\X)"}));
    EXPECT_EQ(Checked(), (Texts{R"(C:\DATA\)", R"(C:\DATA\LOCKED\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}));
}

TEST_F(EngineFixture, SourceThatCannotBeEnteredLeavesTheCurrentDirectory) {
    StandardTree(fs);
    fs.SetProcessDirectory(R"(C:\DATA\SUB)");
    Measure(R"(C:\NOPE)");
    // A failed entry neither moves the current directory nor resets it to the root.
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA\SUB)");
    EXPECT_TRUE(fs.EnteredDirectories().empty());
}

TEST_F(EngineFixture, FreeSpaceIsAskedOnceAfterTheWalk) {
    StandardTree(fs);
    fs.SetFreeBytes('D', 1234);
    // Source and target drives differ on purpose, so a query for the source's drive would be
    // noticed.
    MeasurementResult result = Measure(R"(C:\DATA)", "D");
    EXPECT_EQ(result.freeBytes, 1234);
    EXPECT_EQ(fs.FreeSpaceQueries(), (Texts{R"(D:\)"}));
    const Texts& events = fs.Events();
    // Stops the test before the index below, where size() - 2 would wrap around on a log of fewer
    // than two events.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "begin");
    // The query comes after the last listing but still before the walk is ended.
    EXPECT_EQ(events[events.size() - 2], R"(free D:\)");
    EXPECT_EQ(events.back(), "end");
}

TEST_F(EngineFixture, TargetDrivePassedUnchanged) {
    StandardTree(fs);
    fs.SetFreeBytes('D', 99);
    EXPECT_EQ(Measure(R"(C:\DATA)", "d").freeBytes, 99);
    EXPECT_EQ(Measure(R"(C:\DATA)", "").freeBytes, 0);
    // The letter reaches the file system in the case it was given, and the query log spans both
    // measurements.
    EXPECT_EQ(fs.FreeSpaceQueries(), (Texts{R"(d:\)", R"(:\)"}));
}

TEST_F(EngineFixture, EachMeasurementStartsFromEmptyLists) {
    StandardTree(fs);
    MeasurementResult first = Measure(R"(C:\DATA)");
    // The second source lies inside the first, so leftovers would show: bytes carried over would
    // give 23 + 18 = 41 instead of 18.
    MeasurementResult second = Measure(R"(C:\DATA\SUB)");
    EXPECT_EQ(first.directories, 3);
    EXPECT_EQ(second.directories, 2);
    EXPECT_EQ(second.files, 2);
    EXPECT_EQ(second.totalBytes, 18);
    EXPECT_EQ(Checked(), (Texts{R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}));
}

}  // namespace
}  // namespace quarrow
