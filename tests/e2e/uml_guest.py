#!/usr/bin/env python3
"""Commands run as root inside user-mode Linux: a real kernel (Debian's
user-mode-linux) started as an ordinary process, for the drivers this
machine's kernel lacks (vfat, quotas, NFS, netem).

    ok, reason = Guest.available()
    result = Guest(modules=["vfat", "loop"]).run("mkfs.vfat /dev/ubda && ...",
                                                  disks=["/path/fat.img"], timeout=300)
    result.status, result.output, result.console

The guest's root is the host's / (hostfs), seen with the host's rights;
it mounts its own proc, sys, dev, run, tmp and dev/shm (tmpfs in the
guest's memory), so nothing reaches the host but what the command writes
elsewhere on purpose (the host's /tmp is not the guest's). Image files become its disks /dev/ubda, /dev/ubdb, ...
It has one processor. The kernel, its helper processes and the folder the
run used are gone when run() returns, also when it times out.

    uml_guest.py                 # checks itself (skipped where no guest starts)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

KERNEL = "/usr/bin/linux"
MODULES = "/usr/lib/uml/modules"
INIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "uml_init")
PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The pseudo-terminals of old take 6 s of a 9 s boot to set up; no guest command uses them.
BOOT_OPTIONS = ["rootfstype=hostfs", "rw", "quiet", "pty.legacy_count=0", "con=null", "con0=null,fd:1",
                "ssl=null"]


class Result:
    def __init__(self, status, output, console, group):
        self.status = status  # the command's exit status; None where it never ended
        self.output = output  # its standard output and error (text)
        self.console = console  # the kernel's messages (text)
        self.group = group  # the kernel's process group, ended by now

    def reason(self):
        """Why the command did not end, from the kernel's last words."""
        lines = [line for line in self.console.splitlines() if line.strip()]
        return " / ".join(lines[-4:]) or "the guest said nothing"


def kernel_version():
    result = subprocess.run([KERNEL, "--version"], capture_output=True, text=True, timeout=30)
    return result.stdout.strip()


def module_paths(names, version):
    """The module files that load the named modules, each after those it
    needs (as modules.dep lists them; the last one listed first, as modprobe
    does). A module built into the kernel needs no file."""
    root = os.path.join(MODULES, version)
    dependencies = {}
    with open(os.path.join(root, "modules.dep")) as f:
        for line in f:
            module, _, needs = line.partition(":")
            dependencies[module] = needs.split()
    by_name = {os.path.basename(path)[:-3].replace("-", "_"): path for path in dependencies}
    with open(os.path.join(root, "modules.builtin")) as f:
        builtin = {os.path.basename(line.strip())[:-3].replace("-", "_") for line in f if line.strip()}
    order = []

    def add(path):
        if path not in order:
            for needed in reversed(dependencies[path]):
                add(needed)
            order.append(path)
    for name in names:
        key = name.replace("-", "_")
        if key in by_name:
            add(by_name[key])
        elif key not in builtin:
            raise ValueError("the guest's kernel has no module %s" % name)
    return [os.path.join(root, path) for path in order]


def memory_folder(mib):
    """A folder where the guest's memory can be a file mapped executable:
    on a file system that is not noexec and has room for it."""
    for folder in (os.environ.get("TMPDIR"), "/dev/shm", "/tmp", "/var/tmp"):
        if folder and os.path.isdir(folder) and os.access(folder, os.W_OK):
            info = os.statvfs(folder)
            if not info.f_flag & os.ST_NOEXEC and info.f_bavail * info.f_frsize > mib << 20:
                return folder
    return None


def group_members(pgid):
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getpgid(int(entry)) == pgid:
                    members.append(int(entry))
            except ProcessLookupError:
                pass
    return members


def end_group(pgid):
    """Kills what is left of the kernel's process group (its helpers outlive
    it) and waits until none is left."""
    deadline = time.monotonic() + 30
    while group_members(pgid):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if time.monotonic() > deadline:
            raise RuntimeError("the guest's processes %s do not end" % group_members(pgid))
        time.sleep(0.01)


