// Walks one tree many times in one process with the system's file system and
// reports the figures and how many descriptors (POSIX) or handles (Windows)
// the process held before the first walk and after the last:
//
//   RepeatedWalk SOURCE RUNS
//
// prints "DIRS FILES BYTES" once per distinct result, then
// "open before: N" and "open after: N". A walk that leaks shows in the
// difference; one that changes its figures shows as a second result line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

#include "MainUnit.h"
#include "platform/Platform.h"

namespace {

long OpenCount() {
#ifdef _WIN32
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
    // Where the count is not kept (Wine), the slot of the next new handle
    // tells as much: the lowest free slot is handed out first, so every
    // handle left open pushes it up by one.
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (probe == nullptr) return -1;
    const long slot = static_cast<long>(reinterpret_cast<std::uintptr_t>(probe) / 4);
    CloseHandle(probe);
    return slot;
#else
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) listing = opendir("/dev/fd");
    if (listing == nullptr) return -1;
    long count = 0;
    while (struct dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(listing);
    return count - 1;  // the listing's own descriptor
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: RepeatedWalk SOURCE RUNS\n");
        return 2;
    }
    const std::string source = argv[1];
    const int runs = std::atoi(argv[2]);
    auto fileSystem = quarrow::platform::CreateSystemFileSystem();
    std::set<std::tuple<long long, long long, long long>> results;
    const long before = OpenCount();
    for (int run = 0; run < runs; ++run) {
        quarrow::TQuarrowForm form(*fileSystem);
        const quarrow::MeasurementResult result = form.MeasureDirectory(source, "C");
        results.emplace(result.DirCount, result.FileCount, result.TotalBytes);
    }
    const long after = OpenCount();
    for (const auto& [dirs, files, bytes] : results) std::printf("%lld %lld %lld\n", dirs, files, bytes);
    std::printf("open before: %ld\nopen after: %ld\n", before, after);
    return 0;
}
