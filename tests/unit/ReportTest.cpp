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

// Runs one report against a fresh fake process and returns the bytes that reached its standard
// output, so no case sees text from an earlier one. The mode comes in as an int, which the tables
// can list and std::to_string can print as a number; every mode used here lies within -128 to 127,
// so the cast to int8_t loses nothing.
std::string Report(Behaviour behaviour, int mode, const std::string& sourceDir, const std::string& drive,
                   const MeasurementResult& result) {
    FakeProcess process(behaviour);
    LineOutput out(process);
    WriteReport(out, static_cast<std::int8_t>(mode), sourceDir, drive, result);
    // Lines may still be held in the output's block until Finish, so the text is read only after
    // it. The check does not stop the helper: a failed Finish is recorded and the text is compared
    // all the same.
    EXPECT_TRUE(out.Finish());
    return process.stdoutText;
}

// The expected usage text comes from ShowUsage itself, so the mode tests hold when its wording
// changes, but they do not check that wording.
std::string UsageText(Behaviour behaviour) {
    FakeProcess process(behaviour);
    LineOutput out(process);
    ShowUsage(out);
    EXPECT_TRUE(out.Finish());
    return process.stdoutText;
}

// Total and free have the same type, so swapping them at a call still compiles and turns the
// verdict round wherever they differ.
MeasurementResult Result(std::int32_t dirs, std::int32_t files, std::int64_t total, std::int64_t free) {
    MeasurementResult result;
    result.DirCount = dirs;
    result.FileCount = files;
    result.TotalBytes = total;
    result.FreeBytes = free;
    return result;
}

// Without a line end, which Joined adds in the form wanted: 34 characters here and 30 in the other
// verdict, hence the 36 and 32 bytes of the one-line cases with \r\n.
const std::string kNotD = "SourceDir will NOT fit on D: drive";
const std::string kWillD = "SourceDir WILL fit on D: drive";

TEST(Report, ChoiceOfLinesByModeAndFit) {
    struct Case {
        int mode;
        std::int64_t total;
        std::int64_t free;
        Strings lines;
        // A check that does not lean on Joined or on the typed lines. For mode 4 with both figures
        // 0 the lines take 21 + 15 + 26 + 26 + 36 = 124 bytes, each with its two-byte ending.
        std::size_t bytes;  // of the Windows form, counted by hand
        // The defaults stand last so that a case can leave them out; a case that gives other
        // counts must also adjust its lines and its byte count.
        std::int32_t dirs = 7;
        std::int32_t files = 9;
    };
    const Case cases[] = {
        // Mode 0: nothing, whatever the figures.
        {0, 10, 20, {}, 0},
        {0, 20, 10, {}, 0},
        {0, 0, 0, {}, 0},
        // Mode 1: only the NOT line; equal values do not fit.
        {1, 10, 20, {}, 0},
        {1, 20, 10, {kNotD}, 36},
        {1, 20, 20, {kNotD}, 36},
        {1, 0, 0, {kNotD}, 36},
        {1, 0, 1, {}, 0},
        // Mode 2: only the WILL line.
        {2, 10, 20, {kWillD}, 32},
        {2, 20, 10, {}, 0},
        {2, 20, 20, {}, 0},
        {2, 0, 0, {}, 0},
        {2, 0, 1, {kWillD}, 32},
        // Mode 3: one verdict either way.
        {3, 10, 20, {kWillD}, 32},
        {3, 20, 10, {kNotD}, 36},
        {3, 20, 20, {kNotD}, 36},
        {3, 0, 0, {kNotD}, 36},
        {3, 0, 1, {kWillD}, 32},
        // Mode 4: four figures, then the verdict.
        {4, 0, 0,
         {"7 directories found", "9 files found", "0 total bytes in C:\\DATA", "0 free bytes on D: drive", kNotD},
         124},
        {4, 0, 1,
         {"7 directories found", "9 files found", "0 total bytes in C:\\DATA", "1 free bytes on D: drive", kWillD},
         120},
        {4, 5, 5,
         {"7 directories found", "9 files found", "5 total bytes in C:\\DATA", "5 free bytes on D: drive", kNotD}, 124},
        // Beyond 32 bits nothing is cut; the fit test is 64-bit.
        {4, 4294967296, 4294967297,
         {"7 directories found", "9 files found", "4294967296 total bytes in C:\\DATA",
          "4294967297 free bytes on D: drive", kWillD}, 138},
        {4, INT64_MAX, 5000000000,
         {"7 directories found", "9 files found", "9223372036854775807 total bytes in C:\\DATA",
          "5000000000 free bytes on D: drive", kNotD}, 151},
        {1, 4294967297, 4294967296, {kNotD}, 36},
        {2, 1, 4294967296, {kWillD}, 32},
        // Signed comparison: a negative free count fits nothing.
        {4, 0, -5,
         {"7 directories found", "9 files found", "0 total bytes in C:\\DATA", "-5 free bytes on D: drive", kNotD},
         125},
        // Three directories, twelve files of 40960 bytes in all, against
        // 1048576 free bytes and against exactly as many as they take.
        {4, 40960, 1048576,
         {"3 directories found", "12 files found", "40960 total bytes in C:\\DATA", "1048576 free bytes on D: drive",
          kWillD},
         131, 3, 12},
        {4, 40960, 40960,
         {"3 directories found", "12 files found", "40960 total bytes in C:\\DATA", "40960 free bytes on D: drive",
          kNotD},
         133, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", total " + std::to_string(c.total) + ", free " +
                     std::to_string(c.free));
        const MeasurementResult result = Result(c.dirs, c.files, c.total, c.free);
        const std::string windows = Report(Behaviour::Windows, c.mode, "C:\\DATA", "D", result);
        EXPECT_EQ(windows, Joined(c.lines, "\r\n"));
        EXPECT_EQ(windows.size(), c.bytes);
        // The POSIX form: the same lines, one byte shorter each.
        const std::string posix = Report(Behaviour::Posix, c.mode, "C:\\DATA", "D", result);
        EXPECT_EQ(posix, Joined(c.lines, "\n"));
        // Taking one byte off for each line turns 124 bytes in five lines into 119, and leaves 0
        // where no line is written.
        EXPECT_EQ(posix.size(), c.bytes - c.lines.size());
    }
}

