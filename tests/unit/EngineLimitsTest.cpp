// The engine where the system's own limits meet its figures: totals past the
// largest signed 64-bit value, and sibling directories that the work list's
// order calls equal although the file system keeps both.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Measurement.h"
#include "MemoryFileSystem.h"
#include "FakeProcess.h"
#include "QuarrowCLIReport.h"

namespace quarrow {
namespace {

using testing::FakeProcess;
using testing::MemoryFileSystem;

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kEiB = std::uint64_t{1} << 60;

TEST(SaturatingAdd, HoldsAtTheLargestValue) {
    struct Case {
        std::int64_t total;
        std::uint64_t size;
        std::int64_t expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 7, 12},
        {kLargest - 1, 1, kLargest},
        {kLargest - 1, 2, kLargest},
        {kLargest, 1, kLargest},
        {1, std::numeric_limits<std::uint64_t>::max(), kLargest},
        {0, std::uint64_t{1} << 63, kLargest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaturatingAdd(c.total, c.size), c.expected) << c.total << " + " << c.size;
    }
}

// Eight sparse files of 1 EiB pass 2^63 bytes: the total stays at the
// largest value instead of turning negative, and the tree never fits.
TEST(SaturatingTotal, HugeSparseFilesNeverFit) {
    MemoryFileSystem fs;
    for (char name = 'A'; name < 'A' + 8; ++name) fs.AddFile(std::string(R"(C:\SPARSE\)") + name, kEiB);
    fs.AddFile(R"(C:\SPARSE\SMALL)", 3);
    fs.SetFreeBytes('D', static_cast<std::uint64_t>(kLargest));
    Measurement measurement(fs);
    const MeasurementResult result = measurement.MeasureDirectory(R"(C:\SPARSE)", "D");
    EXPECT_EQ(result.FileCount, 9);
    EXPECT_EQ(result.TotalBytes, kLargest);

    FakeProcess process;
    LineOutput out(process);
    WriteReport(out, 4, R"(C:\SPARSE)", "D", result);
    ASSERT_TRUE(out.Finish());
    EXPECT_EQ(process.stdoutText,
              "1 directories found\r\n9 files found\r\n9223372036854775807 total bytes in C:\\SPARSE\r\n"
              "9223372036854775807 free bytes on D: drive\r\nSourceDir will NOT fit on D: drive\r\n");
}

// C:\SRC holds F.TXT (2 bytes) and two sibling directories whose names the
// order calls equal: each holds one file (5 and 7 bytes). Scanning one must
// not take the other off the work list, nor stand for it where readers list
// ahead: 3 directories, 3 files, 14 bytes.
struct SiblingCase {
    const char* name;
    const char* first;   // directory names, as the file system keeps them
    const char* second;
    const char* from;    // what the order reads ...
    const char* to;      // ... as what
};

void PrintTo(const SiblingCase& c, std::ostream* os) { *os << c.name; }

class EquallyOrderedSiblings : public ::testing::TestWithParam<SiblingCase> {
protected:
    void ExpectBothScanned(unsigned readers) {
        const SiblingCase& c = GetParam();
        MemoryFileSystem fs;
        fs.FoldInOrder(c.from, c.to);
        ASSERT_EQ(fs.Compare(std::string("C:\\SRC\\") + c.first, std::string("C:\\SRC\\") + c.second), 0)
            << "the fake's order must call the two names equal";
        fs.AddFile(R"(C:\SRC\F.TXT)", 2);
        fs.AddFile(std::string(R"(C:\SRC\)") + c.first + R"(\A.TXT)", 5);
        fs.AddFile(std::string(R"(C:\SRC\)") + c.second + R"(\B.TXT)", 7);
        fs.SetListingReaders(readers);
        Measurement measurement(fs);
        const MeasurementResult result = measurement.MeasureDirectory(R"(C:\SRC)", "C");
        EXPECT_EQ(result.DirCount, 3) << fs.Dump();
        EXPECT_EQ(result.FileCount, 3);
        EXPECT_EQ(result.TotalBytes, 14);
    }
};

TEST_P(EquallyOrderedSiblings, AreBothScanned) { ExpectBothScanned(0); }

TEST_P(EquallyOrderedSiblings, AreBothScannedWithListingsAhead) { ExpectBothScanned(2); }

INSTANTIATE_TEST_SUITE_P(
    Names, EquallyOrderedSiblings,
    ::testing::Values(SiblingCase{"SharpS", "STRASSE", "STRA\xC3\x9F" "E", "\xC3\x9F", "SS"},
                      SiblingCase{"Ligature", "AETHER", "\xC3\x86THER", "\xC3\x86", "AE"},
                      SiblingCase{"SoftHyphen", "NAME", "NA\xC2\xAD" "ME", "\xC2\xAD", ""},
                      SiblingCase{"ZeroWidthJoiner", "NAME", "NAME\xE2\x80\x8D", "\xE2\x80\x8D", ""}),
    [](const ::testing::TestParamInfo<SiblingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarrow
