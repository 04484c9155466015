// The front end's reading of its arguments: splitting the raw command line,
// the argument vector, the form each system hands over, the check for a
// request for help, the integer rule of the mode argument and the step that
// fills source, drive and mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakeProcess.h"
#include "QuarrowCLIFrontEnd.h"

namespace quarrow {
namespace {

using testing::FakeProcess;
using Behaviour = testing::FakeProcess::Behaviour;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------- command line

TEST(CommandLine, SplitsByTheRulesOfTheRawText) {
    // Each row pairs a raw command line with the arguments expected from it. The program name at
    // the front is not among them.
    struct Case {
        std::string raw;
        Strings expected;
    };
    // Some literals are cut in two after a hex escape, because an escape such as \x01 takes in all
    // hex digits that follow: written in one piece, \x01 before b would be read as the single code
    // 0x1B. Keep the cuts when changing a row.
    const Case cases[] = {
        {"QuarrowCLI.exe a b c", {"a", "b", "c"}},
        {"QuarrowCLI.exe", {}},
        {"", {}},
        {"   QuarrowCLI.exe   a  ", {"a"}},
        // Separators: every code from 1 to 32.
        {"QuarrowCLI.exe\ta\x01"
         "b\x1f"
         "c\r\nd\x7f",
         {"a", "b", "c", "d\x7f"}},
        // Bytes from 128 up are ordinary, also 0xA0.
        {"QuarrowCLI.exe \x80\xff\xa0x \xe4", {"\x80\xff\xa0x", "\xe4"}},
        // Quoted stretches keep blanks and control characters, lose the quotes.
        {"QuarrowCLI.exe \"c:\\my data\" d", {"c:\\my data", "d"}},
        {"QuarrowCLI.exe \"a\tb\x01" "c\"", {"a\tb\x01" "c"}},
        // Quoted and unquoted stretches that touch form one argument.
        {"QuarrowCLI.exe a\"b c\"d e", {"ab cd", "e"}},
        {"QuarrowCLI.exe \"a\"\"b\" c", {"ab", "c"}},
        // An unterminated quote runs to the end.
        {"QuarrowCLI.exe x \"a b", {"x", "a b"}},
        {"QuarrowCLI.exe a \"", {"a"}},
        // No escape: a backslash is ordinary, also before a quote.
        {"QuarrowCLI.exe a\\\"b c", {"a\\b c"}},
        {"QuarrowCLI.exe c:\\ d\\\\ \\\\srv\\share", {"c:\\", "d\\\\", "\\\\srv\\share"}},
        // Empty arguments do not exist and take no position.
        {"QuarrowCLI.exe \"\" a \"\" b \"\"\"\"", {"a", "b"}},
        {"QuarrowCLI.exe c:\\data d 4 \"\"", {"c:\\data", "d", "4"}},
        {"QuarrowCLI.exe \"\"x", {"x"}},
        // Argument 0 is skipped, also when quoted with a blank in it.
        {"\"C:\\Program Files\\QuarrowCLI.exe\" help", {"help"}},
        {"\"C:\\Pro gram\"Files\\QuarrowCLI.exe d", {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(SplitCommandLine(c.raw), c.expected);
    }
}

TEST(CommandLine, ArgvDropsEmptiesAndTheProgramName) {
    // The vector is already split, so blanks and quote marks inside an element are kept as they
    // are: "q" stays three characters long, where the raw splitter would leave one.
    EXPECT_EQ(ArgumentsFromArgv({"QuarrowCLI", "", "a b", "", "\"q\""}), (Strings{"a b", "\"q\""}));
    EXPECT_EQ(ArgumentsFromArgv({"QuarrowCLI"}), Strings{});
    EXPECT_EQ(ArgumentsFromArgv({}), Strings{});
    // Element 0 is skipped by its position even when it is empty. If the empties were dropped
    // first and the program name after that, x would be taken for the name and lost.
    EXPECT_EQ(ArgumentsFromArgv({"", "x"}), Strings{"x"});
}

TEST(CommandLine, ProgramArgumentsFollowTheFormTheSystemHandsOver) {
    FakeProcess windows(Behaviour::Windows);
    windows.SetRawCommandLine("QuarrowCLI.exe \"c:\\my data\" \"\" d");
    EXPECT_EQ(ReadArguments(windows).printed, (Strings{"c:\\my data", "d"}));

    FakeProcess posix(Behaviour::Posix);
    posix.SetArgv({"./QuarrowCLI", "\"a", "", "b\""});
    EXPECT_EQ(ReadArguments(posix).printed, (Strings{"\"a", "b\""}));
}

TEST(CommandLine, HelpCheck) {
    struct Case {
        Strings arguments;
        bool help;
    };
    // Two rules make a row a request for help: more than three arguments, whatever they hold, or
    // one argument with HELP in any letter case or a question mark anywhere in it. A source
    // directory such as C:\Helpers therefore counts too, while -h and /h do not.
    const Case cases[] = {
        {{}, false},
        {{"c:\\data", "d", "4"}, false},
        {{"a", "b", "c", "d"}, true},
        {{"a", "b", "c", "d", "e", "f"}, true},
        {{"help"}, true},
        {{"Help"}, true},
        {{"hElP"}, true},
        {{"C:\\Helpers", "d"}, true},
        {{"c:\\data", "D:\\HELPDESK"}, true},
        {{"c:\\data", "d", "xhelpx"}, true},
        {{"?"}, true},
        {{"c:\\data", "d", "4?"}, true},
        {{"-h"}, false},
        {{"/h"}, false},
        {{"HEL P", "HEL"}, false},
        // Only a to z are upper-cased for this check.
        {{"h\xe9lp", "H\xc9LP"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(IsHelpRequested(c.arguments), c.help);
    }
}

// ---------------------------------------------------------------- integer rule

TEST(Integer, ReadsTheAcceptedForms) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // Decimal text may carry a sign, hex text after $, x or 0x may not. $104 gives 1 * 256 + 4 =
    // 260. Hex may fill all 32 bits and is then read as two's complement, so $FFFFFFFF is -1.
    // Leading zeros do not count towards overflow.
    const Case cases[] = {
        {"4", 4},
        {"260", 260},
        {"$104", 260},
        {"x4", 4},
        {"X4", 4},
        {"0x4", 4},
        {"0X4", 4},
        {"+4", 4},
        {"-0", 0},
        {"0", 0},
        {"-252", -252},
        {"   4", 4},
        {" $104", 260},
        {"$FFFFFFFF", -1},
        {"$ffffffff", -1},
        {"xAbC", 0xABC},
        {"$80000000", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"000000000000004", 4},
        {"-000000000002147483648", INT32_MIN},
        {"+00000000002147483647", INT32_MAX},
        {"$00000000000FF", 255},
        {"0x0000000000FFFFFFFF", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const std::optional<std::int32_t> value = ReadInteger(c.text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.value);
    }
}

TEST(Integer, RejectsEverythingElse) {
    // 2147483648 is one past the largest value and $100000000 needs 33 bits. Blanks are accepted
    // in front but not behind. The last entry passes its length, 2, because a literal taken as a
    // plain C string would end before the zero byte.
    const std::string notIntegers[] = {
        "", " ", "abc", "4.0", "4 ", "0x4 ", "4\t", "-$4", "+x4", "-0x4", "$-4", "$+4", "0x-4",
        "$", "x", "X", "0x", "0X", "+", "-", "+-4", "- 4", "2147483648", "-2147483649",
        "99999999999999999999", "$100000000", "x1FFFFFFFF", "\t4", "\xa0" "4", "1e3", "4a", "$G", "0xx4",
        "00x4", std::string("4\0", 2),
    };
    for (const std::string& text : notIntegers) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_FALSE(ReadInteger(text).has_value());
    }
}

TEST(Integer, LowByteIsReadAsSigned) {
    // The value keeps its lowest eight bits, read as -128 to 127: 383 is 256 + 127 and gives 127,
    // 255 is 0xFF and gives -1, -129 ends in 0x7F and gives 127.
    const std::pair<std::int32_t, int> cases[] = {
        {4, 4},     {260, 4},   {255, -1},        {128, -128},      {-252, 4},
        {127, 127}, {0, 0},     {-1, -1},         {-128, -128},     {-129, 127},
        {256, 0},   {383, 127}, {INT32_MAX, -1},  {INT32_MIN, 0},
    };
    for (const auto& [value, low] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(static_cast<int>(LowByteSigned(value)), low);
    }
}

// ---------------------------------------------------------------- argument step

TEST(FrontEndArguments, FillSourceDriveAndMode) {
    struct Case {
        Behaviour behaviour;
        Strings arguments;
        std::string sourceDir;
        std::string targetDrive;
        int returnValue;
    };
    // Both saved directories mix letter cases and hold the byte 0xE4, so any upper-casing of the
    // fallback source would show in the comparison.
    const std::string windowsSaved = "c:\\Work\\mixed \xe4";
    const std::string posixSaved = "/home/User/w\xe4";
    // A single argument is the drive, not the source, so C:\Data alone gives drive C and leaves
    // the saved directory as source. With two or more, the first is the source. The Windows rows
    // upper-case it, 0xE4 to 0xC4 included; the POSIX rows keep it as given and upper-case just a
    // to z in the drive. Mode 255 ends up as -1 through its low byte.
    const Case cases[] = {
        {Behaviour::Windows, {}, windowsSaved, "C", 1},
        {Behaviour::Windows, {"d"}, windowsSaved, "D", 1},
        {Behaviour::Windows, {"C:\\Data"}, windowsSaved, "C", 1},
        {Behaviour::Windows, {"-h"}, windowsSaved, "-", 1},
        {Behaviour::Windows, {"\xe4:"}, windowsSaved, "\xc4", 1},
        {Behaviour::Windows, {".", "d"}, ".", "D", 1},
        {Behaviour::Windows, {"c:\\data", "d", "4"}, "C:\\DATA", "D", 4},
        {Behaviour::Windows, {"c:\\my data", "d:\\backup"}, "C:\\MY DATA", "D", 1},
        {Behaviour::Windows, {"c:\\d\xe4ta\\", "\xe9"}, "C:\\D\xc4TA\\", "\xc9", 1},
        {Behaviour::Windows, {"x", "e", "255"}, "X", "E", -1},
        {Behaviour::Windows, {"x", "e", "$104"}, "X", "E", 4},
        {Behaviour::Windows, {"x", "e", " 0"}, "X", "E", 0},
        {Behaviour::Windows, {"x", "e", "128"}, "X", "E", -128},
        {Behaviour::Posix, {}, posixSaved, "C", 1},
        {Behaviour::Posix, {"d"}, posixSaved, "D", 1},
        {Behaviour::Posix, {".", "d"}, ".", "D", 1},
        {Behaviour::Posix, {"/srv/Data", "d", "4"}, "/srv/Data", "D", 4},
        {Behaviour::Posix, {"./d\xe4ta", "\xe4"}, "./d\xe4ta", "\xe4", 1},
        {Behaviour::Posix, {"data", "dd", "-252"}, "data", "D", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) +
                     (c.behaviour == Behaviour::Windows ? " Windows" : " POSIX"));
        FakeProcess process(c.behaviour);
        FrontEnd state;
        // Both fields are set before the step: savedDir is the source expected with fewer than two
        // arguments, and mode 1 is what rows without a third argument expect.
        state.savedDir = c.behaviour == Behaviour::Windows ? windowsSaved : posixSaved;
        state.outputMode = 1;
        ApplyArguments(state, c.arguments, process);
        EXPECT_EQ(state.sourceDir, c.sourceDir);
        EXPECT_EQ(state.targetDrive, c.targetDrive);
        EXPECT_EQ(static_cast<int>(state.outputMode), c.returnValue);
    }
}

TEST(FrontEndArguments, BadModeRaisesAfterSourceAndDrive) {
    for (const std::string third : {"abc", "4.0", "4 ", "-$4", "2147483648"}) {
        SCOPED_TRACE(third);
        FakeProcess process(Behaviour::Windows);
        FrontEnd state;
        state.savedDir = "C:\\WORK";
        state.outputMode = 1;
        // std::exception: what the guard around the argument step catches.
        EXPECT_THROW(ApplyArguments(state, {"c:\\data", "d", third}, process), std::exception);
        // Source and drive are filled before the third argument is read, so they survive the
        // exception, and the mode keeps its earlier value. A caller that catches it can go on with
        // this state.
        EXPECT_EQ(state.sourceDir, "C:\\DATA");
        EXPECT_EQ(state.targetDrive, "D");
        EXPECT_EQ(static_cast<int>(state.outputMode), 1);
    }
}

}  // namespace
}  // namespace quarrow
