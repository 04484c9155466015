// The fit test that knows the target drive (QUARROW_FIT=target): a whole
// run of the program on the in-memory volumes, standard output compared
// byte for byte, with the setting and without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>
#include <functional>
#include <ostream>
#include <string>

#include "FakeProcess.h"
#include "FitTest.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"
#include "TargetModel.h"

namespace quarrow {
namespace {

using platform::VolumeFacts;
using testing::FakeProcess;
using testing::MemoryFileSystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

void ManyFiles(MemoryFileSystem& fs, int count, std::uint64_t size) {
    for (int i = 0; i < count; ++i) fs.AddFile(R"(C:\SRC\F)" + std::to_string(i), size);
}

// A memory file system (tmpfs): files in whole units, a unit per
// directory, nothing else; or the kind given.
VolumeFacts Facts(std::uint64_t unit, bool entriesKnown = false, std::uint64_t freeEntries = 0, bool fat = false,
                  platform::VolumeKind kind = platform::VolumeKind::kMemory) {
    VolumeFacts facts;
    facts.allocationUnit = unit;
    facts.freeEntriesKnown = entriesKnown;
    facts.freeEntries = freeEntries;
    facts.fat = fat;
    facts.kind = fat ? platform::VolumeKind::kFat : kind;
    return facts;
}

struct FitCase {
    const char* name;
    std::function<void(MemoryFileSystem&)> build;  // the tree below C:\SRC
    std::uint64_t freeBytes;                       // on D:
    bool factsKnown;
    VolumeFacts facts;                             // of D:
    const char* countLines;                        // figure lines 1 and 2
    const char* plainTotal;                        // without the setting
    const char* plainVerdict;
    const char* targetTotal;                       // with QUARROW_FIT=target
    const char* targetVerdict;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

const char* const kWill = "WILL";
const char* const kNot = "will NOT";

const FitCase kFitCases[] = {
    // 20,000 files of 100 bytes take a 4 KiB unit each (and the directory
    // one more): 81,924,096 bytes, far more than 40 MiB.
    {"SmallFilesTakeWholeUnits", [](MemoryFileSystem& fs) { ManyFiles(fs, 20000, 100); }, 40 * kMiB, true,
     Facts(4096), "1 directories found\r\n20000 files found\r\n", "2000000", kWill, "81924096", kNot},
    // Sizes on unit boundaries and empty files take nothing more; each of
    // the three directories takes a unit: 8192 + 4096 + 0 + 3 * 4096.
    {"BoundariesAndEmptyFiles",
     [](MemoryFileSystem& fs) {
         fs.AddFile(R"(C:\SRC\A)", 8192);
         fs.AddFile(R"(C:\SRC\X\B)", 4096);
         fs.AddFile(R"(C:\SRC\X\Y\EMPTY)", 0);
     },
     24577, true, Facts(4096), "3 directories found\r\n3 files found\r\n", "12288", kWill, "24576", kWill},
    {"EqualToTheFreeBytesDoesNotFit",
     [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\SRC\A)", 1); }, 8192, true, Facts(4096),
     "1 directories found\r\n1 files found\r\n", "1", kWill, "8192", kNot},
    // 6,000 files and the directory need 6,001 entries; 5,000 are free.
    {"TooFewFreeEntries", [](MemoryFileSystem& fs) { ManyFiles(fs, 6000, 1); }, kGiB, true, Facts(4096, true, 5000),
     "1 directories found\r\n6000 files found\r\n", "6000", kWill, "24580096", kNot},
    {"JustEnoughFreeEntries", [](MemoryFileSystem& fs) { ManyFiles(fs, 6000, 1); }, kGiB, true,
     Facts(4096, true, 6001), "1 directories found\r\n6000 files found\r\n", "6000", kWill, "24580096", kWill},
    // FAT keeps a file size in 32 bits: 4 GiB - 1 goes, 4 GiB does not.
    // The directory takes a cluster ("." and ".." and BIG's two entries)
    // and its entry in the target's directory may take one more.
    {"FatTakesAFileJustBelow4GiB", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\SRC\BIG)", 4 * kGiB - 1); },
     100 * kGiB, true, Facts(32768, false, 0, true), "1 directories found\r\n1 files found\r\n", "4294967295", kWill,
     "4295032832", kWill},
    {"FatRefusesA4GiBFile", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\SRC\BIG)", 4 * kGiB); }, 100 * kGiB, true,
     Facts(32768, false, 0, true), "1 directories found\r\n1 files found\r\n", "4294967296", kWill, "4295032832",
     kNot},
    {"NotFatTakesIt", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\SRC\BIG)", 4 * kGiB); }, 100 * kGiB, true,
     Facts(32768), "1 directories found\r\n1 files found\r\n", "4294967296", kWill, "4295000064", kWill},
    // A volume that cannot be asked: sizes count as they are.
    {"VolumeThatCannotBeAsked", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\SRC\A)", 100); }, 1000, false,
     VolumeFacts{}, "1 directories found\r\n1 files found\r\n", "100", kWill, "100", kWill},
};