TEST(Report, FiguresAreWrittenInFullAndPathsByteForByte) {
    // Bytes above 0x7F that do not form valid UTF-8, so any re-encoding on the way out would show.
    // A hex escape takes in every hex digit after it, so the character following one must not be a
    // digit or a letter from A to F; here they are T, a backslash and a blank.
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
    // The nearest values on both sides of the valid 0 to 4, and both ends of int8_t. The two free
    // figures lie below and above the 40960 total, so the usage text must appear whether or not
    // the tree would fit.
    for (int mode : {5, 6, 127, -1, -2, -128}) {
        for (std::int64_t free : {0, 1000000}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", free " + std::to_string(free));
            const MeasurementResult result = Result(3, 12, 40960, free);
            EXPECT_EQ(Report(Behaviour::Windows, mode, "C:\\DATA", "D", result), UsageText(Behaviour::Windows));
            EXPECT_EQ(Report(Behaviour::Posix, mode, "C:\\DATA", "D", result), UsageText(Behaviour::Posix));
        }
    }
}

// As a character device the output gets each line as its own write, so the failure surfaces inside
// WriteReport and not later in Finish.
TEST(Report, FailedWriteStopsTheReportAtThatLine) {
    FakeProcess process;
    process.characterDevice = true;
    const std::string firstTwo = "3 directories found\r\n12 files found\r\n";
    // The first two lines take 21 + 16 = 37 bytes, so the limit of 42 falls within the third line,
    // just after its figure 40960.
    process.FailAfterBytes(firstTwo.size() + 5, 28);
    LineOutput out(process);
    try {
        WriteReport(out, 4, "C:\\DATA", "D", Result(3, 12, 40960, 1048576));
        FAIL() << "the third line's write failed";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), "I/O error 28");
    }
    EXPECT_EQ(process.stdoutText, firstTwo + "40960");
    // The third write counts although it was cut short; a fourth would mean that the report went
    // on after the failure.
    EXPECT_EQ(process.writes.size(), 3u);
}

}  // namespace
}  // namespace quarrow
