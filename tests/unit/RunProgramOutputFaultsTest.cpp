// The whole run when its standard output fails: missing, full at a given
// byte, or lost at the end, and a list error in the walk.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Failure.h"
#include "FrontEndFixture.h"

namespace quarrow {
namespace {

using testing::Joined;
using testing::ProgramRun;
using testing::Strings;
using testing::kModeFourFits;
using testing::kUsage;

const std::regex kInOutReport(
    "Exception EInOutError in module QuarrowCLI\\.exe at [0-9A-F]{8}\\.\nI/O error 28\\.\r\n");

// Faults of standard output, injected where a run writes: the status, what
// reached the output (then, where the run ends with it, the input/output
// failure report and nothing else), the restore of the current directory
// (a run that ends with a failure report skips it), and what was walked.
struct OutputFault {
    std::string name;
    std::string commandLine;
    std::function<void(ProgramRun&)> inject;
    int status;
    std::string written;  // the whole output, or what comes before the report
    bool thenReport;
    std::optional<Strings> restored;
    std::optional<bool> walked;     // any directory asked for
    std::optional<bool> freeAsked;  // the free-space query made
    Strings neverWritten;           // texts that no write may hold
};

std::vector<OutputFault> OutputFaults() {
    const std::string firstTwo = Joined({kModeFourFits[0], kModeFourFits[1]}, "\r\n");
    // Line 3 carries a source longer than any block, so that the block is
    // passed on while line 3 is written; lines 4 and 5 must not follow.
    const std::string longDir = "C:\\DATA\\" + std::string(3 * LineOutput::kBlockSize, 'L');
    const std::size_t usageLine = kUsage[0].size() + 2;
    auto unavailable = [](ProgramRun& run) { run.process.MakeStdoutUnavailable(6); };
    return {
        // An output that is not there ends the run at its first line ...
        {"UnavailableAtTheUsageText", "QuarrowCLI.exe help", unavailable, 1, "", false, Strings{}, false, false, {}},
        {"UnavailableAtTheReport", "QuarrowCLI.exe c:\\data d 4", unavailable, 1, "", false, Strings{}, true, {}, {}},
        // ... and is no failure where nothing is written: mode 0, and mode 1
        // with a tree that fits.
        {"UnavailableInModeZero", "QuarrowCLI.exe c:\\data d 0", unavailable, 0, "", false, Strings{"C:\\WORK"}, true,
         {}, {}},
        {"UnavailableWhereTheTreeFits", "QuarrowCLI.exe c:\\data d", unavailable, 0, "", false, Strings{"C:\\WORK"},
         true, {}, {}},
        {"WriteFailingMidReport", "QuarrowCLI.exe c:\\data d 4",
         [n = firstTwo.size()](ProgramRun& run) {
             run.process.characterDevice = true;
             run.process.FailAfterBytes(n, 28, /*once=*/true);
         },
         1, firstTwo, true, Strings{}, true, {}, {}},
        {"BlockFailingMidReportStopsAtThatLine", "QuarrowCLI.exe " + longDir + " d 4",
         [longDir](ProgramRun& run) {
             run.fileSystem.AddFile(longDir + "\\F", 1);
             run.fileSystem.SetMaxDirectoryLength(0);
             run.process.FailAfterBytes(0, 28, /*once=*/true);
         },
         1, "", true, {}, true, {}, {"free bytes on", "fit on"}},
        // The usage text is written inside the guard: its failure is
        // reported, and nothing is measured after it.
        {"UsageFailingInsideTheGuardIsNotCaught", "QuarrowCLI.exe c:\\data d abc",
         [usageLine](ProgramRun& run) {
             run.process.characterDevice = true;
             run.process.FailAfterBytes(usageLine, 28, /*once=*/true);
         },
         1, kUsage[0] + "\r\n", true, {}, false, {}, {}},
        {"ListErrorEndsTheRunWithItsReport", "QuarrowCLI.exe c:\\data d 4",
         [](ProgramRun& run) {
             run.fileSystem.ThrowWhenListing([] { throw Failure(kListErrorKind, kListErrorMessage, 0); });
         },
         1, "Exception EOutOfResources in module QuarrowCLI.exe at 00000000.\nUnable to insert a line.\r\n", false,
         Strings{}, true, false, {}},
        // Output collected and lost at its end: status 1, no report.
        {"CollectedOutputLostAtTheEndGivesStatusOne", "QuarrowCLI.exe c:\\data d 4",
         [](ProgramRun& run) { run.process.FailAfterBytes(10, 28); }, 1, Joined(kModeFourFits, "\r\n").substr(0, 10),
         false, Strings{"C:\\WORK"}, true, {}, {}},
    };
}

TEST(RunProgram, OutputFaults) {
    for (const OutputFault& fault : OutputFaults()) {
        SCOPED_TRACE(fault.name);
        ProgramRun run(fault.commandLine);
        fault.inject(run);
        run.Go();
        EXPECT_EQ(run.status, fault.status);
        const std::string& out = run.process.stdoutText;
        if (fault.thenReport) {
            ASSERT_EQ(out.substr(0, fault.written.size()), fault.written);
            const std::string rest = out.substr(fault.written.size());
            EXPECT_TRUE(std::regex_match(rest, kInOutReport)) << rest.substr(0, 200);
        } else {
            EXPECT_EQ(out, fault.written);
        }
        if (fault.restored) {
            EXPECT_EQ(run.process.SetCurrentDirectoryCalls(), *fault.restored);
        }
        if (fault.walked) {
            EXPECT_EQ(!run.fileSystem.RequestedDirectories().empty(), *fault.walked);
        }
        if (fault.freeAsked) {
            EXPECT_EQ(!run.fileSystem.FreeSpaceQueries().empty(), *fault.freeAsked);
        }
        for (const std::string& write : run.process.writes) {
            for (const std::string& text : fault.neverWritten) EXPECT_EQ(write.find(text), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace quarrow
