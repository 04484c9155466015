"""The fit lab's kinds of file system: how each image is made, mounted and
prepared, the kinds that need a preparation of their own, and the commands
that the lab runs."""
import copy as copy_module
import os
import shutil
import subprocess


LETTER = "D"
WILL = b"SourceDir WILL fit on D: drive"
NOT = b"SourceDir will NOT fit on D: drive"
AS_USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
MIB = 1 << 20
# mkfs.xfs makes volumes under 300 MB only for file system tests, which it
# recognises by these variables
XFS_TEST_ENV = {"TEST_DIR": "/tmp", "TEST_DEV": "/dev/null", "QA_CHECK_FS": "1"}


class Kind:
    """A kind of file system: how its image is made and mounted."""

    def __init__(self, name, mib, mkfs, kernel_type, fuse=None, unit=4096, env=None, links=True, too_slow=None,
                 fuse_refuses=None, fuse_copy=None, fsck=None, prepare=None):
        self.name = name
        self.mib = mib
        self.mkfs = mkfs
        self.kernel_type = kernel_type  # None: mounted through FUSE only
        self.fuse = fuse  # the FUSE driver that stands in where the kernel lacks the type
        self.unit = unit  # the allocation unit that mkfs makes at this size
        self.env = env or {}
        self.links = links  # the file system holds hard and symbolic links
        self.too_slow = too_slow or {}  # shape: why the lab leaves it out
        self.fuse_refuses = fuse_refuses or {}  # shape: why cp -a cannot copy it through the FUSE driver
        self.fuse_copy = fuse_copy or []  # options cp -a needs to copy through the FUSE driver
        self.fsck = fsck  # checks the file system after a copy through the FUSE driver
        self.prepare = prepare  # writes to each fresh file system what the kind's trials start from

    def through_fuse(self):
        """Whether the kind is mounted through its FUSE driver here."""
        return not (self.kernel_type and kernel_knows(self.kernel_type))

    def copy_options(self):
        """What cp -a needs besides to copy to this kind here."""
        return self.fuse_copy if self.through_fuse() else []

    def mount_command(self, device, mountpoint):
        """The command that mounts the device, or a reason why nothing can."""
        if self.kernel_type and kernel_knows(self.kernel_type):
            return ["mount", "-t", self.kernel_type, device, mountpoint]
        if self.fuse and shutil.which(self.fuse[0]):
            return self.fuse + [device, mountpoint]
        if self.kernel_type:
            return "the kernel has no %s and %s is not installed" % (self.kernel_type, (self.fuse or ["FUSE"])[0])
        return "%s is not installed" % self.fuse[0]


KINDS = [
    Kind("ext4-1k", 16, ["mkfs.ext4", "-q", "-F", "-b", "1024"], "ext4", unit=1024),
    Kind("ext4-4k", 16, ["mkfs.ext4", "-q", "-F", "-b", "4096"], "ext4"),
    Kind("xfs", 16, ["mkfs.xfs", "-q", "-f"], "xfs", env=XFS_TEST_ENV),
    # the smallest volume that mkfs.btrfs makes without --mixed is 109 MiB;
    # whatever its size, it makes 32 MiB of metadata (twice), which holds
    # some 75,000 small files, and copies near the full mark are slow
    Kind("btrfs", 128, ["mkfs.btrfs", "-q", "-f"], "btrfs",
         too_slow=dict({shape: "its 32 MiB of metadata hold tens of thousands of such entries"
                        for shape in ("tiny", "empty", "deep")},
                       links="36,000 entries near the full mark: over a minute")),
    Kind("btrfs-mixed", 16, ["mkfs.btrfs", "-q", "-f", "--mixed"], "btrfs"),
    # ntfs-3g makes files and directories slowly: a filler leaves 5 MiB free,
    # which keeps the trees a third of the volume's
    Kind("ntfs", 16, ["mkfs.ntfs", "-q", "-F", "-Q"], None, fuse=["ntfs-3g"],
         prepare=lambda mountpoint: fill_up_to(mountpoint, 5 * MIB)),
    Kind("exfat", 16, ["mkfs.exfat"], "exfat", fuse=["mount.exfat-fuse"], links=False,
         too_slow={"empty": "an empty file takes 96 bytes of a directory: 150,000 of them"}),
    # 32 KiB clusters, as on many sticks; they also keep the trees small,
    # which the FUSE driver needs: it writes about 50 files a second
    Kind("fat", 16, ["mkfs.vfat", "-s", "64"], "vfat", fuse=["fusefat", "-o", "rw+"], unit=32768, links=False,
         too_slow={"empty": "an empty file takes a 32-byte directory entry: 250,000 of them"},
         # cp -a ends a file in a hole by extending it, which fusefat refuses ("failed to extend ...:
         # Operation not permitted"); FAT keeps no holes, so the copy writes them out as zeros
         fuse_copy=["--sparse=never"],
         # fusefat lets a directory be made with no cluster left, its entry pointing to the root
         # directory ("Start does point to root directory"): a copy that fsck.vfat finds broken failed
         fsck=["fsck.vfat", "-n"]),
]
KIND = {kind.name: kind for kind in KINDS}


