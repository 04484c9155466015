// Starts a program with a command line given byte for byte, so that tests can
// hand the program texts that no shell would produce (empty quotes, tabs,
// quoted stretches touching unquoted ones).
//
//   RawLaunch.exe PROGRAM HEX
//
// HEX is the raw command line, two hexadecimal digits per byte. The child
// inherits the standard handles; RawLaunch exits with the child's status.
#include <windows.h>

#include <cstdio>
#include <string>

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: RawLaunch PROGRAM HEX\n");
        return 120;
    }
    std::string commandLine;
    const std::string hex = argv[2];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return 121;
        commandLine += static_cast<char>(high * 16 + low);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(argv[1], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "RawLaunch: CreateProcessA failed: %lu\n", GetLastError());
        return 122;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return static_cast<int>(status);
}
