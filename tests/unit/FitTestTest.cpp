// The fit test that knows the target drive (QUARROW_FIT=target): a whole
// run of the program on the in-memory volumes, standard output compared
// byte for byte, with the setting and without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "FakeProcess.h"
#include "FitTest.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"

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

VolumeFacts Facts(std::uint64_t unit, bool entriesKnown = false, std::uint64_t freeEntries = 0, bool fat = false) {
    VolumeFacts facts;
    facts.allocationUnit = unit;
    facts.freeEntriesKnown = entriesKnown;
    facts.freeEntries = freeEntries;
    facts.fat = fat;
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
    {"FatTakesAFileJustBelow4GiB", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\SRC\BIG)", 4 * kGiB - 1); },
     100 * kGiB, true, Facts(32768, false, 0, true), "1 directories found\r\n1 files found\r\n", "4294967295", kWill,
     "4295000064", kWill},
    {"FatRefusesA4GiBFile", [](MemoryFileSystem& fs) { fs.AddFile(R"(C:\SRC\BIG)", 4 * kGiB); }, 100 * kGiB, true,
     Facts(32768, false, 0, true), "1 directories found\r\n1 files found\r\n", "4294967296", kWill, "4295000064",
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
