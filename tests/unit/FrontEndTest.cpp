// The front end: command line, help check, integer rule, argument step,
// usage text, line output, failure report and the whole run.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "FakeProcess.h"
#include "Failure.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"
#include "QuarrowCLIOutput.h"

namespace quarrow {
namespace {

using testing::FakeProcess;
using testing::Joined;
using testing::MemoryFileSystem;
using Behaviour = testing::FakeProcess::Behaviour;
using Strings = std::vector<std::string>;

// The usage text, line by line.
const Strings kUsage = {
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

// ---------------------------------------------------------------- command line

TEST(CommandLine, SplitsByTheRulesOfTheRawText) {
    struct Case {
        std::string raw;
        Strings expected;
    };
    // A quote mark switches quoting on or off inside an argument and is dropped, and a separator
    // ends the argument when it is unquoted. In a"b c"d e the first blank is quoted and the second
    // is not, which gives ab cd and e.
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
    EXPECT_EQ(ArgumentsFromArgv({"QuarrowCLI", "", "a b", "", "\"q\""}), (Strings{"a b", "\"q\""}));
    EXPECT_EQ(ArgumentsFromArgv({"QuarrowCLI"}), Strings{});
    EXPECT_EQ(ArgumentsFromArgv({}), Strings{});
    // The first element goes by position, so an empty program name does not cost the argument x
    // its place.
    EXPECT_EQ(ArgumentsFromArgv({"", "x"}), Strings{"x"});
}

TEST(CommandLine, ProgramArgumentsFollowTheFormTheSystemHandsOver) {
    FakeProcess windows(Behaviour::Windows);
    windows.SetRawCommandLine("QuarrowCLI.exe \"c:\\my data\" \"\" d");
    EXPECT_EQ(ReadArguments(windows).printed, (Strings{"c:\\my data", "d"}));

    FakeProcess posix(Behaviour::Posix);
    // Under the raw rules these elements would lose their quote marks; here they keep them, so the
    // vector was read.
    posix.SetArgv({"./QuarrowCLI", "\"a", "", "b\""});
    EXPECT_EQ(ReadArguments(posix).printed, (Strings{"\"a", "b\""}));
}

TEST(CommandLine, HelpCheck) {
    struct Case {
        Strings arguments;
        bool help;
    };
    // The count is tested apart from the content: three plain arguments are no request, four are.
    // In content, HELP counts in any letter case and inside a longer text, so D:\HELPDESK is a
    // hit, but a blank within the word breaks it.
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
    // A sign goes with decimal text alone. Hex text of up to eight digits after its leading zeros
    // covers all 32 bits: $80000000 is the smallest value and 0x0000000000FFFFFFFF is -1. Blanks
    // in front are skipped.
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
    // Nothing may stand between sign or prefix and digits, and nothing may follow the digits, so 4
    // with a blank or a zero byte behind it is refused. One step past either end of the 32-bit
    // range is refused as well, not wrapped.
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
    // -252 is 0xFFFFFF04 in 32 bits, so its low byte is 4, the same as for 260, which is 0x104.
    // From 128 up the byte turns negative: 128 gives 128 - 256 = -128.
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
    const std::string windowsSaved = "c:\\Work\\mixed \xe4";
    const std::string posixSaved = "/home/User/w\xe4";
    // The drive is the first character of its argument, upper-cased: d:\backup and dd both give D,
    // and -h gives a drive named -. In the POSIX rows 0xE4 stays as it is, where the Windows rows
    // turn it into 0xC4. Mode 128 is stored as -128 and $104 as 4.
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
        // What was filled before the exception stays. RunProgram depends on this when it goes on
        // measuring C:\DATA in mode 1 after a bad third argument.
        EXPECT_EQ(state.sourceDir, "C:\\DATA");
        EXPECT_EQ(state.targetDrive, "D");
        EXPECT_EQ(static_cast<int>(state.outputMode), 1);
    }
}

// ---------------------------------------------------------------- usage text

TEST(Usage, SixteenLinesByteForByte) {
    struct Case {
        Behaviour behaviour;
        std::string lineEnd;
        std::size_t bytes;  // 606 text bytes and 16 line ends
    };
    // Both sizes come from the same 606 text bytes: 606 + 16 * 2 = 638 with CR LF and 606 + 16 =
    // 622 with a single LF. A change to the usage text must change them too.
    for (const Case& c : {Case{Behaviour::Windows, "\r\n", 638}, Case{Behaviour::Posix, "\n", 622}}) {
        SCOPED_TRACE(c.bytes);
        FakeProcess process(c.behaviour);
        LineOutput out(process);
        ShowUsage(out);
        // Lines are collected when the output is no character device, so stdoutText is sure to be
        // complete after Finish and not before.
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
    // Text and line end go out in one write, and before WriteLine returns.
    EXPECT_EQ(process.writes, Strings{"one\r\n"});
    out.WriteLine("");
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
    // Two short lines stay collected; nothing has reached the process yet.
    EXPECT_TRUE(process.writes.empty());

    std::string expected = "first\nsecond\n";
    // The loop adds roughly 53,000 bytes in lines of changing length. The bounds below ask for
    // more than one write, so the text is not held back as a single piece, and for fewer than 100,
    // so the average write holds over 500 bytes rather than one line.
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "line " + std::to_string(i) + std::string(i % 17, 'x');
        out.WriteLine(line);
        expected += line + "\n";
    }
    EXPECT_TRUE(out.Finish());
    EXPECT_EQ(process.stdoutText, expected);
    EXPECT_GT(process.writes.size(), 1u);
    EXPECT_LT(process.writes.size(), 100u);
}

TEST(LineOutput, FinishWithNothingCollectedWritesNothing) {
    FakeProcess process;
    LineOutput out(process);
    EXPECT_TRUE(out.Finish());
    EXPECT_TRUE(process.writes.empty());
}

// Shared check for write failures: the kind must be the input/output one and the text must carry
// the injected error number, such as I/O error 28. EXPECT_STREQ compares the characters of the
// kind, not the pointers.
void ExpectInOutError(const Failure& failure, int error) {
    EXPECT_STREQ(failure.Kind(), kInOutErrorKind);
    EXPECT_EQ(std::string(failure.what()), "I/O error " + std::to_string(error));
}

TEST(LineOutput, FailedWriteOnConsoleEndsAtThatLine) {
    FakeProcess process;
    process.characterDevice = true;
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
    // One line with its end is 100 bytes, the whole amount that may pass, so a block of more than
    // one line fails.
    process.FailAfterBytes(100, 5);
    LineOutput out(process);
    const std::string line(99, 'a');
    bool raised = false;
    for (int i = 0; i < 10000 && !raised; ++i) {
        // The count taken before each line ties the failure to its cause: a line that returns must
        // have caused no write, and the line that raises must have caused exactly one. A failure
        // kept back until a later line would break this.
        const std::size_t writesBefore = process.writes.size();
        try {
            out.WriteLine(line);
            ASSERT_EQ(process.writes.size(), writesBefore) << "a write that failed went unnoticed at line " << i;
        } catch (const Failure& failure) {
            raised = true;
            ExpectInOutError(failure, 5);
            EXPECT_EQ(process.writes.size(), writesBefore + 1) << "raised at a line that passed nothing on";
        }
    }
    // The loop also ends after 10,000 lines, and without this check a run with no failure at all
    // would pass.
    EXPECT_TRUE(raised);
}

TEST(LineOutput, UnavailableOutputFailsAtTheFirstLine) {
    for (bool characterDevice : {false, true}) {
        SCOPED_TRACE(characterDevice);
        FakeProcess process;
        process.characterDevice = characterDevice;
        // Error 6 must come at the first line in both settings. A short collected line causes no
        // write by itself, so the missing output has to be noticed apart from a failing write.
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
    // The one line is collected, so WriteLine has nothing to fail on. The loss shows in Finish,
    // which gets three bytes through and returns false instead of raising.
    process.FailAfterBytes(3, 112);
    LineOutput out(process);
    out.WriteLine("short");
    EXPECT_FALSE(out.Finish());
    EXPECT_EQ(process.stdoutText, "sho");
}

TEST(LineOutput, UncheckedLineNeverRaises) {
    FakeProcess process;
    process.characterDevice = true;
    // No byte may pass, so a checked line would raise here. The unchecked one stays quiet, yet
    // Finish still returns false for the lost line.
    process.FailAfterBytes(0, 28);
    LineOutput out(process);
    EXPECT_NO_THROW(out.WriteLineUnchecked("report"));
    EXPECT_FALSE(out.Finish());
}

// ---------------------------------------------------------------- failure report

TEST(FailureReport, FirstLineThenMessageWithFullStop) {
    struct Case {
        const char* kind;
        std::uintptr_t address;
        std::string message;
        std::string expected;
    };
    // The address is padded to eight upper-case hex digits, so 0xabc becomes 00000ABC. A full stop
    // is added unless the message is empty or already ends in one: a.b gets one, as the last
    // character decides, and three dots get none.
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
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FailureReportText(c.kind, "QuarrowCLI.exe", c.address, c.message), c.expected);
    }
}

TEST(FailureReport, WideAddressStillEightDigits) {
    // The largest address has 16 hex digits where pointers are 64 bits wide; the report still
    // shows eight. The pattern leaves open which eight they are.
    const std::uintptr_t address = static_cast<std::uintptr_t>(UINTPTR_MAX);
    const std::string text = FailureReportText("EInOutError", "QuarrowCLI", address, "x");
    EXPECT_TRUE(std::regex_match(text, std::regex("Exception EInOutError in module QuarrowCLI at [0-9A-F]{8}\\.\nx\\.")))
        << text;
}

// ---------------------------------------------------------------- the whole run

// One volume: C:\DATA holds a.txt (100), SUB and B.TXT (250), SUB holds
// C.TXT (50); the process's directory C:\WORK holds W.TXT (7).
void FillVolume(MemoryFileSystem& fs) {
    // Everything under C:\DATA adds up to 100 + 250 + 50 = 400 bytes in three files, and the two
    // directories counted are DATA itself and SUB. The expected lines of mode 4 rest on these
    // numbers, so a new file here changes them.
    fs.AddFile("C:\\DATA\\a.txt", 100);
    fs.AddDirectory("C:\\DATA\\SUB");
    fs.AddFile("C:\\DATA\\B.TXT", 250);
    fs.AddFile("C:\\DATA\\SUB\\C.TXT", 50);
    fs.AddFile("C:\\WORK\\W.TXT", 7);
    fs.SetProcessDirectory("C:\\WORK");
}

// The address is matched by its shape, as the tests do not fix its value. regex_match must cover
// the whole text, so output after the report fails the match.
const std::regex kInOutReport(
    "Exception EInOutError in module QuarrowCLI\\.exe at [0-9A-F]{8}\\.\nI/O error 28\\.\r\n");

// Holds the process and the volume of one run, set up in the constructor and used by Go, so that a
// test can change either in between. Go may be called again on the same members.
struct ProgramRun {
    FakeProcess process{Behaviour::Windows};
    MemoryFileSystem fileSystem;
    int status = -1;

