// The command-line front end: command line, help check, arguments, the
// failure report and the whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Measurement.h"
#include "platform/Platform.h"
#include "platform/Process.h"

namespace quarrow {

// Splits a Windows command line: separators are the codes 1 to 32, double
// quotes open and close quoted stretches and never belong to an argument,
// there is no escape, empty arguments do not exist, and the first word (the
// program's name) is dropped.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Arguments from an argument vector: argv[0] skipped, empty arguments dropped.
std::vector<std::string> ArgumentsFromArgv(const std::vector<std::string>& argv);

// The arguments after the program's name, in two forms. printed: the 8-bit
// texts that the argument step reads and the report prints, split by the
// rules of how the system hands the command line over. walk: on Windows, the same arguments
// split from the wide-character command line (as UTF-8), which decide the
// count, the help check and the source that is walked, so that a name the
// ANSI code page cannot spell is measured like any other.
struct ArgumentTexts {
    std::vector<std::string> printed;
    bool hasWalk = false;
    std::vector<std::string> walk;
};
ArgumentTexts ReadArguments(const platform::CommandLineSource& commandLine);

// More than three arguments, or one holding "HELP" (any case) or "?".
bool IsHelpRequested(const std::vector<std::string>& arguments);

// The integer rule: blanks, then a decimal integer in the 32-bit signed range
// or a hexadecimal one ($, x, X, 0x, 0X) up to FFFFFFFF, nothing after.
std::optional<std::int32_t> ReadInteger(std::string_view text);

// The low 8 bits of a 32-bit integer, read as signed.
std::int8_t LowByteSigned(std::int32_t value);

// The front end's state for one run.
struct FrontEnd {
    std::string savedDir;
    std::string sourceDir;
    std::string targetDrive;
    std::int8_t outputMode = 1;
};

// The argument step: fills sourceDir, targetDrive and outputMode in this
// order; a third argument that is not an integer raises after the first two.
void ApplyArguments(FrontEnd& state, const std::vector<std::string>& arguments,
                    const platform::ArgumentCase& argumentCase);

// The failure report's two lines, without the final line end.
std::string FailureReportText(const char* kind, const std::string& moduleName, std::uintptr_t address,
                              const std::string& message);

// The whole program: returns the exit status.
int RunProgram(platform::Process& process, platform::FileSystem& fileSystem);

}  // namespace quarrow
