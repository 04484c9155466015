// Starts a program with a command line given byte for byte, so that tests can
// hand the program texts that no shell would produce (empty quotes, tabs,
// quoted stretches touching unquoted ones).
//
//   RawLaunch.exe PROGRAM HEX
//   RawLaunch.exe --wide PROGRAM HEX
//
// HEX is the raw command line, two hexadecimal digits per byte. With --wide
// the bytes are UTF-8 and the child gets them as a wide command line
// (CreateProcessW), characters that no ANSI code page spells included. The child
// inherits the standard handles; RawLaunch exits with the child's status.
// Its own failures end it with a status of their own, far from the program's
// 0 and 1, and a message on standard error that starts with "RawLaunch:".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

enum LaunchFailure {
    kUsage = 120,        // not two arguments
    kBadHex = 121,       // HEX is not pairs of hexadecimal digits
    kNoStart = 122,      // CreateProcess failed
    kNoWait = 123,       // waiting for the child failed
    kNoStatus = 124,     // the child's status could not be read
};

int Fail(int status, const char* what) {
    std::fprintf(stderr, "RawLaunch: %s (status %d, error %lu)\n", what, status, GetLastError());
    std::fflush(stderr);
    return status;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool wide = argc == 4 && std::string(argv[1]) == "--wide";
    if (wide) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: RawLaunch [--wide] PROGRAM HEX\n");
        return kUsage;
    }
    std::string commandLine;
    const std::string hex = argv[2];
    if (hex.size() % 2 != 0) return Fail(kBadHex, "the command line is not pairs of hexadecimal digits");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return Fail(kBadHex, "the command line is not pairs of hexadecimal digits");
        commandLine += static_cast<char>(high * 16 + low);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    if (wide) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, commandLine.data(), static_cast<int>(commandLine.size()),
                                               nullptr, 0);
        std::wstring wideLine(static_cast<std::size_t>(length) + 1, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, commandLine.data(), static_cast<int>(commandLine.size()), &wideLine[0], length);
        const std::string program = argv[1];
        std::wstring wideProgram(program.begin(), program.end());
        STARTUPINFOW startupW = {};
        startupW.cb = sizeof startupW;
        startupW.dwFlags = STARTF_USESTDHANDLES;
        startupW.hStdInput = startup.hStdInput;
        startupW.hStdOutput = startup.hStdOutput;
        startupW.hStdError = startup.hStdError;
        if (!CreateProcessW(wideProgram.c_str(), &wideLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startupW,
                            &child))
            return Fail(kNoStart, "CreateProcessW failed");
    } else if (!CreateProcessA(argv[1], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &child)) {
        return Fail(kNoStart, "CreateProcessA failed");
    }
    CloseHandle(child.hThread);
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0) return Fail(kNoWait, "waiting for the program failed");
    DWORD status = 0;
    if (!GetExitCodeProcess(child.hProcess, &status)) return Fail(kNoStatus, "the program's exit status cannot be read");
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}