    explicit ProgramRun(const std::string& commandLine) {
        process.SetRawCommandLine(commandLine);
        FillVolume(fileSystem);
        // Just D gets a free-space figure here. The runs against C and E expect the source not to
        // fit unless a test sets a figure itself.
        fileSystem.SetFreeBytes('D', 1000);
    }
    void Go() { status = RunProgram(process, fileSystem); }
};

const Strings kModeFourFits = {"2 directories found", "3 files found", "400 total bytes in C:\\DATA",
                               "1000 free bytes on D: drive", "SourceDir WILL fit on D: drive"};

TEST(RunProgram, HelpWritesUsageOnlyAndLeavesTheDirectoryAlone) {
    const std::string lines[] = {
        "QuarrowCLI.exe help",
        "QuarrowCLI.exe ?",
        "QuarrowCLI.exe C:\\Helpers d 4",
        "QuarrowCLI.exe c:\\data d 4 x",
        "QuarrowCLI.exe a b c d e",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ProgramRun run(line);
        run.Go();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.process.stdoutText, Joined(kUsage, "\r\n"));
        // The help check comes before the directory is saved, the tree is walked or free space is
        // asked for.
        EXPECT_FALSE(run.process.CurrentDirectoryTouched());
        EXPECT_TRUE(run.fileSystem.RequestedDirectories().empty());
        EXPECT_TRUE(run.fileSystem.FreeSpaceQueries().empty());
    }
}

