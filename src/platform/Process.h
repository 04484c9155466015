// What the front end needs from the process, split by job: the command line,
// the case of its texts, the current directory, standard output, standard
// error and the environment. Each user takes only the side it uses (the
// argument step the command line and its case, the line output standard
// output, the diagnostics standard error, the settings the environment);
// Process joins them for whoever makes the system's process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::platform {

// The command line as the system hands it over, and the texts made of it.
class CommandLineSource {
public:
    virtual ~CommandLineSource() = default;

    // One raw text where the program splits it itself (Windows), or the
    // argument vector (POSIX).
    struct CommandLine {
        bool isRawText = false;
        std::string rawText;
        std::vector<std::string> argv;
        // Windows: the same command line read with the wide-character
        // service, as UTF-8, so that names the ANSI code page cannot spell
        // survive. Split by the same rules as rawText.
        bool hasWideText = false;
        std::string wideText;
    };
    virtual CommandLine GetCommandLine() const = 0;
    // A UTF-8 text in the 8-bit form that is printed (the ANSI code page on
    // Windows, where a character it cannot spell becomes '?').
    virtual std::string PrintedForm(const std::string& text) const { return text; }
    // The name of the program file, without its folder.
    virtual std::string ProgramFileName() const = 0;
};

// How the arguments' texts are cased.
class ArgumentCase {
public:
    virtual ~ArgumentCase() = default;
    // Whether paths ignore case (and so are upper-cased from the command line).
    virtual bool PathsIgnoreCase() const = 0;
    // The system's upper-casing of a command-line text.
    virtual void UpperCase(std::string& text) const = 0;
};

// The process's current directory, which the run saves and gives back.
class CurrentDirectory {
public:
    virtual ~CurrentDirectory() = default;
    virtual bool GetCurrentDirectory(std::string& path) const = 0;
    virtual bool SetCurrentDirectory(const std::string& path) = 0;
    // The current directory read with the wide-character service, as UTF-8
    // (the walk's encoding on Windows). False where there is no such service.
    virtual bool GetCurrentDirectoryWide(std::string& /*path*/) const { return false; }
};

// Standard output, where the verdict goes.
class StandardOutput {
public:
    virtual ~StandardOutput() = default;
    virtual std::string_view LineEnd() const = 0;
    // Available: 0, or the system's error number that a write would fail with.
    virtual int StdoutError() const = 0;
    virtual bool StdoutIsCharacterDevice() const = 0;
    // Writes all bytes; false with the system's error number.
    virtual bool WriteStdout(const char* data, std::size_t size, int& error) = 0;
};

// Standard error, for what a person reads beside the output.
class StandardError {
public:
    virtual ~StandardError() = default;
    // Whether it is a terminal (a console).
    virtual bool StderrIsTerminal() const { return false; }
    // A write that reports nothing back.
    virtual void WriteStderr(std::string_view /*text*/) {}
    // The system's text for one of its error numbers (errno, GetLastError),
    // as a person reads it.
    virtual std::string ErrorText(int error) const { return "error " + std::to_string(error); }
};

// The environment the settings are read from.
class ProcessEnvironment {
public:
    virtual ~ProcessEnvironment() = default;
    // A setting from the environment; nothing when it is not set.
    virtual std::optional<std::string> Environment(const char* /*name*/) const { return std::nullopt; }
};

// The whole process, as the system (or a test) makes it.
class Process : public CommandLineSource,
                public ArgumentCase,
                public CurrentDirectory,
                public StandardOutput,
                public StandardError,
                public ProcessEnvironment {};

// The process the program runs in.
std::unique_ptr<Process> CreateSystemProcess(int argc, char** argv);

}  // namespace quarrow::platform
