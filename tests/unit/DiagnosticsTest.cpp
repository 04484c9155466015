// QUARROW_DIAGNOSTICS: what goes to standard error, and that standard output
// stays byte for byte what it is without the setting.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <regex>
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

// A volume of `kind` behind drive D with 4096-byte allocation units.
void TargetOfKind(MemoryFileSystem& fs, platform::VolumeKind kind, bool readOnly = false) {
    platform::VolumeFacts facts;
    facts.allocationUnit = 4096;
    facts.kind = kind;
    facts.readOnly = readOnly;
    fs.SetVolumeFacts('D', facts);
}

// A FAT directory keeps a name of n characters in ceil(n / 13) long-name
// entries and one short entry, and holds at most 65,536 entries, "." and
// ".." among them. Here: 3120 empty files with names of 255 characters (21
// entries each, 65,520 in all) and one more with a name of `lastName`
// characters, to a FAT drive with room enough.
void FatDirectoryOf(MemoryFileSystem& fs, std::size_t lastName) {
    fs.SetFreeBytes('D', std::uint64_t{1} << 40);
    TargetOfKind(fs, platform::VolumeKind::kFat);
    for (int i = 0; i < 3120; ++i) {
        const std::string number = std::to_string(10000 + i);
        fs.AddFile("C:\\SRC\\f" + number + std::string(255 - 1 - number.size(), 'x'), 0);
    }
    fs.AddFile("C:\\SRC\\" + std::string(lastName, 'y'), 0);
}

// Each scenario runs with the setting off and on, with the walk one
// directory at a time and with readers listing ahead: standard output is
// the same each time, standard error says `err`.
struct Scenario {
    const char* name;
    void (*build)(MemoryFileSystem&);
    const char* commandLine;
    bool fit;
    const char* out;  // nullptr: not checked beyond staying the same
    const char* err;
};