std::string Report(const FitCase& c, const char* total, const char* verdict) {
    return std::string(c.countLines) + total + " total bytes in C:\\SRC\r\n" + std::to_string(c.freeBytes) +
           " free bytes on D: drive\r\nSourceDir " + verdict + " fit on D: drive\r\n";
}

class TargetFitRun : public ::testing::TestWithParam<FitCase> {
protected:
    std::string Run(bool withSetting) {
        const FitCase& c = GetParam();
        MemoryFileSystem fs;
        c.build(fs);
        fs.SetFreeBytes('D', c.freeBytes);
        if (c.factsKnown) fs.SetVolumeFacts('D', c.facts);
        FakeProcess process;
        process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 4)");
        if (withSetting) process.environment["QUARROW_FIT"] = "target";
        EXPECT_EQ(RunProgram(process, fs), 0);
        EXPECT_EQ(process.stderrText, "");
        return process.stdoutText;
    }
};

TEST_P(TargetFitRun, PrintsTheTotalItUsedAndAVerdictThatAgrees) {
    const FitCase& c = GetParam();
    EXPECT_EQ(Run(true), Report(c, c.targetTotal, c.targetVerdict));
}

TEST_P(TargetFitRun, WithoutTheSettingNothingChanges) {
    const FitCase& c = GetParam();
    EXPECT_EQ(Run(false), Report(c, c.plainTotal, c.plainVerdict));
}

INSTANTIATE_TEST_SUITE_P(Trees, TargetFitRun, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(TargetFitSetting, OnlyTheValueTargetTurnsItOn) {
    // One byte to copy, two free: it fits by bytes, not by a 4 KiB unit.
    const struct {
        const char* value;
        const char* line;
    } kCases[] = {
        {"", "SourceDir WILL fit on D: drive\r\n"},
        {"1", "SourceDir WILL fit on D: drive\r\n"},
        {"bytes", "SourceDir WILL fit on D: drive\r\n"},
        {"targets", "SourceDir WILL fit on D: drive\r\n"},
        {"target", "SourceDir will NOT fit on D: drive\r\n"},
        {"Target", "SourceDir will NOT fit on D: drive\r\n"},
        {"TARGET", "SourceDir will NOT fit on D: drive\r\n"},
    };
    for (const auto& c : kCases) {
        MemoryFileSystem fs;
        fs.AddFile(R"(C:\SRC\A)", 1);
        fs.SetFreeBytes('D', 2);
        fs.SetVolumeFacts('D', Facts(4096));
        FakeProcess process;
        process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 3)");
        process.environment["QUARROW_FIT"] = c.value;
        RunProgram(process, fs);
        EXPECT_EQ(process.stdoutText, c.line) << "QUARROW_FIT=" << c.value;
    }
}

