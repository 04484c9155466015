// The fit test that knows the target drive (QUARROW_FIT=target): whole
// runs of the program on the in-memory volumes, standard output compared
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
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"
#include "fit/TargetFit.h"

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
    const char* freeBytes = "1073741824";  // D: has 1 GiB free
    const char* verdict = kWill;
    const char* reason = "";  // in the diagnostics, where the tree does not fit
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

VolumeFacts WithQuota(VolumeFacts facts, std::uint64_t quota) {
    facts.quotaBytesKnown = true;
    facts.quotaBytes = quota;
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
    // Where the metadata cannot grow enough, free bytes in the data groups
    // do not help: the tree needs 3,964,928 bytes of metadata (1000 free in
    // its groups); 2 x 3,963,928 bytes unallocated make a last group of 60
    // stripes a copy (3,932,160), 31,768 bytes short.
    {"BtrfsMetadataThatCannotGrow", BtrfsUnallocated(2 * 3963928), "67121152", "1073741824", kNot,
     "the target's metadata has room for 3933160 more bytes, the tree needs 3964928"},
    // A quota is held against what it charges, the free bytes against what
    // the tree takes of them; the pair with less to spare is shown. On
    // Btrfs with room in its metadata groups the tree takes its 12,288
    // bytes of data, but a qgroup charges the data, the two tree blocks
    // (32,768) and a node for each of the 5 items the last entry's
    // transaction holds back (81,920): 126,976. On ext both are 28,672.
    {"BtrfsChargedReachesTheQuota", WithQuota(BtrfsKnown(8 * kMiB, false), 126976), "126976", "126976", kNot,
     "the tree takes 126976 bytes of the quota there, its metadata blocks counted"},
    {"BtrfsChargedBelowTheQuota", WithQuota(BtrfsKnown(8 * kMiB, false), 126977), "126976", "126977"},
    {"BtrfsQuotaAboveTheFreeBytes", WithQuota(BtrfsKnown(8 * kMiB, false), 2 * kGiB), "12288"},
    {"ExtQuotaBelowTheTree", WithQuota(Kind(platform::VolumeKind::kExt), 20000), "28672", "20000", kNot,
     "20000 bytes are left to the calling user by the quota"},
};

class KindRun : public ::testing::TestWithParam<KindCase> {};

// The tree of the cases above, on a target D: of 1 GiB free.
TEST_P(KindRun, TakesWhatTheFormatLaysOut) {
    const KindCase& c = GetParam();
    MemoryFileSystem fs;
    fs.AddFile(R"(C:\SRC\a.txt)", 100);
    fs.AddFile(R"(C:\SRC\b)", 0);
    fs.AddFile(R"(C:\SRC\c.bin)", 5000);
    fs.AddFile(R"(C:\SRC\sub\d)", 4096);
    fs.SetFreeBytes('D', kGiB);
    fs.SetVolumeFacts('D', c.facts);
    FakeProcess process;
    process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 4)");
    process.environment["QUARROW_FIT"] = "target";
    process.environment["QUARROW_DIAGNOSTICS"] = "1";
    EXPECT_EQ(RunProgram(process, fs), 0);
    EXPECT_EQ(process.stdoutText, std::string("2 directories found\r\n4 files found\r\n") + c.total +
                                      " total bytes in C:\\SRC\r\n" + c.freeBytes + " free bytes on D: drive\r\n" +
                                      "SourceDir " + c.verdict + " fit on D: drive\r\n");
    if (*c.reason != 0) {
        EXPECT_NE(process.stderrText.find(c.reason), std::string::npos) << process.stderrText;
    } else {
        EXPECT_EQ(process.stderrText.find("does not fit"), std::string::npos) << process.stderrText;
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KindRun, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarrow
