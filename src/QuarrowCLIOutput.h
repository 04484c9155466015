// Standard output line by line, and the usage text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Process.h"

namespace quarrow {

// Passes lines to standard output: at once on a character device, in blocks
// otherwise. Every line is followed by a test for a failed write.
class LineOutput {
public:
    static constexpr std::size_t kBlockSize = 4096;

    explicit LineOutput(platform::StandardOutput& output);

    // The line's bytes and the line end, then the test: raises the I/O
    // failure when writing has failed.
    void WriteLine(std::string_view text);
    // The same without the test (the failure report).
    void WriteLineUnchecked(std::string_view text);
    // Passes on what is still collected. False when that fails.
    bool Finish();

private:
    void Put(std::string_view text);
    void PassOn();

    platform::StandardOutput& output_;
    std::string pending_;
    bool perLine_ = false;
    int unavailable_ = 0;  // the error any write to the output would meet
    int error_ = 0;        // a write that failed and is not yet reported
};

// The usage text, line by line.
void ShowUsage(LineOutput& out);

}  // namespace quarrow