// One tree on each kind of file system, 4 KiB units: SRC holds a.txt (100
// bytes), b (empty), c.bin (5,000 bytes) and sub, which holds d (4,096
// bytes). The figures are worked out from each on-disk format in the
// comments; the walk hands the model the entries (a whole run).
struct KindCase {
    const char* name;
    VolumeFacts facts;
    const char* total;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

VolumeFacts Kind(platform::VolumeKind kind) { return Facts(4096, false, 0, false, kind); }

VolumeFacts BtrfsKnown(std::uint64_t metadataFree, bool mixed) {
    VolumeFacts facts = Kind(platform::VolumeKind::kBtrfs);
    facts.metadataKnown = true;
    facts.metadataFree = metadataFree;
    facts.metadataGroupBytes = 32 * kMiB;
    facts.mixedGroups = mixed;
    facts.globalReserve = 4096;
    return facts;
}

VolumeFacts BtrfsUnallocated(std::uint64_t unallocated) {
    VolumeFacts facts = BtrfsKnown(1000, false);
    facts.unallocatedKnown = true;
    facts.unallocatedBytes = unallocated;
    return facts;
}

const KindCase kKindCases[] = {
    // Data: 4096 + 0 + 8192 + 4096. A block for each directory (entries
    // of 8 + name bytes, padded to 4, far from filling it), and one for
    // SRC's entry in the target's directory.
    {"Ext", Kind(platform::VolumeKind::kExt), "28672"},
    // Data as ext. Both directories short enough for the inode (10 + 12
    // + name per entry: 72 and 23 bytes of 336); 6 inodes take one chunk
    // of 64 inodes of 512 bytes, its two B+tree records a block; a block
    // for SRC's entry in the target; 64 blocks left for the last entry's
    // reservation: 16384 + 32768 + 4096 + 4096 + 262144.
    {"Xfs", Kind(platform::VolumeKind::kXfs), "319488"},
    // a.txt (100 bytes) and b stay in their records (622 bytes of room
    // with a 5-unit name); c.bin and d take 8192 + 4096. Six records of
    // 1 KiB; both indexes fit their $INDEX_ROOT; one index block for
    // SRC's entry in the target: 12288 + 6144 + 4096. $MFT may grow by
    // 64 - 27 records and a step of 16 less one: 52 KiB, 13 clusters; its
    // bitmap by a byte for the 6 records: a cluster. 22528 + 53248 + 4096.
    {"Ntfs", Kind(platform::VolumeKind::kNtfs), "79872"},
    // Data as ext. Each name takes File, Stream Extension and one File
    // Name entry: 4 x 96 bytes in SRC's cluster, 96 in sub's, and a
    // cluster for SRC's entry in the target.
    {"Exfat", Kind(platform::VolumeKind::kExfat), "28672"},
    // Data as ext; "." and ".." and two entries per name in a cluster each.
    {"Fat", Kind(platform::VolumeKind::kFat), "28672"},
    // Btrfs: a.txt inline; c.bin and d in extents: 12288 of data. Items
    // (25-byte headers): a.txt 120 in SRC + 225 + 146 inline; b 112 + 221;
    // c.bin 120 + 225 + 156 (extent) + 33 (checksums); sub 116 + 223; d
    // 112 + 221 + 156 + 29; SRC 223 + 116: 2554 bytes, of which SRC's four
    // dir items (234) arrive in hash order. A leaf of 16 KiB holds them
    // (2578 + 293 of 16283 bytes), a leaf of the extent tree records the
    // two blocks: 32768, twice (DUP) where its block groups are unknown.
    {"BtrfsUnknownGroups", Kind(platform::VolumeKind::kBtrfs), "77824"},
    // The metadata block groups hold the two blocks and the 240 blocks the
    // last entry's transaction reserves: data only.
    {"BtrfsRoomInGroups", BtrfsKnown(8 * kMiB, false), "12288"},
    // Not with 1000 bytes free: a new group of 32 MiB, twice.
    {"BtrfsNewGroup", BtrfsKnown(1000, false), "67121152"},
    // The same 3,964,928 - 1000 = 3,963,928 bytes missing where less than
    // a whole group (2 x 32 MiB) is unallocated: the last group is made
    // of what there is, each copy in whole 64 KiB stripes, and takes all
    // of it. 40 MiB: a group of 20 MiB, 41943040 + 12288. 2 x 61 stripes
    // (7995392): a group of 61 stripes (3997696), enough. (2 x 3963928 is
    // 60 stripes, short: below.)
    {"BtrfsLastGroupOfWhatIsLeft", BtrfsUnallocated(40 * kMiB), "41955328"},
    {"BtrfsLastGroupInStripes", BtrfsUnallocated(2 * 61 * 65536), "8007680"},
    {"BtrfsRoomForWholeGroups", BtrfsUnallocated(64 * kMiB), "67121152"},
    // Mixed groups, tree blocks of 4 KiB (the unit): the same two blocks,
    // the 240 blocks reserved for the last entry and the global reserve
    // of 4096 from the free bytes: 8192 + 983040 + 4096.
    {"BtrfsMixed", BtrfsKnown(0, true), "1007616"},
    // Any other: data, a 1 KiB record each for the 6 files and
    // directories, a unit per directory and one for SRC's entry.
    {"Other", Kind(platform::VolumeKind::kOther), "34816"},
    // Memory: data and a unit per directory.
    {"Memory", Kind(platform::VolumeKind::kMemory), "24576"},
};

class KindRun : public ::testing::TestWithParam<KindCase> {};

// The tree of the cases below, on a target D: of 1 GiB free.
void AddKindTree(MemoryFileSystem& fs, const VolumeFacts& facts) {
    fs.AddFile(R"(C:\SRC\a.txt)", 100);
    fs.AddFile(R"(C:\SRC\b)", 0);
    fs.AddFile(R"(C:\SRC\c.bin)", 5000);
    fs.AddFile(R"(C:\SRC\sub\d)", 4096);
    fs.SetFreeBytes('D', kGiB);
    fs.SetVolumeFacts('D', facts);
}

TEST_P(KindRun, TakesWhatTheFormatLaysOut) {
    const KindCase& c = GetParam();
    MemoryFileSystem fs;
    AddKindTree(fs, c.facts);
    FakeProcess process;
    process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 4)");
    process.environment["QUARROW_FIT"] = "target";
    EXPECT_EQ(RunProgram(process, fs), 0);
    EXPECT_EQ(process.stdoutText, std::string("2 directories found\r\n4 files found\r\n") + c.total +
                                      " total bytes in C:\\SRC\r\n1073741824 free bytes on D: drive\r\n"
                                      "SourceDir WILL fit on D: drive\r\n");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KindRun, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Where the metadata cannot grow enough, free bytes in the data groups do
// not help: the tree of KindRun needs 3,964,928 bytes of metadata (1000
// free in its groups); 2 x 3,963,928 bytes unallocated make a last group
// of 60 stripes a copy (3,932,160), 31,768 bytes short.
TEST(TargetFitBtrfs, MetadataThatCannotGrowRefusesTheTree) {
    MemoryFileSystem fs;
    AddKindTree(fs, BtrfsUnallocated(2 * 3963928));
    FakeProcess process;
    process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 4)");
    process.environment["QUARROW_FIT"] = "target";
    process.environment["QUARROW_DIAGNOSTICS"] = "1";
    EXPECT_EQ(RunProgram(process, fs), 0);
    EXPECT_EQ(process.stdoutText, "2 directories found\r\n4 files found\r\n67121152 total bytes in C:\\SRC\r\n"
                                  "1073741824 free bytes on D: drive\r\nSourceDir will NOT fit on D: drive\r\n");
    EXPECT_NE(process.stderrText.find("the target's metadata has room for 3933160 more bytes, the tree needs 3964928"),
              std::string::npos)
        << process.stderrText;
}

