// Windows: the command line and the current directory read with the
// wide-character services, so that a source the ANSI code page cannot spell
// ("Фото", "????" in code page 1252) is measured; what is printed stays the
// 8-bit form.
#include <gtest/gtest.h>

#include <string>

#include "FakeProcess.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"

namespace quarrow {
namespace {

using testing::FakeProcess;
using testing::MemoryFileSystem;

const std::string kPhoto = "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE";  // Фото in UTF-8

class WideCommandLine : public ::testing::Test {
protected:
    WideCommandLine() {
        fs.SetProcessDirectory(R"(C:\WORK)");
        fs.AddFile(R"(C:\WORK\)" + kPhoto + R"(\A.TXT)", 5);
        fs.AddFile(R"(C:\WORK\)" + kPhoto + R"(\SUB\B.TXT)", 7);
        fs.AddFile(R"(C:\WORK\OTHER.TXT)", 100);
        fs.SetFreeBytes('D', 1000);
    }
    std::string Run() {
        EXPECT_EQ(RunProgram(process, fs), 0);
        return process.stdoutText;
    }
    MemoryFileSystem fs;
    FakeProcess process;
};

const char kMeasured[] = "2 directories found\r\n2 files found\r\n12 total bytes in ";
const char kVerdict[] = "\r\n1000 free bytes on D: drive\r\nSourceDir WILL fit on D: drive\r\n";

TEST_F(WideCommandLine, SourceTheCodePageCannotSpellIsMeasuredAndPrintedAsToday) {
    process.SetRawCommandLine("QuarrowCLI.exe ???? d 4");
    process.SetWideCommandLine("QuarrowCLI.exe " + kPhoto + " d 4");
    EXPECT_EQ(Run(), std::string(kMeasured) + "????" + kVerdict);
}

TEST_F(WideCommandLine, CurrentDirectoryTheCodePageCannotSpellIsMeasured) {
    process.currentDirectory = R"(C:\WORK\????)";
    process.wideCurrentDirectory = R"(C:\WORK\)" + kPhoto;
    // One argument, mode 1: 12 bytes against 12 free do not fit; a walk of
    // the text "????", which names nothing, would find 0 bytes and fit.
    process.SetRawCommandLine("QuarrowCLI.exe d");
    process.SetWideCommandLine("QuarrowCLI.exe d");
    fs.SetFreeBytes('D', 12);
    EXPECT_EQ(Run(), "SourceDir will NOT fit on D: drive\r\n");
    EXPECT_EQ(fs.EnteredDirectories().front(), R"(C:\WORK\)" + kPhoto);
}

TEST_F(WideCommandLine, WithoutTheWideFormTheQuestionMarksAskForHelp) {
    process.SetRawCommandLine("QuarrowCLI.exe ???? d 4");
    const std::string out = Run();
    EXPECT_EQ(out.rfind("USAGE: QuarrowCLI.exe", 0), 0u) << out;
    EXPECT_TRUE(fs.EnteredDirectories().empty());
}

TEST_F(WideCommandLine, HelpAndTheSplitAreTakenFromTheWideText) {
    struct Case {
        std::string wide;
        bool usage;
    };
    const Case cases[] = {
        {"QuarrowCLI.exe " + kPhoto + "? d", true},
        {"QuarrowCLI.exe \"" + kPhoto + "\\help\" d", true},
        {"QuarrowCLI.exe a b c " + kPhoto, true},
        {"QuarrowCLI.exe \"" + kPhoto + "\" d 3", false},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fresh;
        fresh.SetProcessDirectory(R"(C:\WORK)");
        FakeProcess run;
        run.SetRawCommandLine("QuarrowCLI.exe x");  // the 8-bit text does not decide
        run.SetWideCommandLine(c.wide);
        RunProgram(run, fresh);
        EXPECT_EQ(run.stdoutText.rfind("USAGE: QuarrowCLI.exe", 0) == 0, c.usage) << c.wide;
        EXPECT_EQ(fresh.EnteredDirectories().empty() && fresh.RequestedDirectories().empty(), c.usage) << c.wide;
    }
}

}  // namespace
}  // namespace quarrow
