// The names the systems give their file systems, read as the kinds the fit
// test models; and, on Windows, the long form of the paths the walk opens.
#include <gtest/gtest.h>

#include <string>

#include "platform/VolumeKind.h"
#ifdef _WIN32
#include "platform/Win32Walk.h"
#endif

namespace quarrow::platform {
namespace {

// The names the Windows file-system-name query gives, and the types and
// subtypes of Linux mounts.
TEST(VolumeKindFromName, NamesOfWindowsVolumesAndLinuxMounts) {
    struct Case {
        const char* name;
        VolumeKind kind;
    };
    const Case cases[] = {
        // Windows, as the volume tells its name
        {"NTFS", VolumeKind::kNtfs},
        {"FAT", VolumeKind::kFat},
        {"FAT32", VolumeKind::kFat},
        {"exFAT", VolumeKind::kExfat},
        {"ReFS", VolumeKind::kOther},
        {"UDF", VolumeKind::kOther},
        {"CDFS", VolumeKind::kOther},
        {"", VolumeKind::kOther},
        // any case
        {"ntfs", VolumeKind::kNtfs},
        {"Fat32", VolumeKind::kFat},
        {"EXFAT", VolumeKind::kExfat},
        // Linux mount types and FUSE subtypes
        {"ntfs3", VolumeKind::kNtfs},
        {"ntfs-3g", VolumeKind::kNtfs},
        {"lowntfs-3g", VolumeKind::kNtfs},
        {"vfat", VolumeKind::kFat},
        {"msdos", VolumeKind::kFat},
        {"fat12", VolumeKind::kFat},
        {"fat16", VolumeKind::kFat},
        {"fusefat", VolumeKind::kFat},
        {"exfat-fuse", VolumeKind::kExfat},
        {"ext2", VolumeKind::kExt},
        {"ext3", VolumeKind::kExt},
        {"ext4", VolumeKind::kExt},
        {"fuse2fs", VolumeKind::kExt},
        {"xfs", VolumeKind::kXfs},
        {"btrfs", VolumeKind::kBtrfs},
        {"tmpfs", VolumeKind::kMemory},
        {"ramfs", VolumeKind::kMemory},
        // near misses are no kind of their own
        {"NTFS ", VolumeKind::kOther},
        {"FAT3", VolumeKind::kOther},
        {"ext", VolumeKind::kOther},
        {"ext5", VolumeKind::kOther},
        {"nfs", VolumeKind::kOther},
        {"fuse", VolumeKind::kOther},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(VolumeKindFromName(c.name)), static_cast<int>(c.kind)) << '"' << c.name << '"';
    }
}

#ifdef _WIN32
// The form that lifts the length limit: "\\?\" before a drive path, and
// "\\?\UNC\" in place of the two separators of a network path.
TEST(Win32Paths, ExtendedForms) {
    struct Case {
        const wchar_t* path;
        const wchar_t* extended;
    };
    const Case cases[] = {
        {L"C:\\DATA", L"\\\\?\\C:\\DATA"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\SERVER\\SHARE", L"\\\\?\\UNC\\SERVER\\SHARE"},
        {L"\\\\SERVER\\SHARE\\DIR\\SUB", L"\\\\?\\UNC\\SERVER\\SHARE\\DIR\\SUB"},
        // already long: left as it is
        {L"\\\\?\\C:\\DATA", L"\\\\?\\C:\\DATA"},
        {L"\\\\?\\UNC\\SERVER\\SHARE", L"\\\\?\\UNC\\SERVER\\SHARE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extended(c.path), c.extended);
    }
}
#endif

}  // namespace
}  // namespace quarrow::platform