TEST(RunProgram, MeasuringRunReportsAndRestoresTheDirectory) {
    // The empty pair at the end is dropped before the count is taken; as a fourth argument it
    // would turn the run into a request for help.
    ProgramRun run("QuarrowCLI.exe c:\\data d 4 \"\"");
    run.process.characterDevice = true;
    run.process.currentDirectory = "C:\\Saved";
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.process.stdoutText, Joined(kModeFourFits, "\r\n"));
    EXPECT_EQ(run.fileSystem.FreeSpaceQueries(), Strings{"D:\\"});
    ASSERT_FALSE(run.fileSystem.RequestedDirectories().empty());
    EXPECT_EQ(run.fileSystem.RequestedDirectories().front(), "C:\\DATA");
    // Saved first, restored once, after the last line was written.
    EXPECT_EQ(run.process.log.front(), "get");
    EXPECT_EQ(run.process.log.back(), "set C:\\Saved");
    EXPECT_EQ(run.process.SetCurrentDirectoryCalls(), Strings{"C:\\Saved"});
}

TEST(RunProgram, NoArgumentsMeasureTheSavedDirectoryAgainstC) {
    ProgramRun run("QuarrowCLI.exe");
    run.process.currentDirectory = "c:\\work";
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.process.stdoutText, "SourceDir will NOT fit on C: drive\r\n");
    ASSERT_FALSE(run.fileSystem.RequestedDirectories().empty());
    EXPECT_EQ(run.fileSystem.RequestedDirectories().front(), "c:\\work");
    EXPECT_EQ(run.fileSystem.FreeSpaceQueries(), Strings{"C:\\"});

    run.fileSystem.SetFreeBytes('C', 8);  // W.TXT is 7 bytes: it fits, nothing written
    // The second run writes into the same process, so the first run's text is cleared to leave
    // just what the second one adds.
    run.process.stdoutText.clear();
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.process.stdoutText, "");
}

