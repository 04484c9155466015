// Which kind of file system holds a directory: statfs' magic number, the
// type of its mount, and the boot sector of a FAT, exFAT or NTFS volume.
#if !defined(_WIN32) && defined(__linux__)

#include "platform/PosixVolumeKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/VolumeKind.h"

namespace quarrow::platform {

namespace {

// statfs f_type of the kinds modelled (linux/magic.h and the drivers).
constexpr unsigned long kExtMagic = 0xEF53;
constexpr unsigned long kXfsMagic = 0x58465342;
constexpr unsigned long kBtrfsMagic = 0x9123683E;
constexpr unsigned long kTmpfsMagic = 0x01021994;
constexpr unsigned long kRamfsMagic = 0x858458F6;
constexpr unsigned long kMsdosMagic = 0x4D44;  // vfat and msdos
constexpr unsigned long kExfatMagic = 0x2011BAB0;
constexpr unsigned long kNtfsMagic = 0x5346544E;   // ntfs
constexpr unsigned long kNtfs3Magic = 0x7366746E;  // ntfs3
constexpr unsigned long kFuseMagic = 0x65735546;   // fuse and fuseblk

VolumeKind KindOfMagic(unsigned long magic) {
    switch (magic) {
        case kExtMagic: return VolumeKind::kExt;
        case kXfsMagic: return VolumeKind::kXfs;
        case kBtrfsMagic: return VolumeKind::kBtrfs;
        case kTmpfsMagic:
        case kRamfsMagic: return VolumeKind::kMemory;
        case kMsdosMagic: return VolumeKind::kFat;
        case kExfatMagic: return VolumeKind::kExfat;
        case kNtfsMagic:
        case kNtfs3Magic: return VolumeKind::kNtfs;
        default: return VolumeKind::kOther;
    }
}

std::string Unescaped(const std::string& text) {  // mountinfo writes \040 for a space
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text.find_first_not_of("01234567", i + 1) >= i + 4) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The boot sector of a FAT, exFAT or NTFS volume, where it can be read:
// its kind (by the file system name it holds), cluster size and, for NTFS,
// the size of a file record.
struct BootSector {
    VolumeKind kind = VolumeKind::kOther;
    std::uint64_t cluster = 0;
    std::uint32_t record = 0;
    std::uint32_t rootEntries = 0;  // FAT12/16: the entries of the fixed root directory (FAT32: 0)
    std::uint64_t rootOffset = 0;   // FAT12/16: where that directory lies on the device
};

bool ReadBootSector(const std::string& device, BootSector& boot) {
    if (device.empty() || device[0] != '/') return false;
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char sector[512];
    const ssize_t got = ::pread(fd, sector, sizeof sector, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof sector) || sector[510] != 0x55 || sector[511] != 0xAA) return false;
    const std::uint32_t bytesPerSector = sector[11] | (sector[12] << 8);
    if (std::memcmp(sector + 3, "NTFS    ", 8) == 0) {
        // Sectors per cluster at 13 (above 0x80: a power of two, negated);
        // clusters per file record at 64 (negative: 2^-n bytes).
        const unsigned perCluster = sector[13];
        boot.kind = VolumeKind::kNtfs;
        boot.cluster = perCluster > 0x80 ? (std::uint64_t{1} << (256 - perCluster)) : std::uint64_t{perCluster} * bytesPerSector;
        const auto perRecord = static_cast<std::int8_t>(sector[64]);
        boot.record = perRecord < 0 ? (1u << -perRecord) : static_cast<std::uint32_t>(perRecord * boot.cluster);
        return true;
    }
    if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0) {
        // BytesPerSectorShift at 108, SectorsPerClusterShift at 109.
        boot.kind = VolumeKind::kExfat;
        if (sector[108] + sector[109] < 40) boot.cluster = std::uint64_t{1} << (sector[108] + sector[109]);
        return true;
    }
    if (std::memcmp(sector + 54, "FAT", 3) == 0 || std::memcmp(sector + 82, "FAT", 3) == 0) {
        // BPB_BytsPerSec at 11, BPB_SecPerClus at 13, BPB_RsvdSecCnt at 14,
        // BPB_NumFATs at 16, BPB_RootEntCnt at 17, BPB_FATSz16 at 22.
        boot.kind = VolumeKind::kFat;
        boot.cluster = std::uint64_t{bytesPerSector} * sector[13];
        boot.rootEntries = sector[17] | (sector[18] << 8);
        const std::uint64_t fatSectors = sector[22] | (sector[23] << 8);
        boot.rootOffset = ((sector[14] | (sector[15] << 8)) + sector[16] * fatSectors) * bytesPerSector;
        return true;
    }
    return false;
}

