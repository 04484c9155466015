// What a POSIX file system tells of itself for a fit test: statvfs for the
// fragment size, the free bytes and entries and whether it is read-only;
// on Linux its kind (PosixVolumeKind.cpp), Btrfs' own accounts of its
// metadata, XFS' geometry, the room ext2/3/4 leaves root, and the calling
// user's quota.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/PosixInternal.h"
#include "platform/PosixVolumeKind.h"

namespace quarrow::platform {

namespace {

#ifdef __linux__
bool ReadNumber(const std::string& path, std::uint64_t& value) {
    std::ifstream file(path);
    return static_cast<bool>(file >> value);
}

// The allocator's unit of a stripe, and the start of each device that it
// leaves alone (it holds the superblock's first copy).
constexpr std::uint64_t kBtrfsStripe = std::uint64_t{64} << 10;
constexpr std::uint64_t kBtrfsDeviceStart = std::uint64_t{1} << 20;

// Btrfs: its metadata profile, whether data and metadata share block
// groups, the metadata bytes still free in its block groups after the
// global reserve, the size of a new metadata block group, the space not
// yet in any block group; and the limits
// of the subvolume's qgroup. From the file system's ioctls and its
// accounts under /sys/fs/btrfs.
void AskBtrfs(const std::string& directory, VolumeFacts& facts, const Mount* mount) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    btrfs_ioctl_fs_info_args info{};
    const bool haveInfo = ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
    // The kinds of block group: two calls, the first for their number.
    btrfs_ioctl_space_args count{};
    bool haveSpaces = ::ioctl(fd, BTRFS_IOC_SPACE_INFO, &count) == 0 && count.total_spaces > 0 && count.total_spaces < 64;
    std::vector<char> spaceBuffer;
    btrfs_ioctl_space_args* spaces = nullptr;
    if (haveSpaces) {
        spaceBuffer.resize(sizeof(btrfs_ioctl_space_args) + count.total_spaces * sizeof(btrfs_ioctl_space_info));
        spaces = reinterpret_cast<btrfs_ioctl_space_args*>(spaceBuffer.data());
        spaces->space_slots = count.total_spaces;
        haveSpaces = ::ioctl(fd, BTRFS_IOC_SPACE_INFO, spaces) == 0;
    }
    btrfs_ioctl_ino_lookup_args lookup{};
    lookup.treeid = 0;
    lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
    const bool haveTree = ::ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) == 0;
    // The devices' sizes and the bytes of them in block groups (their
    // device extents). The allocator never uses a device's first MiB;
    // what remains past the groups is where new ones go. Counted for a
    // volume of one device only: groups spread over several devices
    // (RAID1 and the like) take their copies from different ones.
    std::uint64_t devicesBytes = 0;
    if (haveInfo && info.num_devices == 1) {
        for (std::uint64_t id = 1; id <= info.max_id && id <= 64; ++id) {
            btrfs_ioctl_dev_info_args device{};
            device.devid = id;
            if (::ioctl(fd, BTRFS_IOC_DEV_INFO, &device) != 0) continue;
            devicesBytes = device.total_bytes;
            const std::uint64_t usable = device.total_bytes > kBtrfsDeviceStart ? device.total_bytes - kBtrfsDeviceStart : 0;
            facts.unallocatedBytes = usable > device.bytes_used ? usable - device.bytes_used : 0;
            facts.unallocatedKnown = true;
            break;
        }
    }
    ::close(fd);
    if (mount != nullptr) {
        const std::string inlineLimit = OptionAmong(mount->options, "max_inline");
        if (!inlineLimit.empty()) facts.maxInline = std::strtoull(inlineLimit.c_str(), nullptr, 10);
    }
    if (!haveInfo) return;
    char uuid[40];
    const unsigned char* id = info.fsid;
    std::snprintf(uuid, sizeof uuid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0], id[1],
                  id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
    const std::string base = std::string("/sys/fs/btrfs/") + uuid;
    std::uint64_t node = 0;
    if (ReadNumber(base + "/nodesize", node) && node <= (std::uint64_t{1} << 16)) facts.nodeBytes = static_cast<std::uint32_t>(node);
    if (haveSpaces) {
        for (std::uint64_t i = 0; i < spaces->total_spaces; ++i) {
            const std::uint64_t flags = spaces->spaces[i].flags;
            if ((flags & BTRFS_BLOCK_GROUP_METADATA) == 0) continue;
            if (flags & BTRFS_BLOCK_GROUP_DATA) facts.mixedGroups = true;
            // DUP, RAID1 and RAID10 keep two copies; RAID1C3/C4 three and four.
            facts.metadataCopies = 1;
            if (flags & (BTRFS_BLOCK_GROUP_DUP | BTRFS_BLOCK_GROUP_RAID1 | BTRFS_BLOCK_GROUP_RAID10)) facts.metadataCopies = 2;
            if (flags & BTRFS_BLOCK_GROUP_RAID1C3) facts.metadataCopies = 3;
            if (flags & BTRFS_BLOCK_GROUP_RAID1C4) facts.metadataCopies = 4;
        }
    }
    const std::string group = base + (facts.mixedGroups ? "/allocation/mixed/" : "/allocation/metadata/");
    std::uint64_t total = 0, used = 0, reserved = 0, pinned = 0, mayUse = 0, readOnly = 0, reserve = 0;
    if (haveSpaces && ReadNumber(group + "total_bytes", total) && ReadNumber(group + "bytes_used", used) &&
        ReadNumber(base + "/allocation/global_rsv_size", reserve)) {
        ReadNumber(group + "bytes_reserved", reserved);
        ReadNumber(group + "bytes_pinned", pinned);
        ReadNumber(group + "bytes_may_use", mayUse);
        ReadNumber(group + "bytes_readonly", readOnly);
        // bytes_may_use holds the global reserve among what is promised.
        const std::uint64_t taken = used + reserved + pinned + readOnly + (mayUse > reserve ? mayUse : reserve);
        facts.metadataFree = total > taken ? total - taken : 0;
        facts.globalReserve = reserve;
        std::uint64_t chunk = 0;
        if (!ReadNumber(group + "chunk_size", chunk) || chunk == 0) {
            chunk = facts.volumeBytes > (std::uint64_t{50} << 30) ? (std::uint64_t{1} << 30) : (std::uint64_t{256} << 20);
        }
        // The allocator's rule: 256 MiB (1 GiB above 50 GiB) unless set
        // otherwise (chunk_size), and at most a tenth of the writable
        // space; a group cut down to that tenth is rounded up to 16 MiB
        // again, but never past chunk_size; then down to whole 64 KiB
        // stripes. A volume of 128 MiB gets metadata groups of 16 MiB.
        const std::uint64_t writable = devicesBytes != 0 ? devicesBytes : facts.volumeBytes;
        if (writable != 0 && writable / 10 < chunk) {
            constexpr std::uint64_t k16MiB = std::uint64_t{16} << 20;
            const std::uint64_t tenth = (writable / 10 + k16MiB - 1) / k16MiB * k16MiB;
            if (tenth < chunk) chunk = tenth;
        }
        chunk -= chunk % kBtrfsStripe;
        facts.metadataGroupBytes = chunk;
        facts.metadataKnown = true;
    }
    if (haveTree) {
        // The qgroup of the subvolume: its limits of referenced and
        // exclusive bytes (0: none), less what it holds.
        const std::string qgroup = base + "/qgroups/0_" + std::to_string(lookup.treeid) + "/";
        std::uint64_t limit = 0, held = 0;
        for (const char* name : {"referenced", "exclusive"}) {
            if (ReadNumber(qgroup + "max_" + name, limit) && limit != 0 && ReadNumber(qgroup + name, held)) {
                const std::uint64_t left = limit > held ? limit - held : 0;
                if (!facts.quotaBytesKnown || left < facts.quotaBytes) facts.quotaBytes = left;
                facts.quotaBytesKnown = true;
            }
        }
    }
}