// A quota is held against what it charges, the free bytes against what the
// tree takes of them; the pair with less to spare is shown. On Btrfs with
// room in its metadata groups the tree takes its 12,288 bytes of data, but
// a qgroup charges the data, the two tree blocks (32,768) and a node for
// each of the 5 items the last entry's transaction holds back (81,920):
// 126,976. On ext both are 28,672.
TEST(TargetFitQuota, HeldAgainstWhatItCharges) {
    struct Case {
        const char* name;
        VolumeFacts facts;
        std::uint64_t quota;
        const char* shown;  // total and free bytes
        const char* verdict;
    };
    for (const Case& c : {
             Case{"BtrfsChargedReachesTheQuota", BtrfsKnown(8 * kMiB, false), 126976,
                  "126976 total bytes in C:\\SRC\r\n126976", kNot},
             Case{"BtrfsChargedBelowTheQuota", BtrfsKnown(8 * kMiB, false), 126977,
                  "126976 total bytes in C:\\SRC\r\n126977", kWill},
             Case{"BtrfsQuotaAboveTheFreeBytes", BtrfsKnown(8 * kMiB, false), 2 * kGiB,
                  "12288 total bytes in C:\\SRC\r\n1073741824", kWill},
             Case{"ExtQuotaBelowTheTree", Kind(platform::VolumeKind::kExt), 20000,
                  "28672 total bytes in C:\\SRC\r\n20000", kNot},
         }) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem fs;
        VolumeFacts facts = c.facts;
        facts.quotaBytesKnown = true;
        facts.quotaBytes = c.quota;
        AddKindTree(fs, facts);
        FakeProcess process;
        process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 4)");
        process.environment["QUARROW_FIT"] = "target";
        EXPECT_EQ(RunProgram(process, fs), 0);
        EXPECT_EQ(process.stdoutText, std::string("2 directories found\r\n4 files found\r\n") + c.shown +
                                          " free bytes on D: drive\r\nSourceDir " + c.verdict + " fit on D: drive\r\n");
    }
}