// The longest run of free entries (first byte 0: never used; 0xE5:
// deleted) in the fixed root directory of a FAT12/16 volume, as the driver
// looks for room for a name's entries. False where it cannot be read.
bool FreeRunInFixedRoot(const std::string& device, const BootSector& boot, std::uint64_t& run) {
    if (boot.rootEntries == 0 || boot.rootOffset == 0) return false;
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    std::string entries(std::size_t{boot.rootEntries} * 32, '\0');
    const ssize_t got = ::pread(fd, entries.data(), entries.size(), static_cast<off_t>(boot.rootOffset));
    ::close(fd);
    if (got != static_cast<ssize_t>(entries.size())) return false;
    std::uint64_t current = 0;
    run = 0;
    for (std::size_t at = 0; at < entries.size(); at += 32) {
        const auto first = static_cast<unsigned char>(entries[at]);
        current = first == 0x00 || first == 0xE5 ? current + 1 : 0;
        if (current > run) run = current;
    }
    return true;
}

// vfat keeps a name in UTF-16 only with utf8 (iocharset=utf8 sets it too);
// otherwise each byte is a character of its character set.
bool FatNamesByByte(const Mount& mount) {
    return !FlagAmong(mount.options, "utf8") && OptionAmong(mount.options, "iocharset") != "utf8";
}

// Whether the directory is the root of the whole file system mounted there.
bool IsRootOfMount(const std::string& directory, const Mount& mount) {
    struct stat at, top;
    return mount.root == "/" && ::stat(directory.c_str(), &at) == 0 && ::stat(mount.point.c_str(), &top) == 0 &&
           at.st_dev == top.st_dev && at.st_ino == top.st_ino;
}

}  // namespace

bool FindMountOf(const std::string& directory, Mount& mount) {
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0) return false;
    std::ifstream lines("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        // id parent major:minor root point options [optional...] - type source super
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, options, field;
        if (!(fields >> id >> parent >> numbers >> root >> point >> options)) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) continue;
        if (makedev(major, minor) != info.st_dev) continue;
        while (fields >> field && field != "-") {}
        Mount candidate;
        if (!(fields >> candidate.type >> candidate.source)) continue;
        fields >> candidate.options;
        candidate.source = Unescaped(candidate.source);
        candidate.root = Unescaped(root);
        candidate.point = Unescaped(point);
        mount = candidate;  // the last mount of the device is the one on top
        found = true;
    }
    return found;
}

std::string OptionAmong(const std::string& options, const std::string& name) {
    std::size_t at = 0;
    while (at <= options.size()) {
        std::size_t end = options.find(',', at);
        if (end == std::string::npos) end = options.size();
        const std::string item = options.substr(at, end - at);
        if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
        at = end + 1;
    }
    return std::string();
}

bool FlagAmong(const std::string& options, const std::string& name) {
    return ("," + options + ",").find("," + name + ",") != std::string::npos;
}

VolumeIdentity IdentifyVolume(const std::string& directory, const struct statvfs& info, VolumeFacts& facts) {
    VolumeIdentity identity;
    struct statfs kind;
    if (::statfs(directory.c_str(), &kind) != 0) return identity;
    identity.known = true;
    const auto magic = static_cast<unsigned long>(kind.f_type);
    facts.kind = KindOfMagic(magic);
    identity.mounted = FindMountOf(directory, identity.mount);
    if (magic == kFuseMagic && identity.mounted) {
        // fuse.SUBTYPE names the driver; fuseblk often names none: the
        // boot sector of its device tells FAT, exFAT and NTFS apart.
        const std::size_t dot = identity.mount.type.find('.');
        if (dot != std::string::npos) facts.kind = VolumeKindFromName(std::string_view(identity.mount.type).substr(dot + 1));
        if (facts.kind == VolumeKind::kOther) facts.kind = VolumeKindFromName(identity.mount.source);
    }
    if (magic == kMsdosMagic && identity.mounted) facts.fatNamesByByte = FatNamesByByte(identity.mount);
    const bool clustered =
        facts.kind == VolumeKind::kFat || facts.kind == VolumeKind::kExfat || facts.kind == VolumeKind::kNtfs;
    if (identity.mounted && (magic == kFuseMagic || clustered)) {
        BootSector boot;
        if (ReadBootSector(identity.mount.source, boot)) {
            if (magic == kFuseMagic && facts.kind == VolumeKind::kOther) facts.kind = boot.kind;
            if (boot.kind == facts.kind && boot.cluster != 0) facts.allocationUnit = boot.cluster;
            if (boot.kind == VolumeKind::kNtfs) facts.recordBytes = boot.record;
            if (boot.kind == VolumeKind::kFat && IsRootOfMount(directory, identity.mount))
                facts.fixedRootKnown = FreeRunInFixedRoot(identity.mount.source, boot, facts.fixedRootFreeRun);
        } else if (magic == kFuseMagic && facts.kind == VolumeKind::kFat && info.f_files != 0) {
            // fusefat, whose device is not named: it reports its data
            // clusters as its entries and its size in 1 KiB blocks.
            const std::uint64_t perCluster = facts.volumeBytes / info.f_files;
            std::uint64_t cluster = 512;
            while (cluster < perCluster && cluster < (std::uint64_t{1} << 20)) cluster *= 2;
            if (cluster > facts.allocationUnit) facts.allocationUnit = cluster;
        }
    }
    return identity;
}

}  // namespace quarrow::platform

#endif