const Scenario kScenarios[] = {
    {"MissingSourceAndUnansweredDrive", [](MemoryFileSystem& fs) { fs.AddDirectory(R"(C:\DATA)"); },
     R"(QuarrowCLI.exe c:\dtaa q 4)", false,
     "1 directories found\r\n0 files found\r\n0 total bytes in C:\\DTAA\r\n0 free bytes on Q: drive\r\n"
     "SourceDir will NOT fit on Q: drive\r\n",
     "QuarrowCLI: the source directory C:\\DTAA could not be entered: The system cannot find the path "
     "specified; it counts as an empty directory\n"
     "QuarrowCLI: the free space of drive Q: could not be asked; it counts as 0 free bytes\n"},
    {"DirectoriesThatCouldNotBeEnteredOrReadAreCountedAndTheFirstShown",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 1000);
         fs.AddFile(R"(C:\SRC\A.TXT)", 5);
         for (char c = '1'; c <= '6'; ++c) fs.RefuseEntry(std::string(R"(C:\SRC\R)") + c);
         fs.AddFile(R"(C:\SRC\S\X.TXT)", 5);
         fs.AddFile(R"(C:\SRC\S\Y.TXT)", 5);
         fs.StopListingAfter(R"(C:\SRC\S)", 3);  // ".", "..", X.TXT
     },
     R"(QuarrowCLI.exe c:\src d 3)", false, "SourceDir WILL fit on D: drive\r\n",
     "QuarrowCLI: 7 directories below the source could not be entered or read and added nothing; the first:\n"
     "  C:\\SRC\\R1: Access is denied\n  C:\\SRC\\R2: Access is denied\n  C:\\SRC\\R3: Access is denied\n"
     "  C:\\SRC\\R4: Access is denied\n  C:\\SRC\\R5: Access is denied\n"},
    {"OneDirectoryIsNamedAlone",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 1000);
         fs.RefuseEntry(R"(C:\SRC\LOCKED)");
     },
     R"(QuarrowCLI.exe c:\src d 3)", false, nullptr,
     "QuarrowCLI: 1 directory below the source could not be entered or read and added nothing:\n"
     "  C:\\SRC\\LOCKED: Access is denied\n"},
    // Files listed whose size could not be read are left out of the
    // figures as a directory that could not be read is: named apart, those
    // that failed with why, those gone by their lookup (ENOENT) alone.
    // Left: the source, A, B, BROKEN and C; OK1..OK4 of 6 bytes each.
    {"EntriesThatCouldNotBeMeasuredAreNamedApartFromThoseGone",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 1000);
         fs.AddFile(R"(C:\SRC\OK1)", 6);
         for (const char* directory : {"A", "B", "C"}) {
             const std::string at = std::string(R"(C:\SRC\)") + directory + "\\";
             fs.AddFile(at + "OK", 6);
             fs.AddUnreadableFile(at + "BAD1", 5000, 31);
             fs.AddUnreadableFile(at + "BAD2", 5000, 31);
             fs.AddUnreadableFile(at + "GONE", 5000, ENOENT);
         }
         fs.AddFile(R"(C:\SRC\BROKEN\HIDDEN)", 5000);
         fs.StopListingAfter(R"(C:\SRC\BROKEN)", 0);
     },
     R"(QuarrowCLI.exe c:\src d 4)", false,
     "5 directories found\r\n4 files found\r\n24 total bytes in C:\\SRC\r\n1000 free bytes on D: drive\r\n"
     "SourceDir WILL fit on D: drive\r\n",
     "QuarrowCLI: 1 directory below the source could not be entered or read and added nothing:\n"
     "  C:\\SRC\\BROKEN: A device attached to the system is not functioning\n"
     "QuarrowCLI: 6 entries could not be measured and were left out; the first:\n"
     "  C:\\SRC\\A\\BAD1: A device attached to the system is not functioning\n"
     "  C:\\SRC\\A\\BAD2: A device attached to the system is not functioning\n"
     "  C:\\SRC\\B\\BAD1: A device attached to the system is not functioning\n"
     "  C:\\SRC\\B\\BAD2: A device attached to the system is not functioning\n"
     "  C:\\SRC\\C\\BAD1: A device attached to the system is not functioning\n"
     "QuarrowCLI: 3 entries were gone between their listing and their measuring and were left out:\n"
     "  C:\\SRC\\A\\GONE\n  C:\\SRC\\B\\GONE\n  C:\\SRC\\C\\GONE\n"},
    {"ACleanRunSaysNothing",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 1000);
         fs.AddFile(R"(C:\SRC\SUB\A)", 1);
     },
     R"(QuarrowCLI.exe c:\src d 3)", false, nullptr, ""},
    {"SourceReadOnlyInPart",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 1000);
         fs.AddFile(R"(C:\SRC\A)", 1);
         fs.AddFile(R"(C:\SRC\B)", 1);
         fs.StopListingAfter(R"(C:\SRC)", 3);  // ".", "..", A
     },
     R"(QuarrowCLI.exe c:\src d 3)", false, nullptr,
     "QuarrowCLI: the source directory C:\\SRC could not be read to its end: A device attached to the "
     "system is not functioning; what was read is counted\n"},
    // Links that lead back up are counted once and not entered on purpose:
    // they are named apart from the failures, with the directory they are.
    // A file given as a directory says so.
    {"TellsACutFromAFailure",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 1000);
         fs.AddFile(R"(C:\SRC\SUB\A)", 1);
         fs.AddLink(R"(C:\SRC\SUB\UP)", R"(C:\SRC)");
         fs.AddLink(R"(C:\SRC\SELF)", R"(C:\SRC)");
         fs.AddLink(R"(C:\SRC\FILE)", R"(C:\SRC\SUB\A)", platform::kAttrDirectory);
     },
     R"(QuarrowCLI.exe c:\src d 3)", false, nullptr,
     "QuarrowCLI: 1 directory below the source could not be entered or read and added nothing:\n"
     "  C:\\SRC\\FILE: The directory name is invalid\n"
     "QuarrowCLI: 2 directories were counted once and not entered:\n"
     "  C:\\SRC\\SELF: it is the same directory as C:\\SRC\n"
     "  C:\\SRC\\SUB\\UP: it is the same directory as C:\\SRC\n"},
    // Two blocks of data; the directory's block and one more for its entry
    // in the target's directory.
    {"SaysWhyTheTargetRefusedTheTree",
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
     R"(QuarrowCLI.exe c:\src d 3)", true, "SourceDir will NOT fit on D: drive\r\n",
     "QuarrowCLI: the tree does not fit: the target has room for 2 more files and directories, the tree "
     "needs 3; as ext2/3/4 lays it out, its data takes 8192 bytes and its files and directories 8192 bytes "
     "beside it\n"},
    // 4096 + 8192 of data; a cluster for the directory's six entries and
    // one for its own entry in the target's directory.
    {"SaysWhatTheTreeTakesWhereTheBytesDoNotSuffice",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 16384);
         TargetOfKind(fs, platform::VolumeKind::kExfat);
         fs.AddFile(R"(C:\SRC\A)", 1);
         fs.AddFile(R"(C:\SRC\B)", 4097);
     },
     R"(QuarrowCLI.exe c:\src d 3)", true, "SourceDir will NOT fit on D: drive\r\n",
     "QuarrowCLI: the tree does not fit: the tree takes 20480 bytes there (as exFAT lays it out, its data "
     "takes 12288 bytes and its files and directories 8192 bytes beside it), 16384 bytes are free for the "
     "calling user\n"},
    // A read-only target takes nothing, whatever its free bytes: they show
    // as 0. The figures are those of the ext2/3/4 case above (two files of
    // one byte, a block each; the directory's block and its entry's).
    {"ARefusingReadOnlyTargetSaysSo",
     [](MemoryFileSystem& fs) {
         fs.SetFreeBytes('D', 1u << 30);
         TargetOfKind(fs, platform::VolumeKind::kExt, /*readOnly=*/true);
         fs.AddFile(R"(C:\SRC\A)", 1);
         fs.AddFile(R"(C:\SRC\B)", 1);
     },
     R"(QuarrowCLI.exe c:\src d 4)", true,
     "1 directories found\r\n2 files found\r\n16384 total bytes in C:\\SRC\r\n0 free bytes on D: drive\r\n"
     "SourceDir will NOT fit on D: drive\r\n",
     "QuarrowCLI: the tree does not fit: the target is read-only; as ext2/3/4 lays it out, its data takes "
     "8192 bytes and its files and directories 8192 bytes beside it\n"},
    // A last name of 170 characters takes 1 + 14 entries: 65,537 with "."
    // and "..", one more than a FAT directory holds. Empty files take no
    // cluster. The directory: 65,537 entries of 32 bytes, 2,097,184 bytes,
    // 513 clusters of 4096 (2,101,248 bytes); its own two entries in the
    // target's directory, one cluster more.
    {"AFatDirectoryPastItsEntriesIsRefused", [](MemoryFileSystem& fs) { FatDirectoryOf(fs, 170); },
     R"(QuarrowCLI.exe c:\src d 3)", true,
     "SourceDir will NOT fit on D: drive\r\n",
     "QuarrowCLI: the tree does not fit: a directory of the tree needs more than 65536 entries, more than a FAT "
     "directory holds; as FAT lays it out, its data takes 0 bytes and its files and directories 2105344 bytes "
     "beside it\n"},
    // A last name of 169 characters takes 1 + 13 entries: 65,536 in all, as
    // many as the directory holds.
    {"AFatDirectoryAtItsBoundFits", [](MemoryFileSystem& fs) { FatDirectoryOf(fs, 169); },
     R"(QuarrowCLI.exe c:\src d 3)", true, "SourceDir WILL fit on D: drive\r\n", ""},
};