// The model fed entry by entry, for what the in-memory volumes cannot
// show: hard links, holes, symbolic links, large directories.
platform::DirectoryEntry File(const char* name, std::uint64_t size) {
    platform::DirectoryEntry entry;
    entry.name = name;
    entry.size = size;
    return entry;
}

platform::DirectoryEntry Linked(const char* name, std::uint64_t size, std::uint32_t links) {
    platform::DirectoryEntry entry = File(name, size);
    entry.details.links = links;
    entry.details.device = 1;
    entry.details.node = 7;
    return entry;
}

TreeCost OneDirectory(platform::VolumeKind kind, std::initializer_list<platform::DirectoryEntry> entries) {
    TargetModel model(Facts(4096, false, 0, false, kind));
    for (const platform::DirectoryEntry& entry : entries) model.Entry(entry);
    model.DirectoryDone("/src");
    return model.Cost();
}

TEST(TargetModel, HardLinksInsideTheTreeTakeTheirDataOnce) {
    // 10,000 bytes in 3 blocks, one directory block and one for its entry
    // in the target.
    const TreeCost both = OneDirectory(platform::VolumeKind::kExt, {Linked("x", 10000, 2), Linked("y", 10000, 2)});
    EXPECT_EQ(both.dataBytes + both.entryBytes, 12288u + 8192u);
    EXPECT_EQ(both.entries, 2u);
    EXPECT_EQ(both.eachLinkDataBytes + both.eachLinkEntryBytes, 2 * 12288u + 8192u);
    EXPECT_EQ(both.eachLinkEntries, 3u);
    // A third name lies outside the tree: each name counts in full.
    const TreeCost partly = OneDirectory(platform::VolumeKind::kExt, {Linked("x", 10000, 3), Linked("y", 10000, 3)});
    EXPECT_EQ(partly.dataBytes + partly.entryBytes, 2 * 12288u + 8192u);
    EXPECT_EQ(partly.entries, 3u);
    // FAT keeps no links: two files.
    const TreeCost fat = OneDirectory(platform::VolumeKind::kFat, {Linked("x", 10000, 2), Linked("y", 10000, 2)});
    EXPECT_EQ(fat.dataBytes, 2 * 12288u);
}