TEST(RunProgram, PosixArgvAndLineEnds) {
    FakeProcess process(Behaviour::Posix);
    process.SetArgv({"./QuarrowCLI", "c:\\data", "", "d", "4"});
    MemoryFileSystem fileSystem;
    FillVolume(fileSystem);
    fileSystem.SetFreeBytes('D', 1000);
    EXPECT_EQ(RunProgram(process, fileSystem), 0);
    Strings lines = kModeFourFits;
    lines[2] = "400 total bytes in c:\\data";  // printed as given
    EXPECT_EQ(process.stdoutText, Joined(lines, "\n"));
}

TEST(RunProgram, BadModeWritesUsageThenMeasuresInModeOne) {
    // The text abc raises in the argument step after source and drive are set. The usage text is
    // then written and the run goes on with C:\DATA, drive E and mode 1, which is why one message
    // follows the sixteen lines.
    ProgramRun run("QuarrowCLI.exe c:\\data e abc");
    run.Go();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.process.stdoutText, Joined(kUsage, "\r\n") + "SourceDir will NOT fit on E: drive\r\n");
    ASSERT_FALSE(run.fileSystem.RequestedDirectories().empty());
    EXPECT_EQ(run.fileSystem.RequestedDirectories().front(), "C:\\DATA");
    EXPECT_EQ(run.fileSystem.FreeSpaceQueries(), Strings{"E:\\"});
}

