/*
 * Carries one run from the command line to the exit status. RunProgram reads the arguments, shows
 * the usage text if help is asked for, and otherwise hands over to MeasuringRun, which fills the
 * state, attaches the observers the settings ask for, measures and reports. The printed arguments
 * feed the state and the report; the wide ones, where present, decide the help check and the
 * source that is walked. Output goes through one LineOutput, whose failed writes surface as a
 * Failure that RunProgram reports and turns into status 1.
 */
#include "QuarrowCLIFrontEnd.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "Diagnostics.h"
#include "Failure.h"
#include "fit/TargetFit.h"
#include "QuarrowCLIOutput.h"
#include "QuarrowCLIReport.h"
#include "Settings.h"
#include "platform/TextScan.h"

namespace quarrow {

namespace {

// Code 0 is left out because it ends the command line instead of separating words.
bool IsSeparatorCode(unsigned char c) { return c >= 1 && c <= 32; }

// Raised by ApplyArguments for a third argument that is not an integer. MeasuringRun catches it by
// its base class and shows the usage text, so it needs no message.
class ArgumentError : public std::exception {};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::size_t at = 0;
    const std::size_t end = commandLine.size();
    while (at < end && commandLine[at] != '\0') {
        const unsigned char c = static_cast<unsigned char>(commandLine[at]);
        if (IsSeparatorCode(c)) {
            ++at;
            continue;
        }
        std::string word;
        bool quoted = false;
        // A quote only switches the state and does not end the word: "a b"c d gives the words a bc
        // and d. A quote left open takes in the separators up to the end of the line.
        for (; at < end && commandLine[at] != '\0'; ++at) {
            const unsigned char d = static_cast<unsigned char>(commandLine[at]);
            if (d == '"') {
                quoted = !quoted;
            } else if (!quoted && IsSeparatorCode(d)) {
                break;
            } else {
                word.push_back(static_cast<char>(d));
            }
        }
        if (!word.empty()) words.push_back(std::move(word));
    }
    // Empty words were dropped before this, so it is the first non-empty word that counts as the
    // program's name.
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::vector<std::string> ArgumentsFromArgv(const std::vector<std::string>& argv) {
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (!argv[i].empty()) arguments.push_back(argv[i]);
    }
    return arguments;
}

ArgumentTexts ReadArguments(const platform::CommandLineSource& commandLine) {
    ArgumentTexts texts;
    const platform::CommandLineSource::CommandLine line = commandLine.GetCommandLine();
    if (line.isRawText && line.hasWideText) {
        texts.hasWalk = true;
        texts.walk = SplitCommandLine(line.wideText);
        // One printed form is made for each wide argument, empty or not, so both lists have the
        // same length and an index means the same argument in each.
        for (const std::string& argument : texts.walk) texts.printed.push_back(commandLine.PrintedForm(argument));
        return texts;
    }
    texts.printed = line.isRawText ? SplitCommandLine(line.rawText) : ArgumentsFromArgv(line.argv);
    return texts;
}

bool IsHelpRequested(const std::vector<std::string>& arguments) {
    if (arguments.size() > 3) return true;
    for (const std::string& argument : arguments) {
        if (argument.find('?') != std::string::npos) return true;
        std::string upper = argument;
        platform::AsciiUpper(upper);
        // Found anywhere in the argument, so a source such as C:\helpers shows the usage text as
        // well.
        if (upper.find("HELP") != std::string::npos) return true;
    }
    return false;
}

std::optional<std::int32_t> ReadInteger(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;
    text.remove_prefix(at);
    if (text.empty()) return std::nullopt;

    std::size_t prefix = 0;
    // The prefix must come first after the blanks. A sign before it leads to the decimal branch,
    // so -$10 is refused at the dollar sign.
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
        prefix = 1;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        prefix = 2;
    }
    if (prefix > 0) {
        std::string_view digits = text.substr(prefix);
        if (digits.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            // Tested after each digit, which keeps the 64-bit value far from wrapping however long
            // the text is.
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        // Values above 7FFFFFFF come out negative: $FFFFFFFF gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // The negative side reaches one further, so -2147483648 is accepted and 2147483648 is not. The
    // sign is applied in 64 bits below because that magnitude has no positive 32-bit form.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) return std::nullopt;
    }
    const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(signedValue);
}

// 260 gives 4 and 256 gives 0, while 255 gives -1, a mode for which WriteReport shows the usage
// text.
std::int8_t LowByteSigned(std::int32_t value) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu));
}

