// The measurement engine (the walk and the free-space query) against an in-memory volume set
// that behaves like Windows: MeasureDirectory, ScanNextDirectory,
// GetFreeBytes, the work list, and the fake itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Failure.h"
#include "Measurement.h"
#include "MemoryFileSystem.h"

namespace quarrow {
namespace {

using platform::kAttrDirectory;
using platform::kAttrHidden;
using platform::kAttrReparsePoint;
using platform::kAttrSystem;
using platform::kAttrVolumeLabel;
using testing::MemoryFileSystem;
using Texts = std::vector<std::string>;

// Runs the measurement engine against an in-memory file system and compares its figures, its lists
// and the calls it makes. Most cases sit in tables: a case builds a tree, the fixture's
// Measurement walks it, and the scanned directories, counted files and remaining work are read
// back. Walks run with and without readers that list ahead, and both must agree. Further tests
// fill the work list by hand, make a list refuse an entry, and check the text forms and lists by
// themselves. The last group tests the fake, since the walk results mean something only if it
// behaves as they assume.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// C:\DATA holds A.TXT (5), SUB with B.TXT (7) and SUB\X with Y.TXT (11).
void StandardTree(MemoryFileSystem& fs) {
    // The three sizes add up to 23, and each partial sum is different: 5 without SUB, 12 without
    // X, 18 from SUB down. A total therefore tells which part of the tree was reached.
    fs.AddFile(R"(C:\DATA\A.TXT)", 5);
    fs.AddFile(R"(C:\DATA\SUB\B.TXT)", 7);
    fs.AddFile(R"(C:\DATA\SUB\X\Y.TXT)", 11);
}
// The order is that of counting: the files of a directory come before those of its subdirectories,
// because a subdirectory is only put on the work list while its parent is listed. The tables below
// copy this constant when they are initialised, so it has to stand above them.
const Texts kStandardFiles = {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)", R"(C:\DATA\SUB\X\Y.TXT)"};

class EngineFixture : public ::testing::Test {
protected:
    MeasurementResult Measure(const std::string& source, const std::string& drive = "C") {
        return measurement.MeasureDirectory(source, drive);
    }
    // These three return copies, so a result compared in a test does not change when the
    // measurement goes on.
    Texts Checked() const { return measurement.ScannedDirectories().Items(); }
    Texts Counted() const { return measurement.CountedFiles().Items(); }
    Texts Work() const { return measurement.Work().Items(); }