TEST(RunProgram, UnreadableOrUnrestorableDirectoryIsNoFailure) {
    ProgramRun unreadable("QuarrowCLI.exe");
    unreadable.process.failGetCurrentDirectory = true;
    unreadable.Go();
    EXPECT_EQ(unreadable.status, 0);
    EXPECT_EQ(unreadable.process.stdoutText, "SourceDir will NOT fit on C: drive\r\n");
    ASSERT_FALSE(unreadable.fileSystem.RequestedDirectories().empty());
    // When the current directory cannot be read, the saved name is empty and goes to the file
    // system as it is.
    EXPECT_EQ(unreadable.fileSystem.RequestedDirectories().front(), "");

    ProgramRun unrestorable("QuarrowCLI.exe c:\\data d 2");
    unrestorable.process.failSetCurrentDirectory = true;
    unrestorable.Go();
    EXPECT_EQ(unrestorable.status, 0);
    EXPECT_EQ(unrestorable.process.stdoutText, "SourceDir WILL fit on D: drive\r\n");
}

// Faults of standard output, injected where a run writes: the status, what
// reached the output (then, where the run ends with it, the input/output
// failure report and nothing else), the restore of the current directory
// (a run that ends with a failure report skips it), and what was walked.
struct OutputFault {
    std::string name;
    std::string commandLine;
    std::function<void(ProgramRun&)> inject;
    int status;
    std::string written;  // the whole output, or what comes before the report
    bool thenReport;
    // An empty optional means that the row does not check the point. An empty list in it does
    // check: it demands that no attempt to set the directory was made.
    std::optional<Strings> restored;
    std::optional<bool> walked;     // any directory asked for
    std::optional<bool> freeAsked;  // the free-space query made
    Strings neverWritten;           // texts that no write may hold
};

