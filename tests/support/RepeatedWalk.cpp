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

#include "MainUnit.h"
#include "OpenCount.h"
#include "platform/Platform.h"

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