class Guest:
    """A user-mode Linux kernel with the given modules loaded, memory_mib of memory."""
    _available = None

    def __init__(self, modules=(), memory_mib=768):
        self.modules = list(modules)
        self.memory_mib = memory_mib

    @classmethod
    def available(cls):
        """(True, "") where a guest starts and runs a command here; else (False, why)."""
        if cls._available is None:
            cls._available = cls._try_start()
        return cls._available

    @classmethod
    def _try_start(cls):
        if not os.path.exists(KERNEL):
            return False, "user-mode Linux is not installed (%s)" % KERNEL
        if shutil.which("insmod") is None:
            return False, "insmod (kmod) is not installed"
        version = kernel_version()
        if not os.path.isdir(os.path.join(MODULES, version)):
            return False, "no modules for the guest's kernel %s in %s" % (version, MODULES)
        if memory_folder(256) is None:
            return False, "no folder where the guest's memory can be mapped executable"
        try:
            result = Guest(memory_mib=256).run("echo ready", timeout=120)
        except (OSError, RuntimeError) as error:
            return False, "the guest does not start: %s" % error
        if result.status != 0 or result.output.strip() != "ready":
            return False, "the guest does not start: %s" % result.reason()
        return True, ""

    def run(self, script, disks=(), timeout=600, keep=()):
        """Runs the shell script as root in a fresh guest; the disks (image
        files) are /dev/ubda, /dev/ubdb, ... in order. The project's folder
        and the folders in `keep` stay in view at their own paths, also
        where they lie below /tmp, which the guest covers with its own."""
        folder = memory_folder(self.memory_mib)
        if folder is None:
            raise RuntimeError("no folder where the guest's memory can be mapped executable")
        run_dir = tempfile.mkdtemp(prefix="quarrow-guest-", dir=folder)
        try:
            return self._boot(run_dir, script, disks, timeout, [PROJECT] + list(keep))
        finally:
            shutil.rmtree(run_dir, ignore_errors=True)

    def _boot(self, run_dir, script, disks, timeout, keep):
        with open(os.path.join(run_dir, "payload"), "w") as f:
            f.write(script)
        with open(os.path.join(run_dir, "keep"), "w") as f:
            f.writelines(os.path.realpath(path) + "\n" for path in keep if "\n" not in path)
        with open(os.path.join(run_dir, "modules"), "w") as f:
            f.writelines(path + "\n" for path in module_paths(self.modules, kernel_version()))
        command = [KERNEL, "mem=%dM" % self.memory_mib, "init=" + INIT, "quarrow_run=" + run_dir] + BOOT_OPTIONS
        command += ["ubd%d=%s" % (i, os.path.abspath(disk)) for i, disk in enumerate(disks)]
        env = dict(os.environ, TMPDIR=run_dir)
        console_path = os.path.join(run_dir, "console")
        with open(console_path, "wb") as console:
            # in a session of its own: its helper processes are killed with its group
            kernel = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT,
                                      cwd=run_dir, env=env, start_new_session=True)
        try:
            kernel.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        finally:
            end_group(kernel.pid)
            kernel.wait()
        return Result(read_status(run_dir), read_text(os.path.join(run_dir, "output")), read_text(console_path),
                      kernel.pid)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def read_status(run_dir):
    text = read_text(os.path.join(run_dir, "status")).strip()
    return int(text) if text else None


class GuestSelfTest(unittest.TestCase):
    def setUp(self):
        ok, reason = Guest.available()
        if not ok:
            self.skipTest(reason)

    def test_status_output_disks_and_nothing_left(self):
        # the guest's /tmp is its own: what it writes to the host goes elsewhere
        with tempfile.TemporaryDirectory(dir="/var/tmp") as host:
            disk = os.path.join(host, "disk.img")
            with open(disk, "wb") as f:
                f.truncate(8 << 20)
            marker = os.path.join(host, "marker")
            # a name under the host's /tmp that the guest's own /tmp takes
            scratch = os.path.join("/tmp", os.path.basename(host) + "-scratch")
            script = ("set -e\nmkfs.vfat /dev/ubda >/dev/null\nmount -t vfat /dev/ubda /mnt\n"
                      "echo 12345 >/mnt/a\ncat /mnt/a\numount /mnt\necho scratch >%s\n"
                      "touch %s\nexit 7\n" % (scratch, marker))
            result = Guest(modules=["vfat", "nls_cp437", "nls_iso8859_1", "nls_utf8"]).run(script, disks=[disk],
                                                                                          timeout=120)
            self.assertEqual(result.status, 7, result.output + result.reason())
            self.assertEqual(result.output, "12345\n")
            self.assertTrue(os.path.exists(marker), "what the guest writes on purpose reaches the host")
            # the FAT volume that the guest made is on the host's image
            with open(disk, "rb") as f:
                self.assertEqual(f.read(512)[510:], b"\x55\xaa")
            self.assertFalse(os.path.exists(scratch), "the guest's /tmp is its own")
            self.assertEqual(group_members(result.group), [])

    def test_crashed_kernel_leaves_nothing(self):
        result = Guest().run("echo started\necho c >/proc/sysrq-trigger\necho after\n", timeout=300)
        self.assertIsNone(result.status)
        self.assertEqual(result.output, "started\n")
        # this kernel's helpers, not those of guests that other tests run meanwhile
        self.assertEqual(group_members(result.group), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
