// The front end's standard output: the usage text byte for byte, and the
// line output on a console, on a file, and where writing fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Failure.h"
#include "FrontEndFixture.h"

namespace quarrow {
namespace {

using testing::Behaviour;
using testing::FakeProcess;
using testing::Joined;
using testing::kUsage;
using testing::Strings;

// ---------------------------------------------------------------- usage text

TEST(Usage, SixteenLinesByteForByte) {
    struct Case {
        Behaviour behaviour;
        std::string lineEnd;
        std::size_t bytes;  // 606 text bytes and 16 line ends
    };
    // 606 + 16 × 2 = 638 bytes with CR LF, 606 + 16 × 1 = 622 with LF alone. A change to the usage
    // text changes both totals.
    for (const Case& c : {Case{Behaviour::Windows, "\r\n", 638}, Case{Behaviour::Posix, "\n", 622}}) {
        SCOPED_TRACE(c.bytes);
        FakeProcess process(c.behaviour);
        LineOutput out(process);
        ShowUsage(out);
        // Lines may still be collected until Finish passes them on, so the text is compared only
        // after it.
        ASSERT_TRUE(out.Finish());
        EXPECT_EQ(process.stdoutText, Joined(kUsage, c.lineEnd));
        EXPECT_EQ(process.stdoutText.size(), c.bytes);
    }
}

// ---------------------------------------------------------------- line output

TEST(LineOutput, CharacterDeviceGetsEachLineAtOnce) {
    FakeProcess process;
    process.characterDevice = true;
    LineOutput out(process);
    out.WriteLine("one");
    EXPECT_EQ(process.writes, Strings{"one\r\n"});
    out.WriteLine("");
    // A lone byte 0xE4 is not valid UTF-8; it has to come out as the same single byte,
    // unconverted.
    out.WriteLine("three \xe4");
    EXPECT_EQ(process.writes, (Strings{"one\r\n", "\r\n", "three \xe4\r\n"}));
    EXPECT_TRUE(out.Finish());
    EXPECT_EQ(process.writes.size(), 3u);
    EXPECT_EQ(process.stdoutText, "one\r\n\r\nthree \xe4\r\n");
}

TEST(LineOutput, FileGetsBlocksCompleteAndInOrder) {
    FakeProcess process(Behaviour::Posix);
    LineOutput out(process);
    out.WriteLine("first");
    out.WriteLine("second");
    // These 13 bytes stay collected: a file gets no write for each line.
    EXPECT_TRUE(process.writes.empty());

    std::string expected = "first\nsecond\n";
    for (int i = 0; i < 3000; ++i) {
        // The tail runs from 0 to 16 characters, so line lengths vary and block ends fall at
        // different places within lines.
        const std::string line = "line " + std::to_string(i) + std::string(i % 17, 'x');
        out.WriteLine(line);
        expected += line + "\n";
    }
    EXPECT_TRUE(out.Finish());
    EXPECT_EQ(process.stdoutText, expected);
    // About 52,900 bytes go out in 2 to 99 writes, so the block size may change within wide limits
    // without breaking the test.
    EXPECT_GT(process.writes.size(), 1u);
    EXPECT_LT(process.writes.size(), 100u);
}

TEST(LineOutput, FinishWithNothingCollectedWritesNothing) {
    FakeProcess process;
    LineOutput out(process);
    EXPECT_TRUE(out.Finish());
    EXPECT_TRUE(process.writes.empty());
}

void ExpectInOutError(const Failure& failure, int error) {
    EXPECT_STREQ(failure.Kind(), kInOutErrorKind);
    EXPECT_EQ(std::string(failure.what()), "I/O error " + std::to_string(error));
}

TEST(LineOutput, FailedWriteOnConsoleEndsAtThatLine) {
    FakeProcess process;
    process.characterDevice = true;
    // Seven bytes let the CR through but not the LF, so a write that is only partly done must
    // count as failed.
    process.FailAfterBytes(7, 28);  // "line 1\r\n" is 8 bytes
    LineOutput out(process);
    try {
        out.WriteLine("line 1");
        FAIL() << "the first line's write failed";
    } catch (const Failure& failure) {
        ExpectInOutError(failure, 28);
    }
    EXPECT_EQ(process.stdoutText, "line 1\r");
}

TEST(LineOutput, FailedBlockIsNoticedAtTheLineThatPassedItOn) {
    FakeProcess process(Behaviour::Posix);
    process.FailAfterBytes(100, 5);
    LineOutput out(process);
    // With its LF the line is exactly 100 bytes, the whole allowance, so a block holding more than
    // one line fails.
    const std::string line(99, 'a');
    bool raised = false;
    for (int i = 0; i < 10000 && !raised; ++i) {
        const std::size_t writesBefore = process.writes.size();
        try {
            out.WriteLine(line);
            // A WriteLine that returns normally must have attempted no write, as the first block
            // is already expected to fail.
            ASSERT_EQ(process.writes.size(), writesBefore) << "a write that failed went unnoticed at line " << i;
        } catch (const Failure& failure) {
            raised = true;
            ExpectInOutError(failure, 5);
            // The fake records the failed attempt too, hence one more write than before.
            EXPECT_EQ(process.writes.size(), writesBefore + 1) << "raised at a line that passed nothing on";
        }
    }
    EXPECT_TRUE(raised);
}

TEST(LineOutput, UnavailableOutputFailsAtTheFirstLine) {
    // On a file a short line would otherwise just be collected; here the error must not wait for
    // Finish.
    for (bool characterDevice : {false, true}) {
        SCOPED_TRACE(characterDevice);
        FakeProcess process;
        process.characterDevice = characterDevice;
        process.MakeStdoutUnavailable(6);
        LineOutput out(process);
        try {
            out.WriteLine("first");
            FAIL() << "an unavailable output took a line";
        } catch (const Failure& failure) {
            ExpectInOutError(failure, 6);
        }
        EXPECT_EQ(process.stdoutText, "");
    }
}

TEST(LineOutput, FinishReportsLostCollectedOutput) {
    FakeProcess process;
    process.FailAfterBytes(3, 112);
    LineOutput out(process);
    out.WriteLine("short");
    // "short" and its CR LF wait as 7 bytes, so WriteLine raises nothing. Finish gets 3 of them
    // out and answers false instead of raising.
    EXPECT_FALSE(out.Finish());
    EXPECT_EQ(process.stdoutText, "sho");
}

TEST(LineOutput, UncheckedLineNeverRaises) {
    FakeProcess process;
    process.characterDevice = true;
    process.FailAfterBytes(0, 28);
    LineOutput out(process);
    EXPECT_NO_THROW(out.WriteLineUnchecked("report"));
    // The swallowed failure is not lost: Finish still reports it.
    EXPECT_FALSE(out.Finish());
}

}  // namespace
}  // namespace quarrow