void CheckScenarios(unsigned readers) {
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(std::string(scenario.name) + ", " + std::to_string(readers) + " readers");
        const Runs runs = RunBoth(scenario.build, scenario.commandLine, scenario.fit, readers);
        if (scenario.out != nullptr) {
            EXPECT_EQ(runs.out, scenario.out);
        }
        EXPECT_EQ(runs.err, scenario.err);
    }
}

TEST(Diagnostics, Scenarios) { CheckScenarios(0); }

// The same with reader threads, which the 32-bit suite under an emulator
// leaves out.
TEST(Diagnostics, ScenariosWithReaders) { CheckScenarios(3); }

// The setting's values: 1, on, yes and true in any case turn it on; any
// other value, or none, leaves standard error silent.
TEST(Diagnostics, SettingValues) {
    struct Value {
        const char* text;
        bool on;
    };
    const Value values[] = {{"1", true},      {"on", true},     {"ON", true},   {"On", true},     {"yes", true},
                            {"YES", true},    {"yEs", true},    {"true", true}, {"TRUE", true},   {"True", true},
                            {"0", false},     {"off", false},   {"no", false},  {"false", false}, {"", false},
                            {" 1", false},    {"1 ", false},    {"2", false},   {"y", false},     {"enabled", false},
                            {"truee", false}, {"01", false}};
    const std::string told = "QuarrowCLI: the free space of drive Q: could not be asked; it counts as 0 free bytes\n";
    for (const Value& value : values) {
        SCOPED_TRACE(std::string("QUARROW_DIAGNOSTICS=\"") + value.text + "\"");
        MemoryFileSystem fs;
        fs.AddDirectory(R"(C:\DATA)");
        FakeProcess process;
        process.SetRawCommandLine(R"(QuarrowCLI.exe c:\data q 2)");
        process.environment["QUARROW_DIAGNOSTICS"] = value.text;
        EXPECT_EQ(RunProgram(process, fs), 0);
        EXPECT_EQ(process.stdoutText, "");
        EXPECT_EQ(process.stderrText, value.on ? told : "");
    }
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

// The sentence on readers, from the figures the walk hands over: the
// threads it started and the directories it listed itself, of all it
// scanned; nothing where it started none.
TEST(Diagnostics, TellsTheReadersTheWalkReports) {
    struct Case {
        std::size_t threads;
        std::size_t byWalk;
        std::string told;
    };
    const Case cases[] = {
        {0, 5, ""},
        {1, 5, "QuarrowCLI: 1 reader thread listed directories ahead of the walk, which listed 5 of 5 itself\n"},
        {3, 1, "QuarrowCLI: 3 reader threads listed directories ahead of the walk, which listed 1 of 5 itself\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads");
        FakeProcess process;
        Diagnostics diagnostics(process);
        for (int i = 0; i < 5; ++i) diagnostics.DirectoryScanned("C:\\D" + std::to_string(i), {}, {});
        diagnostics.ReadersStarted(c.threads, c.byWalk);
        diagnostics.Finish("");
        EXPECT_EQ(process.stderrText, c.told);
    }
}

// A whole walk where the fake lets one reader thread be made: the number
// is told where the program chose it, and not where the user set it. How
// many of the 21 directories the walk listed itself depends on the
// threads' pace: the source at least, and no more than all.
TEST(Diagnostics, TellsHowManyReadersTheProgramChose) {
    for (const bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "chosen" : "set");
        MemoryFileSystem fs;
        for (int i = 0; i < 20; ++i) fs.AddFile(R"(C:\SRC\D)" + std::to_string(i) + R"(\F)", 1);
        fs.SetFreeBytes('C', 100);
        fs.SetListingReaders(2);
        fs.SetReadersFollowStorage(chosen);
        fs.LimitReaders(2);  // the walk's own and one thread
        FakeProcess process;
        Diagnostics diagnostics(process);
        Measurement measurement(fs);
        measurement.AddObserver(diagnostics);
        EXPECT_EQ(measurement.MeasureDirectory(R"(C:\SRC)", "C").files, 20);
        diagnostics.Finish("");
        if (!chosen) {
            EXPECT_EQ(process.stderrText, "");
            continue;
        }
        std::smatch told;
        ASSERT_TRUE(std::regex_match(process.stderrText, told,
                                     std::regex("QuarrowCLI: 1 reader thread listed directories ahead of the "
                                                "walk, which listed ([0-9]+) of 21 itself\n")))
            << process.stderrText;
        EXPECT_GE(std::stoi(told[1]), 1);
        EXPECT_LE(std::stoi(told[1]), 21);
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
