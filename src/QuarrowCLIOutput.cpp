/*
 * Collects lines in a buffer and passes them to standard output, holding back write errors until a
 * caller can be told. Put adds a line and decides whether the buffer goes out, PassOn records the
 * error, and WriteLine raises it. Finish has to come last, since a short remainder stays in the
 * buffer until then.
 */
#include "QuarrowCLIOutput.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "Failure.h"

namespace quarrow {

namespace {

[[noreturn]] void RaiseInOutError(int error, std::uintptr_t address) {
    throw Failure(kInOutErrorKind, "I/O error " + std::to_string(error), address);
}

constexpr const char* kUsageLines[] = {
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

}  // namespace

LineOutput::LineOutput(platform::StandardOutput& output) : output_(output) {
    unavailable_ = output_.StdoutError();
    perLine_ = unavailable_ == 0 && output_.StdoutIsCharacterDevice();
}

void LineOutput::Put(std::string_view text) {
    pending_.append(text);
    pending_.append(output_.LineEnd());
    // Tested after the whole line is added, so a line is not split and a block may exceed
    // kBlockSize.
    if (perLine_ || pending_.size() >= kBlockSize) PassOn();
}

void LineOutput::PassOn() {
    if (pending_.empty()) return;
    int error = unavailable_;
    if (error == 0 && !output_.WriteStdout(pending_.data(), pending_.size(), error)) {
        // A failed write that gives no code still needs a nonzero one, or the failure would go
        // unnoticed.
        if (error == 0) error = EIO;
    }
    if (error != 0 && error_ == 0) error_ = error;
    // Cleared after a failure too, so the same text is not sent twice.
    pending_.clear();
}

void LineOutput::WriteLine(std::string_view text) {
    Put(text);
    // An output that is not there at all fails at the first line, even
    // while lines are still being collected.
    if (unavailable_ != 0 && error_ == 0) error_ = unavailable_;
    if (error_ != 0) {
        const int error = error_;
        error_ = 0;  // reported once; the failure report gets its own try
        RaiseInOutError(error, QUARROW_CALLER_ADDRESS());
    }
}

void LineOutput::WriteLineUnchecked(std::string_view text) { Put(text); }

bool LineOutput::Finish() {
    PassOn();
    // Also false for an earlier failure that WriteLineUnchecked left unreported.
    return error_ == 0;
}

void ShowUsage(LineOutput& out) {
    for (const char* line : kUsageLines) out.WriteLine(line);
}

}  // namespace quarrow
