// A process for the front end's tests: a command line of the test's choice,
// a current directory that records what is done to it, the text rules of
// Windows or of POSIX, and a standard output that is captured in a string
// and can be a console, a file, missing, or full after a number of bytes.
//
//     FakeProcess process(FakeProcess::Behaviour::Windows);
//     process.SetRawCommandLine(R"(QuarrowCLI.exe c:\data d 4)");
//     process.characterDevice = true;
//     process.FailAfterBytes(40, 28);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TextRules.h"
#include "platform/Process.h"

namespace quarrow::testing {

class FakeProcess final : public platform::Process {
public:
    enum class Behaviour { Windows, Posix };

    explicit FakeProcess(Behaviour behaviour = Behaviour::Windows)
        : behaviour_(behaviour), lineEnd_(behaviour == Behaviour::Windows ? "\r\n" : "\n") {
        currentDirectory = behaviour == Behaviour::Windows ? "C:\\WORK" : "/work";
    }

    // --- Command line

    // The whole text as Windows hands it over, program name included.
    void SetRawCommandLine(std::string text) {
        commandLine_ = CommandLine{};
        commandLine_.isRawText = true;
        commandLine_.rawText = std::move(text);
    }
    // The same command line as the wide-character service reads it (UTF-8),
    // beside the raw 8-bit text.
    void SetWideCommandLine(std::string text) {
        commandLine_.hasWideText = true;
        commandLine_.wideText = std::move(text);
    }
    // An argument vector, argv[0] included.
    void SetArgv(std::vector<std::string> argv) {
        commandLine_ = CommandLine{};
        commandLine_.argv = std::move(argv);
    }

    // --- Current directory

    std::string currentDirectory;
    bool failGetCurrentDirectory = false;
    bool failSetCurrentDirectory = false;
    // "get" and "set <path>" in call order, with "write <bytes>" interleaved.
    mutable std::vector<std::string> log;

    std::vector<std::string> SetCurrentDirectoryCalls() const {
        std::vector<std::string> paths;
        for (const std::string& entry : log) {
            if (entry.rfind("set ", 0) == 0) paths.push_back(entry.substr(4));
        }
        return paths;
    }
    bool CurrentDirectoryTouched() const {
        for (const std::string& entry : log) {
            if (entry == "get" || entry.rfind("set ", 0) == 0) return true;
        }
        return false;
    }

    // --- Standard output

    bool characterDevice = false;
    std::string stdoutText;                // every byte that reached it
    std::vector<std::string> writes;       // the data of every WriteStdout call
    std::string programFileName = "QuarrowCLI.exe";

    // StdoutError answers this, and every write fails with it.
    void MakeStdoutUnavailable(int error) { unavailableError_ = error; }
    // Writes pass on bytes until `bytes` have arrived in all; the write that
    // crosses that mark passes on what fits and fails with `error`. With
    // `once`, later writes succeed again (room was made).
    void FailAfterBytes(std::size_t bytes, int error, bool once = false) {
        failAfter_ = bytes;
        failError_ = error;
        failOnce_ = once;
    }
    void SetLineEnd(std::string lineEnd) { lineEnd_ = std::move(lineEnd); }

    // --- platform::Process

    CommandLine GetCommandLine() const override { return commandLine_; }

    bool GetCurrentDirectory(std::string& path) const override {
        log.push_back("get");
        if (failGetCurrentDirectory) return false;
        path = currentDirectory;
        return true;
    }
    bool SetCurrentDirectory(const std::string& path) override {
        log.push_back("set " + path);
        if (failSetCurrentDirectory) return false;
        currentDirectory = path;
        return true;
    }

    bool PathsIgnoreCase() const override { return behaviour_ == Behaviour::Windows; }

    // Windows: the ANSI code page's upper-casing (code page 1252). POSIX: ASCII only.
    void UpperCase(std::string& text) const override {
        if (behaviour_ == Behaviour::Windows) {
            UpperCp1252(text);
        } else {
            UpperAscii(text);
        }
    }

    std::string_view LineEnd() const override { return lineEnd_; }

    int StdoutError() const override { return unavailableError_; }
    bool StdoutIsCharacterDevice() const override { return characterDevice; }

    bool WriteStdout(const char* data, std::size_t size, int& error) override {
        writes.emplace_back(data, size);
        log.push_back("write " + std::to_string(size));
        if (unavailableError_ != 0) {
            error = unavailableError_;
            return false;
        }
        if (failAfter_ && stdoutText.size() + size > *failAfter_) {
            const std::size_t room = *failAfter_ > stdoutText.size() ? *failAfter_ - stdoutText.size() : 0;
            stdoutText.append(data, room);
            error = failError_;
            if (failOnce_) failAfter_.reset();
            return false;
        }
        stdoutText.append(data, size);
        return true;
    }

    std::string ProgramFileName() const override { return programFileName; }

    // The current directory as the wide-character service reads it (UTF-8);
    // unset: no such service.
    std::optional<std::string> wideCurrentDirectory;
    bool GetCurrentDirectoryWide(std::string& path) const override {
        if (!wideCurrentDirectory) return false;
        path = *wideCurrentDirectory;
        return true;
    }
    // Code page 1252 as far as the tests need it: ASCII and Latin-1 stay,
    // every other character becomes '?'.
    std::string PrintedForm(const std::string& text) const override {
        std::string printed;
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (length == 1) printed += text[i];
            else if (length == 2 && c <= 0xC3) printed += static_cast<char>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F));
            else printed += '?';
            i += length;
        }
        return printed;
    }

    // --- Settings and standard error

    std::map<std::string, std::string> environment;
    bool stderrTerminal = false;
    std::string stderrText;  // every byte written to standard error

    std::optional<std::string> Environment(const char* name) const override {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    }
    // The Windows texts of the error numbers the in-memory file system gives.
    std::string ErrorText(int error) const override {
        switch (error) {
            case 3: return "The system cannot find the path specified";
            case 5: return "Access is denied";
            case 31: return "A device attached to the system is not functioning";
            case 267: return "The directory name is invalid";
            default: return "error " + std::to_string(error);
        }
    }
    bool StderrIsTerminal() const override { return stderrTerminal; }
    void WriteStderr(std::string_view text) override { stderrText.append(text); }

private:
    Behaviour behaviour_;
    std::string lineEnd_;
    CommandLine commandLine_;
    int unavailableError_ = 0;
    std::optional<std::size_t> failAfter_;
    int failError_ = 0;
    bool failOnce_ = false;
};

// The bytes that the given lines make, each ended by lineEnd.
inline std::string Joined(const std::vector<std::string>& lines, const std::string& lineEnd) {
    std::string text;
    for (const std::string& line : lines) text += line + lineEnd;
    return text;
}

}  // namespace quarrow::testing