// The calling user's quota on the device of a mount, where quotas are on
// and set for the user (root is not held to them).
void AskQuota(const Mount& mount, VolumeFacts& facts) {
    const uid_t user = ::geteuid();
    if (user == 0 || mount.source.empty() || mount.source[0] != '/') return;
    struct dqblk quota{};
    if (::quotactl(QCMD(Q_GETQUOTA, USRQUOTA), mount.source.c_str(), static_cast<int>(user),
                   reinterpret_cast<caddr_t>(&quota)) != 0) {
        return;
    }
    if ((quota.dqb_valid & QIF_BLIMITS) != 0 && quota.dqb_bhardlimit != 0) {
        const std::uint64_t limit = quota.dqb_bhardlimit * QIF_DQBLKSIZE;
        facts.quotaBytes = limit > quota.dqb_curspace ? limit - quota.dqb_curspace : 0;
        facts.quotaBytesKnown = true;
    }
    if ((quota.dqb_valid & QIF_ILIMITS) != 0 && quota.dqb_ihardlimit != 0) {
        facts.quotaEntries = quota.dqb_ihardlimit > quota.dqb_curinodes ? quota.dqb_ihardlimit - quota.dqb_curinodes : 0;
        facts.quotaEntriesKnown = true;
    }
}

// /sys/fs/ext4/NAME of the block device behind a directory: NAME is the
// kernel's name of the device (/sys/dev/block/MAJOR:MINOR links to it).
std::string BlockDeviceDirectory(const std::string& directory) {
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0) return std::string();
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return std::string();
    const std::string path(target, static_cast<std::size_t>(length));
    return "/sys/fs/ext4/" + path.substr(path.rfind('/') + 1);
}

