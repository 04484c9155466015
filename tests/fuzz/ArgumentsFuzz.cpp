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

#include "FakeProcess.h"
#include "FuzzCheck.h"
#include "QuarrowCLIFrontEnd.h"

namespace {

using quarrow::testing::FakeProcess;
using Words = std::vector<std::string>;

// The help check worked out another way: each argument is searched at every
// position for the letters of "help", compared by their ASCII case bit.
bool ReferenceHelp(const Words& arguments) {
    if (arguments.size() >= 4) return true;
    static const char kWord[] = "help";
    for (const std::string& argument : arguments) {
        for (std::size_t at = 0; at < argument.size(); ++at) {
            if (argument[at] == '?') return true;
            std::size_t matched = 0;
            while (matched < 4 && at + matched < argument.size() &&
                   (argument[at + matched] | 0x20) == kWord[matched]) {
                ++matched;
            }
            if (matched == 4) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarrow::fuzz::Input input(data, size);
    const std::uint8_t control = input.Byte();
    const bool windows = control & 1;
    const bool raw = control & 2;

    FakeProcess process(windows ? FakeProcess::Behaviour::Windows : FakeProcess::Behaviour::Posix);
    if (raw) {
        process.SetRawCommandLine("QuarrowCLI.exe " + std::string(input.Rest()));
    } else {
        Words argv{"QuarrowCLI"};
        while (!input.Empty() && argv.size() < 6) argv.push_back(input.Piece());
        process.SetArgv(argv);
    }
    const Words arguments = quarrow::ReadArguments(process).printed;
    for (const std::string& argument : arguments) FUZZ_CHECK(!argument.empty());

    const bool help = quarrow::IsHelpRequested(arguments);
    FUZZ_CHECK(help == ReferenceHelp(arguments));
    if (help) return 0;
    FUZZ_CHECK(arguments.size() <= 3);

    quarrow::FrontEnd state;
    FUZZ_CHECK(process.GetCurrentDirectory(state.savedDir));
    state.outputMode = 1;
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
    FUZZ_CHECK(state.targetDrive.size() == 1);
    switch (arguments.size()) {
        case 0:
            FUZZ_CHECK(state.sourceDir == state.savedDir);
            FUZZ_CHECK(state.targetDrive == "C");
            break;
        case 1:
            FUZZ_CHECK(state.sourceDir == state.savedDir);
            FUZZ_CHECK(state.targetDrive == upper(arguments[0]).substr(0, 1));
            break;
        default:
            FUZZ_CHECK(state.sourceDir == (windows ? upper(arguments[0]) : arguments[0]));
            FUZZ_CHECK(state.targetDrive == upper(arguments[1]).substr(0, 1));
            break;
    }

    const std::optional<std::int32_t> third =
        arguments.size() == 3 ? quarrow::ReadInteger(arguments[2]) : std::optional<std::int32_t>();
    FUZZ_CHECK(rejected == (arguments.size() == 3 && !third));
    if (arguments.size() == 3 && third) {
        FUZZ_CHECK(state.outputMode == quarrow::LowByteSigned(*third));
    } else {
        FUZZ_CHECK(state.outputMode == 1);
    }
    return 0;
}