def fill_data_groups_by_half(mountpoint):
    """Files of 1 MiB until the volume is full, then every other one
    removed: the data block groups take the whole device and keep half of
    it free, and nothing is left for new metadata groups."""
    made = []
    try:
        while True:
            path = os.path.join(mountpoint, "fill%05d" % len(made))
            made.append(path)
            write_file(path, MIB)
    except OSError:
        os.unlink(made.pop())
    run(["sync", "-f", mountpoint])
    for path in made[::2]:
        os.unlink(path)
    checked(["btrfs", "filesystem", "sync", mountpoint])


def limit_by_qgroup(mountpoint):
    """Quotas on, and the top subvolume held to 8 MiB."""
    checked(["btrfs", "quota", "enable", mountpoint])
    checked(["btrfs", "qgroup", "limit", "8M", mountpoint])
    checked(["btrfs", "quota", "rescan", "-w", mountpoint])


# Btrfs whose subvolume a qgroup limits: it counts the tree blocks that
# small files kept inline take, which the free bytes do not show.
BTRFS_QGROUP = Kind("btrfs-qgroup", 256, ["mkfs.btrfs", "-q", "-f"], "btrfs", prepare=limit_by_qgroup)

# Btrfs whose free bytes lie in its data groups only; files of 1,500 bytes,
# kept inline in the metadata, fill that first.
BTRFS_DATA_GROUPS_FULL = Kind("btrfs-data-groups-full", 256, ["mkfs.btrfs", "-q", "-f"], "btrfs",
                              prepare=fill_data_groups_by_half)


# Btrfs mixing data and metadata on a volume large enough for the file
# system tree to hold thousands of files in its 4 KiB leaves: their extents,
# written back after the next files' inodes filled a leaf, split it.
BTRFS_MIXED_LARGER = Kind("btrfs-mixed-96", 96, ["mkfs.btrfs", "-q", "-f", "--mixed"], "btrfs")


# NTFS with 64 KiB clusters: a directory whose index outgrows its record may
# move attributes out of it, each to a cluster of its own.
NTFS_LARGE_CLUSTERS = Kind("ntfs-64k-clusters", 64, ["mkfs.ntfs", "-q", "-F", "-Q", "-c", "65536"], None,
                           fuse=["ntfs-3g"], unit=65536)


def resized(kind, mib=None, leave=None):
    """The kind on a volume of mib MiB, or with one file filling it up to
    leave MiB free (after the kind's own preparation); the kind itself
    where neither is given."""
    if mib is None and leave is None:
        return kind
    other = copy_module.copy(kind)
    other.mib = mib or kind.mib
    other.name = "%s-%dM" % (kind.name, other.mib) + ("-%dM-free" % leave if leave is not None else "")

    def prepare(mountpoint):
        if kind.prepare is not None:
            kind.prepare(mountpoint)
        if leave is not None:
            fill_up_to(mountpoint, leave * MIB)
    other.prepare = prepare
    return other


def fill_up_to(mountpoint, free):
    run(["sync", "-f", mountpoint])
    info = os.statvfs(mountpoint)
    size = info.f_bavail * info.f_frsize - free
    if size > 0:
        path = os.path.join(mountpoint, "filler")
        try:
            with open(path, "wb") as f:
                os.posix_fallocate(f.fileno(), 0, size)
        except OSError:
            write_file(path, size)
    run(["sync", "-f", mountpoint])


def kernel_knows(fs_type):
    with open("/proc/filesystems") as f:
        return any(line.split()[-1] == fs_type for line in f if line.strip())


def run(command, env=None, timeout=600, **kwargs):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(command, capture_output=True, env=full_env, timeout=timeout, **kwargs)


def checked(command, env=None):
    result = run(command, env=env)
    if result.returncode != 0:
        raise RuntimeError("%s: exit status %d: %s" % (" ".join(command), result.returncode,
                                                       result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode(errors="replace").strip()


def write_file(path, size, fill=b"\x5a"):
    with open(path, "wb") as f:
        chunk = fill * min(size, MIB)
        left = size
        while left > 0:
            f.write(chunk[:left])
            left -= len(chunk)


def fits_here(kind, shape, slow_too=False):
    """Why the shape cannot be tried on the kind; None where it can. A shape
    too slow for the default run is tried with slow_too (--all)."""
    if shape.name == "links" and not kind.links:
        return "%s holds no hard or symbolic links" % kind.name
    if shape.name in kind.fuse_refuses and kind.through_fuse():
        return kind.fuse_refuses[shape.name]
    if shape.name in kind.too_slow and not slow_too:
        return "too slow for the default run on %s (--all runs it): %s" % (kind.name, kind.too_slow[shape.name])
    return None
