// Files past 2 GiB and 4 GiB on the system's own POSIX file system, for the
// 32-bit build above all: their sizes must come through whole, never be
// passed over.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Measurement.h"
#include "platform/Platform.h"

namespace quarrow {
namespace {

// A sparse file of `size` bytes: it takes almost no room.
bool MakeSparseFile(const std::string& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return made;
}

TEST(PosixLargeFiles, SizesPastTwoAndFourGibibytesAreCountedWhole) {
    char pattern[] = "/tmp/quarrow-large-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::int64_t twoAndABit = (std::int64_t{3} << 30) + 1;  // past the 31 bits of a 32-bit off_t
    const std::int64_t fiveGib = std::int64_t{5} << 30;           // past 32 bits
    const bool made = MakeSparseFile(root + "/three", twoAndABit) && MakeSparseFile(root + "/five", fiveGib) &&
                      MakeSparseFile(root + "/small", 7);
    for (unsigned readers : {0u, 2u}) {
        if (!made) break;
        SCOPED_TRACE(readers);
        platform::FileSystemOptions options;
        options.readers = readers;
        auto fileSystem = platform::CreateSystemFileSystem(options);
        Measurement measurement(*fileSystem);

        const MeasurementResult result = measurement.MeasureDirectory(root, "Q");

        EXPECT_EQ(result.directories, 1);
        EXPECT_EQ(result.files, 3);
        EXPECT_EQ(result.totalBytes, twoAndABit + fiveGib + 7);
    }
    for (const char* name : {"/three", "/five", "/small"}) ::unlink((root + name).c_str());
    ::rmdir(root.c_str());
    ASSERT_TRUE(made) << "the file system of /tmp takes no sparse file of 5 GiB";
}

}  // namespace
}  // namespace quarrow
#endif  // !_WIN32
