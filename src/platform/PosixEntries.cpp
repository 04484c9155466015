// One entry of a POSIX listing, looked up: its size, and for a fit test
// that models the target its links and holes.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/PosixDescriptors.h"

namespace quarrow::platform {

namespace {

#ifdef SEEK_DATA
// A file with fewer blocks than its size has holes, or is kept compressed:
// the stretches of data that SEEK_DATA finds tell which, as they tell a
// copy that keeps holes. Left as a plain file where they cannot be read
// or are too many. 0, or the error number where the process had no
// descriptor left to open it: the file's figures would be wrong then.
int FindHoles(int directory, const char* name, std::uint64_t size, FileDetails& details) {
    constexpr std::uint32_t kMostRegions = 4096;
    FileDescriptor file(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) return OutOfDescriptors(errno) ? errno : 0;
    std::uint64_t data = 0;
    std::uint32_t regions = 0;
    std::uint64_t alignment = std::uint64_t{1} << 20;
    const auto align = [&](off_t offset) {
        const auto value = static_cast<std::uint64_t>(offset);
        if (value != 0 && value != size) alignment = std::min(alignment, value & (~value + 1));
    };
    off_t at = 0;
    for (;;) {
        const off_t start = ::lseek(file.Get(), at, SEEK_DATA);
        if (start < 0) {
            if (errno != ENXIO) return 0;
            break;  // no data from here to the end
        }
        const off_t end = ::lseek(file.Get(), start, SEEK_HOLE);
        if (end <= start || ++regions > kMostRegions) return 0;
        data += static_cast<std::uint64_t>(end - start);
        align(start);
        align(end);
        at = end;
    }
    if (data >= size) return 0;
    details.sparse = true;
    details.dataBytes = data;
    details.dataRegions = regions;
    details.dataAlignment = static_cast<std::uint32_t>(alignment);
    return 0;
}
#else
int FindHoles(int, const char*, std::uint64_t, FileDetails&) { return 0; }
#endif

}  // namespace

bool ReadEntry(int directory, const char* name, unsigned char type, bool details, DirectoryEntry& entry,
               int& outOfDescriptors) {
    entry.name = name;
    entry.attributes = 0;
    entry.size = 0;
    entry.details = FileDetails{};
    entry.error = 0;
    if (type == DT_DIR) {
        entry.attributes = kAttrDirectory;
        return true;
    }
    struct stat info;
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.error = errno != 0 ? errno : EIO;  // the walk says which entries it left out, and why
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        entry.attributes = kAttrDirectory;
        return true;
    }
    entry.size = static_cast<std::uint64_t>(info.st_size);
    if (!details) return true;
    // What a copy that keeps links, links and holes (cp -a) writes.
    FileDetails& more = entry.details;
    more.symbolicLink = S_ISLNK(info.st_mode);
    more.links = info.st_nlink > 1 ? static_cast<std::uint32_t>(info.st_nlink) : 1;
    if (more.links > 1) {
        more.device = static_cast<std::uint64_t>(info.st_dev);
        more.node = static_cast<std::uint64_t>(info.st_ino);
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_blocks) * 512 < entry.size) {
        outOfDescriptors = FindHoles(directory, name, entry.size, more);
    }
    return outOfDescriptors == 0;
}

}  // namespace quarrow::platform

#endif  // !_WIN32
