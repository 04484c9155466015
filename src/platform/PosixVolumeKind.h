// Linux: which kind of file system holds a directory, as statfs, the
// mount table and, for FAT, exFAT and NTFS, the volume's boot sector tell.
#pragma once
#if !defined(_WIN32) && defined(__linux__)

#include <sys/statvfs.h>

#include <string>

#include "platform/Platform.h"

namespace quarrow::platform {

// The mount that holds a directory, from /proc/self/mountinfo: its
// file-system type (fuse.SUBTYPE or fuseblk), source and super options.
struct Mount {
    std::string type;
    std::string source;
    std::string options;
    std::string root;   // the folder of the file system mounted there ("/": all of it)
    std::string point;  // where it is mounted
};

// The last mount of the device that holds `directory`. False when there is
// none.
bool FindMountOf(const std::string& directory, Mount& mount);

// The value of NAME=VALUE among comma-separated mount options; empty when
// it is not there.
std::string OptionAmong(const std::string& options, const std::string& name);

// Whether the option NAME (without a value) is among comma-separated mount options.
bool FlagAmong(const std::string& options, const std::string& name);

struct VolumeIdentity {
    bool known = false;    // statfs answered
    bool mounted = false;  // `mount` holds the directory's mount
    Mount mount;
};

// Sets facts.kind from statfs' magic number (for a FUSE mount from its
// subtype, its source or the boot sector of its device), and for FAT,
// exFAT and NTFS the cluster (facts.allocationUnit) and the NTFS file
// record size from the boot sector; for FAT also how names are kept and,
// where the directory is a fixed root, the free entries in it. `info` and
// facts.volumeBytes are what statvfs told of the same directory.
VolumeIdentity IdentifyVolume(const std::string& directory, const struct statvfs& info, VolumeFacts& facts);

// The quotas a copy into `directory` by the calling user is charged to
// (PosixQuota.cpp): the one that binds first goes into facts' quota. Where
// statfs answered for `directory` with a project quota's figures
// (`info`), facts' room, free entries and volume size are set to the
// volume's, and `info` becomes the volume's own answer.
void AskQuotas(const std::string& directory, const Mount& mount, struct statvfs& info, VolumeFacts& facts);

}  // namespace quarrow::platform

#endif
