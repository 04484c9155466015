// The Win32 process: the raw command line, the current directory, the
// ANSI code page's upper-casing and the console.
#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/Process.h"
#include "platform/Win32Internal.h"
#include "platform/WideText.h"

namespace quarrow::platform {

namespace {

// Answers questions about the process directly from the system and keeps no state of its own, so
// the methods can be called in any order. Texts come in two encodings: those read or changed
// through the A calls are in the ANSI code page, while wideText and GetCurrentDirectoryWide give
// UTF-8. Failure to write to standard output is reported to the caller; failure on standard error
// is dropped.
class Win32Process final : public Process {
public:
    // The error mode belongs to the whole process, not to this object, and stays in force after
    // the object is gone.
    Win32Process() {
        // No box may ever ask the user to insert a medium.
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    }

    CommandLine GetCommandLine() const override {
        CommandLine line;
        line.isRawText = true;
        const char* raw = ::GetCommandLineA();
        // Characters outside the ANSI code page are lost in this form; wideText keeps them, but is
        // filled only when hasWideText is set.
        line.rawText = raw != nullptr ? raw : "";
        const wchar_t* wide = ::GetCommandLineW();
        if (wide != nullptr) {
            line.hasWideText = true;
            line.wideText = Utf8FromWide(wide);
        }
        return line;
    }

    bool GetCurrentDirectory(std::string& path) const override {
        return ReadGrowing(path, MAX_PATH + 1,
                           [](char* buffer, DWORD size) { return ::GetCurrentDirectoryA(size, buffer); });
    }

    bool GetCurrentDirectoryWide(std::string& path) const override {
        std::wstring wide;
        if (!ReadGrowing(wide, MAX_PATH + 1,
                         [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); })) {
            return false;
        }
        path = Utf8FromWide(wide);
        return true;
    }

    std::string PrintedForm(const std::string& text) const override {
        if (text.empty()) return text;
        const std::wstring wide = WideFromUtf8(text);
        // Measures first, then converts into a string of exactly that size. Characters the code
        // page lacks come out as its default character or a near match, so the result is for
        // showing, not for opening files.
        const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                                 nullptr, nullptr);
        if (length <= 0) return std::string();
        std::string printed(static_cast<std::size_t>(length), '\0');
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &printed[0], length, nullptr,
                              nullptr);
        return printed;
    }

    bool SetCurrentDirectory(const std::string& path) override { return ::SetCurrentDirectoryA(path.c_str()) != 0; }
    bool PathsIgnoreCase() const override { return true; }
    // Works on bytes of the ANSI code page, unlike Win32PathRules::UpperCase, which takes UTF-8.
    void UpperCase(std::string& text) const override {
        if (!text.empty()) ::CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
    }
    std::string_view LineEnd() const override { return "\r\n"; }

    int StdoutError() const override {
        HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
        // A null handle means the process has no standard output, and INVALID_HANDLE_VALUE that
        // the query failed; both count as an error here.
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
        return 0;
    }
    bool StdoutIsCharacterDevice() const override {
        return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    }
    bool WriteStdout(const char* data, std::size_t size, int& error) override {
        HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
        while (size > 0) {
            // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 3
            // GiB takes at least three writes.
            DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            DWORD written = 0;
            // A write that succeeds with nothing written counts as a failure, or the loop would
            // never end.
            if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
                error = static_cast<int>(::GetLastError());
                // Such a write may leave no error code, and callers should not get 0 along with
                // false.
                if (error == 0) error = ERROR_WRITE_FAULT;
                return false;
            }
            // A write may take only part of the chunk; the next round goes on from there.
            data += written;
            size -= written;
        }
        return true;
    }

    std::string ProgramFileName() const override {
        char buffer[MAX_PATH + 1];
        DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
        // Built from the returned length, so a failed call, which returns 0, gives an empty name.
        std::string path(buffer, length);
        std::size_t slash = path.find_last_of("\\/");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    std::optional<std::string> Environment(const char* name) const override {
        std::string value;
        ::SetLastError(0);
        const bool read = ReadGrowing(value, 256, [name](char* buffer, DWORD size) {
            return ::GetEnvironmentVariableA(name, buffer, size);
        });
        if (read) return value;
        // ReadGrowing returns false both for a missing variable and for an empty one, and only the
        // last error tells them apart. It is cleared before the read so that an older value cannot
        // be mistaken for this one.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();  // set, but empty
    }
    // The system's message, without the full stop and line end it ends with.
    std::string ErrorText(int error) const override {
        char* buffer = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer,
        // hence the cast; LocalFree must release it. IGNORE_INSERTS is needed because no arguments
        // are passed for placeholders such as %1.
        const DWORD length = ::FormatMessageA(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(error), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
        std::string text(buffer != nullptr ? buffer : "", buffer != nullptr ? length : 0);
        if (buffer != nullptr) ::LocalFree(buffer);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
            text.pop_back();
        }
        // An error the system has no text for still gives something to print, such as "error
        // 12345".
        return text.empty() ? "error " + std::to_string(error) : text;
    }
    bool StderrIsTerminal() const override {
        DWORD mode = 0;
        // The call succeeds only for a console, so a standard error sent to a file or pipe gives
        // false. The mode itself is not used.
        return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }
    void WriteStderr(std::string_view text) override {
        HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
        const char* data = text.data();
        std::size_t size = text.size();
        while (size > 0) {
            DWORD written = 0;
            // Gives up quietly, as there is nowhere left to report the failure.
            if (!::WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
            data += written;
            size -= written;
        }
    }
};

}  // namespace

// The arguments are ignored because GetCommandLine asks the system for the whole line.
std::unique_ptr<Process> CreateSystemProcess(int, char**) { return std::make_unique<Win32Process>(); }

}  // namespace quarrow::platform

#endif  // _WIN32