    // Must be declared before the measurement, which is constructed from it: members are built in
    // the order of declaration and destroyed in reverse.
    MemoryFileSystem fs;
    Measurement measurement{fs};
};

// ---------------------------------------------------------------- the walk

struct WalkCase {
    // Also becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A plain function pointer: StandardTree itself fits, and so does a lambda as long as it
    // captures nothing.
    void (*build)(MemoryFileSystem&);
    // The directory that sources such as ".", "SUB" or "C:" are resolved against.
    const char* processDirectory;
    const char* source;
    // Counts the source and directories that could not be entered as well: a missing source still
    // gives 1 directory and 0 files.
    std::int32_t dirs;
    std::int32_t files;
    std::int64_t bytes;
    // An entry is the taken work-list text plus a separator, in entry form. That is why ".", which
    // is never resolved for this list, shows up as ".\".
    Texts checked;  // scannedDirectories_, in order
    // File texts are built from the directory the file system reports as current, not from the
    // source text: the source "." in C:\DATA still gives C:\DATA\A.TXT.
    Texts counted;  // countedFiles_, in order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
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
         // The root already ends in a separator. Adding another gives C:\\, and collapsing that
         // pair brings the recorded text back to C:\.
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
         // Upper-casing under the fake's default rules changes ASCII letters only, so the expected
         // text keeps the small ä while .txt becomes .TXT.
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
         fs.AddFile(R"(C:\DATA\H.TXT)", 5, kAttrHidden);
         // Added by itself because this call carries the attributes of the directory; the file
         // below it has none of its own.
         fs.AddDirectory(R"(C:\DATA\HDIR)", kAttrHidden);
         fs.AddFile(R"(C:\DATA\HDIR\F.TXT)", 7);
         // Listed after HDIR but counted before the file in it, since HDIR waits on the work list
         // until this listing is over. The total is 5 + 1 + 7 = 13.
         fs.AddFile(R"(C:\DATA\R.TXT)", 1, 0x1 | 0x20);  // read-only, archive
     },
     R"(C:\)", R"(C:\DATA)", 2, 3, 13, {R"(C:\DATA\)", R"(C:\DATA\HDIR\)"},
     {R"(C:\DATA\H.TXT)", R"(C:\DATA\R.TXT)", R"(C:\DATA\HDIR\F.TXT)"}},
    {"SystemAndVolumeLabelPassedOver",
     [](MemoryFileSystem& fs) {
         // The entries to be passed over have sizes that differ, so a wrong total points to the
         // one that slipped in: 101 instead of 1 would mean S.TXT.
         fs.AddFile(R"(C:\DATA\S.TXT)", 100, kAttrSystem);
         fs.AddFile(R"(C:\DATA\HS.TXT)", 200, kAttrHidden | kAttrSystem);
         fs.AddFile(R"(C:\DATA\LABEL)", 300, kAttrVolumeLabel);
         fs.AddFile(R"(C:\DATA\HLABEL)", 400, kAttrHidden | kAttrVolumeLabel);
         fs.AddDirectory(R"(C:\DATA\SYSDIR)", kAttrSystem);
         // Neither this file nor the one in DEEP is marked system. They stay uncounted because
         // SYSDIR never reaches the work list, so nothing below it is seen.
         fs.AddFile(R"(C:\DATA\SYSDIR\F.TXT)", 1000);
         fs.AddFile(R"(C:\DATA\SYSDIR\DEEP\G.TXT)", 2000);
         fs.AddDirectory(R"(C:\DATA\HSDIR)", kAttrHidden | kAttrSystem);
         fs.AddFile(R"(C:\DATA\HSDIR\F.TXT)", 3000);
         fs.AddDirectory(R"(C:\DATA\LABELDIR)", kAttrVolumeLabel);
         fs.AddFile(R"(C:\DATA\LABELDIR\F.TXT)", 4000);
         // The target exists and could be entered, which leaves the link's own attributes as the
         // reason for passing it over.
         fs.AddDirectory(R"(C:\OTHER)");
         fs.AddLink(R"(C:\DATA\SYSLINK)", R"(C:\OTHER)", kAttrHidden | kAttrSystem);
         fs.AddFile(R"(C:\DATA\OK.TXT)", 1);
     },
     R"(C:\)", R"(C:\DATA)", 1, 1, 1, {R"(C:\DATA\)"}, {R"(C:\DATA\OK.TXT)"}},
    {"FilesOfTwoGiBAndMore",
     [](MemoryFileSystem& fs) {
         // Each big size would go wrong in 32 bits in its own way: 5 GiB would shrink to 1 GiB,
         // 2^31 would turn negative and 2^32 would become 0. The full sum is 11811160065.
         fs.AddFile(R"(C:\DATA\FIVE.GIB)", 5 * kGiB);
         fs.AddFile(R"(C:\DATA\TWO.GIB)", std::uint64_t{1} << 31);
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
         // IN is not even recorded: LOCKED counts as a scanned directory, but as it is never
         // listed, nothing below it gets onto the work list.
         fs.AddFile(R"(C:\DATA\LOCKED\IN\G.TXT)", 9);
         fs.RefuseEntry(R"(C:\DATA\LOCKED)");
     },
     R"(C:\)", R"(C:\DATA)", 2, 1, 5, {R"(C:\DATA\)", R"(C:\DATA\LOCKED\)"}, {R"(C:\DATA\A.TXT)"}},
    {"ListingStopsEarly",  // ".", "..", A, B, then the stop
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A)", 1);
         fs.AddFile(R"(C:\DATA\B)", 2);
         fs.AddFile(R"(C:\DATA\C)", 4);
         fs.AddFile(R"(C:\DATA\SUB\F)", 8);
         // The two dot entries use up half of the four, so A and B are counted, 1 + 2 = 3. SUB
         // comes after the stop and never becomes work, which keeps the directory count at 1.
         fs.StopListingAfter(R"(C:\DATA)", 4);
     },
     R"(C:\)", R"(C:\DATA)", 1, 2, 3, {R"(C:\DATA\)"}, {R"(C:\DATA\A)", R"(C:\DATA\B)"}},
    {"ListingFailsAtStart",
     [](MemoryFileSystem& fs) {
         StandardTree(fs);
         // With 0 not even the dot entries arrive. The directory was entered all the same and is
         // recorded like an empty one.
         fs.StopListingAfter(R"(C:\DATA)", 0);
     },
     R"(C:\)", R"(C:\DATA)", 1, 0, 0, {R"(C:\DATA\)"}, {}},
    {"SubdirectoryListingStopsEarly",
     [](MemoryFileSystem& fs) {
         StandardTree(fs);
         // Three entries are ".", ".." and B.TXT. X would be the fourth, so it is not found, and
         // the total stays at 5 + 7 = 12.
         fs.StopListingAfter(R"(C:\DATA\SUB)", 3);
     },
     R"(C:\)", R"(C:\DATA)", 2, 2, 12, {R"(C:\DATA\)", R"(C:\DATA\SUB\)"}, {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)"}},
    {"PathTooLongToEnter",
     [](MemoryFileSystem& fs) {
         StandardTree(fs);
         // C:\DATA\SUB has 11 characters and still fits. X is found and recorded, but its Y.TXT is
         // not counted.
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
         // Without the cut the walk would go on through L\L\L and further, counting A.TXT again at
         // each level.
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
         fs.AddLink(R"(C:\DATA\SUB\UP2)", R"(C:\DATA\SUB)");
         // Added after UP2 but scanned before it: the work list goes by its own order, not by that
         // of the listing. The lower-case target shows that links are matched to directories
         // regardless of case.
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
         // As the source, the link is entered, because no listing has shown it yet. The listing
         // then shows L again, now leading to the very directory being listed, and that one is
         // cut. Files are recorded under the link's path, not under the target's.
         fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA)");
     },
     R"(C:\)", R"(C:\DATA\L)", 2, 1, 5, {R"(C:\DATA\L\)", R"(C:\DATA\L\L\)"},
     {R"(C:\DATA\L\A.TXT)"}},
    {"LinksLeadingToEachOther",  // C:\X\TOY -> C:\Y, C:\Y\TOX -> C:\X
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\X\F)", 1);
         fs.AddFile(R"(C:\Y\G)", 2);
         // Y is not on the path walked so far, so TOY is entered. TOX inside it leads back to X,
         // where the walk came from, and is recorded without being entered. Each file is therefore
         // counted once, 1 + 2 = 3.
         fs.AddLink(R"(C:\X\TOY)", R"(C:\Y)");
         fs.AddLink(R"(C:\Y\TOX)", R"(C:\X)");
     },
     R"(C:\)", R"(C:\X)", 3, 2, 3, {R"(C:\X\)", R"(C:\X\TOY\)", R"(C:\X\TOY\TOX\)"},
     {R"(C:\X\F)", R"(C:\X\TOY\G)"}},
    {"LinkToSiblingWalkedUnderItsPath",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A\X.TXT)", 10);
         fs.AddFile(R"(C:\DATA\A\DEEP\Y.TXT)", 20);
         // A is a sibling and not an ancestor, so the link is walked like a directory of its own.
         // Both files count twice, under different paths: 2 * (10 + 20) = 60.
         fs.AddLink(R"(C:\DATA\L)", R"(C:\DATA\A)");
     },
     R"(C:\)", R"(C:\DATA)", 5, 4, 60,
     {R"(C:\DATA\)", R"(C:\DATA\A\)", R"(C:\DATA\A\DEEP\)", R"(C:\DATA\L\)", R"(C:\DATA\L\DEEP\)"},
     {R"(C:\DATA\A\X.TXT)", R"(C:\DATA\A\DEEP\Y.TXT)", R"(C:\DATA\L\X.TXT)", R"(C:\DATA\L\DEEP\Y.TXT)"}},
    {"LinkToOtherDrive",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(D:\BACKUP\B.TXT)", 7);
         fs.AddLink(R"(C:\DATA\D)", R"(D:\BACKUP)");
     },
     R"(C:\)", R"(C:\DATA)", 2, 1, 7, {R"(C:\DATA\)", R"(C:\DATA\D\)"}, {R"(C:\DATA\D\B.TXT)"}},
    {"DanglingLink",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\DATA\A.TXT)", 5);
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