TEST(TargetModel, HolesAreKeptWhereTheFileSystemKeepsThem) {
    platform::DirectoryEntry sparse = File("s", kGiB);
    sparse.details.sparse = true;
    sparse.details.dataBytes = 8192;
    sparse.details.dataRegions = 1;
    // Two blocks of data and at most two more at the stretch's ends.
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {sparse}).dataBytes, 16384u);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kXfs, {sparse}).dataBytes, 16384u);
    // Ends on whole 4 KiB units: two blocks.
    sparse.details.dataAlignment = 8192;
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {sparse}).dataBytes, 8192u);
    sparse.details.dataAlignment = 2048;
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {sparse}).dataBytes, 16384u);
    // FAT and exFAT have no holes: the copy writes them out.
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kFat, {sparse}).dataBytes, kGiB);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExfat, {sparse}).dataBytes, kGiB);
}

TEST(TargetModel, ShortSymbolicLinksTakeNoBlockOnExtAndXfs) {
    platform::DirectoryEntry shortLink = File("l", 59);
    shortLink.details.symbolicLink = true;
    platform::DirectoryEntry longLink = File("m", 60);
    longLink.details.symbolicLink = true;
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {shortLink}).dataBytes, 0u);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kExt, {longLink}).dataBytes, 4096u);
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kXfs, {longLink}).dataBytes, 0u);  // 336 bytes fit the inode
    EXPECT_EQ(OneDirectory(platform::VolumeKind::kFat, {shortLink}).dataBytes, 4096u);
    // XFS: beside a symbolic link, each file with data may hold 5 more
    // blocks for its block map until it is written: 2 inodes (one chunk of
    // 64 x 512 and a block for its records), the directory in its inode, a
    // block for the entry in the target, 5 blocks held and 64 for the
    // link's own reservation.
    const TreeCost xfs = OneDirectory(platform::VolumeKind::kXfs, {File("f", 3000), longLink});
    EXPECT_EQ(xfs.dataBytes, 4096u);
    EXPECT_EQ(xfs.entryBytes, 32768u + 4096u + 4096u + (5 + 64) * 4096u);
    // Btrfs, mixed groups: the link's 60 bytes inline (106), f's extent
    // (156) and checksum (29); 1184 bytes of items in key order and the two
    // dir items of /src (112) fill a leaf, the extent tree another. Making
    // a symbolic link reserves for 6 items, 48 blocks each.
    VolumeFacts mixed = Facts(4096, false, 0, false, platform::VolumeKind::kBtrfs);
    mixed.metadataKnown = true;
    mixed.mixedGroups = true;
    TargetModel btrfs(mixed);
    btrfs.Entry(File("f", 3000));
    btrfs.Entry(longLink);
    btrfs.DirectoryDone("/src");
    EXPECT_EQ(btrfs.Cost().dataBytes, 4096u);
    EXPECT_EQ(btrfs.Cost().entryBytes, 2 * 4096u + 6 * 48 * 4096u);
}

