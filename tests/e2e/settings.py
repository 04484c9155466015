#!/usr/bin/env python3
"""End-to-end runs of the settings that a user turns on beyond the command line,
and of the answers that hold without them (totals past 2^63, Windows texts).

    settings.py --target native --exe build/native/QuarrowCLI
    settings.py --target wine --exe build/windows-x64/QuarrowCLI.exe --launcher build/windows-x64/RawLaunch.exe

The targets are those of the other end-to-end cases (e2e_targets.py); under
Wine the prefix is made beforehand, by e2e.py --setup.

The cases of QUARROW_FIT=target, checked against the copy itself, live in
target_fit.py beside this file; this script runs them with its own.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from e2e_targets import Native, Wine
from quarrow_e2e import DROP_ROOT_RIGHTS, RUN_TIMEOUT, SettingsCase, run, use_target
from target_fit import TmpfsTarget, can_mount, make_files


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
    import target_fit
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromModule(module)
                               for module in (sys.modules[__name__], target_fit))
    target.start()
    try:
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    finally:
        target.stop()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