class EngineWalk : public EngineFixture, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(EngineWalk, Measures) {
    const WalkCase& c = GetParam();
    c.build(fs);
    fs.SetProcessDirectory(c.processDirectory);
    // The dump is made before the walk and is printed only if a check below fails.
    SCOPED_TRACE("tree:\n" + fs.Dump());
    MeasurementResult result = Measure(c.source);
    EXPECT_EQ(result.DirCount, c.dirs);
    EXPECT_EQ(result.FileCount, c.files);
    EXPECT_EQ(result.TotalBytes, c.bytes);
    EXPECT_EQ(measurement.TotalBytes, c.bytes);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    // The walk goes on until no work is left, so an entry that stays behind would mean it ended
    // early.
    EXPECT_EQ(measurement.Work().Count(), 0);
    EXPECT_EQ(fs.WalksBegun(), 1);
    EXPECT_EQ(fs.WalksEnded(), 1);
}

// Readers listing ahead: the same figures and lists, and the file system
// sees the same course of entries and listings as the walk one at a time.
TEST_P(EngineWalk, MeasuresTheSameWithListingsAhead) {
    const WalkCase& c = GetParam();
    // A file system of its own, because the record of events grows with each use; two walks over
    // one fake could not be compared from the start.
    MemoryFileSystem alone;
    c.build(alone);
    alone.SetProcessDirectory(c.processDirectory);
    Measurement walkAlone{alone};
    // The drive has to be the one Measure uses by default: the free-space query is among the
    // events compared below.
    walkAlone.MeasureDirectory(c.source, "C");

    c.build(fs);
    fs.SetProcessDirectory(c.processDirectory);
    fs.SetListingReaders(3);
    SCOPED_TRACE("tree:\n" + fs.Dump());
    MeasurementResult result = Measure(c.source);
    EXPECT_EQ(result.DirCount, c.dirs);
    EXPECT_EQ(result.FileCount, c.files);
    EXPECT_EQ(result.TotalBytes, c.bytes);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    // Reading ahead must not show in the record: entries and listings appear in the order in which
    // the walk takes them, whatever a reader has already fetched.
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
    // LOCKED is missing here although it is in the scanned list below: a refused entry is recorded
    // but leaves the current directory where it was.
    EXPECT_EQ(fs.EnteredDirectories(), (Texts{R"(C:\DATA)", R"(C:\DATA\SUB)", R"(C:\DATA\SUB\X)"}));
    EXPECT_EQ(Checked(), (Texts{R"(C:\DATA\)", R"(C:\DATA\LOCKED\)", R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}));
}

TEST_F(EngineFixture, SourceThatCannotBeEnteredLeavesTheCurrentDirectory) {
    StandardTree(fs);
    fs.SetProcessDirectory(R"(C:\DATA\SUB)");
    Measure(R"(C:\NOPE)");
    // The process directory was never left, since the only entry the walk tried has failed.
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA\SUB)");
    EXPECT_TRUE(fs.EnteredDirectories().empty());
}

TEST_F(EngineFixture, FreeSpaceIsAskedOnceAfterTheWalk) {
    StandardTree(fs);
    fs.SetFreeBytes('D', 1234);
    MeasurementResult result = Measure(R"(C:\DATA)", "D");
    EXPECT_EQ(result.FreeBytes, 1234);
    EXPECT_EQ(fs.FreeSpaceQueries(), (Texts{R"(D:\)"}));
    const Texts& events = fs.Events();
    // An assertion that ends the test, because the index size() - 2 below would wrap around on a
    // shorter record.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "begin");
    // The query is made inside the walk, after the last listing and before the file system is told
    // that the walk is over.
    EXPECT_EQ(events[events.size() - 2], R"(free D:\)");
    EXPECT_EQ(events.back(), "end");
}

