// The quotas a copy by the calling user is charged to, as Linux holds them:
// the user's, the group's that the new files get, and the project's of the
// target directory, which statfs reports in place of the volume's figures.
#if !defined(_WIN32) && defined(__linux__)

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PosixVolumeKind.h"
#include "platform/QuotaLimits.h"

namespace quarrow::platform {

namespace {

// Whether the kernel lets the calling process past every hard limit of a
// quota: the generic quota code (ext2/3/4, tmpfs and the rest) does for a
// process with CAP_SYS_RESOURCE. XFS holds every process to them, but
// never enforces the limits of id 0 (see Enforced).
bool PassesQuotaLimits(VolumeKind kind) {
    if (kind == VolumeKind::kXfs) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

bool Enforced(VolumeKind kind, unsigned id) { return kind != VolumeKind::kXfs || id != 0; }

// The hard limits of one quota and what is held against them. False where
// it cannot be asked (quotas off, or the id's quota not the caller's to
// read: a user may read only their own and their groups').
bool ReadQuota(const Mount& mount, int type, unsigned id, QuotaFigures& figures) {
    struct dqblk quota{};
    if (::quotactl(QCMD(Q_GETQUOTA, type), mount.source.c_str(), static_cast<int>(id),
                   reinterpret_cast<caddr_t>(&quota)) != 0) {
        return false;
    }
    if ((quota.dqb_valid & QIF_BLIMITS) != 0) figures.byteLimit = quota.dqb_bhardlimit * QIF_DQBLKSIZE;
    if ((quota.dqb_valid & QIF_SPACE) != 0) figures.bytesHeld = quota.dqb_curspace;
    if ((quota.dqb_valid & QIF_ILIMITS) != 0) figures.entryLimit = quota.dqb_ihardlimit;
    if ((quota.dqb_valid & QIF_INODES) != 0) figures.entriesHeld = quota.dqb_curinodes;
    return true;
}

bool HasOption(const std::string& options, const std::string& name) {
    return ("," + options + ",").find("," + name + ",") != std::string::npos;
}

// The group that the files a copy makes in `directory` belong to: the
// directory's where it is set-group-ID or the volume is mounted with
// grpid (bsdgroups), otherwise the process's effective group.
gid_t ChargedGroup(const std::string& directory, const Mount& mount) {
    struct stat info;
    if (::stat(directory.c_str(), &info) == 0 &&
        ((info.st_mode & S_ISGID) != 0 || HasOption(mount.options, "grpid") || HasOption(mount.options, "bsdgroups"))) {
        return info.st_gid;
    }
    return ::getegid();
}

std::string GroupName(gid_t group) {
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string("group ") + found->gr_name;
    }
    return "group " + std::to_string(group);
}

// The project whose quota binds what is made in `directory`: one that its
// new entries inherit, 0 for none.
unsigned ProjectOf(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct fsxattr attributes{};
    const bool known = ::ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0;
    ::close(fd);
    return known && (attributes.fsx_xflags & FS_XFLAG_PROJINHERIT) != 0 ? attributes.fsx_projid : 0;
}

// ext4 and XFS answer statfs in a directory under a project quota with the
// project's limit as the volume's size and what it has left as the free
// blocks and entries, which may be more than the volume has. Where the
// directory passes a project on to its entries and that answer (`info`)
// is smaller than the mount point's (`volume`), the volume's figures stand
// for the room and the project's are a quota.
void HoldToProject(const std::string& directory, const struct statvfs& info, const struct statvfs& volume,
                   bool bound, VolumeFacts& facts) {
    const bool bytes = info.f_blocks < volume.f_blocks;
    const bool entries = info.f_files != 0 && info.f_files < volume.f_files;
    if (!bytes && !entries) return;
    const unsigned id = ProjectOf(directory);
    if (id == 0) return;
    const std::uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    QuotaFigures project;
    if (bytes) {
        facts.roomKnown = true;
        facts.room = static_cast<std::uint64_t>(volume.f_bavail) * unit;
        facts.volumeBytes = static_cast<std::uint64_t>(volume.f_blocks) * unit;
        project.byteLimit = static_cast<std::uint64_t>(info.f_blocks) * unit;
        project.bytesHeld = project.byteLimit - std::min<std::uint64_t>(info.f_bavail, info.f_blocks) * unit;
    }
    if (entries) {
        facts.freeEntries = volume.f_favail;
        project.entryLimit = info.f_files;
        project.entriesHeld = info.f_files - std::min<std::uint64_t>(info.f_ffree, info.f_files);
    }
    if (bound) HoldToQuota(facts, project, "project " + std::to_string(id));
}

}  // namespace

void AskQuotas(const std::string& directory, const Mount& mount, struct statvfs& info, VolumeFacts& facts) {
    struct statvfs volume;
    if (!mount.point.empty() && ::statvfs(mount.point.c_str(), &volume) == 0 && volume.f_fsid == info.f_fsid) {
        const bool passes = PassesQuotaLimits(facts.kind);
        HoldToProject(directory, info, volume, !passes, facts);
        info = volume;
        if (passes) return;
    } else if (PassesQuotaLimits(facts.kind)) {
        return;
    }
    if (mount.source.empty() || mount.source[0] != '/') return;
    QuotaFigures figures;
    const uid_t user = ::geteuid();
    if (Enforced(facts.kind, user) && ReadQuota(mount, USRQUOTA, user, figures)) {
        HoldToQuota(facts, figures, "the calling user");
    }
    const gid_t group = ChargedGroup(directory, mount);
    figures = QuotaFigures{};
    if (Enforced(facts.kind, group) && ReadQuota(mount, GRPQUOTA, group, figures)) {
        HoldToQuota(facts, figures, GroupName(group));
    }
}

}  // namespace quarrow::platform

#endif
