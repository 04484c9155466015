#!/usr/bin/env python3
"""QUARROW_FIT=target against real copies on real file systems.

    fit_lab.py --exe build/native/QuarrowCLI              # the cases (needs root)
    fit_lab.py --exe build/native/QuarrowCLI --all        # also the cases that do not pass yet or are slow
    fit_lab.py --exe build/native/QuarrowCLI xfs ntfs       # some of the cases (--list-parts names them)
    fit_lab.py --exe build/native/QuarrowCLI --measure [--all] [--kinds ext4-4k,xfs] [--shapes tiny,deep]
        [--copies cp-a,cp-r,tar,rsync-a,rsync-aH] [--fit VALUE] [--mib N] [--leave N]

Small images of each kind of file system are made in a tmpfs of the lab's
own, attached to loop devices and mounted (through the FUSE driver where the
kernel lacks the file system); each trial makes the file system afresh. For
a tree of a given shape the lab finds by bisection the largest size that the
program says WILL fit for, and copies it with `cp -a`: the copy must succeed.
A tree a ninth larger gets NOT, and its copy must fail: the largest tree
promised lies between 0.9 and 1.0 of the largest that the copy takes. With --measure it also finds the largest tree that
the copy takes, and prints, for each file system, shape and copy tool, the ratio of the
two (0.9 to 1.0 is the aim; above 1.0 the program promises a copy that
fails).

The copy tools (COPIERS): `cp -a`, `cp -r`, `tar` (create piped into
extract), `rsync -a` and `rsync -aH`, each checked against the setting of
QUARROW_FIT that names how it writes a tree; the kinds' cases copy with
`cp -a`, COPY_CASES has the others where they write a tree otherwise.

Everything the lab makes (tmpfs, images, loop devices, mounts, FUSE
daemons, btrfs device registrations) is recorded as it is made and undone,
last first, also when a case fails.
"""
import argparse
import contextlib
import copy as copy_module
import datetime
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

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


# ---------------------------------------------------------------- trees
#
# A tree grows and shrinks to a given size, so that a bisection changes only
# what differs between two sizes. Its size is its number of entries (files,
# links or directories), or for large files their size in bytes.

def write_file(path, size, fill=b"\x5a"):
    with open(path, "wb") as f:
        chunk = fill * min(size, MIB)
        left = size
        while left > 0:
            f.write(chunk[:left])
            left -= len(chunk)


class IndexedTree:
    """Entries numbered from 0; entry i is made by entry(i) and is the same
    whatever the size, so a tree of n entries holds those of every smaller one."""

    def __init__(self, root, entry):
        self.root = root
        self.entry = entry
        self.size = 0
        self.made = set()  # the paths of the entries made
        os.mkdir(root)

    def resize(self, n):
        while self.size < n:
            path, what, value = self.entry(self.size)
            self.made.add(path)
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if what == "file":
                write_file(full, value)
            elif what == "sparse":  # value: (apparent size, data at its start)
                write_file(full, value[1])
                os.truncate(full, value[0])
            elif what == "hard":
                os.link(os.path.join(self.root, value), full)
            elif what == "symlink":
                os.symlink(value, full)
            elif what == "directory":
                os.mkdir(full)
            self.size += 1
        while self.size > n:
            self.size -= 1
            path, what, value = self.entry(self.size)
            self.made.discard(path)
            full = os.path.join(self.root, path)
            (os.rmdir if what == "directory" else os.unlink)(full)
            # the folders that hold entries go with their last one; a
            # directory that is an entry itself stays
            parent = os.path.dirname(path)
            while parent and parent not in self.made:
                try:
                    os.rmdir(os.path.join(self.root, parent))
                except OSError:
                    break
                parent = os.path.dirname(parent)


class LargeFilesTree:
    """Three files of n bytes each."""
    COUNT = 3

    def __init__(self, root):
        self.root = root
        self.size = 0
        os.mkdir(root)
        for i in range(self.COUNT):
            open(os.path.join(root, "large%d.bin" % i), "wb").close()

    def resize(self, n):
        for i in range(self.COUNT):
            path = os.path.join(self.root, "large%d.bin" % i)
            if n < self.size:
                os.truncate(path, n)
            else:
                with open(path, "ab") as f:
                    left = n - self.size
                    while left > 0:
                        f.write(b"\xa5" * min(left, MIB))
                        left -= MIB
        self.size = n


