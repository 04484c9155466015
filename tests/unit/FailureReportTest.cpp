// The text the front end writes when a run ends with a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "QuarrowCLIFrontEnd.h"

namespace quarrow {
namespace {

// The message gets a full stop only if it is not empty and does not already end in one: "a.b"
// gains one, "..." stays. An empty message still leaves the newline after the first line.
TEST(FailureReport, FirstLineThenMessageWithFullStop) {
    struct Case {
        const char* kind;
        // Printed as upper-case hex, padded with zeros to eight digits: 0xabc gives 00000ABC.
        std::uintptr_t address;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"EInOutError", 0x0040ABCD, "I/O error 6",
         "Exception EInOutError in module QuarrowCLI.exe at 0040ABCD.\nI/O error 6."},
        {"EOutOfResources", 0, "Unable to insert a line",
         "Exception EOutOfResources in module QuarrowCLI.exe at 00000000.\nUnable to insert a line."},
        {"E", 0xDEADBEEF, "Done.", "Exception E in module QuarrowCLI.exe at DEADBEEF.\nDone."},
        {"E", 0xabc, "", "Exception E in module QuarrowCLI.exe at 00000ABC.\n"},
        {"E", 1, "a.b", "Exception E in module QuarrowCLI.exe at 00000001.\na.b."},
        {"E", 1, "...", "Exception E in module QuarrowCLI.exe at 00000001.\n..."},
    };
    for (const Case& c : cases) {
        // Several rows share the kind "E", so the expected text tells which row failed.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FailureReportText(c.kind, "QuarrowCLI.exe", c.address, c.message), c.expected);
    }
}

TEST(FailureReport, WideAddressStillEightDigits) {
    // All bits set: where the type has 64 bits, printing it in full would take sixteen digits.
    const std::uintptr_t address = static_cast<std::uintptr_t>(UINTPTR_MAX);
    const std::string text = FailureReportText("EInOutError", "QuarrowCLI", address, "x");
    // regex_match must cover the whole text, so a ninth digit fails. The pattern accepts any eight
    // hex digits and does not pin which part of the address is kept.
    EXPECT_TRUE(std::regex_match(text, std::regex("Exception EInOutError in module QuarrowCLI at [0-9A-F]{8}\\.\nx\\.")))
        << text;
}

}  // namespace
}  // namespace quarrow