// XFS' geometry (the XFS_IOC_FSGEOMETRY_V1 ioctl, whose layout is part of
// the file system's interface): inode size and the share of the volume
// inodes may take.
struct XfsGeometry {
    std::uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
    std::uint64_t datablocks, rtblocks, rtextents, logstart;
    unsigned char uuid[16];
    std::uint32_t sunit, swidth;
    std::int32_t version;
    std::uint32_t flags, logsectsize, rtsectsize, dirblocksize;
};
constexpr unsigned long kXfsGeometry = _IOR('X', 100, XfsGeometry);

void AskXfs(const std::string& directory, const struct statvfs& info, VolumeFacts& facts) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    XfsGeometry geometry{};
    const bool known = ::ioctl(fd, kXfsGeometry, &geometry) == 0;
    ::close(fd);
    if (!known || geometry.inodesize == 0 || geometry.blocksize == 0) return;
    facts.recordBytes = geometry.inodesize;
    if (geometry.imaxpct == 0) return;
    // Inodes stop at imaxpct % of the data blocks, counted in whole chunks
    // of 64; a new chunk is not made where it would pass the limit.
    const std::uint64_t most = geometry.datablocks * geometry.imaxpct / 100 * (geometry.blocksize / geometry.inodesize);
    const std::uint64_t inUse = info.f_files > info.f_ffree ? info.f_files - info.f_ffree : 0;
    const std::uint64_t left = most > inUse + 64 ? most - inUse - 64 : 0;
    if (!facts.freeEntriesKnown || left < facts.freeEntries) facts.freeEntries = left;
    facts.freeEntriesKnown = true;
}

void AskLinux(const std::string& directory, const struct statvfs& info, VolumeFacts& facts) {
    const VolumeIdentity identity = IdentifyVolume(directory, info, facts);
    if (!identity.known) return;
    const bool mounted = identity.mounted;
    const Mount& mount = identity.mount;
    // ext2/3/4 and memory file systems keep a fixed table of inodes. XFS
    // makes inodes as it goes, but never past its share of the volume for
    // inodes (imaxpct, 25 % by default), which its free entries report;
    // where free space binds first the count is made up from it, too high
    // to bind. NTFS through ntfs-3g and exFAT and FAT through FUSE make
    // their counts up from their free space (exFAT from its free clusters,
    // lower than the files it can hold): no limit. Btrfs reports none.
    if (facts.kind != VolumeKind::kExt && facts.kind != VolumeKind::kMemory && facts.kind != VolumeKind::kXfs &&
        facts.kind != VolumeKind::kOther) {
        facts.freeEntriesKnown = false;
    }
    // Root may fill the blocks ext2/3/4 keeps for root, but not the
    // clusters ext4 keeps for its own metadata (reserved_clusters; by
    // default 2 % of the blocks, at most 4096 clusters), which f_bfree
    // still counts.
    if (facts.kind == VolumeKind::kExt && ::geteuid() == 0) {
        const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
        std::uint64_t kept = 0;
        if (!ReadNumber(BlockDeviceDirectory(directory) + "/reserved_clusters", kept)) {
            kept = std::min<std::uint64_t>(info.f_blocks / 50, 4096);
        }
        const std::uint64_t free = info.f_bfree;
        const std::uint64_t usable = free > kept ? free - kept : 0;
        if (usable > info.f_bavail) {
            facts.roomKnown = true;
            facts.room = usable * unit;
        }
    }
    if (facts.kind == VolumeKind::kXfs) AskXfs(directory, info, facts);
    if (facts.kind == VolumeKind::kBtrfs) AskBtrfs(directory, facts, mounted ? &mount : nullptr);
    if (mounted && facts.kind != VolumeKind::kBtrfs) AskQuota(mount, facts);
}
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
    facts.readOnly = (info.f_flag & ST_RDONLY) != 0;
    facts.volumeBytes = static_cast<std::uint64_t>(info.f_blocks) * facts.allocationUnit;
#ifdef __linux__
    AskLinux(directory, info, facts);
#endif
    return true;
}

}  // namespace quarrow::platform

#endif  // !_WIN32
