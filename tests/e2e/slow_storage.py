#!/usr/bin/env python3
"""End-to-end runs of QuarrowCLI on storage where every call waits: a tree
shown through the benchmark's FUSE file system (bench/slowfs.c), which passes
a directory through and waits in every call that reaches it. The lookups of
a large directory then go out to several threads at once; the figures must
be those of the tree, whatever the number of threads, and the same as the
walk one directory at a time. On storage that fails some calls the figures
are find's, and QUARROW_DIAGNOSTICS=1 names every entry left out and why.

    slow_storage.py --exe build/QuarrowCLI

Needs root, /dev/fuse and libfuse3's headers (pkg-config fuse3); skipped
without them. Each case mounts one file system and unmounts it, also on
failure.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = None


def missing():
    """Why the slow file system cannot be had here, or None."""
    if os.geteuid() != 0:
        return "mounting a FUSE file system here needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if shutil.which("fusermount3") is None:
        return "no fusermount3 (fuse3)"
    if subprocess.run(["pkg-config", "--exists", "fuse3"]).returncode != 0:
        return "no libfuse3 headers (libfuse3-dev)"
    return None


def make_tree(root):
    """A directory of 700 files beside subdirectories with a few each, sizes
    and names of every kind; gives (directories with the root, files, bytes)."""
    rng = random.Random(7)
    dirs, files, total = 1, 0, 0
    wide = os.path.join(root, "wide")
    os.mkdir(wide)
    dirs += 1
    for i in range(700):
        name = "f%04d-%s" % (i, "x" * rng.randrange(0, 60))
        size = rng.choice([0, 1, 4095, 4096, 70000, rng.randrange(0, 1 << 20)])
        with open(os.path.join(wide, name), "wb") as f:
            f.truncate(size)  # holes: the size is what counts
        files, total = files + 1, total + size
    for d in range(12):
        sub = os.path.join(wide, "sub%02d" % d)
        os.mkdir(sub)
        dirs += 1
        for i in range(d):
            size = 1000 * d + i
            with open(os.path.join(sub, "g%d" % i), "wb") as f:
                f.write(b"y" * size)
            files, total = files + 1, total + size
    os.symlink("f0001", os.path.join(wide, "link"))  # counted as a file of its own size
    files, total = files + 1, total + len("f0001")
    return dirs, files, total


class MountedCase(unittest.TestCase):
    """Builds slowfs, fills cls.source with make_source() and mounts it with
    cls.options added; unmounts and removes all of it at the end."""
    options = ""

    @classmethod
    def setUpClass(cls):
        why = missing()
        if why:
            raise unittest.SkipTest(why)
        cls.work = tempfile.mkdtemp(prefix="qslow")
        try:
            slowfs = os.path.join(cls.work, "slowfs")
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                                   capture_output=True, text=True).stdout.split()
            subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", slowfs,
                            os.path.join(REPO, "bench", "slowfs.c")] + flags, check=True)
            cls.source = os.path.join(cls.work, "source")
            os.mkdir(cls.source)
            cls.expected = cls.make_source()
            cls.point = os.path.join(cls.work, "mount")
            os.mkdir(cls.point)
            cls.server = subprocess.Popen(
                [slowfs, "-f", "-o", "source=%s,delay_us=300,fsname=slowfs,subtype=slowfs%s" % (
                    cls.source, cls.options), cls.point], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.ismount(cls.point):
                    break
                if cls.server.poll() is not None:
                    raise RuntimeError("the slow file system did not start")
                time.sleep(0.05)
            else:
                raise RuntimeError("the slow file system did not mount")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        point = getattr(cls, "point", None)
        if point and os.path.ismount(point):
            subprocess.run(["fusermount3", "-u", point])
        server = getattr(cls, "server", None)
        if server is not None:
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_program(self, readers, diagnostics=False):
        env = dict(os.environ, QUARROW_READERS=str(readers))
        for name in ("QUARROW_FIT", "QUARROW_DIAGNOSTICS", "QUARROW_DRIVES"):
            env.pop(name, None)
        if diagnostics:
            env["QUARROW_DIAGNOSTICS"] = "1"
        # an unmapped drive: its free bytes (0) do not change between two runs, as a disk's may
        return subprocess.run([EXE, self.point, "Q", "4"], env=env, capture_output=True, timeout=600)


class SlowStorage(MountedCase):
    @classmethod
    def make_source(cls):
        return make_tree(cls.source)

    def figures(self, readers):
        done = self.run_program(readers)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()[:3]

    def test_the_figures_are_the_trees_whatever_the_threads(self):
        dirs, files, total = self.expected
        alone = self.figures(0)
        self.assertEqual(alone[:2], [b"%d directories found" % dirs, b"%d files found" % files])
        self.assertTrue(alone[2].startswith(b"%d total bytes in " % total), alone[2])
        for readers in (1, 4, 16, 64):
            for _ in range(2):
                self.assertEqual(self.figures(readers), alone, "QUARROW_READERS=%d" % readers)


# Storage that fails: six files whose attributes cannot be read (EIO), three
# listed and gone by their lookup (ENOENT), one directory whose listing fails
# (EIO). What is left: the root, a, b, c and broken; ok1..ok4 of 6 bytes each.
UNREADABLE = ["a/bad1", "a/bad2", "b/bad3", "b/bad4", "c/bad5", "c/bad6"]
GONE = ["a/gone1", "b/gone2", "c/gone3"]
BROKEN = "broken"


class FailingStorage(MountedCase):
    options = ",failures=%s"

    @classmethod
    def make_source(cls):
        for name in ("a", "b", "c", BROKEN):
            os.mkdir(os.path.join(cls.source, name))
        for name in ["ok1", "a/ok2", "b/ok3", "c/ok4"]:
            with open(os.path.join(cls.source, name), "wb") as f:
                f.write(b"x" * 6)
        for name in UNREADABLE + GONE + [BROKEN + "/hidden"]:
            with open(os.path.join(cls.source, name), "wb") as f:
                f.write(b"y" * 5000)  # each larger than all that can be read
        table = os.path.join(cls.work, "failures")
        with open(table, "w") as f:
            f.writelines(["attributes %s\n" % n for n in UNREADABLE] + ["gone %s\n" % n for n in GONE] +
                         ["listing %s\n" % BROKEN])
        cls.options = cls.options % table
        return 5, 4, 24

    def find_figures(self):
        """Directories, files and bytes as find sees the mount."""
        done = subprocess.run(["find", self.point, "-printf", "%y %s\\n"], capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0, "find met no failure")
        kinds = [line.split() for line in done.stdout.splitlines()]
        return (sum(1 for k, _ in kinds if k == "d"), sum(1 for k, _ in kinds if k != "d"),
                sum(int(s) for k, s in kinds if k != "d"))

    def test_figures_are_finds_and_every_entry_left_out_is_named(self):
        self.assertEqual(self.find_figures(), self.expected)
        dirs, files, total = self.expected
        path = lambda name: os.path.join(self.point, name)
        for readers in (0, 64):
            plain = self.run_program(readers)
            told = self.run_program(readers, diagnostics=True)
            with self.subTest(readers=readers):
                self.assertEqual(plain.returncode, 0, plain.stderr)
                self.assertEqual(plain.stderr, b"")
                lines = plain.stdout.splitlines()
                self.assertEqual(lines[:2], [b"%d directories found" % dirs, b"%d files found" % files])
                self.assertTrue(lines[2].startswith(b"%d total bytes in " % total), lines[2])
                self.assertEqual((told.stdout, told.returncode), (plain.stdout, plain.returncode))
                err = told.stderr.decode().splitlines()
                unreadable = sorted("  %s: Input/output error" % path(n) for n in UNREADABLE)
                gone = sorted("  %s" % path(n) for n in GONE)
                at = err.index("QuarrowCLI: 6 entries could not be measured and were left out; the first:")
                self.assertTrue(set(err[at + 1:at + 6]) <= set(unreadable), err)
                self.assertEqual(len(set(err[at + 1:at + 6])), 5, err)
                at = err.index("QuarrowCLI: 3 entries were gone between their listing and their measuring "
                               "and were left out:")
                self.assertEqual(sorted(err[at + 1:at + 4]), gone, err)
                at = err.index("QuarrowCLI: 1 directory below the source could not be entered or read "
                               "and added nothing:")
                self.assertEqual(err[at + 1], "  %s: Input/output error" % path(BROKEN))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    options, rest = parser.parse_known_args()
    EXE = os.path.abspath(options.exe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)  # skips are listed with their reasons
