// The walk over a file system with POSIX rules, in memory: '/' alone, names
// kept apart by case, byte order, one volume, bind mounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Measurement.h"
#include "MemoryFileSystem.h"

namespace quarrow {
namespace {

using testing::MemoryFileSystem;
using Texts = std::vector<std::string>;

// What came of entering each directory the walk took.
struct EntryLog final : WalkObserver {
    void DirectoryScanned(const std::string& taken, const platform::WalkStatus& entered,
                          const platform::WalkStatus&) override {
        taken_.push_back(taken);
        entered_.push_back(entered);
    }
    Texts taken_;
    std::vector<platform::WalkStatus> entered_;
};

// Directories in byte order (upper case before lower), names that differ
// only in case kept apart, nothing upper-cased; files in listing order.
TEST(PosixWalk, FiguresAndOrderFollowTheBytesOfTheNames) {
    for (unsigned readers : {0u, 2u}) {
        SCOPED_TRACE(readers);
        MemoryFileSystem fs(MemoryFileSystem::Rules::Posix);
        fs.AddFile("/data/b.txt", 5);
        fs.AddFile("/data/a/Y", 11);
        fs.AddFile("/data/B/x", 7);
        fs.AddDirectory("/data/C");
        fs.AddFile("/data/A/q", 1);
        fs.AddFile("/data/Z.txt", 3);
        fs.SetFreeBytes('D', 27);
        fs.SetListingReaders(readers);
        fs.HoldTheWalkForAReaderThread();
        Measurement measurement(fs);

        const MeasurementResult result = measurement.MeasureDirectory("/data", "D");

        EXPECT_EQ(result.directories, 5);
        EXPECT_EQ(result.files, 5);
        EXPECT_EQ(result.totalBytes, 27);
        EXPECT_EQ(result.freeBytes, 27);
        EXPECT_FALSE(Fits(result));  // equal does not fit
        EXPECT_EQ(measurement.ScannedDirectories().Items(),
                  (Texts{"/data/", "/data/A/", "/data/B/", "/data/C/", "/data/a/"}));
        EXPECT_EQ(measurement.CountedFiles().Items(),
                  (Texts{"/data/b.txt", "/data/Z.txt", "/data/A/q", "/data/B/x", "/data/a/Y"}));
        EXPECT_EQ(fs.FreeSpaceQueries(), Texts{"D:\\"});
        if (readers > 0) {
            EXPECT_GT(fs.ListingsTakenFromReaderThreads(), 0);
        }
    }
}

// A bind mount of an ancestor below it is the same directory as one on its
// own path: counted, not entered, and named as the one it shows; a bind
// mount of a directory elsewhere is walked like any directory.
TEST(PosixWalk, BindMountOfAnAncestorIsCutAsTheSameDirectory) {
    for (unsigned readers : {0u, 2u}) {
        SCOPED_TRACE(readers);
        MemoryFileSystem fs(MemoryFileSystem::Rules::Posix);
        fs.AddFile("/src/f", 4);
        fs.AddLink("/src/sub/up", "/src");
        fs.AddFile("/other/g", 6);
        fs.AddLink("/src/sub/side", "/other");
        fs.SetListingReaders(readers);
        fs.HoldTheWalkForAReaderThread();
        Measurement measurement(fs);
        EntryLog log;
        measurement.AddObserver(log);

        const MeasurementResult result = measurement.MeasureDirectory("/src", "D");

        EXPECT_EQ(result.directories, 4);
        EXPECT_EQ(result.files, 2);
        EXPECT_EQ(result.totalBytes, 10);
        EXPECT_EQ(measurement.CountedFiles().Items(), (Texts{"/src/f", "/src/sub/side/g"}));
        ASSERT_EQ(log.taken_, (Texts{"/src", "/src/sub", "/src/sub/side", "/src/sub/up"}));
        EXPECT_TRUE(log.entered_[2]);
        EXPECT_EQ(log.entered_[3].kind, platform::WalkStatus::Kind::kSameDirectory);
        EXPECT_EQ(log.entered_[3].sameAs, "/src");
        if (readers > 0) {
            EXPECT_GT(fs.ListingsTakenFromReaderThreads(), 0);
        }
    }
}

}  // namespace
}  // namespace quarrow
