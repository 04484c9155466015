// Walks one tree many times in one process with the system's file system and
// reports the figures and how many descriptors (POSIX) or handles (Windows)
// the process held before the first walk and after the last:
//
//   RepeatedWalk SOURCE RUNS [FILES]
//
// prints "DIRS FILES BYTES" once per distinct result, then
// "open before: N" and "open after: N". A walk that leaks shows in the
// difference; one that changes its figures shows as a second result line.
// With FILES, the file list takes at most FILES entries, so that each walk
// ends with the list error: the result line is then "list error: D
// directories, F files", the lists' counts when it came.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "Failure.h"
#include "Measurement.h"
#include "OpenCount.h"
#include "Settings.h"
#include "platform/Platform.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: RepeatedWalk SOURCE RUNS [FILES]\n");
        return 2;
    }
    const std::string source = argv[1];
    const int runs = std::atoi(argv[2]);
    auto process = quarrow::platform::CreateSystemProcess(argc, argv);
    auto fileSystem = quarrow::platform::CreateSystemFileSystem(quarrow::ReadFileSystemOptions(*process));
    std::set<std::string> results;
    char line[128];
    const long before = OpenCount();
    for (int run = 0; run < runs; ++run) {
        quarrow::Measurement measurement(*fileSystem);
        if (argc == 4) measurement.CountedFiles().SetCapacity(std::atoi(argv[3]));
        try {
            const quarrow::MeasurementResult result = measurement.MeasureDirectory(source, "C");
            std::snprintf(line, sizeof line, "%lld %lld %lld", static_cast<long long>(result.DirCount),
                          static_cast<long long>(result.FileCount), static_cast<long long>(result.TotalBytes));
        } catch (const quarrow::Failure&) {
            std::snprintf(line, sizeof line, "list error: %d directories, %d files",
                          static_cast<int>(measurement.ScannedDirectories().Count()),
                          static_cast<int>(measurement.CountedFiles().Count()));
        }
        results.insert(line);
    }
    const long after = OpenCount();
    for (const std::string& result : results) std::printf("%s\n", result.c_str());
    std::printf("open before: %ld\nopen after: %ld\n", before, after);
    return 0;
}