TEST_F(EngineFixture, TargetDrivePassedUnchanged) {
    StandardTree(fs);
    fs.SetFreeBytes('D', 99);
    // The fake finds the figure for D under "d" as well. That the letter was passed on unchanged
    // can only be seen in the recorded queries.
    EXPECT_EQ(Measure(R"(C:\DATA)", "d").FreeBytes, 99);
    EXPECT_EQ(Measure(R"(C:\DATA)", "").FreeBytes, 0);
    EXPECT_EQ(fs.FreeSpaceQueries(), (Texts{R"(d:\)", R"(:\)"}));
}

TEST_F(EngineFixture, EachMeasurementStartsFromEmptyLists) {
    StandardTree(fs);
    MeasurementResult first = Measure(R"(C:\DATA)");
    MeasurementResult second = Measure(R"(C:\DATA\SUB)");
    EXPECT_EQ(first.DirCount, 3);
    EXPECT_EQ(second.DirCount, 2);
    EXPECT_EQ(second.FileCount, 2);
    // 7 + 11 from the second walk alone. If the first walk's total were carried over, this would
    // be 41.
    EXPECT_EQ(second.TotalBytes, 18);
    EXPECT_EQ(Checked(), (Texts{R"(C:\DATA\SUB\)", R"(C:\DATA\SUB\X\)"}));
}

// ------------------------------------- a work list filled by hand

// The walk itself cannot put a variant of the seed beside it (a listing
// never names the listed directory), so these work lists are filled by
// hand. Each step takes the first entry and scans it, or removes every
// entry that a text stands for; then the work list and the scanned
// directories are checked. Where given, the rest of the list is scanned
// and the figures checked at the end.
struct HandStep {
    // When set, nothing is scanned: the text goes straight to the work list's RemoveAll, so the
    // scanned directories must stay as they were.
    const char* removed;  // nullptr: scan the first entry
    Texts work;
    Texts checked;
};

struct HandFilledCase {
    const char* name;
    void (*build)(MemoryFileSystem&);
    Texts appended;
    // Checked before the steps start. It guards the cases whose outcome depends on which of two
    // spellings is taken.
    const char* first;  // the entry the work list puts first, where it matters
    std::vector<HandStep> steps;
    std::optional<std::int64_t> totalAfterSteps;
    // Decides whether the rest of the list is scanned at all. A case that sets it must set the two
    // fields after it as well, because they are read without a check. An empty pair of braces here
    // means "not given", not an empty list.
    std::optional<Texts> checkedAtEnd;
    std::optional<Texts> countedAtEnd;
    std::optional<std::int64_t> totalAtEnd;
};

void PrintTo(const HandFilledCase& c, std::ostream* os) { *os << c.name; }

