// What the front end's tests share: the usage text, and a whole run of the
// program on a Windows-like process over a small volume set.
#pragma once

#include <string>
#include <vector>

#include "FakeProcess.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"
#include "QuarrowCLIOutput.h"

namespace quarrow::testing {

using Behaviour = FakeProcess::Behaviour;
using Strings = std::vector<std::string>;

// The usage text, line by line.
inline const Strings kUsage = {
    "USAGE: QuarrowCLI.exe [<SourceDir>] [<TargetDrive>] [<ReturnValue>]",
    "",
    "SourceDir is optional and defaults to current directory.",
    "You may use . to specify current directory.",
    "",
    "TargetDrive is optional and defaults to C drive, although you must specify",
    "SourceDir if you wish to specify TargetDrive",
    "",
    "ReturnValue is optional, but if included it can have the following numeric values:",
    " 0 - show no output",
    " 1 - show message if SourceDir will NOT fit on TargetDrive [default]",
    " 2 - show message if Source Dir WILL fit on TargetDrive",
    " 3 - both 1 and 2",
    " 4 - verbose output",
    "SourceDir and TargetDrive must be specified to use ReturnValue",
    "",
};

// One volume: C:\DATA holds a.txt (100), SUB and B.TXT (250), SUB holds
// C.TXT (50); the process's directory C:\WORK holds W.TXT (7).
inline void FillVolume(MemoryFileSystem& fs) {
    fs.AddFile("C:\\DATA\\a.txt", 100);
    fs.AddDirectory("C:\\DATA\\SUB");
    fs.AddFile("C:\\DATA\\B.TXT", 250);
    fs.AddFile("C:\\DATA\\SUB\\C.TXT", 50);
    fs.AddFile("C:\\WORK\\W.TXT", 7);
    fs.SetProcessDirectory("C:\\WORK");
}

struct ProgramRun {
    FakeProcess process{Behaviour::Windows};
    MemoryFileSystem fileSystem;
    int status = -1;

    explicit ProgramRun(const std::string& commandLine) {
        process.SetRawCommandLine(commandLine);
        FillVolume(fileSystem);
        fileSystem.SetFreeBytes('D', 1000);
    }
    void Go() { status = RunProgram(process, fileSystem); }
};

inline const Strings kModeFourFits = {"2 directories found", "3 files found", "400 total bytes in C:\\DATA",
                                      "1000 free bytes on D: drive", "SourceDir WILL fit on D: drive"};

}  // namespace quarrow::testing
