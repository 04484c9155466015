// QUARROW_DIAGNOSTICS: what goes to standard error, and that standard output
// stays byte for byte what it is without the setting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Diagnostics.h"
#include "FakeProcess.h"
#include "Measurement.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"

namespace quarrow {
namespace {

using testing::FakeProcess;
using testing::MemoryFileSystem;

struct Runs {
    std::string plainOut;
    std::string out;
    std::string err;
};

Runs RunBoth(void (*build)(MemoryFileSystem&), const std::string& commandLine, bool fit = false,
             unsigned readers = 0) {
    Runs runs;
    for (bool on : {false, true}) {
        MemoryFileSystem fs;
        build(fs);
        fs.SetListingReaders(readers);
        FakeProcess process;
        process.SetRawCommandLine(commandLine);
        if (on) process.environment["QUARROW_DIAGNOSTICS"] = "1";
        if (fit) process.environment["QUARROW_FIT"] = "target";
        EXPECT_EQ(RunProgram(process, fs), 0);
        (on ? runs.out : runs.plainOut) = process.stdoutText;
        if (on) runs.err = process.stderrText;
        else EXPECT_EQ(process.stderrText, "");
    }
    EXPECT_EQ(runs.out, runs.plainOut) << "standard output must not change";
    return runs;
}

TEST(Diagnostics, MissingSourceAndUnansweredDrive) {
    const Runs runs = RunBoth([](MemoryFileSystem& fs) { fs.AddDirectory(R"(C:\DATA)"); },
                              R"(QuarrowCLI.exe c:\dtaa q 4)");
    EXPECT_EQ(runs.out,
              "1 directories found\r\n0 files found\r\n0 total bytes in C:\\DTAA\r\n0 free bytes on Q: drive\r\n"
              "SourceDir will NOT fit on Q: drive\r\n");
    EXPECT_EQ(runs.err,
              "QuarrowCLI: the source directory C:\\DTAA could not be entered: The system cannot find the path "
              "specified; it counts as an empty directory\n"
              "QuarrowCLI: the free space of drive Q: could not be asked; it counts as 0 free bytes\n");
}

TEST(Diagnostics, DirectoriesThatCouldNotBeEnteredOrReadAreCountedAndTheFirstShown) {
    const Runs runs = RunBoth(
        [](MemoryFileSystem& fs) {
            fs.SetFreeBytes('D', 1000);
            fs.AddFile(R"(C:\SRC\A.TXT)", 5);
            for (char c = '1'; c <= '6'; ++c) fs.RefuseEntry(std::string(R"(C:\SRC\R)") + c);
            fs.AddFile(R"(C:\SRC\S\X.TXT)", 5);
            fs.AddFile(R"(C:\SRC\S\Y.TXT)", 5);
            fs.StopListingAfter(R"(C:\SRC\S)", 3);  // ".", "..", X.TXT
        },
        R"(QuarrowCLI.exe c:\src d 3)");
    EXPECT_EQ(runs.out, "SourceDir WILL fit on D: drive\r\n");
    EXPECT_EQ(runs.err,
              "QuarrowCLI: 7 directories below the source could not be entered or read and added nothing; the first:\n"
              "  C:\\SRC\\R1: Access is denied\n  C:\\SRC\\R2: Access is denied\n  C:\\SRC\\R3: Access is denied\n"
              "  C:\\SRC\\R4: Access is denied\n  C:\\SRC\\R5: Access is denied\n");
}

TEST(Diagnostics, OneDirectoryIsNamedAloneAndACleanRunSaysNothing) {
    Runs runs = RunBoth(
        [](MemoryFileSystem& fs) {
            fs.SetFreeBytes('D', 1000);
            fs.RefuseEntry(R"(C:\SRC\LOCKED)");
        },
        R"(QuarrowCLI.exe c:\src d 3)");
    EXPECT_EQ(runs.err,
              "QuarrowCLI: 1 directory below the source could not be entered or read and added nothing:\n"
              "  C:\\SRC\\LOCKED: Access is denied\n");
    runs = RunBoth(
        [](MemoryFileSystem& fs) {
            fs.SetFreeBytes('D', 1000);
            fs.AddFile(R"(C:\SRC\SUB\A)", 1);
        },
        R"(QuarrowCLI.exe c:\src d 3)");
    EXPECT_EQ(runs.err, "");
}

TEST(Diagnostics, SourceReadOnlyInPart) {
    const Runs runs = RunBoth(
        [](MemoryFileSystem& fs) {
            fs.SetFreeBytes('D', 1000);
            fs.AddFile(R"(C:\SRC\A)", 1);
            fs.AddFile(R"(C:\SRC\B)", 1);
            fs.StopListingAfter(R"(C:\SRC)", 3);  // ".", "..", A
        },
        R"(QuarrowCLI.exe c:\src d 3)");
    EXPECT_EQ(runs.err,
              "QuarrowCLI: the source directory C:\\SRC could not be read to its end: A device attached to the "
              "system is not functioning; what was read is counted\n");
}

// Links that lead back up are counted once and not entered on purpose:
// they are named apart from the failures, with the directory they are.
// A file given as a directory says so.
TEST(Diagnostics, TellsACutFromAFailure) {
    for (unsigned readers : {0u, 3u}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        const Runs runs = RunBoth(
            [](MemoryFileSystem& fs) {
                fs.SetFreeBytes('D', 1000);
                fs.AddFile(R"(C:\SRC\SUB\A)", 1);
                fs.AddLink(R"(C:\SRC\SUB\UP)", R"(C:\SRC)");
                fs.AddLink(R"(C:\SRC\SELF)", R"(C:\SRC)");
                fs.AddLink(R"(C:\SRC\FILE)", R"(C:\SRC\SUB\A)", platform::kAttrDirectory);
            },
            R"(QuarrowCLI.exe c:\src d 3)", false, readers);
        EXPECT_EQ(runs.err,
                  "QuarrowCLI: 1 directory below the source could not be entered or read and added nothing:\n"
                  "  C:\\SRC\\FILE: The directory name is invalid\n"
                  "QuarrowCLI: 2 directories were counted once and not entered:\n"
                  "  C:\\SRC\\SELF: it is the same directory as C:\\SRC\n"
                  "  C:\\SRC\\SUB\\UP: it is the same directory as C:\\SRC\n");
    }
}

TEST(Diagnostics, SaysWhyTheTargetRefusedTheTree) {
    const Runs runs = RunBoth(
        [](MemoryFileSystem& fs) {
            fs.SetFreeBytes('D', 1u << 30);
            platform::VolumeFacts facts;
            facts.allocationUnit = 4096;
            facts.freeEntriesKnown = true;
            facts.freeEntries = 2;
            facts.kind = platform::VolumeKind::kExt;
            fs.SetVolumeFacts('D', facts);
            fs.AddFile(R"(C:\SRC\A)", 1);
            fs.AddFile(R"(C:\SRC\B)", 1);
        },
        R"(QuarrowCLI.exe c:\src d 3)", true);
    EXPECT_EQ(runs.out, "SourceDir will NOT fit on D: drive\r\n");
    // Two blocks of data; the directory's block and one more for its entry
    // in the target's directory.
    EXPECT_EQ(runs.err,
              "QuarrowCLI: the tree does not fit: the target has room for 2 more files and directories, the tree "
              "needs 3; as ext2/3/4 lays it out, its data takes 8192 bytes and its files and directories 8192 bytes "
              "beside it\n");
}

TEST(Diagnostics, SaysWhatTheTreeTakesWhereTheBytesDoNotSuffice) {
    const Runs runs = RunBoth(
        [](MemoryFileSystem& fs) {
            fs.SetFreeBytes('D', 16384);
            platform::VolumeFacts facts;
            facts.allocationUnit = 4096;
            facts.kind = platform::VolumeKind::kExfat;
            fs.SetVolumeFacts('D', facts);
            fs.AddFile(R"(C:\SRC\A)", 1);
            fs.AddFile(R"(C:\SRC\B)", 4097);
        },
        R"(QuarrowCLI.exe c:\src d 3)", true);
    EXPECT_EQ(runs.out, "SourceDir will NOT fit on D: drive\r\n");
    // 4096 + 8192 of data; a cluster for the directory's six entries and
    // one for its own entry in the target's directory.
    EXPECT_EQ(runs.err,
              "QuarrowCLI: the tree does not fit: the tree takes 20480 bytes there (as exFAT lays it out, its data "
              "takes 12288 bytes and its files and directories 8192 bytes beside it), 16384 bytes are free for the "
              "calling user\n");
}

// A clock that moves 100 ms each time it is read.
struct SteppingClock {
    std::chrono::steady_clock::time_point now{};
    std::chrono::steady_clock::time_point operator()() { return now += std::chrono::milliseconds(100); }
};

void ThreeDirectories(MemoryFileSystem& fs) {
    fs.AddFile(R"(C:\SRC\A)", 1);
    fs.AddFile(R"(C:\SRC\SUB\B)", 2);
    fs.AddFile(R"(C:\SRC\SUB\X\C)", 4);
}

// The three-directory tree measured with the progress line on, standard
// error a terminal or not; the process holds what was written.
void MeasureWithProgress(FakeProcess& process, bool terminal) {
    MemoryFileSystem fs;
    ThreeDirectories(fs);
    fs.SetFreeBytes('C', 100);
    process.stderrTerminal = terminal;
    SteppingClock clock;
    Diagnostics diagnostics(process, [&clock] { return clock(); });
    Measurement measurement(fs);
    measurement.AddObserver(diagnostics);
    measurement.MeasureDirectory(R"(C:\SRC)", "C");
    diagnostics.Finish("");
}

// The number of reader threads is told where the program chose it, and
// only where it started any, with the directories that the walk listed
// without them; a number the user set is not repeated.
TEST(Diagnostics, TellsHowManyReadersTheProgramChose) {
    for (const bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "chosen" : "set");
        MemoryFileSystem fs;
        for (int i = 0; i < 20; ++i) fs.AddFile(R"(C:\SRC\D)" + std::to_string(i) + R"(\F)", 1);
        fs.SetFreeBytes('C', 100);
        fs.SetListingReaders(2);
        fs.SetReadersFollowStorage(chosen);
        FakeProcess process;
        Diagnostics diagnostics(process);
        Measurement measurement(fs);
        measurement.AddObserver(diagnostics);
        EXPECT_EQ(measurement.MeasureDirectory(R"(C:\SRC)", "C").files, 20);
        diagnostics.Finish("");
        const int threads = fs.ReadersMade() - 1;  // one is the walk's own
        ASSERT_GE(threads, 1);
        // The source, at least, is the walk's own.
        const int byWalk = 21 - fs.ListingsTakenAhead();
        ASSERT_GE(byWalk, 1);
        EXPECT_EQ(process.stderrText, chosen ? "QuarrowCLI: " + std::to_string(threads) +
                                                   (threads == 1 ? " reader thread" : " reader threads") +
                                                   " listed directories ahead of the walk, which listed " +
                                                   std::to_string(byWalk) + " of 21 itself\n"
                                             : "");
    }
}

TEST(DiagnosticsProgress, RefreshedOnATerminalAndErasedAtTheEnd) {
    FakeProcess process;
    MeasureWithProgress(process, true);
    // The clock is read at the start (0.1 s) and after each step (0.2, 0.3,
    // 0.4 s): the line is shown once, 0.3 s after the start, and blanked
    // over its 38 characters at the end.
    EXPECT_EQ(process.stderrText, "\r3 directories, 3 files, 7 bytes so far\r" + std::string(38, ' ') + "\r");
    EXPECT_EQ(process.stdoutText, "");
}

TEST(DiagnosticsProgress, NothingWhereStandardErrorIsNoTerminal) {
    FakeProcess process;
    MeasureWithProgress(process, false);
    EXPECT_EQ(process.stderrText, "");
}

}  // namespace
}  // namespace quarrow