// In the first case C:\DATA sorts ahead of SUB\X, so it is taken although it was appended last.
// Scanning it counts A.TXT, 5 bytes, and puts SUB in front of SUB\X. Scanning SUB then finds X,
// which is on the list already, and the final lists show X scanned once and Y.TXT counted once: 5
// + 7 + 11 = 23.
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
         // With this rule C:\Aß and C:\ASS compare as equal. Removing C:\ASS must still take only
         // that entry, and removing C:\A must take both of its spellings and nothing else.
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
    // MeasureDirectory would do this itself. These cases call ScanNextDirectory directly, so the
    // walk has to be begun by hand.
    fs.BeginWalk();
    for (const std::string& text : c.appended) measurement.Work().Append(text);
    if (c.first != nullptr) {
        // Ends the test on a mismatch, as the steps would otherwise run on a different entry than
        // the one the case is about.
        ASSERT_EQ(measurement.Work().First(), c.first);
    }
    for (const HandStep& step : c.steps) {
        SCOPED_TRACE(step.removed != nullptr ? std::string("removing ") + step.removed : "a scan");
        if (step.removed != nullptr) {
            measurement.Work().RemoveAll(step.removed);
        } else {
            measurement.ScanNextDirectory();
        }
        // Compared after each step and not just at the end, so that a wrong removal shows at the
        // step that made it.
        EXPECT_EQ(Work(), step.work);
        EXPECT_EQ(Checked(), step.checked);
    }
    if (c.totalAfterSteps) {
        EXPECT_EQ(measurement.TotalBytes, *c.totalAfterSteps);
    }
    if (!c.checkedAtEnd) return;
    while (measurement.Work().Count() > 0) measurement.ScanNextDirectory();
    // By now the loop above has emptied the work list, so these are the figures of a complete
    // walk.
    EXPECT_EQ(Checked(), *c.checkedAtEnd);
    EXPECT_EQ(Counted(), *c.countedAtEnd);
    EXPECT_EQ(measurement.TotalBytes, *c.totalAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandFilledWorkList, ::testing::ValuesIn(kHandFilledCases),
                         [](const ::testing::TestParamInfo<HandFilledCase>& info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------ lists that refuse entries

struct RefusalCase {
    const char* name;
    // Caps one of the three lists before the walk starts, so that a particular insertion is the
    // one that fails.
    void (*limit)(Measurement&);
    // What was still to do at the failure. A directory leaves the work list only after its
    // listing: when SUB is refused while C:\DATA is being listed, C:\DATA is still here.
    Texts work;
    // A directory is recorded after it has been taken off the work list. When this record refuses
    // SUB, SUB is in neither list, and only SUB\X, found in the same step, is left as work.
    Texts checked;
    Texts counted;
    // A refused file adds nothing: with room for one file the total stays at the 5 bytes of A.TXT,
    // although B.TXT was already being looked at.
    std::int64_t bytes;
    // The last directory entered before the failure. A refused seed leaves C:\, since no directory
    // has been entered by then.
    const char* current;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// StandardTree from C:\DATA. C:\DATA lists A.TXT before SUB.
const RefusalCase kRefusalCases[] = {
    {"WorkListFullAtTheFirstSubdirectory",
     [](Measurement& f) { f.Work().SetCapacity(1); },
     {R"(C:\DATA)"}, {}, {R"(C:\DATA\A.TXT)"}, 5, R"(C:\DATA)"},
    {"WorkListRefusesTheSeed",
     [](Measurement& f) { f.Work().SetCapacity(0); },
     {}, {}, {}, 0, R"(C:\)"},
    {"FileListFullAtTheSecondFile",
     [](Measurement& f) { f.CountedFiles().SetCapacity(1); },
     {R"(C:\DATA\SUB)"}, {R"(C:\DATA\)"}, {R"(C:\DATA\A.TXT)"}, 5, R"(C:\DATA\SUB)"},
    {"DirectoryListFullAtTheSecondStep",
     [](Measurement& f) { f.ScannedDirectories().SetCapacity(1); },
     {R"(C:\DATA\SUB\X)"}, {R"(C:\DATA\)"}, {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)"}, 12, R"(C:\DATA\SUB)"},
};

class EngineListRefusal : public EngineFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EngineListRefusal, EndsTheMeasurementWithTheListError) {
    const RefusalCase& c = GetParam();
    StandardTree(fs);
    fs.SetFreeBytes('C', 1);
    c.limit(measurement);
    try {
        Measure(R"(C:\DATA)");
        // Reached only if the measurement returns normally; without this line such a run would
        // skip the handler and its checks unnoticed.
        ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "Unable to insert a line");
        EXPECT_STREQ(failure.Kind(), kListErrorKind);
    }
    EXPECT_EQ(Work(), c.work);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    EXPECT_EQ(measurement.TotalBytes, c.bytes);
    EXPECT_EQ(fs.ReportedDirectory(), c.current);
    // The failure leaves the measurement before the free-space query, so the figure set for C
    // above is never asked for.
    EXPECT_TRUE(fs.FreeSpaceQueries().empty());
    // The walk is ended even though a failure passes through it, and ended once only.
    EXPECT_EQ(fs.WalksEnded(), 1);
}

// A list that refuses an entry ends the walk with readers running: they
// stop, and everything the walk had recorded is as without them.
TEST_P(EngineListRefusal, EndsTheMeasurementWithReadersAheadAsWithout) {
    const RefusalCase& c = GetParam();
    StandardTree(fs);
    // Gives the readers something to fetch beyond the point where the walk fails. None of it may
    // show up in the lists or in the total.
    fs.AddFile(R"(C:\DATA\SUB\X\DEEP\Z.TXT)", 1);
    fs.SetListingReaders(2);
    c.limit(measurement);
    EXPECT_THROW(Measure(R"(C:\DATA)"), Failure);
    EXPECT_EQ(Work(), c.work);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_EQ(Counted(), c.counted);
    EXPECT_EQ(measurement.TotalBytes, c.bytes);
    EXPECT_EQ(fs.ReportedDirectory(), c.current);
    EXPECT_EQ(fs.WalksEnded(), 1);
}

INSTANTIATE_TEST_SUITE_P(EngineCases, EngineListRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ free space

struct FreeBytesCase {
    const char* name;
    const char* drive;
    const char* root;  // what the service is asked for
    // 0 can mean a full drive as well as one the file system knows nothing about; the caller
    // cannot tell the two apart.
    std::int64_t expected;
};

void PrintTo(const FreeBytesCase& c, std::ostream* os) { *os << c.name; }

const FreeBytesCase kFreeBytesCases[] = {
    {"Letter", "C", R"(C:\)", 1000},
    {"LowerCaseLetterPassedUnchanged", "c", R"(c:\)", 1000},
    {"Empty", "", R"(:\)", 0},
    {"TwoCharacters", "AB", R"(AB:\)", 0},
    {"ThreeCharactersLoseTheSeparator", "ABC", "ABC:", 0},
    {"FourCharacters", "ABCD", "ABCD", 0},
    {"FiveCharactersCut", "ABCDE", "ABCD", 0},
    {"UnknownDrive", "Q", R"(Q:\)", 0},
    {"Digit", "1", R"(1:\)", 0},
    {"Separator", "\\", R"(\:\)", 0},
    {"ZeroFree", "G", R"(G:\)", 0},
    {"FourGiBAndMoreKept", "D", R"(D:\)", 4294967296LL + 5},
    {"AllBitsTakenOver", "E", R"(E:\)", -1},
    {"TopBitTakenOver", "F", R"(F:\)", std::numeric_limits<std::int64_t>::min()},
};

class EngineFreeBytes : public EngineFixture, public ::testing::WithParamInterface<FreeBytesCase> {};

TEST_P(EngineFreeBytes, AsksForTheRootText) {
    const FreeBytesCase& c = GetParam();
    fs.SetFreeBytes('C', 1000);
    fs.SetFreeBytes('D', (std::uint64_t{1} << 32) + 5);
    fs.SetFreeBytes('E', std::numeric_limits<std::uint64_t>::max());
    // The conversion to a signed figure keeps the bits and does not cap them: this value is
    // expected as -1, and 2^63 as the smallest 64-bit number.
    fs.SetFreeBytes('F', std::uint64_t{1} << 63);
    fs.SetFreeBytes('G', 0);
    EXPECT_EQ(measurement.GetFreeBytes(c.drive), c.expected);
    EXPECT_EQ(fs.FreeSpaceQueries(), Texts{c.root});
    // The query works on the root text alone and must not move the current directory.
    EXPECT_TRUE(fs.EnteredDirectories().empty());
}

INSTANTIATE_TEST_SUITE_P(EngineCases, EngineFreeBytes, ::testing::ValuesIn(kFreeBytesCases),
                         [](const ::testing::TestParamInfo<FreeBytesCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- entry form

TEST(EngineEntryForm, CollapsesTheFirstPairAndUpperCases) {
    MemoryFileSystem fs;
    // A pair at the very start marks a network path and is kept. Behind it the first pair still
    // goes, as in \\server\share\\, which loses one separator at its end. Elsewhere a second pair
    // stays: C:\\A\\B becomes C:\A\\B.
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
        // Stops where the pair still fits, so its last position covers the two final bytes of the
        // text.
        for (std::size_t at = 0; at + 1 < length; ++at) {
            std::string text = plain;
            text[at] = text[at + 1] = '/';
            // One 'a' at offset 2 keeps the pairs apart; without it there would be a single run of
            // four separators.
            if (at + 4 < length) text[at + 3] = text[at + 4] = '/';  // a second pair, left alone
            std::string expected = text;
            expected.erase(at, 1);
            // With false as the last argument a pair at position 0 is collapsed like any other,
            // which the first round of the loop relies on.
            EXPECT_TRUE(CollapseFirstSeparatorPair(text, '/', false)) << length << " " << at;
            EXPECT_EQ(text, expected) << length << " " << at;
        }
        std::string text = plain;
        // A lone separator in the last place has no byte after it, so the search must not take
        // whatever lies behind the text for its partner.
        text.back() = '/';
        EXPECT_FALSE(CollapseFirstSeparatorPair(text, '/', false)) << length;
    }
}

TEST(EngineEntryForm, LoneSeparatorsBesideLookAlikeBytesMakeNoPair) {
    // Single separators between bytes that differ from one only in the high
    // bit, or that are next to it, or all ones: none of them is a pair.
    for (char separator : {'/', '\\'}) {
        // For '/', which is 0x2F, the first three are 0xAF, '0' and '.'. They are the bytes a
        // search that compares several bytes at once would most easily mistake for a separator.
        const char between[] = {static_cast<char>(separator ^ 0x80), static_cast<char>(separator + 1),
                                static_cast<char>(separator - 1), '\x80', '\xff', '\0'};
        for (std::size_t length = 1; length <= 80; ++length) {
            std::string text;
            for (std::size_t i = 0; text.size() < length; ++i) {
                // Even places hold the separator and odd places go through the six other bytes in
                // turn, so no two separators ever touch.
                text.push_back(i % 2 == 0 ? separator : between[(i / 2) % sizeof between]);
            }
            EXPECT_FALSE(CollapseFirstSeparatorPair(text, separator, false)) << length;
            text.push_back(separator);
            text.push_back(separator);
            std::string expected = text;
            // An odd length already ends in a separator, so there are three in a row now. Dropping
            // the last byte is still the right expectation: in a run of equal bytes it makes no
            // difference which one is removed.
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
        // A position in the directory text as it was passed in. A pair that arises only from the
        // added separator, as with C:\, does not count.
        std::size_t pairAt;    // the directory's own first pair
    };
    const std::size_t none = std::string::npos;
    // Only one pair goes from the joined text, wherever it lies. C:\d with \a\\b has its first
    // pair at the joint, so the one inside the name stays; with a\\b the joint is single and the
    // pair in the name goes. If the directory had a pair itself, as in /a//b, a pair in the name
    // is kept.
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
        // Asked for after a name has been added, to show that With leaves the prefix as it was.
        EXPECT_EQ(builder.Prefix(), c.prefix);
        // A second name starts again from the prefix and is not added to the first one. This is
        // what allows one Begin to serve all entries of a directory.
        EXPECT_EQ(builder.With("z"), std::string(c.prefix) + (c.rules == Rules::Posix ? "z" : "Z"));
    }
}

// -------------------------------------------------------------- work list

class EngineWorkList : public ::testing::Test {
protected:
    void Fill(std::initializer_list<const char*> texts) {
        for (const char* text : texts) list.Append(text);
    }
    MemoryFileSystem fs;
    // Takes its order from the file system, which therefore has to be declared first.
    WorkList list{fs};
};

TEST_F(EngineWorkList, KeepsCaseInsensitiveOrder) {
    Fill({"b", "C", "a"});
    // Byte order would put "C" in front, as capitals come before small letters. The entries keep
    // the case they were given; only the comparison ignores it.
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
    // DATA2 stays because a whole text is compared, not its beginning. It also comes before
    // DATA\SUB, as '2' sorts ahead of the separator.
    EXPECT_EQ(list.Items(), (Texts{R"(C:\DATA2)", R"(C:\DATA\SUB)"}));
    // Removing a text that is not on the list is allowed and changes nothing.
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
    // The refusal comes before the list is touched, so the entries from before it are all there
    // and still in order.
    EXPECT_EQ(list.Items(), (Texts{"a", "b"}));
}

TEST(EngineRecordList, KeepsInsertionOrderAndRefusesBeyondItsCapacity) {
    RecordList list;
    list.Append("b");
    // An empty text is an entry like any other: it is counted and given back in its place.
    list.Append("");
    list.Append("A");
    EXPECT_EQ(list.Items(), (Texts{"b", "", "A"}));
    EXPECT_EQ(list.Count(), 3);
    // The limit equals the current count, so the next entry is the first one refused.
    list.SetCapacity(3);
    EXPECT_THROW(list.Append("c"), Failure);
    EXPECT_EQ(list.Count(), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Items().empty());
}

TEST(EngineRecordList, GivesBackEveryTextWholeHoweverMuchTheyShare) {
    const std::string longName(300, 'n');  // lengths past 127 take more than one byte to note
    // Neighbours here repeat each other, extend each other, are cut short or share nothing. A list
    // that stores only what differs from the text before has to rebuild each of them exactly.
    Texts texts = {"/a/b/file1", "/a/b/file2", "/a/b/", "/a/b/", "/a/b", "/a/bc/" + longName,
                   "/a/bc/" + longName + "/x", "", "/z", "/a/b/file1" + longName, "/"};
    // texts that differ from the one before at each place of an eight-byte word
    const std::string base = "/0123456789abcdefghijklmn";
    for (std::size_t at = 0; at < base.size(); ++at) {
        texts.push_back(base);
        // Flipping the high bit changes a single byte, so the shared beginning ends exactly at
        // this place. With 25 bytes in the base, the places cover three whole words and one byte
        // beyond.
        texts.back()[at] = static_cast<char>(base[at] ^ 0x80);
        texts.push_back(base);
    }
    // texts that share nothing fill more than one block
    for (int i = 0; i < 12000; ++i) texts.push_back(std::string(1, static_cast<char>('a' + i % 2)) + longName);
    texts.push_back(std::string(3 << 20, 'L'));  // longer than a block
    // Shares 3 MiB with the text before it and adds five bytes, so a very long shared beginning
    // has to be noted correctly.
    texts.push_back(std::string(3 << 20, 'L') + "/tail");
    texts.push_back("after");
    RecordList list;
    for (const std::string& text : texts) list.Append(text);
    EXPECT_EQ(list.Count(), static_cast<std::int32_t>(texts.size()));
    EXPECT_EQ(list.Items(), texts);
}

// ------------------------------------------------- the in-memory fake itself

struct FullPathCase {
    // Empty stands for having no current directory; a relative path then leads nowhere.
    const char* base;
    const char* path;
    // Empty means that the path cannot be resolved, as for \\SERVER, which names no share.
    const char* expected;
};

// Prints the inputs, because these cases have no names and GoogleTest only numbers them.
void PrintTo(const FullPathCase& c, std::ostream* os) { *os << '[' << c.base << "] + [" << c.path << ']'; }

// Going up stops at the root, which for a network path is the share: \\SERVER\SHARE\DIR\..\..
// stays at \\SERVER\SHARE. A drive-relative path uses the base only on the same drive, so from
// C:\DATA, C:SUB leads below DATA, but D:SUB starts at the root of D.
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
    EXPECT_EQ(MemoryFileSystem::FullPath(c.base, c.path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(MemoryFileSystemCases, MemoryFileSystemFullPath, ::testing::ValuesIn(kFullPathCases));

class Collector final : public platform::EntryVisitor {
public:
    struct Record {
        std::string name;
        std::uint32_t attributes;
        std::uint64_t size;
        // Needed to compare whole vectors of records in a single check.
        bool operator==(const Record& o) const {
            return name == o.name && attributes == o.attributes && size == o.size;
        }
    };
    void Visit(const platform::DirectoryEntry& entry) override {
        // The name is copied into a string of its own, so the records can be read after the
        // listing has ended.
        records.push_back({std::string(entry.name), entry.attributes, entry.size});
    }
    // Grows with each listing, so a second directory needs a fresh Collector.
    std::vector<Record> records;
};

std::ostream& operator<<(std::ostream& os, const Collector::Record& r) {
    // The base is set back to decimal because std::hex stays in force on the stream and would
    // otherwise change the size and whatever is printed later.
    return os << '{' << r.name << ", 0x" << std::hex << r.attributes << std::dec << ", " << r.size << '}';
}

TEST(MemoryFileSystemTest, TextRulesAreWindowsLike) {
    MemoryFileSystem fs;
    EXPECT_EQ(fs.Separator(), '\\');
    EXPECT_TRUE(fs.HasNetworkPaths());
    EXPECT_EQ(fs.FromCommandLineText(R"(c:\Data)"), R"(c:\Data)");
    std::string text = "abc\xe4xyz";
    // Starts at index 2, so "ab" stays small. The byte 0xE4 is left alone and the letters behind
    // it are still changed.
    fs.UpperCase(text, 2);
    EXPECT_EQ(text, "abC\xe4XYZ");
    EXPECT_EQ(fs.Compare("abc", "ABC"), 0);
    EXPECT_LT(fs.Compare("ab", "ABC"), 0);
    // The comparison works on the upper-cased texts. A small 'a' is 0x61 and would sort behind
    // '_', which is 0x5F.
    EXPECT_LT(fs.Compare("a", "_"), 0);   // upper-cased: 'A' < '_'
    EXPECT_LT(fs.Compare("Z", "\\"), 0);  // letters before the separator
    // Bytes count as unsigned here; as a signed char, 0xE4 would be negative and come before the
    // letters.
    EXPECT_GT(fs.Compare("\xe4", "z"), 0);
}

TEST(MemoryFileSystemTest, DumpShowsTheTreeForFailureMessages) {
    MemoryFileSystem fs;
    fs.AddFile(R"(C:\DATA\A.TXT)", 5, platform::kAttrHidden);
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
    // System entries and volume labels are delivered as well: passing over them is the engine's
    // task, not the file system's. The link arrives with 0x410, a directory (0x10) that is also a
    // reparse point (0x400).
    EXPECT_EQ(collector.records, (std::vector<R>{{".", kAttrDirectory, 0},
                                                 {"..", kAttrDirectory, 0},
                                                 {"Z.TXT", kAttrHidden, 5 * kGiB},
                                                 {"A", kAttrDirectory | kAttrSystem, 0},
                                                 {"L", 0x410, 0},
                                                 {"V", kAttrVolumeLabel, 0}}));

    ASSERT_TRUE(fs.EnterDirectory(R"(C:\)"));
    Collector root;
    fs.ListDirectory(root);
    // A drive root has no dot entries, so DATA is the only record.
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
    // Empty parts and single dots are dropped, so only the step up to the parent remains.
    EXPECT_TRUE(fs.EnterDirectory(R"(..\\.\)"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\DATA)");
    EXPECT_TRUE(fs.EnterDirectory(R"(..\..\..)"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\)");
    EXPECT_FALSE(fs.EnterDirectory(R"(DATA\SUB\F)"));  // a file
    EXPECT_FALSE(fs.EnterDirectory(R"(NOPE)"));
    EXPECT_FALSE(fs.EnterDirectory(""));
    EXPECT_FALSE(fs.EnterDirectory(R"(Q:\)"));
    // None of the four refused entries has moved the current directory.
    EXPECT_EQ(fs.ReportedDirectory(), R"(C:\)");
    EXPECT_TRUE(fs.EnterDirectory(R"(d:\x\)"));
    EXPECT_EQ(fs.ReportedDirectory(), R"(d:\x)");
    EXPECT_TRUE(fs.EnterDirectory(R"(\)"));
    // A lone separator means the root of the current drive, with the drive letter in the case in
    // which it was entered.
    EXPECT_EQ(fs.ReportedDirectory(), R"(d:\)");
    fs.BeginWalk();
    // A new walk starts at the process directory again, wherever the entries before it have led.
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
    // It is the listing that decides about the links it shows. UP leads to DATA, an ancestor of
    // SUB, and is cut from now on; SIDE leads to a directory beside the path and stays open.
    fs.ListDirectory(collector);
    EXPECT_FALSE(fs.EnterDirectory(R"(c:\data\sub\up)"));
    // The cut belongs to the place and not to a spelling: it holds for the full path in small
    // letters above and for the relative name here.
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
    // The refusal is found through the link too, since it belongs to the directory the link leads
    // to.
    EXPECT_FALSE(fs.EnterDirectory(R"(C:\TOLOCKED)"));
    ASSERT_TRUE(fs.EnterDirectory(R"(C:\DATA)"));
    Collector collector;
    fs.ListDirectory(collector);
    ASSERT_EQ(collector.records.size(), 3u);
    // The stop counts the dot entries, so A is the third and last entry and B is never delivered.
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
    // The resolved path is what is measured, not the text given: a single letter is refused here
    // because the whole path would have 260 characters.
    EXPECT_FALSE(fs.EnterDirectory("B"));
    // 0 switches the limit off rather than refusing every path.
    fs.SetMaxDirectoryLength(0);
    EXPECT_TRUE(fs.EnterDirectory("B"));
}

TEST(MemoryFileSystemTest, GuardEndsRunawayWalks) {
    MemoryFileSystem fs;
    fs.AddDirectory(R"(C:\D)");
    fs.SetMaxEntriesPerWalk(2);
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\D)"));
    EXPECT_TRUE(fs.EnterDirectory(R"(C:\D)"));
    // Entries are counted even when they lead to the same directory, so a walk going round in
    // circles comes to an end. BeginWalk below starts the count afresh.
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
    EXPECT_FALSE(fs.FreeBytesAvailable(R"(C:\)", bytes));
    // Only a letter, a colon and a separator make a root; without the separator there is no
    // answer, even though D has a figure.
    EXPECT_FALSE(fs.FreeBytesAvailable("D:", bytes));
    EXPECT_FALSE(fs.FreeBytesAvailable(R"(DD:\)", bytes));
    // Queries are recorded as they were written, including those that got no answer.
    EXPECT_EQ(fs.FreeSpaceQueries(), (Texts{R"(D:\)", R"(d:\)", R"(C:\)", "D:", R"(DD:\)"}));
}

}  // namespace
}  // namespace quarrow