std::vector<OutputFault> OutputFaults() {
    // The first two lines with CR LF are 19 + 2 + 13 + 2 = 36 bytes, the number that may pass
    // before the third line fails.
    const std::string firstTwo = Joined({kModeFourFits[0], kModeFourFits[1]}, "\r\n");
    // Line 3 carries a source longer than any block, so that the block is
    // passed on while line 3 is written; lines 4 and 5 must not follow.
    const std::string longDir = "C:\\DATA\\" + std::string(3 * LineOutput::kBlockSize, 'L');
    const std::size_t usageLine = kUsage[0].size() + 2;
    // With the output missing, a failure report has nowhere to appear either, so the rows that use
    // this expect empty text, and those that fail show it by status 1 alone.
    auto unavailable = [](ProgramRun& run) { run.process.MakeStdoutUnavailable(6); };
    return {
        // An output that is not there ends the run at its first line ...
        {"UnavailableAtTheUsageText", "QuarrowCLI.exe help", unavailable, 1, "", false, Strings{}, false, false, {}},
        {"UnavailableAtTheReport", "QuarrowCLI.exe c:\\data d 4", unavailable, 1, "", false, Strings{}, true, {}, {}},
        // ... and is no failure where nothing is written: mode 0, and mode 1
        // with a tree that fits.
        {"UnavailableInModeZero", "QuarrowCLI.exe c:\\data d 0", unavailable, 0, "", false, Strings{"C:\\WORK"}, true,
         {}, {}},
        {"UnavailableWhereTheTreeFits", "QuarrowCLI.exe c:\\data d", unavailable, 0, "", false, Strings{"C:\\WORK"},
         true, {}, {}},
        {"WriteFailingMidReport", "QuarrowCLI.exe c:\\data d 4",
         [n = firstTwo.size()](ProgramRun& run) {
             // On a character device each line is its own write, so the third fails by itself. The
             // once flag lets later writes through, which the failure report needs to appear.
             run.process.characterDevice = true;
             run.process.FailAfterBytes(n, 28, /*once=*/true);
         },
         1, firstTwo, true, Strings{}, true, {}, {}},
        {"BlockFailingMidReportStopsAtThatLine", "QuarrowCLI.exe " + longDir + " d 4",
         [longDir](ProgramRun& run) {
             run.fileSystem.AddFile(longDir + "\\F", 1);
             run.fileSystem.SetMaxDirectoryLength(0);
             run.process.FailAfterBytes(0, 28, /*once=*/true);
         },
         1, "", true, {}, true, {}, {"free bytes on", "fit on"}},
        // The usage text is written inside the guard: its failure is
        // reported, and nothing is measured after it.
        {"UsageFailingInsideTheGuardIsNotCaught", "QuarrowCLI.exe c:\\data d abc",
         [usageLine](ProgramRun& run) {
             // A failure while the usage text is written must end the run. If it were caught like
             // the bad mode that led to the text, the measuring would start after all.
             run.process.characterDevice = true;
             run.process.FailAfterBytes(usageLine, 28, /*once=*/true);
         },
         1, kUsage[0] + "\r\n", true, {}, false, {}, {}},
        {"ListErrorEndsTheRunWithItsReport", "QuarrowCLI.exe c:\\data d 4",
         [](ProgramRun& run) {
             // The failure comes from the walk, with the output in order. Its report is spelled
             // out in full because the shared pattern fits input/output failures alone, and
             // address 0 prints as eight zeros.
             run.fileSystem.ThrowWhenListing([] { throw Failure(kListErrorKind, kListErrorMessage, 0); });
         },
         1, "Exception EOutOfResources in module QuarrowCLI.exe at 00000000.\nUnable to insert a line.\r\n", false,
         Strings{}, true, false, {}},
        // Output collected and lost at its end: status 1, no report.
        {"CollectedOutputLostAtTheEndGivesStatusOne", "QuarrowCLI.exe c:\\data d 4",
         [](ProgramRun& run) { run.process.FailAfterBytes(10, 28); }, 1, Joined(kModeFourFits, "\r\n").substr(0, 10),
         false, Strings{"C:\\WORK"}, true, {}, {}},
    };
}

TEST(RunProgram, OutputFaults) {
    for (const OutputFault& fault : OutputFaults()) {
        SCOPED_TRACE(fault.name);
        ProgramRun run(fault.commandLine);
        fault.inject(run);
        run.Go();
        EXPECT_EQ(run.status, fault.status);
        const std::string& out = run.process.stdoutText;
        if (fault.thenReport) {
            // The assertion also protects the next line: substr raises when its start lies past
            // the end, and equal text here proves that the output is long enough.
            ASSERT_EQ(out.substr(0, fault.written.size()), fault.written);
            const std::string rest = out.substr(fault.written.size());
            EXPECT_TRUE(std::regex_match(rest, kInOutReport)) << rest.substr(0, 200);
        } else {
            EXPECT_EQ(out, fault.written);
        }
        if (fault.restored) {
            EXPECT_EQ(run.process.SetCurrentDirectoryCalls(), *fault.restored);
        }
        if (fault.walked) {
            EXPECT_EQ(!run.fileSystem.RequestedDirectories().empty(), *fault.walked);
        }
        if (fault.freeAsked) {
            EXPECT_EQ(!run.fileSystem.FreeSpaceQueries().empty(), *fault.freeAsked);
        }
        // A failed write adds an entry here too, so lines tried after the failure are looked for
        // among the attempts and not just in what arrived.
        for (const std::string& write : run.process.writes) {
            for (const std::string& text : fault.neverWritten) EXPECT_EQ(write.find(text), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace quarrow
