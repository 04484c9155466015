// The whole run: help, the modes and their output, the argument forms of
// both systems, and the current directory saved and restored.
#include <gtest/gtest.h>

#include <string>

#include "FrontEndFixture.h"

namespace quarrow {
namespace {

using testing::Behaviour;
using testing::FakeProcess;
using testing::FillVolume;
using testing::Joined;
using testing::MemoryFileSystem;
using testing::ProgramRun;
using testing::Strings;
using testing::kModeFourFits;
using testing::kUsage;

// Usage wins over measuring in two ways here: by what an argument says and by how many there are.
// The third line has the same form as a measuring run, source, drive and mode, yet must still end
// before the file system is asked anything.
TEST(RunProgram, HelpWritesUsageOnlyAndLeavesTheDirectoryAlone) {
    const std::string lines[] = {
        "QuarrowCLI.exe help",
        "QuarrowCLI.exe ?",
        "QuarrowCLI.exe C:\\Helpers d 4",
        "QuarrowCLI.exe c:\\data d 4 x",
        "QuarrowCLI.exe a b c d e",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ProgramRun run(line);
        run.Go();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.process.stdoutText, Joined(kUsage, "\r\n"));
        EXPECT_FALSE(run.process.CurrentDirectoryTouched());
        EXPECT_TRUE(run.fileSystem.RequestedDirectories().empty());
        EXPECT_TRUE(run.fileSystem.FreeSpaceQueries().empty());
    }
}

TEST(RunProgram, MeasuringRunReportsAndRestoresTheDirectory) {
    // The quoted empty fourth argument must not count as one too many: the same line with x in its
    // place gives the usage text.
    ProgramRun run("QuarrowCLI.exe c:\\data d 4 \"\"");
    run.process.characterDevice = true;
    run.process.currentDirectory = "C:\\Saved";
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.process.stdoutText, Joined(kModeFourFits, "\r\n"));
    // Comparing the whole list also holds the run to a single query, made on the drive's root in
    // upper case although the argument was a small d.
    EXPECT_EQ(run.fileSystem.FreeSpaceQueries(), Strings{"D:\\"});
    // An ASSERT, since front() on an empty container is undefined and the test has to stop here.
    ASSERT_FALSE(run.fileSystem.RequestedDirectories().empty());
    EXPECT_EQ(run.fileSystem.RequestedDirectories().front(), "C:\\DATA");
    // Saved first, restored once, after the last line was written.
    EXPECT_EQ(run.process.log.front(), "get");
    EXPECT_EQ(run.process.log.back(), "set C:\\Saved");
    EXPECT_EQ(run.process.SetCurrentDirectoryCalls(), Strings{"C:\\Saved"});
}

TEST(RunProgram, NoArgumentsMeasureTheSavedDirectoryAgainstC) {
    ProgramRun run("QuarrowCLI.exe");
    run.process.currentDirectory = "c:\\work";
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.process.stdoutText, "SourceDir will NOT fit on C: drive\r\n");
    ASSERT_FALSE(run.fileSystem.RequestedDirectories().empty());
    // The saved directory is used as it was read, in lower case, whereas a source given as an
    // argument is asked for in upper case.
    EXPECT_EQ(run.fileSystem.RequestedDirectories().front(), "c:\\work");
    EXPECT_EQ(run.fileSystem.FreeSpaceQueries(), Strings{"C:\\"});

    run.fileSystem.SetFreeBytes('C', 8);  // W.TXT is 7 bytes: it fits, nothing written
    // The second run reuses the same fakes, so the first verdict has to go before an empty output
    // can prove anything.
    run.process.stdoutText.clear();
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.process.stdoutText, "");
}

TEST(RunProgram, PosixArgvAndLineEnds) {
    FakeProcess process(Behaviour::Posix);
    // The empty argument must not take the drive's place: d and 4 still count as drive and mode.
    process.SetArgv({"./QuarrowCLI", "c:\\data", "", "d", "4"});
    MemoryFileSystem fileSystem;
    FillVolume(fileSystem);
    fileSystem.SetFreeBytes('D', 1000);
    EXPECT_EQ(RunProgram(process, fileSystem), 0);
    Strings lines = kModeFourFits;
    lines[2] = "400 total bytes in c:\\data";  // printed as given
    EXPECT_EQ(process.stdoutText, Joined(lines, "\n"));
}

TEST(RunProgram, BadModeWritesUsageThenMeasuresInModeOne) {
    ProgramRun run("QuarrowCLI.exe c:\\data e abc");
    run.Go();
    EXPECT_EQ(run.status, 0);
    // The bad mode costs neither the run nor the drive: usage comes first, then the verdict for
    // E:, with status 0.
    EXPECT_EQ(run.process.stdoutText, Joined(kUsage, "\r\n") + "SourceDir will NOT fit on E: drive\r\n");
    ASSERT_FALSE(run.fileSystem.RequestedDirectories().empty());
    EXPECT_EQ(run.fileSystem.RequestedDirectories().front(), "C:\\DATA");
    EXPECT_EQ(run.fileSystem.FreeSpaceQueries(), Strings{"E:\\"});
}

TEST(RunProgram, UnreadableOrUnrestorableDirectoryIsNoFailure) {
    ProgramRun unreadable("QuarrowCLI.exe");
    unreadable.process.failGetCurrentDirectory = true;
    unreadable.Go();
    EXPECT_EQ(unreadable.status, 0);
    EXPECT_EQ(unreadable.process.stdoutText, "SourceDir will NOT fit on C: drive\r\n");
    ASSERT_FALSE(unreadable.fileSystem.RequestedDirectories().empty());
    // With no directory to read, the empty name itself is what gets measured, still against C:.
    EXPECT_EQ(unreadable.fileSystem.RequestedDirectories().front(), "");

    ProgramRun unrestorable("QuarrowCLI.exe c:\\data d 2");
    unrestorable.process.failSetCurrentDirectory = true;
    unrestorable.Go();
    EXPECT_EQ(unrestorable.status, 0);
    // Mode 2 states a fit aloud, where the run without arguments stays silent; the failed restore
    // changes neither this line nor the status.
    EXPECT_EQ(unrestorable.process.stdoutText, "SourceDir WILL fit on D: drive\r\n");
}

}  // namespace
}  // namespace quarrow