TEST(TargetModel, LargeDirectoriesGrowByTheirFormatsBlocks) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "file%04d", i);
        names.emplace_back(name);
    }
    const auto run = [&](platform::VolumeKind kind) {
        TargetModel model(Facts(4096, false, 0, false, kind));
        for (const std::string& name : names) model.Entry(File(name.c_str(), 0));
        model.DirectoryDone("/src");
        return model.Cost();
    };
    // ext4: 1000 entries of 16 bytes in an htree: leaves counted half full,
    // ceil(32000 / 4084) = 8, and the root block; one block for the entry
    // in the target.
    EXPECT_EQ(run(platform::VolumeKind::kExt).entryBytes, 9 * 4096u + 4096u);
    // XFS: data entries round8(12 + 8) = 24, 24,032 bytes with "." and
    // "..": 6 blocks of 4032; leaves 1002 x 8 counted half full: 4 blocks;
    // a free index and a node block. 1001 inodes: 16 chunks of 32 KiB and
    // their records in one block; one block for the entry in the target;
    // 64 for the last entry's reservation.
    EXPECT_EQ(run(platform::VolumeKind::kXfs).entryBytes, 12 * 4096u + 16 * 32768u + 4096u + 4096u + 64 * 4096u);
    // NTFS: index entries round8(82 + 16) = 104: 104,000 bytes half full in
    // 4 KiB blocks of 4032: 52 leaves; above them entries of 112 bytes,
    // half full: 3 blocks, then 1, and two clusters for the attributes
    // moved out of the directory's record. 1001 records; an index block
    // for the entry in the target; $MFT's growth beyond the records, 52
    // KiB (13 clusters), and its bitmap, 126 bytes (a cluster).
    EXPECT_EQ(run(platform::VolumeKind::kNtfs).entryBytes,
              (56 + 2) * 4096u + 1001 * 1024u + 4096u + 13 * 4096u + 4096u);
    // FAT: 2 entries each, 64,064 bytes with "." and "..": 16 clusters.
    EXPECT_EQ(run(platform::VolumeKind::kFat).entryBytes, 16 * 4096u + 4096u);
    // Btrfs with mixed block groups, 4 KiB tree blocks: per file an inode
    // item (185), inode ref (43) and dir index (63) in key order, and a dir
    // item (63) in hash order; the directory itself 223 and its entry in
    // the target 116. 291,339 bytes counted 10/9 (323,710) and 63,000
    // counted 5/4 (78,750) in leaves of 3995 bytes: 101 leaves, a node of
    // their 33-byte pointers; the extent tree's 58 bytes for each of the
    // 102 blocks: 2 leaves and a node. 105 blocks, the 240 blocks the last
    // entry's transaction reserves and the global reserve.
    VolumeFacts mixed = Facts(4096, false, 0, false, platform::VolumeKind::kBtrfs);
    mixed.metadataKnown = true;
    mixed.mixedGroups = true;
    mixed.globalReserve = 1441792;
    TargetModel model(mixed);
    for (const std::string& name : names) model.Entry(File(name.c_str(), 0));
    model.DirectoryDone("/src");
    EXPECT_EQ(model.Cost().entryBytes, (105 + 240) * 4096u + 1441792u);
}

TEST(TargetModel, LateExtentsSplitSmallBtrfsLeaves) {
    // 1000 files of 100 bytes, kept inline: per file an inode item and ref
    // (228), the inline extent (146) and dir index (63) in key order, a
    // dir item (63) in hash order. Where leaves are 4 KiB, the extents
    // arrive after the leaf filled and split it: each file takes its inode
    // items' room twice (456) instead of ceil(374 x 10/9) = 416, 40 bytes
    // more. 437,339 bytes with the directory counted 10/9 (485,933),
    // 78,750 for the dir items and 40,000: 152 leaves of 3995 bytes, 3
    // nodes above them, and the extent tree's 3 leaves and a node for the
    // 155 blocks. Without the split: 142 leaves (as 16 KiB leaves are
    // filled in order).
    const auto run = [](std::uint64_t node) {
        VolumeFacts facts = Facts(4096, false, 0, false, platform::VolumeKind::kBtrfs);
        facts.metadataKnown = true;
        facts.mixedGroups = true;
        facts.nodeBytes = node;
        TargetModel model(facts);
        for (int i = 0; i < 1000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "file%04d", i);
            model.Entry(File(name, 100));
        }
        model.DirectoryDone("/src");
        return model.Cost();
    };
    EXPECT_EQ(run(4096).entryBytes, (159 + 240) * 4096u);
    // The same items on 16 KiB leaves of 16283 bytes: 35 leaves, a node;
    // the extent tree a leaf: 37 blocks.
    EXPECT_EQ(run(16384).entryBytes, (37 + 240) * 16384u);
}

