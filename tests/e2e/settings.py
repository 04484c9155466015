#!/usr/bin/env python3
"""End-to-end runs of the settings that a user turns on beyond the command line,
and of the answers that hold without them (totals past 2^63, Windows texts).

    settings.py --target native --exe build/native/QuarrowCLI
    settings.py --target wine --exe build/windows-x64/QuarrowCLI.exe --launcher build/windows-x64/RawLaunch.exe

The targets are those of the other end-to-end cases (e2e_targets.py); under
Wine the prefix is made beforehand, by e2e.py --setup.

QUARROW_FIT=target is checked against the copy itself: after each answer the
tree is copied to the target, and the copy must succeed exactly where the
program said WILL fit. The targets are tmpfs mounts made here (root only).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from e2e_targets import Native, Wine
from quarrow_e2e import DROP_ROOT_RIGHTS, Case, run, use_target

RUN_TIMEOUT = 600  # a run may walk a tree of thousands of files, or start Wine on a loaded machine


class SettingsCase(Case):
    def launch_program(self, args, env=None, cwd=None):
        """The program run with args; the finished process with stdout and stderr."""
        return self.launch(self.target.command(args), cwd=cwd, env=env, timeout=RUN_TIMEOUT)

    def launch_wide(self, command_line, cwd=None):
        """The Windows program started with a wide command line given as text."""
        return self.launch(self.target.wide_command(command_line), cwd=cwd, timeout=RUN_TIMEOUT)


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


class HugeSparseTotals(SettingsCase):
    """A total past the largest signed 64-bit value stays there: such a tree never fits."""

    def test_total_stops_at_the_largest_value(self):
        if not can_mount():
            self.skipTest("a tmpfs, which takes files of 2^63 - 1 bytes, needs root")
        target = TmpfsTarget("size=1m")
        try:
            for name, size in (("a", (1 << 63) - 1), ("b", 1 << 62)):
                with open(os.path.join(target.directory, name), "wb") as f:
                    f.truncate(size)
            source = self.target.path(target.directory)
            result = self.launch_program([source, "C", "4"])
            lines = result.stdout.split(self.target.eol)
            run = "exit status %d, standard error %r" % (result.returncode, result.stderr)
            self.assertEqual(lines[1:3], [b"2 files found",
                                          b"9223372036854775807 total bytes in " + self.target.shown(source)], run)
            self.assertEqual(lines[4], b"SourceDir will NOT fit on C: drive", run)
        finally:
            target.close()


class DiagnosticsOnStandardError(SettingsCase):
    """QUARROW_DIAGNOSTICS=1: reasons on standard error, standard output unchanged."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quarrow-diag-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def both(self, args, env=None):
        plain = self.launch_program(args, env=env)
        told = self.launch_program(args, env=dict(env or {}, QUARROW_DIAGNOSTICS="1"))
        self.assertEqual(told.stdout, plain.stdout)
        self.assertEqual(told.returncode, plain.returncode)
        self.assertEqual(plain.stderr, b"")
        return told

    def assertCause(self, cause, native, windows):
        """The cause the system gives: POSIX's text, or one of the texts that
        Windows (or Wine) gives for it."""
        if self.target.name == "native":
            self.assertEqual(cause, native)
        else:
            self.assertIn(cause, windows)

    def test_mistyped_source_and_unmapped_drive(self):
        source = self.target.path(os.path.join(self.work, "no-such-dir"))
        told = self.both([source, "Q", "4"], env={"QUARROW_DRIVES": ""})
        self.assertEqual(told.stdout.split(self.target.eol)[0], b"1 directories found")
        err = told.stderr.replace(b"\r\n", b"\n")
        head = b"QuarrowCLI: the source directory " + source.encode() + b" could not be entered: "
        tail = (b"; it counts as an empty directory\n"
                b"QuarrowCLI: the free space of drive Q: could not be asked; it counts as 0 free bytes\n")
        self.assertTrue(err.startswith(head) and err.endswith(tail), err)
        self.assertCause(err[len(head):-len(tail)], b"No such file or directory",
                         (b"The system cannot find the file specified", b"The system cannot find the path specified",
                          b"File not found", b"Path not found"))

    def test_unreadable_directory_is_named_with_its_cause(self):
        if os.geteuid() == 0 and shutil.which("setpriv") is None:
            self.skipTest("setpriv is needed to run without root's rights")
        source = os.path.join(self.work, "src")
        make_files(os.path.join(source, "locked"), 1, 5 << 20)
        make_files(source, 1, 10)
        os.chmod(self.work, 0o755)
        os.chmod(os.path.join(source, "locked"), 0)
        command = self.target.command([self.target.path(source), "C", "4"])
        env = None
        if os.geteuid() == 0:
            command = DROP_ROOT_RIGHTS + command
            env = self.target.environment_without_root_rights()
        try:
            plain = run(command, env=env or self.target.environment(), stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
            told = run(command, env=dict(env or self.target.environment(), QUARROW_DIAGNOSTICS="1"),
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        finally:
            os.chmod(os.path.join(source, "locked"), 0o755)
        eol = self.target.eol
        self.assertEqual(plain.stdout.split(eol)[:3], [b"2 directories found", b"1 files found",
                                                       b"10 total bytes in " + self.target.shown(self.target.path(source))])
        self.assertEqual(told.stdout.split(eol)[:3], plain.stdout.split(eol)[:3])
        head = (b"QuarrowCLI: 1 directory below the source could not be entered or read and added nothing:\n  " +
                self.target.shown(self.target.path(os.path.join(source, "locked"))) + b": ")
        err = told.stderr.replace(b"\r\n", b"\n")
        self.assertTrue(err.startswith(head) and err.endswith(b"\n"), err)
        self.assertCause(err[len(head):-1], b"Permission denied", (b"Access is denied", b"Access denied"))

    def test_a_bind_mount_of_an_ancestor_is_named_as_a_cut(self):
        if self.target.name != "native":
            self.skipTest("a bind mount is a POSIX file system's")
        if os.geteuid() != 0:
            self.skipTest("a bind mount needs root")
        root = os.path.join(self.work, "src")
        loop = os.path.join(root, "a", "loop")
        os.makedirs(loop)
        make_files(root, 1, 10)
        if subprocess.run(["mount", "--bind", root, loop], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("bind mounts are not allowed here")
        try:
            for readers in ("0", "4"):
                with self.subTest(readers=readers):
                    told = self.both([root, "C", "3"], env={"QUARROW_READERS": readers})
                    self.assertEqual(told.stderr, b"QuarrowCLI: 1 directory was counted once and not entered:\n  " +
                                     loop.encode() + b": it is the same directory as " + root.encode() + b"\n")
        finally:
            subprocess.run(["umount", "-l", loop], stderr=subprocess.DEVNULL)

    def test_a_directory_link_back_up_is_named_as_a_cut(self):
        if self.target.name == "native":
            self.skipTest("the native program does not enter links")
        root = os.path.join(self.work, "src")
        os.makedirs(os.path.join(root, "a"))
        make_files(root, 1, 10)
        os.symlink("..", os.path.join(root, "a", "up"))
        told = self.both([self.target.path(root), "C", "3"])
        shown = self.target.shown(self.target.path(root))
        self.assertEqual(told.stderr.replace(b"\r\n", b"\n"),
                         b"QuarrowCLI: 1 directory was counted once and not entered:\n  " + shown + b"\\A\\UP" +
                         b": it is the same directory as " + shown + b"\n")

    def test_a_tree_read_whole_says_nothing(self):
        make_files(os.path.join(self.work, "src", "sub"), 3, 10)
        told = self.both([self.target.path(os.path.join(self.work, "src")), "C", "3"])  # free bytes move between runs
        self.assertEqual(told.stderr, b"")


PHOTO = "\u0424\u043e\u0442\u043e"  # Фото: no ANSI code page of Western Europe spells it


class WindowsTexts(SettingsCase):
    """The Windows program: wide command line and current directory, names the file system keeps apart."""

    def setUp(self):
        if self.target.name != "wine":
            self.skipTest("Windows texts")
        self.work = tempfile.mkdtemp(prefix="quarrow-wide-")
        photo = os.path.join(self.work, PHOTO)
        os.makedirs(os.path.join(photo, "sub"))
        with open(os.path.join(photo, "a.txt"), "wb") as f:
            f.write(b"x" * 5)
        with open(os.path.join(photo, "sub", "b.txt"), "wb") as f:
            f.write(b"x" * 7)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_source_the_code_page_cannot_spell(self):
        source = self.target.path(os.path.join(self.work, PHOTO))
        result = self.launch_wide('QuarrowCLI.exe "%s" C 4' % source)
        self.assertEqual(result.returncode, 0, result)
        lines = result.stdout.split(b"\r\n")
        self.assertEqual(lines[:2], [b"2 directories found", b"2 files found"])
        # printed as the 8-bit command line spells it, upper-cased
        self.assertEqual(lines[2], b"12 total bytes in " + source.upper().encode("cp1252", "replace"))

    def test_current_directory_the_code_page_cannot_spell(self):
        photo = os.path.join(self.work, PHOTO)
        # One argument: the current directory against C in mode 1; the tree
        # fits, so nothing is printed. The diagnostics show that it was
        # entered and read: a walk of the 8-bit text "????" names nothing.
        result = self.launch_program(["C"], cwd=photo, env={"QUARROW_DIAGNOSTICS": "1"})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        result = self.launch_wide("QuarrowCLI.exe . C 4", cwd=photo)
        self.assertEqual(result.stdout.split(b"\r\n")[:3], [b"2 directories found", b"2 files found",
                                                             b"12 total bytes in ."])

    def test_siblings_the_linguistic_order_calls_equal(self):
        root = os.path.join(self.work, "siblings")
        names = ["Strasse", "Stra\u00dfe", "aether", "\u00e6ther", "ff", "\ufb00", "name", "na\u00adme",
                 "name\u200d"]
        for name in names:
            os.makedirs(os.path.join(root, name))
            with open(os.path.join(root, name, "f"), "wb") as f:
                f.write(b"xx")
        result = self.launch_program([self.target.path(root), "C", "4"])
        lines = result.stdout.split(b"\r\n")
        self.assertEqual(lines[:3], [b"%d directories found" % (len(names) + 1), b"%d files found" % len(names),
                                     b"%d total bytes in " % (2 * len(names)) + self.target.path(root).upper().encode()])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", choices=["native", "wine"], required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--launcher")
    options = parser.parse_args()
    target = Native(options.exe) if options.target == "native" else Wine(options.exe, options.launcher)
    use_target(target)
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    target.start()
    try:
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    finally:
        target.stop()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
