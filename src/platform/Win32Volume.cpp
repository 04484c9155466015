// What a Windows volume tells of itself for a fit test: its cluster size,
// the name of its file system (NTFS, exFAT, FAT32, FAT, ReFS, ...), which
// chooses the model of its allocation, and whether it is read-only. NTFS
// and its kind grow their tables of entries as they go, so no limit of
// entries is known. The free bytes stay those the free-space query gives
// the calling user (quotas included).
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "platform/Platform.h"
#include "platform/VolumeKind.h"
#include "platform/Win32Internal.h"

namespace quarrow::platform {

namespace {

// Wine names every Unix file system but FAT and discs "NTFS": a volume it
// calls so may be anything, and gets the general model.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool QueryVolumeOfRoot(const char* rootText, VolumeFacts& facts) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!::GetDiskFreeSpaceA(rootText, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return false;
    facts = VolumeFacts{};
    facts.allocationUnit = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    facts.volumeBytes = static_cast<std::uint64_t>(clusters) * facts.allocationUnit;
    wchar_t root[8] = {};
    if (::MultiByteToWideChar(CP_ACP, 0, rootText, -1, root, 8) == 0) return true;
    wchar_t fileSystem[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, fileSystem, MAX_PATH + 1)) {
        std::string name;
        for (const wchar_t* c = fileSystem; *c != 0; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '?';
        ApplyVolumeInformation(name, flags, bytesPerSector, UnderWine(), facts);
    }
    return true;
}

void ApplyVolumeInformation(const std::string& fileSystemName, DWORD flags, DWORD bytesPerSector, bool underWine,
                            VolumeFacts& facts) {
    facts.kind = VolumeKindFromName(fileSystemName);
    if (facts.kind == VolumeKind::kNtfs && underWine) facts.kind = VolumeKind::kOther;
    facts.readOnly = (flags & FILE_READ_ONLY_VOLUME) != 0;
    // NTFS makes its file records 1 KiB, or a sector where sectors are larger.
    if (facts.kind == VolumeKind::kNtfs && bytesPerSector > 1024) facts.recordBytes = bytesPerSector;
}

}  // namespace quarrow::platform

#endif  // _WIN32
