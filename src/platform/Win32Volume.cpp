// What a Windows volume tells of itself for a fit test: its cluster size and
// whether it is a FAT volume. NTFS and its kind grow their tables of
// entries as they go, so no limit of entries is known.
#ifdef _WIN32

#include <windows.h>

#include <cstring>

#include "platform/Platform.h"
#include "platform/Win32Internal.h"

namespace quarrow::platform {

bool QueryVolumeOfRoot(const char* rootText, VolumeFacts& facts) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!::GetDiskFreeSpaceA(rootText, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return false;
    facts = VolumeFacts{};
    facts.allocationUnit = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    char fileSystem[MAX_PATH + 1] = {};
    if (::GetVolumeInformationA(rootText, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem)) {
        // FAT, FAT12, FAT16, FAT32; exFAT keeps 64-bit sizes.
        facts.fat = std::strncmp(fileSystem, "FAT", 3) == 0;
    }
    return true;
}

}  // namespace quarrow::platform

#endif  // _WIN32