PER_DIRECTORY = 500


def flat(size):
    return lambda unit: lambda i: ("g%03d/f%06d" % (i // PER_DIRECTORY, i), "file", size)


def edge(unit):
    # whole units and one byte more, alternately
    return lambda i: ("g%03d/e%06d" % (i // PER_DIRECTORY, i), "file", unit + i % 2)


def chains(unit):
    # chains of 100 directories, each inside the one before (longer chains
    # would pass the longest path that cp takes)
    return lambda i: ("c%03d/" % (i // 100) + "d/" * (i % 100) + "d", "directory", None)


def links(unit):
    # a file, a hard link to it, a symbolic link to it, over and over
    def entry(i):
        group = "g%03d/" % (i // (3 * 200))
        first = i - i % 3
        if i % 3 == 0:
            return group + "r%06d" % i, "file", 3000
        if i % 3 == 1:
            return group + "h%06d" % i, "hard", group + "r%06d" % first
        return group + "s%06d" % i, "symlink", "r%06d" % first
    return entry


def sparse(unit):
    # 1 MiB each, of which the first 4 KiB hold data
    return lambda i: ("g%03d/s%06d" % (i // PER_DIRECTORY, i), "sparse", (MIB, 4096))


def mixed(unit):
    """What a home directory holds: mostly small files, some of hundreds of
    KiB, a few of megabytes, names of all lengths, in two levels of folders."""
    def entry(i):
        rng = random.Random(i)
        r = rng.random()
        if r < 0.05:
            size = 0
        elif r < 0.55:
            size = rng.randint(1, 4096)
        elif r < 0.85:
            size = rng.randint(4096, 64 << 10)
        elif r < 0.98:
            size = rng.randint(64 << 10, MIB)
        else:
            size = rng.randint(MIB, 4 * MIB)
        stem = "".join(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789_- ") for _ in
                       range(rng.choice([3, 6, 8, 12, 20, 40])))
        extension = rng.choice(["txt", "jpg", "c", "html", "json", "pdf", ""])
        name = "%05d %s" % (i, stem.strip()) + ("." + extension if extension else "")
        return "p%d/s%03d/%s" % ((i // 30) % 5, i // 30, name), "file", size
    return entry


class Shape:
    def __init__(self, name, make, what="files", start=1, cap=150000):
        self.name = name
        self.make = make  # (root, unit) -> tree
        self.what = what  # the tree's size counts these
        self.start = start  # where the search for the largest tree begins
        self.cap = cap  # no tree is made larger


def indexed(entries):
    return lambda root, unit: IndexedTree(root, entries(unit))


SHAPES = [
    Shape("tiny", indexed(flat(100))),
    Shape("empty", indexed(flat(0))),
    Shape("large", lambda root, unit: LargeFilesTree(root), what="bytes each of 3", start=MIB, cap=1 << 31),
    Shape("edge", indexed(edge)),
    Shape("deep", indexed(chains), what="directories"),
    Shape("mixed", indexed(mixed)),
    Shape("links", indexed(links), what="entries"),
    Shape("sparse", indexed(sparse)),
]
SHAPE = {shape.name: shape for shape in SHAPES}


def inline_files(start):
    """Files of 1,500 bytes, which Btrfs keeps inline in its metadata."""
    return Shape("inline", indexed(flat(1500)), start=start)


# ---------------------------------------------------------------- the lab

class Lab:
    """The lab's tmpfs and what is made in it. stack records every step as it
    is made; closing the stack undoes them, last first."""
    # Settings of every verdict beside QUARROW_FIT: a guest, where starting a
    # thread is slow, walks without reader threads (they change no figure).
    verdict_settings = {}

    def __init__(self, stack, exe):
        self.stack = stack
        self.exe = os.path.abspath(exe)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QUARROW_")}
        self.work = tempfile.mkdtemp(prefix="quarrow-fitlab-")
        stack.callback(os.rmdir, self.work)
        checked(["mount", "-t", "tmpfs", "-o", "size=2g,mode=0755", "quarrow-fitlab", self.work])
        stack.callback(checked, ["umount", self.work])

    def attach(self, stack, kind):
        """A loop device over a new sparse image of the kind's size."""
        image = os.path.join(self.work, kind.name + ".img")
        with open(image, "wb") as f:
            f.truncate(kind.mib * MIB)
        stack.callback(os.unlink, image)
        device = checked(["losetup", "--find", "--show", image])
        stack.callback(checked, ["losetup", "--detach", device])
        if kind.mkfs[0] == "mkfs.btrfs":
            # mkfs.btrfs registers the device with the kernel; forget it again
            stack.callback(run, ["btrfs", "device", "scan", "--forget", device])
        mountpoint = os.path.join(self.work, kind.name + ".mnt")
        os.mkdir(mountpoint)
        stack.callback(os.rmdir, mountpoint)
        return Volume(kind, device, mountpoint)

    def tree(self, stack, shape, unit, name="tree"):
        root = os.path.join(self.work, name)
        tree = shape.make(root, unit)
        stack.callback(checked, ["rm", "-rf", "--one-file-system", root])
        return tree

    def verdict(self, tree, volume, as_user=False, fit="target"):
        """True where the program says WILL fit for the tree on the volume."""
        env = dict(self.env, QUARROW_FIT=fit, QUARROW_DRIVES="%s=%s" % (LETTER, volume.mountpoint),
                   **self.verdict_settings)
        command = (AS_USER if as_user else []) + [self.exe, tree.root, LETTER, "4"]
        result = subprocess.run(command, capture_output=True, env=env, timeout=300)
        lines = result.stdout.split(b"\n")
        if result.returncode != 0 or len(lines) < 5 or lines[4] not in (WILL, NOT):
            raise AssertionError("the program answered %r (exit status %d, standard error %r)"
                                 % (result.stdout, result.returncode, result.stderr))
        return lines[4] == WILL


def daemon_pids(mountpoint):
    """The processes whose command line names the mountpoint: a FUSE driver."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    arguments = f.read().split(b"\0")
            except OSError:
                continue
            if os.fsencode(mountpoint) in arguments:
                pids.append(int(entry))
    return pids


def wait_gone(pids, seconds=20):
    deadline = time.monotonic() + seconds
    for pid in pids:
        while os.path.exists("/proc/%d" % pid):
            if time.monotonic() > deadline:
                raise RuntimeError("the FUSE driver %d did not end after its unmount" % pid)
            time.sleep(0.02)


class Volume:
    def __init__(self, kind, device, mountpoint):
        self.kind = kind
        self.device = device
        self.mountpoint = mountpoint

    def unusable(self):
        """Why this kind cannot be made or mounted here; None where it can."""
        for tool in (self.kind.mkfs[0],):
            if shutil.which(tool) is None:
                return "%s is not installed" % tool
        command = self.kind.mount_command(self.device, self.mountpoint)
        if isinstance(command, str):
            return command
        try:
            with self.fresh():
                pass
        except RuntimeError as error:
            return str(error)
        return None

    @contextlib.contextmanager
    def fresh(self, read_only=False, owner=None):
        """A new, empty file system on the device, mounted for the block."""
        with contextlib.ExitStack() as stack:
            checked(self.kind.mkfs + [self.device], env=self.kind.env)
            command = self.kind.mount_command(self.device, self.mountpoint)
            if read_only:
                command = command[:1] + ["-o", "ro"] + command[1:]
            checked(command)
            pids = daemon_pids(self.mountpoint) if command[0] != "mount" else []
            stack.callback(wait_gone, pids)
            stack.callback(checked, ["umount", self.mountpoint])
            if self.kind.prepare is not None:
                self.kind.prepare(self.mountpoint)
            if owner is not None:
                target = os.path.join(self.mountpoint, "home")
                os.mkdir(target)
                os.chown(target, owner, -1)
            else:
                target = self.mountpoint
            yield target

    def free(self):
        """The free bytes that the calling user has, after what was written is settled."""
        run(["sync", "-f", self.mountpoint])
        info = os.statvfs(self.mountpoint)
        return info.f_bavail * info.f_frsize


class Copier:
    """A copy tool as people run it: the command that copies a tree into a
    target directory (as the folder of the same name there), the setting of
    QUARROW_FIT whose WILL it must keep, and the beginnings of what it says
    where only permissions, owners or times could not be kept (a file system
    without them, FAT through FUSE): the copy has still arrived."""

    def __init__(self, name, command, fit, metadata_only, takes_options=False):
        self.name = name
        self.command = command  # (source root, target) -> argument list
        self.fit = fit
        self.metadata_only = metadata_only
        self.takes_options = takes_options  # the kind's copy options (written for cp) apply

    def __str__(self):
        return self.name


CP_METADATA = (b"cp: setting permissions for", b"cp: preserving permissions for",
               b"cp: failed to preserve ownership for", b"cp: preserving times for")
RSYNC_METADATA = (b"rsync: [receiver] failed to set permissions on", b"rsync: [generator] failed to set permissions on",
                  b"rsync: [receiver] chown ", b"rsync: [generator] chown ", b"rsync: [receiver] failed to set times on",
                  b"rsync: [generator] failed to set times on",
                  b"rsync error: some files/attrs were not transferred")
TAR_METADATA = (b"tar: Exiting with failure status due to previous errors",)
TAR_METADATA_WORDS = (b": Cannot change ownership to ", b": Cannot change mode to ", b": Cannot utime: ")


def tar_pipe(root, target):
    # create piped into extract, both sides in one shell: the paths come as
    # arguments, never as part of the script
    return ["bash", "-c", 'set -o pipefail; tar -C "$1" -cf - "$2" | tar -C "$3" -xf -', "tar-pipe",
            os.path.dirname(root), os.path.basename(root), target]


COPIERS = [
    Copier("cp-a", lambda root, target: ["cp", "-a", root, target], "target", CP_METADATA, takes_options=True),
    Copier("cp-r", lambda root, target: ["cp", "-r", root, target], "target-nolinks", CP_METADATA,
           takes_options=True),
    Copier("tar", tar_pipe, "target-tar", TAR_METADATA),
    Copier("rsync-a", lambda root, target: ["rsync", "-a", root, target], "target-rsync", RSYNC_METADATA),
    Copier("rsync-aH", lambda root, target: ["rsync", "-aH", root, target], "target-rsync", RSYNC_METADATA),
]
COPIER = {copier.name: copier for copier in COPIERS}
CP_A = COPIER["cp-a"]


def only_metadata(copier, line):
    return line.startswith(copier.metadata_only) or (copier is COPIER["tar"] and line.startswith(b"tar: ") and
                                                     any(words in line for words in TAR_METADATA_WORDS))


def copy(tree, target, as_user=False, options=(), copier=CP_A):
    """The copier's copy of the tree into the target; (succeeded, what it
    said). A copy succeeds where every byte and entry arrived: a file system
    that keeps no permissions (FAT through FUSE) makes the tools complain,
    but about nothing else."""
    command = copier.command(tree.root, target)
    if copier.takes_options:
        command = command[:2] + list(options) + command[2:]
    result = run((AS_USER if as_user else []) + command, timeout=900)
    complaints = [line for line in result.stderr.split(b"\n") if line and not only_metadata(copier, line)]
    if result.returncode != 0 and not result.stderr.strip():
        complaints = [b"%s: exit status %d" % (copier.name.encode(), result.returncode)]
    return not complaints, b"\n".join(complaints[:3]).decode(errors="replace")


def largest(holds, guess, cap, precision=0.0, first_step=0.1):
    """The largest n >= 0 for which holds(n), holds being true up to some n
    and false beyond (cap + 1 where it holds at cap). The search starts at
    the guess and moves away from it in growing steps, the first a fraction
    of the guess; the answer is exact, or within precision (a fraction of it)."""
    guess = max(1, min(guess, cap))
    step = max(1, int(guess * first_step))
    if holds(guess):
        lo, hi = guess, None
        while hi is None:
            n = min(lo + step, cap)
            if n == lo:
                return cap + 1
            if holds(n):
                lo, step = n, step * 2
            else:
                hi = n
    else:
        lo, hi = None, guess
        while lo is None:
            n = max(hi - step, 0)
            if n == 0 or holds(n):
                lo = n
            else:
                hi, step = n, step * 2
    while hi - lo > max(1, int(lo * precision)):
        mid = (lo + hi) // 2
        if holds(mid):
            lo = mid
        else:
            hi = mid
    return lo


class Probe:
    """One (kind, shape) pair on an attached volume, copied by one tool."""

    def __init__(self, lab, stack, volume, shape, as_user=False, copier=CP_A):
        self.lab = lab
        self.volume = volume
        self.shape = shape
        self.as_user = as_user
        self.copier = copier
        self.tree = lab.tree(stack, shape, volume.kind.unit)
        if as_user:
            os.chmod(lab.work, 0o755)

    def owner(self):
        return 65534 if self.as_user else None

    def promised(self):
        """The largest tree that the program says WILL fit for."""
        with self.volume.fresh(owner=self.owner()):
            return self.largest_promise()

    def largest_promise(self):
        return largest(lambda n: self.resize(n) or self.lab.verdict(self.tree, self.volume, self.as_user, self.copier.fit),
                       self.shape.start, self.shape.cap)

    def resize(self, n):
        self.tree.resize(n)
        if self.as_user:
            checked(["chown", "-R", "nobody:nogroup", self.tree.root])

    def trial(self, n):
        """The program's verdict, the copy's outcome, and the free bytes before and after the copy."""
        with self.volume.fresh(owner=self.owner()) as target:
            outcome = self.try_copy(target, n)
        return self.checked_after(outcome)

    def promise_kept(self):
        """The largest tree that the program says WILL fit for, and trial's
        outcome for it, on one and the same fresh file system (a kind's
        preparation may leave one a little different from the next); the
        outcome is None where no tree or every tree gets WILL."""
        with self.volume.fresh(owner=self.owner()) as target:
            n = self.largest_promise()
            if not 0 < n <= self.shape.cap:
                return n, None
            outcome = self.try_copy(target, n)
        return n, self.checked_after(outcome)

    def try_copy(self, target, n):
        self.resize(n)
        said = self.lab.verdict(self.tree, self.volume, self.as_user, self.copier.fit)
        before = self.volume.free()
        copied, told = copy(self.tree, target, self.as_user, self.volume.kind.copy_options(), self.copier)
        after = self.volume.free()
        return said, copied, told, before, after

    def checked_after(self, outcome):
        """The outcome, a copy failed where it left the file system broken
        (checked once it is unmounted)."""
        said, copied, told, before, after = outcome
        if copied and self.volume.kind.fsck and self.volume.kind.through_fuse():
            checked_fs = run(self.volume.kind.fsck + [self.volume.device])
            if checked_fs.returncode != 0:
                copied = False
                told = "the copy left the file system broken: " + checked_fs.stdout.decode(errors="replace")[-300:]
        return said, copied, told, before, after

    def copied(self, guess):
        """The largest tree that the copier copies, within half a percent."""
        return largest(lambda n: self.trial(n)[1], guess, self.shape.cap, precision=0.005)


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


# ---------------------------------------------------------------- the cases

CASES = [(kind.name, shape.name) for kind in KINDS for shape in SHAPES]

# The cases that pass with the allocation model as it stands, run by
# default; the others run with --all. Left out for time though they pass
# (each over a minute): Btrfs --mixed tiny (15,000 files near the full
# mark), Btrfs empty (110,000 files: four minutes), FAT tiny and edge (fusefat writes some 50 files a second: 160 s
# and 90 s), and the too_slow shapes.
PASSING = {(kind, shape.name) for kind in ("ext4-1k", "ext4-4k") for shape in SHAPES} | \
          {("xfs", shape.name) for shape in SHAPES} | \
          {("btrfs", shape) for shape in ("large", "edge", "mixed", "sparse")} | \
          {("btrfs-mixed", shape) for shape in ("empty", "large", "edge", "deep", "mixed", "links", "sparse")} | \
          {("exfat", shape) for shape in ("tiny", "large", "edge", "deep", "mixed", "sparse")} | \
          {("ntfs", shape.name) for shape in SHAPES} | \
          {("fat", shape) for shape in ("large", "deep", "mixed", "sparse")}


# The copies other than cp -a (which the kinds' cases use), each where it
# lays a tree out otherwise: (kind, shape, whether the 0.9 band is checked,
# whether an ordinary user copies; root otherwise).
COPY_CASES = {
    "cp-r": [("ext4-4k", "links", True, False)],
    # as an ordinary user tar keeps no owners and applies the umask
    "tar": [("ext4-4k", "sparse", True, False), ("xfs", "links", True, False), ("ext4-4k", "tiny", True, True)],
    # On XFS the answer for rsync counts every file's block map held, a
    # fifth to a half of what rsync takes: cautious on purpose
    "rsync-a": [("xfs", "edge", False, False), ("btrfs-mixed", "edge", True, False),
                ("ext4-4k", "sparse", True, False)],
    "rsync-aH": [("xfs", "links", False, False)],
}


class FitLab(unittest.TestCase):
    """Each case: the largest tree the program says WILL for copies; a tree
    a ninth larger gets NOT, and its copy fails."""
    exe = None
    run_open = False

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the lab mounts images: root only")
        for tool in ("losetup", "mount", "umount", "setpriv"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed" % tool)
        cls.stack = contextlib.ExitStack()
        try:
            cls.lab = Lab(cls.stack, cls.exe)
        except BaseException:
            cls.stack.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def attach_usable(self, stack, kind):
        """The kind's volume, or the test skipped where it cannot be mounted."""
        volume = self.lab.attach(stack, kind)
        reason = volume.unusable()
        if reason:
            self.skipTest("%s cannot be mounted here: %s" % (kind.name, reason))
        return volume

    def check_kind(self, kind):
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            for shape in SHAPES:
                if (kind.name, shape.name) not in CASES:
                    continue
                with self.subTest(shape=shape.name):
                    if fits_here(kind, shape, self.run_open):
                        self.skipTest(fits_here(kind, shape, self.run_open))
                    if (kind.name, shape.name) not in PASSING and not self.run_open:
                        self.skipTest("open: the allocation model does not pass it yet (--all runs it)")
                    with contextlib.ExitStack() as case:
                        self.check_both_ways(Probe(self.lab, case, volume, shape))

    def check_both_ways(self, probe, as_user_note="", band=True):
        """The largest tree that the program says WILL for copies; a tree a
        ninth larger gets NOT, and its copy fails: the largest tree promised
        is at least 0.9 of the largest the copy takes (not checked without
        band, where the answer is cautious on purpose). (The free bytes left
        after a copy do not tell how much more would go: Btrfs keeps small
        files and directories in metadata that f_bavail does not count.)"""
        what = "%s, %s, %s" % (probe.volume.kind.name, probe.shape.name, probe.copier) + as_user_note
        n, outcome = probe.promise_kept()
        if n > probe.shape.cap:
            self.fail("%s: the program says WILL for every tree up to %d %s" % (what, probe.shape.cap,
                                                                                 probe.shape.what))
        if n > 0:
            said, copied, told, before, after = outcome
            self.assertTrue(said, what)
            self.assertTrue(copied, "%s: QUARROW_FIT=%s says WILL for %d %s; the copy: %s"
                            % (what, probe.copier.fit, n, probe.shape.what, told))
        if not band:
            return
        larger = n * 10 // 9 + 1
        said, copied, told, before, after = probe.trial(larger)
        self.assertFalse(said, what)
        self.assertFalse(copied, "%s: QUARROW_FIT=%s says WILL for at most %d %s; the copy takes %d, leaving %d "
                                 "of %d free bytes" % (what, probe.copier.fit, n, probe.shape.what, larger, after,
                                                       before))

    def test_read_only_target_has_no_room(self):
        kind = KIND["ext4-4k"]
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            tree = self.lab.tree(stack, SHAPE["tiny"], kind.unit)
            tree.resize(1)
            with volume.fresh(read_only=True) as target:
                said = self.lab.verdict(tree, volume)
                copied, told = copy(tree, target)
            self.assertFalse(copied, "cp -a wrote to a read-only mount")
            self.assertFalse(said, "the program says WILL fit on a read-only mount")

    def check_shape_on(self, kind, shape):
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            with contextlib.ExitStack() as case:
                self.check_both_ways(Probe(self.lab, case, volume, shape))

    def test_btrfs_metadata_that_cannot_grow(self):
        # The free bytes that statfs reports are all in the data groups;
        # the metadata, full of small inline files, cannot grow into them.
        self.check_shape_on(BTRFS_DATA_GROUPS_FULL, inline_files(8000))

    def test_btrfs_qgroup_limit(self):
        self.check_shape_on(BTRFS_QGROUP, inline_files(3000))

    def test_btrfs_small_leaves_split_by_late_extents(self):
        self.check_shape_on(BTRFS_MIXED_LARGER, SHAPE["edge"])

    def test_ntfs_large_clusters(self):
        self.check_shape_on(NTFS_LARGE_CLUSTERS, SHAPE["mixed"])

    def test_ordinary_user_has_no_reserved_blocks(self):
        # ext4 keeps 5 % of its blocks for root; a user's copy stops before them
        kind = KIND["ext4-4k"]
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            for shape in (SHAPE["tiny"], SHAPE["large"]):
                with self.subTest(shape=shape.name), contextlib.ExitStack() as case:
                    self.check_both_ways(Probe(self.lab, case, volume, shape, as_user=True), " (as nobody)")

    def check_copier(self, copier):
        for kind_name, shape_name, band, as_user in COPY_CASES[copier.name]:
            with self.subTest(kind=kind_name, shape=shape_name, as_user=as_user), contextlib.ExitStack() as stack:
                volume = self.attach_usable(stack, KIND[kind_name])
                with contextlib.ExitStack() as case:
                    probe = Probe(self.lab, case, volume, SHAPE[shape_name], as_user=as_user, copier=copier)
                    self.check_both_ways(probe, " (as nobody)" if as_user else "", band=band)


def add_kind_tests():
    for kind in KINDS:
        def test(self, kind=kind):
            self.check_kind(kind)
        test.__doc__ = "the shapes on %s" % kind.name
        setattr(FitLab, "test_" + kind.name.replace("-", "_"), test)
    for copier in COPIERS:
        if copier.name not in COPY_CASES:
            continue

        def test(self, copier=copier):
            self.check_copier(copier)
        test.__doc__ = "the cases where %s differs from cp -a" % copier.name
        setattr(FitLab, "test_copy_" + copier.name.replace("-", "_"), test)


add_kind_tests()


# ---------------------------------------------------------------- measurement

def statfs_line(volume):
    """What the file system reports of itself, freshly made."""
    with volume.fresh():
        text = checked(["stat", "-f", "-c", "f_type=0x%t f_bsize=%s f_frsize=%S f_blocks=%b f_bfree=%f f_bavail=%a "
                        "f_files=%c f_ffree=%d", volume.mountpoint])
        favail = os.statvfs(volume.mountpoint).f_favail
        mountinfo = ""
        with open("/proc/self/mountinfo") as f:
            for line in f:
                if line.split()[4] == volume.mountpoint:
                    mountinfo = line.strip().replace(volume.mountpoint, "MNT").replace(volume.device, "LOOP")
    return "%s f_favail=%d" % (text, favail), mountinfo


def measure(exe, kinds, shapes, out, slow_too=False, copiers=(CP_A,)):
    rows = []
    facts = []
    started = time.monotonic()
    with contextlib.ExitStack() as stack:
        lab = Lab(stack, exe)
        for kind in kinds:
            with contextlib.ExitStack() as kind_stack:
                volume = lab.attach(kind_stack, kind)
                reason = volume.unusable()
                if reason:
                    facts.append((kind.name, "cannot be mounted here: " + reason, ""))
                    print("%s: skipped: %s" % (kind.name, reason), file=out, flush=True)
                    continue
                facts.append((kind.name,) + statfs_line(volume))
                for shape in shapes:
                    if fits_here(kind, shape, slow_too):
                        rows.append((kind.name, shape.name, "-", "-", "-", "-", fits_here(kind, shape, slow_too)))
                        continue
                    promised = {}  # by setting: the copiers that share one share its answer
                    for copier in copiers:
                        rows.append(measure_one(lab, volume, shape, copier, promised))
                        print("| %s |" % " | ".join(rows[-1]), file=out, flush=True)
    return rows, facts, time.monotonic() - started


def measure_one(lab, volume, shape, copier, promised):
    """The row of one kind, shape and copier: the largest tree promised, the
    largest the copier copies, their ratio."""
    t0 = time.monotonic()
    with contextlib.ExitStack() as case:
        probe = Probe(lab, case, volume, shape, copier=copier)
        if copier.fit not in promised:
            promised[copier.fit] = probe.promised()
        a = promised[copier.fit]
        b = probe.copied(max(1, min(a, shape.cap)))
        _, _, _, before, after = probe.trial(b)
        per_entry = ""
        if b > 0 and shape.name not in ("large",):
            per_entry = "%.0f B/entry" % ((before - after) / b)
    ratio = "%.2f" % (a / b) if b else "-"
    shown_a = ">%d" % shape.cap if a > shape.cap else str(a)
    shown_b = ">%d" % shape.cap if b > shape.cap else str(b)
    took = "%.0f s" % (time.monotonic() - t0)
    note = "%s; %s" % (per_entry, took) if per_entry else took
    return volume.kind.name, shape.name, copier.name, shown_a, shown_b, ratio, note


def table(rows):
    lines = ["| file system | shape | copy | a: largest WILL | b: largest the copy takes | a/b | note |",
             "|---|---|---|---|---|---|---|"]
    lines += ["| %s |" % " | ".join(row) for row in rows]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe")
    parser.add_argument("--list-parts", action="store_true", help="print the names of the cases, separated by ;")
    parser.add_argument("--all", action="store_true",
                        help="also run the cases that do not pass yet and those too slow for the default run")
    parser.add_argument("--measure", action="store_true", help="print the ratio table instead")
    parser.add_argument("--kinds", help="comma-separated kinds of file system (default: all)")
    parser.add_argument("--shapes", help="comma-separated shapes of tree (default: all)")
    parser.add_argument("--copies", help="with --measure: comma-separated copy tools, of %s (default: cp-a)"
                        % ",".join(COPIER))
    parser.add_argument("--fit", help="with --measure: this QUARROW_FIT for every copy instead of its own")
    parser.add_argument("--mib", type=int, help="with --measure: volumes of this size instead of each kind's")
    parser.add_argument("--leave", type=int, help="with --measure: one file fills each volume up to this many MiB free")
    parser.add_argument("--notes", help="with --measure: append the table to this file")
    parser.add_argument("--label", help="with --notes: what the program is (default: the last commit)")
    parser.add_argument("unittest_args", nargs="*", help="test names, for the cases")
    options = parser.parse_args()
    # a stopped run undoes what it made, as a failed one does
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if options.list_parts:
        print(";".join(name[len("test_"):] for name in unittest.defaultTestLoader.getTestCaseNames(FitLab)))
        return 0
    if not options.exe:
        parser.error("--exe is needed")
    kinds = [KIND[name] for name in options.kinds.split(",")] if options.kinds else KINDS
    shapes = [SHAPE[name] for name in options.shapes.split(",")] if options.shapes else SHAPES
    if options.measure:
        if os.geteuid() != 0:
            print("the lab mounts images: root only", file=sys.stderr)
            return 2
        copiers = [COPIER[name] for name in options.copies.split(",")] if options.copies else [CP_A]
        if options.fit:
            copiers = [copy_module.copy(copier) for copier in copiers]
            for copier in copiers:
                copier.fit = options.fit
        kinds = [resized(kind, options.mib, options.leave) for kind in kinds]
        rows, facts, took = measure(options.exe, kinds, shapes, sys.stdout, options.all, copiers)
        text = table(rows)
        facts_text = "\n".join("- %s: %s%s" % (name, line, ("\n  `%s`" % info) if info else "")
                               for name, line, info in facts)
        print(text)
        print(facts_text)
        if options.notes:
            commit = options.label or run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "log", "-1",
                                           "--format=%h %s"]).stdout.decode().strip()
            with open(options.notes, "a") as f:
                f.write("\n## %s: %s\n\nProgram at %s; %.0f s.\n\n%s\n\nWhat each file system reports, "
                        "freshly made:\n\n%s\n" % (datetime.datetime.now(datetime.timezone.utc)
                                                   .strftime("%Y-%m-%d %H:%M UTC"), " ".join(sys.argv[1:]),
                                                   commit, took, text, facts_text))
        return 0
    FitLab.exe = options.exe
    FitLab.run_open = options.all
    if options.kinds or options.shapes:
        global CASES
        CASES = [case for case in CASES if KIND[case[0]] in kinds and SHAPE[case[1]] in shapes]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FitLab)
    if options.unittest_args:
        names = {"test_" + name if not name.startswith("test_") else name for name in options.unittest_args}
        suite = unittest.TestSuite(t for t in suite if t.id().split(".")[-1] in names)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
