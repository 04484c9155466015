// What a POSIX file system tells of itself for a fit test: statvfs for the
// fragment size and the free entries, statfs for the kind (Linux).
#ifndef _WIN32

#include <sys/statvfs.h>

#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <string>

#include "platform/Platform.h"
#include "platform/PosixInternal.h"

namespace quarrow::platform {

namespace {

#ifdef __linux__
constexpr long kMsdosSuperMagic = 0x4d44;  // vfat and msdos; exFAT has a magic of its own

bool IsFat(const std::string& directory) {
    struct statfs info;
    return ::statfs(directory.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kMsdosSuperMagic;
}
#else
bool IsFat(const std::string&) { return false; }
#endif

}  // namespace

bool QueryVolumeOf(const std::string& directory, VolumeFacts& facts) {
    struct statvfs info;
    if (::statvfs(directory.c_str(), &info) != 0) return false;
    facts = VolumeFacts{};
    facts.allocationUnit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // A file system without a limit of entries reports none in all.
    facts.freeEntriesKnown = info.f_files != 0;
    facts.freeEntries = info.f_favail;
    facts.fat = IsFat(directory);
    return true;
}

}  // namespace quarrow::platform

#endif  // !_WIN32
