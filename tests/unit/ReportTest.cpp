// The console report: which lines each output mode writes, and their bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakeProcess.h"
#include "Failure.h"
#include "QuarrowCLIReport.h"

namespace quarrow {
namespace {

using testing::FakeProcess;
using testing::Joined;
using Behaviour = testing::FakeProcess::Behaviour;
using Strings = std::vector<std::string>;

std::string Report(Behaviour behaviour, int mode, const std::string& sourceDir, const std::string& drive,
                   const MeasurementResult& result) {
    FakeProcess process(behaviour);
    LineOutput out(process);
    WriteReport(out, static_cast<std::int8_t>(mode), sourceDir, drive, result);
    EXPECT_TRUE(out.Finish());
    return process.stdoutText;
}

std::string UsageText(Behaviour behaviour) {
    FakeProcess process(behaviour);
    LineOutput out(process);
    ShowUsage(out);
    EXPECT_TRUE(out.Finish());
    return process.stdoutText;
}

MeasurementResult Result(std::int32_t dirs, std::int32_t files, std::int64_t total, std::int64_t free) {
    MeasurementResult result;
    result.directories = dirs;
    result.files = files;
    result.totalBytes = total;
    result.freeBytes = free;
    return result;
}

const std::string kNotD = "SourceDir will NOT fit on D: drive";
const std::string kWillD = "SourceDir WILL fit on D: drive";

TEST(Report, ChoiceOfLinesByModeAndFit) {
    struct Case {
        int mode;
        std::int64_t total;
        std::int64_t free;
        Strings lines;
    };
    const Case cases[] = {
        // Mode 0: nothing, whatever the figures.
        {0, 10, 20, {}},
        {0, 20, 10, {}},
        {0, 0, 0, {}},
        // Mode 1: only the NOT line; equal values do not fit.
        {1, 10, 20, {}},
        {1, 20, 10, {kNotD}},
        {1, 20, 20, {kNotD}},
        {1, 0, 0, {kNotD}},
        {1, 0, 1, {}},
        // Mode 2: only the WILL line.
        {2, 10, 20, {kWillD}},
        {2, 20, 10, {}},
        {2, 20, 20, {}},
        {2, 0, 0, {}},
        {2, 0, 1, {kWillD}},
        // Mode 3: one verdict either way.
        {3, 10, 20, {kWillD}},
        {3, 20, 10, {kNotD}},
        {3, 20, 20, {kNotD}},
        {3, 0, 0, {kNotD}},
        {3, 0, 1, {kWillD}},
        // Mode 4: four figures, then the verdict.
        {4, 0, 0,
         {"7 directories found", "9 files found", "0 total bytes in C:\\DATA", "0 free bytes on D: drive", kNotD}},
        {4, 0, 1,
         {"7 directories found", "9 files found", "0 total bytes in C:\\DATA", "1 free bytes on D: drive", kWillD}},
        {4, 5, 5,
         {"7 directories found", "9 files found", "5 total bytes in C:\\DATA", "5 free bytes on D: drive", kNotD}},
        // Beyond 32 bits nothing is cut; the fit test is 64-bit.
        {4, 4294967296, 4294967297,
         {"7 directories found", "9 files found", "4294967296 total bytes in C:\\DATA",
          "4294967297 free bytes on D: drive", kWillD}},
        {4, INT64_MAX, 5000000000,
         {"7 directories found", "9 files found", "9223372036854775807 total bytes in C:\\DATA",
          "5000000000 free bytes on D: drive", kNotD}},
        {1, 4294967297, 4294967296, {kNotD}},
        {2, 1, 4294967296, {kWillD}},
        // Signed comparison: a negative free count fits nothing.
        {4, 0, -5,
         {"7 directories found", "9 files found", "0 total bytes in C:\\DATA", "-5 free bytes on D: drive", kNotD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", total " + std::to_string(c.total) + ", free " +
                     std::to_string(c.free));
        const MeasurementResult result = Result(7, 9, c.total, c.free);
        EXPECT_EQ(Report(Behaviour::Windows, c.mode, "C:\\DATA", "D", result), Joined(c.lines, "\r\n"));
        EXPECT_EQ(Report(Behaviour::Posix, c.mode, "C:\\DATA", "D", result), Joined(c.lines, "\n"));
    }
}

TEST(Report, FiguresAreWrittenInFullAndPathsByteForByte) {
    const std::string source = "C:\\D\xc4TA\\\xff\x80 x";
    EXPECT_EQ(Report(Behaviour::Windows, 4, source, "\xc4", Result(1, 1, 1, 0)),
              "1 directories found\r\n"
              "1 files found\r\n"
              "1 total bytes in C:\\D\xc4TA\\\xff\x80 x\r\n"
              "0 free bytes on \xc4: drive\r\n"
              "SourceDir will NOT fit on \xc4: drive\r\n");
    EXPECT_EQ(Report(Behaviour::Posix, 4, "/srv/data", "D", Result(INT32_MAX, 0, 0, 1)),
              "2147483647 directories found\n"
              "0 files found\n"
              "0 total bytes in /srv/data\n"
              "1 free bytes on D: drive\n"
              "SourceDir WILL fit on D: drive\n");
}

TEST(Report, EmptyDriveLeavesTheColonAfterTheBlank) {
    EXPECT_EQ(Report(Behaviour::Windows, 3, "C:\\DATA", "", Result(1, 0, 0, 1)),
              "SourceDir WILL fit on : drive\r\n");
    EXPECT_EQ(Report(Behaviour::Windows, 1, "C:\\DATA", "", Result(1, 0, 0, 0)),
              "SourceDir will NOT fit on : drive\r\n");
    EXPECT_EQ(Report(Behaviour::Windows, 4, "", "", Result(1, 0, 0, 0)),
              "1 directories found\r\n0 files found\r\n0 total bytes in \r\n0 free bytes on : drive\r\n"
              "SourceDir will NOT fit on : drive\r\n");
}

TEST(Report, OtherModesWriteTheUsageTextAndNothingElse) {
    for (int mode : {5, 6, 127, -1, -2, -128}) {
        for (std::int64_t free : {0, 1000000}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", free " + std::to_string(free));
            const MeasurementResult result = Result(3, 12, 40960, free);
            EXPECT_EQ(Report(Behaviour::Windows, mode, "C:\\DATA", "D", result), UsageText(Behaviour::Windows));
            EXPECT_EQ(Report(Behaviour::Posix, mode, "C:\\DATA", "D", result), UsageText(Behaviour::Posix));
        }
    }
}

// C:\DATA, drive D, 3 directories, 12 files, 40960 bytes; free 1048576 (A)
// or 40960 (B).
TEST(Report, WorkedExamples) {
    const MeasurementResult a = Result(3, 12, 40960, 1048576);
    const MeasurementResult b = Result(3, 12, 40960, 40960);
    struct Case {
        int mode;
        const MeasurementResult* result;
        std::string text;  // with CR LF
        std::size_t bytes;
        std::size_t lines;
    };
    const Case cases[] = {
        {0, &a, "", 0, 0},
        {0, &b, "", 0, 0},
        {1, &a, "", 0, 0},
        {1, &b, "SourceDir will NOT fit on D: drive\r\n", 36, 1},
        {2, &a, "SourceDir WILL fit on D: drive\r\n", 32, 1},
        {2, &b, "", 0, 0},
        {3, &a, "SourceDir WILL fit on D: drive\r\n", 32, 1},
        {3, &b, "SourceDir will NOT fit on D: drive\r\n", 36, 1},
        {4, &a,
         "3 directories found\r\n12 files found\r\n40960 total bytes in C:\\DATA\r\n"
         "1048576 free bytes on D: drive\r\nSourceDir WILL fit on D: drive\r\n",
         131, 5},
        {4, &b,
         "3 directories found\r\n12 files found\r\n40960 total bytes in C:\\DATA\r\n"
         "40960 free bytes on D: drive\r\nSourceDir will NOT fit on D: drive\r\n",
         133, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.result == &a ? " A" : " B"));
        const std::string windows = Report(Behaviour::Windows, c.mode, "C:\\DATA", "D", *c.result);
        EXPECT_EQ(windows, c.text);
        EXPECT_EQ(windows.size(), c.bytes);
        const std::string posix = Report(Behaviour::Posix, c.mode, "C:\\DATA", "D", *c.result);
        EXPECT_EQ(posix.size(), c.bytes - c.lines);
        EXPECT_EQ(posix.find('\r'), std::string::npos);
    }
}

TEST(Report, FailedWriteStopsTheReportAtThatLine) {
    FakeProcess process;
    process.characterDevice = true;
    const std::string firstTwo = "3 directories found\r\n12 files found\r\n";
    process.FailAfterBytes(firstTwo.size() + 5, 28);
    LineOutput out(process);
    try {
        WriteReport(out, 4, "C:\\DATA", "D", Result(3, 12, 40960, 1048576));
        FAIL() << "the third line's write failed";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), "I/O error 28");
    }
    EXPECT_EQ(process.stdoutText, firstTwo + "40960");
    EXPECT_EQ(process.writes.size(), 3u);
}

}  // namespace
}  // namespace quarrow