TEST(TargetModel, FatDirectoriesHoldAtMost65536Entries) {
    // Names of 14 units take a short entry and two long-name entries.
    const auto run = [](int files) {
        TargetModel model(Facts(4096, false, 0, false, platform::VolumeKind::kFat));
        for (int i = 0; i < files; ++i) model.Entry(File("abcdefghijklmn", 0));
        model.DirectoryDone("/src");
        return model.Cost().directoryTooLargeForFat;
    };
    EXPECT_FALSE(run(21844));  // 65,532 entries and the two dots
    EXPECT_TRUE(run(21845));   // 65,535 and the two dots: 65,537
}

TEST(TargetModel, FatRootDirectoryHoldsTheTreesDirectory) {
    // The source's own name in the target's directory: a short entry and a
    // long-name entry per 13 units, or, where the mount keeps names in a
    // single-byte character set, per 13 bytes (14 times a-umlaut: 28 bytes).
    const auto run = [](const char* source, bool byByte, std::uint64_t freeRun) {
        VolumeFacts facts = Facts(2048, false, 0, false, platform::VolumeKind::kFat);
        facts.fatNamesByByte = byByte;
        facts.fixedRootKnown = true;
        facts.fixedRootFreeRun = freeRun;
        TargetModel model(facts);
        model.Entry(File("a", 0));
        model.DirectoryDone(source);
        return model.Cost();
    };
    const std::string umlauts = [] { std::string s; for (int i = 0; i < 14; ++i) s += "\xC3\xA4"; return s; }();
    EXPECT_EQ(run("/src/tree", false, 2).rootEntriesNeeded, 2u);
    EXPECT_FALSE(run("/src/tree", false, 2).rootDirectoryFull);
    EXPECT_TRUE(run("/src/tree", false, 1).rootDirectoryFull);
    EXPECT_EQ(run(("/src/" + umlauts).c_str(), false, 3).rootEntriesNeeded, 3u);
    EXPECT_EQ(run(("/src/" + umlauts).c_str(), true, 3).rootEntriesNeeded, 4u);
    EXPECT_TRUE(run(("/src/" + umlauts).c_str(), true, 3).rootDirectoryFull);
}

TEST(TargetModel, NamesCountInUtf16Units) {
    EXPECT_EQ(TargetModel::Utf16Units("abc"), 3u);
    EXPECT_EQ(TargetModel::Utf16Units("\xC3\xA9t\xC3\xA9"), 3u);          // été
    EXPECT_EQ(TargetModel::Utf16Units("\xF0\x9F\x98\x80" "a"), 3u);       // a surrogate pair and a
}

TEST(RoundUpToUnit, RoundsUpAndHoldsAtTheTop) {
    constexpr std::uint64_t kTop = ~std::uint64_t{0};
    EXPECT_EQ(RoundUpToUnit(0, 4096), 0u);
    EXPECT_EQ(RoundUpToUnit(1, 4096), 4096u);
    EXPECT_EQ(RoundUpToUnit(4096, 4096), 4096u);
    EXPECT_EQ(RoundUpToUnit(4097, 4096), 8192u);
    EXPECT_EQ(RoundUpToUnit(4097, 0), 4097u);
    EXPECT_EQ(RoundUpToUnit(kTop - 5, 4096), kTop);
}

}  // namespace
}  // namespace quarrow
