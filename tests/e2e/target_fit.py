"""End-to-end runs of QUARROW_FIT=target, checked against the copy itself:
after each answer the tree is copied to the target, and the copy must
succeed exactly where the program said WILL fit. The targets are tmpfs
mounts made here (root only). Hard links kept or not, and a FAT drive's
limit on a file's size, are checked too.

Run by settings.py, which chooses the target and runs these cases with its own.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from quarrow_e2e import SettingsCase


def can_mount():
    return os.geteuid() == 0 and shutil.which("mount") is not None


class TmpfsTarget:
    """A tmpfs of the given options, mounted for one test."""

    def __init__(self, options):
        self.directory = tempfile.mkdtemp(prefix="quarrow-target-")
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", self.directory],
                                capture_output=True)
        if result.returncode != 0:
            os.rmdir(self.directory)
            raise unittest.SkipTest("cannot mount a tmpfs: " + result.stderr.decode(errors="replace"))

    def close(self):
        subprocess.run(["umount", self.directory], check=True)
        os.rmdir(self.directory)


def make_files(root, count, size):
    os.makedirs(root, exist_ok=True)
    data = b"x" * size
    for i in range(count):
        with open(os.path.join(root, "f%05d" % i), "wb") as f:
            f.write(data)


class TargetFit(SettingsCase):
    """QUARROW_FIT=target: the verdict agrees with what a copy does."""

    def setUp(self):
        if not can_mount():
            self.skipTest("tmpfs targets need root")
        self.work = tempfile.mkdtemp(prefix="quarrow-fit-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def check(self, options, files, size, total, wine_total, expect_fit, expect_plain_fit, entries=False):
        """total: the bytes the fit test gives on the tmpfs, worked by hand;
        wine_total: their least and most under Wine (or None)."""
        if entries and not self.target.counts_free_entries:
            self.skipTest("no limit of entries is known on Windows")
        target = TmpfsTarget(options)
        letter = self.target.fit_letter
        try:
            source = os.path.join(self.work, "src")
            make_files(source, files, size)
            unit = os.statvfs(target.directory).f_frsize
            env = self.target.map_drive(letter, target.directory)
            args = [self.target.path(source), letter, "4"]
            plain = self.launch_program(args, env=env)
            fit = self.launch_program(args, env=dict(env, QUARROW_FIT="target"))
            for result in (plain, fit):
                self.assertEqual(result.returncode, 0, result)
            plain_lines = plain.stdout.split(self.target.eol)
            fit_lines = fit.stdout.split(self.target.eol)
            # The counts are those of the tree; the total is the bytes, or the
            # units the copy takes: one per directory, whole units per file.
            for lines in (plain_lines, fit_lines):
                self.assertEqual(lines[0], b"1 directories found")
                self.assertEqual(lines[1], b"%d files found" % files)
            self.assertTrue(plain_lines[2].startswith(b"%d total bytes in " % (files * size)), plain_lines)
            self.assertEqual(unit, 4096, "the figures below are worked for pages of 4 KiB")
            shown = int(fit_lines[2].split(b" ", 1)[0])
            if self.target.counts_free_entries:
                self.assertEqual(shown, total, fit_lines)
            else:
                self.assertGreaterEqual(shown, wine_total[0], fit_lines)
                self.assertLessEqual(shown, wine_total[1], fit_lines)
            self.assertEqual(fit_lines[3], plain_lines[3])
            verdict = {True: b"SourceDir WILL fit on %s: drive" % letter.encode(),
                       False: b"SourceDir will NOT fit on %s: drive" % letter.encode()}
            self.assertEqual(plain_lines[4], verdict[expect_plain_fit])
            self.assertEqual(fit_lines[4], verdict[expect_fit])
            copy = subprocess.run(["cp", "-a", source, target.directory], capture_output=True)
            self.assertEqual(copy.returncode == 0, expect_fit, copy.stderr)
        finally:
            self.target.forget_drive(letter)
            target.close()

    # By hand. tmpfs: a page of 4 KiB for each file (none holds more than
    # 100 bytes) and one for the directory. Under Wine the tmpfs is called
    # "NTFS", as every Unix file system is, and gets the general model: a
    # page and a record of 1 KiB for each file, the directory's own record,
    # and whole pages for its entries (32 bytes a short name and 32 for its
    # long name), with two pages and a record to spare.
    def test_20000_small_files_do_not_fit_40_mib(self):
        # 20000 * 4096 + 4096; Wine: 20000 * 5120 + 1024 + 313 pages for 1,280,000 bytes of entries
        self.check("size=40m", 20000, 100, 81924096, (103683072, 103683072 + 9216),
                   expect_fit=False, expect_plain_fit=True)

    def test_a_tree_the_copy_writes_fits(self):
        # 2000 * 4096 + 4096; Wine: 2000 * 5120 + 1024 + 32 pages for 128,000 bytes of entries
        self.check("size=40m", 2000, 100, 8196096, (10372096, 10372096 + 9216), expect_fit=True,
                   expect_plain_fit=True)

    def test_too_few_free_entries_do_not_fit(self):
        # 6000 * 4096 + 4096
        self.check("size=100m,nr_inodes=5001", 6000, 10, 24580096, None, expect_fit=False, expect_plain_fit=True,
                   entries=True)

    def test_enough_free_entries_fit(self):
        # 4000 * 4096 + 4096
        self.check("size=100m,nr_inodes=5001", 4000, 10, 16388096, None, expect_fit=True, expect_plain_fit=True,
                   entries=True)


class HardLinksFit(SettingsCase):
    """QUARROW_FIT=target keeps a file's hard links as one file, as cp -a
    writes them; QUARROW_FIT=target-nolinks counts each in full, as a copy
    that does not keep links writes them."""

    def test_hard_links_kept_and_not_kept(self):
        if self.target.name != "native":
            self.skipTest("hard links are read from the POSIX file system by the native program")
        work = tempfile.mkdtemp(prefix="quarrow-links-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        kind = subprocess.run(["stat", "-f", "-c", "%T", work], stdout=subprocess.PIPE).stdout.strip()
        block = os.statvfs(work).f_bsize
        if kind != b"ext2/ext3" or block != 4096:
            self.skipTest("the figures are worked for ext2/3/4 with blocks of 4 KiB, not %s of %d" % (kind, block))
        source = os.path.join(work, "src")
        os.mkdir(source)
        with open(os.path.join(source, "a"), "wb") as f:
            f.write(b"x" * 5000)
        os.link(os.path.join(source, "a"), os.path.join(source, "b"))
        os.link(os.path.join(source, "a"), os.path.join(source, "c"))
        with open(os.path.join(source, "d"), "wb") as f:
            f.write(b"y" * 10)
        env = self.target.map_drive("D", work)
        # By hand: "a" takes 2 blocks, "d" one; the directory a block and its
        # entry in the target's directory one more. Kept, the three names of
        # "a" write its blocks once: 3 + 2 blocks. Not kept, each name is a
        # file of 2 blocks: 7 + 2 blocks.
        for setting, total in (("target", 5 * 4096), ("target-nolinks", 9 * 4096)):
            with self.subTest(setting=setting):
                done = self.launch_program([source, "D", "4"], env=dict(env, QUARROW_FIT=setting))
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.split(self.target.eol)
                self.assertEqual(lines[:3], [b"1 directories found", b"4 files found",
                                             b"%d total bytes in %s" % (total, os.fsencode(source))])


class FatTarget(SettingsCase):
    """QUARROW_FIT=target: a FAT drive takes no file of 4 GiB or more, whatever its free space."""

    def setUp(self):
        if not can_mount() or shutil.which("mkfs.vfat") is None:
            self.skipTest("a FAT target needs root and mkfs.vfat")
        self.work = tempfile.mkdtemp(prefix="quarrow-fat-")
        image = os.path.join(self.work, "fat.img")
        self.mount = os.path.join(self.work, "mnt")
        os.mkdir(self.mount)
        with open(image, "wb") as f:
            f.truncate(6 << 30)  # sparse: takes next to nothing on the disk
        subprocess.run(["mkfs.vfat", "-F", "32", image], check=True, capture_output=True)
        mounted = subprocess.run(["mount", "-o", "loop", image, self.mount], capture_output=True)
        if mounted.returncode != 0:
            shutil.rmtree(self.work, ignore_errors=True)
            self.skipTest("cannot mount a FAT image: " + mounted.stderr.decode(errors="replace").strip())

    def tearDown(self):
        self.target.forget_drive(self.target.fit_letter)
        subprocess.run(["umount", self.mount])
        shutil.rmtree(self.work, ignore_errors=True)

    def verdicts(self, size):
        source = os.path.join(self.work, "src-%d" % size)
        os.mkdir(source)
        with open(os.path.join(source, "big"), "wb") as f:
            f.truncate(size)  # sparse as well
        letter = self.target.fit_letter
        env = self.target.map_drive(letter, self.mount)
        args = [self.target.path(source), letter, "3"]
        return (self.launch_program(args, env=env).stdout.split(self.target.eol)[0],
                self.launch_program(args, env=dict(env, QUARROW_FIT="target")).stdout.split(self.target.eol)[0])

    def test_4_gib_does_not_fit_and_one_byte_less_does(self):
        letter = self.target.fit_letter.encode()
        will, not_ = b"SourceDir WILL fit on %s: drive" % letter, b"SourceDir will NOT fit on %s: drive" % letter
        self.assertEqual(self.verdicts(4 << 30), (will, not_))
        self.assertEqual(self.verdicts((4 << 30) - 1), (will, will))