void ApplyArguments(FrontEnd& state, const std::vector<std::string>& arguments,
                    const platform::ArgumentCase& argumentCase) {
    // Takes the first byte after upper-casing, so d:\data gives D. An empty argument gives an
    // empty drive.
    auto driveFrom = [&](const std::string& argument) {
        std::string upper = argument;
        argumentCase.UpperCase(upper);
        return upper.substr(0, 1);
    };
    switch (arguments.size()) {
        case 0:
            state.sourceDir = state.savedDir;
            state.targetDrive = "C";
            break;
        case 1:
            // A single argument names the drive, not the source. As with no arguments, savedDir
            // must have been filled before the call.
            state.sourceDir = state.savedDir;
            state.targetDrive = driveFrom(arguments[0]);
            break;
        default: {
            state.sourceDir = arguments[0];
            if (argumentCase.PathsIgnoreCase()) argumentCase.UpperCase(state.sourceDir);
            state.targetDrive = driveFrom(arguments[1]);
            if (arguments.size() == 3) {
                std::optional<std::int32_t> value = ReadInteger(arguments[2]);
                // Source and drive are already set at this point, and outputMode keeps the value
                // the caller gave it.
                if (!value) throw ArgumentError();
                state.outputMode = LowByteSigned(*value);
            }
            break;
        }
    }
}

std::string FailureReportText(const char* kind, const std::string& moduleName, std::uintptr_t address,
                              const std::string& message) {
    char addressText[16];
    // Only the low 32 bits are shown, as eight digits: 0x140001234 prints as 40001234.
    std::snprintf(addressText, sizeof addressText, "%08" PRIX32,
                  static_cast<std::uint32_t>(address & 0xFFFFFFFFu));
    std::string text = "Exception ";
    text += kind;
    text += " in module ";
    text += moduleName;
    text += " at ";
    text += addressText;
    text += ".\n";
    text += message;
    if (!message.empty() && message.back() != '.') text += '.';
    return text;
}

namespace {

// The source as the walk reads it, where the wide-character services have
// it: the first argument, or the current directory for none or one.
std::optional<std::string> WalkSource(const ArgumentTexts& arguments, const platform::CurrentDirectory& current) {
    // An empty result reaches MeasureDirectory as a null pointer, leaving it with sourceDir alone.
    if (!arguments.hasWalk) return std::nullopt;
    if (arguments.walk.size() >= 2) return arguments.walk[0];
    std::string directory;
    if (!current.GetCurrentDirectoryWide(directory)) return std::nullopt;
    return directory;
}

void MeasuringRun(FrontEnd& state, const ArgumentTexts& arguments, platform::Process& process, Measurement& measurement,
                  LineOutput& out) {
    if (!process.GetCurrentDirectory(state.savedDir)) state.savedDir.clear();
    state.outputMode = 1;
    try {
        ApplyArguments(state, arguments.printed, process);
    } catch (const std::exception&) {
        // The run goes on after the usage text. For a bad third argument, source and drive have
        // been set and the output mode is still 1.
        ShowUsage(out);
    }
    const std::optional<std::string> walkSource = WalkSource(arguments, process);
    const Settings settings = ReadSettings(process);
    // Declared outside the blocks that fill them, like diagnostics below, so that the observers
    // still exist while MeasureDirectory runs.
    std::optional<fit::TargetFit> fit;
    if (settings.targetFit) {
        platform::VolumeFacts facts;
        const bool known = measurement.GetVolumeFacts(state.targetDrive, facts);
        fit.emplace(facts, known, settings.fitEachLinkInFull);
        measurement.AddObserver(*fit);
    }
    std::optional<Diagnostics> diagnostics;
    if (settings.diagnostics) {
        diagnostics.emplace(process);
        measurement.AddObserver(*diagnostics);
    }
    MeasurementResult result =
        measurement.MeasureDirectory(state.sourceDir, state.targetDrive, walkSource ? &*walkSource : nullptr);
    // From here on the report sees the adjusted result. Without a fit the measured one is reported
    // and the diagnostics get an empty reason.
    if (fit) result = fit->Apply(result);
    if (diagnostics) diagnostics->Finish(fit ? fit->Reason() : std::string());
    WriteReport(out, state.outputMode, state.sourceDir, state.targetDrive, result);
    process.SetCurrentDirectory(state.savedDir);
}

}  // namespace

int RunProgram(platform::Process& process, platform::FileSystem& fileSystem) {
    // Lives outside the try block so that the handlers can still write to it and Finish can pass
    // on what they wrote.
    LineOutput out(process);
    int status = 0;
    try {
        Measurement measurement(fileSystem);
        FrontEnd state;
        const ArgumentTexts arguments = ReadArguments(process);
        if (IsHelpRequested(arguments.hasWalk ? arguments.walk : arguments.printed)) {
            ShowUsage(out);
        } else {
            MeasuringRun(state, arguments, process, measurement, out);
        }
    } catch (const Failure& failure) {
        status = 1;
        // Written without the error test, because a Failure thrown inside a handler would leave
        // RunProgram instead of becoming a status.
        out.WriteLineUnchecked(
            FailureReportText(failure.Kind(), process.ProgramFileName(), failure.Address(), failure.what()));
    } catch (const std::bad_alloc&) {
        status = 1;
        // bad_alloc carries no address, so the report gives that of RunProgram.
        out.WriteLineUnchecked(FailureReportText(kOutOfMemoryKind, process.ProgramFileName(),
                                                 reinterpret_cast<std::uintptr_t>(&RunProgram), "Out of memory"));
    }
    // Losing output that was still collected must not pass for success.
    if (!out.Finish()) status = 1;
    return status;
}

}  // namespace quarrow
