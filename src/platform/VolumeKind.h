// The kind of file system behind a name the system gives it: the file
// system name of a Windows volume, or the type or subtype of a Linux mount.
#pragma once

#include <string_view>

#include "platform/Platform.h"

namespace quarrow::platform {

inline VolumeKind VolumeKindFromName(std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto is = [&](std::string_view known) {
        if (name.size() != known.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (lower(name[i]) != known[i]) return false;
        }
        return true;
    };
    if (is("ntfs") || is("ntfs3") || is("ntfs-3g") || is("lowntfs-3g")) return VolumeKind::kNtfs;
    if (is("exfat") || is("exfat-fuse")) return VolumeKind::kExfat;
    if (is("fat") || is("fat12") || is("fat16") || is("fat32") || is("vfat") || is("msdos") || is("fusefat")) {
        return VolumeKind::kFat;
    }
    if (is("ext2") || is("ext3") || is("ext4") || is("fuse2fs")) return VolumeKind::kExt;
    if (is("xfs")) return VolumeKind::kXfs;
    if (is("btrfs")) return VolumeKind::kBtrfs;
    if (is("tmpfs") || is("ramfs")) return VolumeKind::kMemory;
    return VolumeKind::kOther;  // ReFS and all else: the general model
}

}  // namespace quarrow::platform
