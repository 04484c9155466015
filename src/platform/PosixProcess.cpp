// The POSIX process: the argument vector, the current directory, standard
// output and the program's file name.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/PosixInternal.h"
#include "platform/TextScan.h"

// Gives the program its surroundings through the Process interface: arguments, current directory,
// environment, output streams and its own name. The arguments are copied once at construction,
// which also changes how the whole process treats two signals, so the object has to exist before
// output is written for write errors to be reported rather than fatal. The other answers are asked
// of the system or the C library at each call. Standard output reports its failures to the caller,
// while standard error drops them.
extern char** environ;

namespace quarrow::platform {

bool ReadCurrentDirectory(std::string& path) {
    std::string buffer(4096, '\0');
    for (;;) {
        if (::getcwd(&buffer[0], buffer.size()) != nullptr) {
            path.assign(buffer.c_str());
            return true;
        }
        // ERANGE alone means that the buffer was too small. It doubles from 4096 bytes, and the
        // last attempt is made with 32 MiB (1 << 25), so the loop ends; path is left untouched on
        // failure.
        if (errno != ERANGE || buffer.size() > (1u << 24)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

class PosixProcess final : public Process {
public:
    PosixProcess(int argc, char** argv) {
        // A null argument becomes an empty string, so the later ones keep their positions.
        for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i] != nullptr ? argv[i] : "");
        // A reader that has gone makes a write fail with EPIPE, and a file
        // grown to the limit on file size (ulimit -f) with EFBIG, reported
        // like any failed write, instead of killing the program.
        ::signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
        ::signal(SIGXFSZ, SIG_IGN);
#endif
        if (argc > 0 && argv[0] != nullptr) argv0_ = argv[0];
    }

    CommandLine GetCommandLine() const override {
        CommandLine line;
        line.argv = argv_;
        return line;
    }
    bool GetCurrentDirectory(std::string& path) const override { return ReadCurrentDirectory(path); }
    bool SetCurrentDirectory(const std::string& path) override { return ::chdir(path.c_str()) == 0; }
    bool PathsIgnoreCase() const override { return false; }
    void UpperCase(std::string& text) const override {
        AsciiUpper(text);
    }
    std::string_view LineEnd() const override { return "\n"; }

    int StdoutError() const override {
        // Reading the descriptor's flags writes nothing, yet fails where standard output is
        // closed, so this can be asked before there is output.
        if (::fcntl(STDOUT_FILENO, F_GETFL) == -1) return errno;
        return 0;
    }
    bool StdoutIsCharacterDevice() const override {
        struct stat info;
        return ::fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
    }
    // On false, part of the data may already have gone out, so repeating the whole call could
    // write it twice.
    bool WriteStdout(const char* data, std::size_t size, int& error) override {
        while (size > 0) {
            ssize_t written = ::write(STDOUT_FILENO, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                // A parent can hand over an output set not to block: wait
                // until it takes more instead of giving up.
                if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable()) continue;
                error = errno;
                return false;
            }
            // A pipe or terminal may take less than was offered: if 4 of 10 bytes went out, the
            // next round offers the remaining 6.
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    std::string ProgramFileName() const override {
        std::string path;
        char buffer[4096];
        // readlink adds no terminator, so the text is taken by its length. Where the link cannot
        // be read, as on systems without /proc, the name the program was started by is used.
        ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length > 0) path.assign(buffer, static_cast<std::size_t>(length));
        else path = argv0_.empty() ? std::string("QuarrowCLI") : argv0_;
        std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // The environment the process started with, as the C library keeps it.
    std::optional<std::string> Environment(const char* name) const override {
        const std::size_t length = std::strlen(name);
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            // The "=" must follow at once, so "PATH" does not match "PATHEXT=x". A variable set to
            // nothing gives an empty string, unlike one that is not set.
            if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
                return std::string(*entry + length + 1);
            }
        }
        return std::nullopt;
    }
    std::string ErrorText(int error) const override { return std::strerror(error); }
    bool StderrIsTerminal() const override { return ::isatty(STDERR_FILENO) == 1; }
    void WriteStderr(std::string_view text) override {
        const char* data = text.data();
        std::size_t size = text.size();
        while (size > 0) {
            ssize_t written = ::write(STDERR_FILENO, data, size);
            if (written < 0 && errno == EINTR) continue;
            // There is nowhere left to report this failure, so the rest of the text is dropped.
            // Stopping at 0 as well keeps the loop from running forever.
            if (written <= 0) return;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

private:
    static bool WaitUntilWritable() {
        struct pollfd wait = {STDOUT_FILENO, POLLOUT, 0};
        for (;;) {
            const int ready = ::poll(&wait, 1, -1);
            // poll also returns here for an error or a hangup on the descriptor; the write that
            // follows then reports the cause.
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) {
                // poll has overwritten errno, and the caller reports errno as the reason the write
                // failed, so the write's own error is put back.
                errno = EAGAIN;
                return false;
            }
        }
    }

    std::vector<std::string> argv_;
    std::string argv0_;
};

}  // namespace

std::unique_ptr<Process> CreateSystemProcess(int argc, char** argv) {
    return std::make_unique<PosixProcess>(argc, argv);
}

}  // namespace quarrow::platform

#endif  // !_WIN32
