// The help check and the argument step on up to four arguments, with a
// process that upper-cases like Windows (code page 1252, paths ignore case)
// or like POSIX (ASCII only, paths keep their case). The arguments come
// either as zero-separated pieces or from a raw command line.
//
// Input: one control byte (bit 0: Windows-like, bit 1: raw command line),
// then the arguments.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "QuarrowCLIFrontEnd.h"

namespace {

using quarrow::fuzz::UpperAscii;
using quarrow::fuzz::UpperCp1252;
using Words = std::vector<std::string>;

class TextProcess final : public quarrow::platform::Process {
public:
    TextProcess(bool windows, CommandLine line) : windows_(windows), line_(std::move(line)) {}

    CommandLine GetCommandLine() const override { return line_; }
    bool GetCurrentDirectory(std::string& path) const override {
        path = windows_ ? "C:\\work" : "/work";
        return true;
    }
    bool SetCurrentDirectory(const std::string&) override { return true; }
    bool PathsIgnoreCase() const override { return windows_; }
    void UpperCase(std::string& text) const override {
        if (windows_) {
            UpperCp1252(text);
        } else {
            for (char& c : text) c = UpperAscii(c);
        }
    }
    std::string_view LineEnd() const override { return windows_ ? "\r\n" : "\n"; }
    int StdoutError() const override { return 0; }
    bool StdoutIsCharacterDevice() const override { return false; }
    bool WriteStdout(const char*, std::size_t, int&) override { return true; }
    std::string ProgramFileName() const override { return "QuarrowCLI.exe"; }

private:
    bool windows_;
    CommandLine line_;
};

bool ReferenceHelp(const Words& arguments) {
    if (arguments.size() > 3) return true;
    for (const std::string& argument : arguments) {
        if (argument.find('?') != std::string::npos) return true;
        std::string upper = argument;
        for (char& c : upper) c = UpperAscii(c);
        if (upper.find("HELP") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarrow::fuzz::Input input(data, size);
    const std::uint8_t control = input.Byte();
    const bool windows = control & 1;
    const bool raw = control & 2;

    quarrow::platform::Process::CommandLine line;
    if (raw) {
        line.isRawText = true;
        line.rawText = "QuarrowCLI.exe " + std::string(input.Rest());
    } else {
        line.argv.push_back("QuarrowCLI");
        while (!input.Empty() && line.argv.size() < 6) line.argv.push_back(input.Piece());
    }
    const TextProcess process(windows, line);
    const Words arguments = quarrow::ProgramArguments(process);
    for (const std::string& argument : arguments) FUZZ_CHECK(!argument.empty());

    const bool help = quarrow::IsHelpRequested(arguments);
    FUZZ_CHECK(help == ReferenceHelp(arguments));
    if (help) return 0;
    FUZZ_CHECK(arguments.size() <= 3);

    quarrow::FrontEnd state;
    FUZZ_CHECK(process.GetCurrentDirectory(state.SavedDir));
    state.ReturnValue = 1;
    bool rejected = false;
    try {
        quarrow::ApplyArguments(state, arguments, process);
    } catch (const std::exception&) {
        rejected = true;
    }

    auto upper = [&](std::string text) {
        process.UpperCase(text);
        return text;
    };
    // Every row stores exactly one character: the default C or the first
    // character of the upper-cased second (or only) argument.
    FUZZ_CHECK(state.TargetDrive.size() == 1);
    switch (arguments.size()) {
        case 0:
            FUZZ_CHECK(state.SourceDir == state.SavedDir);
            FUZZ_CHECK(state.TargetDrive == "C");
            break;
        case 1:
            FUZZ_CHECK(state.SourceDir == state.SavedDir);
            FUZZ_CHECK(state.TargetDrive == upper(arguments[0]).substr(0, 1));
            break;
        default:
            FUZZ_CHECK(state.SourceDir == (windows ? upper(arguments[0]) : arguments[0]));
            FUZZ_CHECK(state.TargetDrive == upper(arguments[1]).substr(0, 1));
            break;
    }

    const std::optional<std::int32_t> third =
        arguments.size() == 3 ? quarrow::ReadInteger(arguments[2]) : std::optional<std::int32_t>();
    FUZZ_CHECK(rejected == (arguments.size() == 3 && !third));
    if (arguments.size() == 3 && third) {
        FUZZ_CHECK(state.ReturnValue == quarrow::LowByteSigned(*third));
    } else {
        FUZZ_CHECK(state.ReturnValue == 1);
    }
    return 0;
}
