"""The fit lab's tmpfs, and the volumes made, attached and mounted in it;
everything made is recorded and undone, last first."""
import contextlib
import os
import shutil
import subprocess
import tempfile
import time

from fit_kinds import AS_USER, LETTER, MIB, NOT, WILL, checked, run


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
