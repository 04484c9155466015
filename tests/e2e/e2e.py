#!/usr/bin/env python3
"""End-to-end runs of QuarrowCLI on real trees, as real processes.

    e2e.py --target native --exe build/native/QuarrowCLI
    e2e.py --target wine --exe build/windows-x64/QuarrowCLI.exe --launcher build/windows-x64/RawLaunch.exe
           [--native-exe build/native/QuarrowCLI]

With --native-exe the Wine run also compares both programs on one tree.
Beside this file's cases, those on the command line live in command_lines.py,
those on scripts' use in script_use.py, and those on hard trees in
hard_trees.py, changing_trees.py, walk_resources.py and posix_links.py; what
they all share in quarrow_e2e.py (trees, expected texts) and e2e_targets.py.

    e2e.py --list-parts                      the parts, for CTest
    e2e.py --target wine ... --setup         make and settle the Wine prefixes
    e2e.py --target wine ... --part modes    the cases of one part
    e2e.py --target wine ... --cleanup       stop the Wine servers
"""
import argparse
import os
import shutil
import subprocess
import sys
import time
import unittest

from e2e_targets import Native, Wine
from quarrow_e2e import (DROP_ROOT_RIGHTS, GIB, NO_VOLUME, SMALL_TREE, USAGE_LINES, Case, Link, System, build,
                         figure_lines, free_bytes, new_root, not_line, run, tally, use_target, will_line)


class UsageTextTest(Case):
    def test_help_prints_the_usage_text_byte_for_byte(self):
        rc, out = self.run_program(["help"])
        self.assertEqual(rc, 0)
        self.assertEqual(out, b"".join(line + self.target.eol for line in USAGE_LINES))


class ModeTest(Case):
    """Output modes and the reading of the third argument."""

    def setUp(self):
        self.root = self.tree(SMALL_TREE)
        self.source = self.target.path(self.root)
        dirs, files, total = tally(SMALL_TREE)
        self.figures = figure_lines(dirs + 1, files, total, self.target.shown(self.source), "Q", 0)

    def test_modes_against_a_drive_without_volume(self):
        usage = USAGE_LINES
        no = [not_line("Q")]
        mode4 = self.figures + no
        table = [
            ("0", []), ("1", no), ("2", []), ("3", no), ("4", mode4),
            # the same modes spelled otherwise
            ("+4", mode4), (" 4", mode4), ("260", mode4), ("-252", mode4), ("$104", mode4), ("x4", mode4),
            ("X4", mode4), ("0x4", mode4), ("0X4", mode4), ("$0000104", mode4), ("0004", mode4),
            ("$FFFFFF04", mode4), ("$80000004", mode4), ("-0", []), ("-2147483648", []),
            # modes without an output of their own: the usage text after the walk
            ("5", usage), ("127", usage), ("255", usage), ("-1", usage), ("128", usage), ("-128", usage),
            ("$FF", usage), ("2147483647", usage), ("$FFFFFFFF", usage),
            # not integers: the usage text, then mode 1
            ("abc", usage + no), ("4 ", usage + no), ("4.0", usage + no), ("-$4", usage + no),
            ("$-4", usage + no), ("+0x4", usage + no), ("2147483648", usage + no),
            ("-2147483649", usage + no), ("$100000000", usage + no), ("$", usage + no), ("0x", usage + no),
            ("+", usage + no), ("\t4", usage + no), ("4h", usage + no), ("1e2", usage + no),
        ]
        for mode, expected in table:
            with self.subTest(mode=mode):
                self.assertEqual(self.lines_of([self.source, NO_VOLUME, mode]), expected)

    def test_verdicts_against_drive_c(self):
        dirs, files, total = tally(SMALL_TREE)
        table = [("1", []), ("2", [will_line("C")]), ("3", [will_line("C")])]
        for mode, expected in table:
            with self.subTest(mode=mode):
                self.assertEqual(self.lines_of([self.source, "c", mode]), expected)
        before = free_bytes(self.target.c_drive_dir())
        lines = self.lines_of([self.source, "c", "4"])
        after = free_bytes(self.target.c_drive_dir())
        self.assertEqual(len(lines), 5, lines)
        self.assertEqual(lines[:3], figure_lines(dirs + 1, files, total, self.target.shown(self.source), "C", 0)[:3])
        self.assertFreeLine(lines[3], "C", before, after)
        self.assertEqual(lines[4], will_line("C"))

    def test_help_prints_the_usage_text_alone_and_walks_nothing(self):
        src = self.source
        table = [
            ["help"], ["HELP"], ["C:\\Helpers"], ["?"], ["/?"], ["d:\\helpdesk", "d"],
            [src, NO_VOLUME, "hElP"], [src, NO_VOLUME, "4?"], [src, NO_VOLUME, "4", "4"],
            [src, NO_VOLUME, "4", "4", "4"], ["a", "b", "c", "d", "e", "f"],
        ]
        for args in table:
            with self.subTest(args=args):
                stale = self.make_stale()
                self.assertEqual(self.lines_of(args), USAGE_LINES)
                self.assertFalse(self.was_listed(stale), "a help run walked the tree")

    def test_every_measuring_run_walks_the_whole_tree(self):
        # Listing a directory updates its access time: that shows the walk.
        for mode in ["0", "1", "5", "abc"]:
            with self.subTest(mode=mode):
                stale = self.make_stale()
                self.lines_of([self.source, NO_VOLUME, mode])
                self.assertTrue(self.was_listed(stale), "the deepest directory was not listed")

    def make_stale(self):
        deepest = os.path.join(self.root, "sub", "deeper")
        past = time.time() - 3 * 86400
        os.utime(deepest, (past, past))
        return deepest, past

    def was_listed(self, stale):
        path, past = stale
        return os.stat(path).st_atime > past + 3600


class TreeTest(Case):
    """What the walk counts."""

    def test_hidden_entries_and_large_files(self):
        entries = {
            ".profile": 12, "five": 5 * GIB, "nested": {".five": 5 * GIB, "two": 2 * GIB, "odd": 3},
            ".hid": {".deeper": {"z": 1}}, "exactly2g": 1 << 31, "eight": 8 * GIB, "past4g": (1 << 32) + 1,
        }
        root = self.tree(entries)
        self.assertEqual(tally(entries), (3, 9, 24 * GIB + (1 << 31) + 17))
        self.mode4(root, entries)

    def test_names_that_the_ansi_code_page_cannot_spell(self):
        entries = {"中文": {"文件.txt": 21, "目录": {"ж": 4}}, "ä": 5, "bär": {"ö": 6}}
        root = self.tree(entries)
        self.mode4(root, entries)
        # a source outside ASCII is printed as the program holds it
        self.mode4(None, expected=(1, 1, 6), source=self.target.path(os.path.join(root, "bär")))

    def test_directory_links(self):
        # Windows enters a directory link (a link back up is counted, not entered); on
        # POSIX every link below the source is one entry of its own lstat size.
        absolute = lambda root: (3, 2, 9 + len(os.fsencode(root)))
        table = [
            ("link to a sibling is walked under its own path",
             {"real": {"x": 100, "in": {"y": 20}}, "alias": Link("real")}, (5, 4, 240), (3, 3, 124)),
            ("link to the directory that holds it",
             {"sub": {"x": 100, "self": Link(".")}}, (3, 1, 100), (2, 2, 101)),
            ("two links to ancestors in one directory",
             {"a": {"b": {"x": 100, "up": Link(".."), "top": Link("../.."), "f": 5}}}, (5, 2, 105), (3, 4, 112)),
            ("link to an ancestor by its absolute path", None, (4, 1, 9), absolute),
            ("file link counts its target, a dangling link nothing",
             {"x": 100, "fl": Link("x"), "dang": Link("nowhere"), "dd": Link("gone/")}, (1, 2, 200), (1, 4, 113)),
        ]
        for title, entries, on_windows, on_posix in table:
            with self.subTest(title):
                root = os.path.join(new_root(self), "tree")
                os.mkdir(root)
                if entries is None:
                    entries = {"a": {"b": {"c": 9, "back": Link(root)}}}
                build(root, entries)
                expected = on_windows if self.target.follows_links else on_posix
                self.mode4(root, expected=expected(root) if callable(expected) else expected)

    def test_system_entries(self):
        entries = {
            "keep": 1,
            "sysfile": System(100), "hiddensys": System(200, b"0x6"),
            "sysdir": System({"under": 300, "deep": {"more": 400}}),
            "hsdir": System({"under": 500}, b"0x6"),
            "sub": {"sysfile": System(600), "ok": 2, "hidden": System(4, b"0x2")},
        }
        root = self.tree(entries)
        if self.target.has_system_entries:
            expected = (2, 3, 7)  # root and sub; keep, ok and the merely hidden file
        else:
            expected = (5, 9, 2107)  # no entry is a system entry here
        self.mode4(root, expected=expected)

    def test_directories_that_cannot_be_entered_or_listed(self):
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            self.skipTest("running as root without setpriv: every directory can be entered")
        entries = {"open": {"f": 5}, "closed": {"g": 7, "h": {"i": 9}}, "readonly": {"g": 7},
                   "searchonly": {"g": 7, "h": {}}, "z": 1}
        root = self.tree(entries)
        os.chmod(os.path.join(root, "closed"), 0)
        os.chmod(os.path.join(root, "readonly"), 0o444)
        os.chmod(os.path.join(root, "searchonly"), 0o111)
        source = self.target.path(root)
        command = self.target.command([source, NO_VOLUME, "4"])
        env = self.target.environment()
        if os.geteuid() == 0:
            command = DROP_ROOT_RIGHTS + command
            env = self.target.environment_without_root_rights()
        done = run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                   stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(done.returncode, 0, "standard output %r, standard error %r" % (done.stdout, done.stderr))
        self.assertEqual(self.split(done.stdout),
                         figure_lines(5, 2, 6, self.target.shown(source), "Q", 0) + [not_line("Q")])


# ---------------------------------------------------------------- main

class CountingResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.failed_tests = set()

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failed_tests.add(test.id())

    def addError(self, test, err):
        super().addError(test, err)
        self.failed_tests.add(test.id())

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.failed_tests.add(test.id())

    def skipped_tests(self):
        """Tests skipped whole or in part (a skipped case of a table), each once."""
        ids = {getattr(test, "test_case", test).id() for test, _ in self.skipped}
        return ids - self.failed_tests


def load_tests_named(loader, names, modules):
    suite = unittest.TestSuite()
    for name in names:
        module = next((m for m in modules if hasattr(m, name.split(".")[0])), modules[0])
        suite.addTest(loader.loadTestsFromName(name, module))
    return suite


# The cases in parts of about equal length, so that a slow target's parts can
# run side by side. Every case class is in exactly one part.
PARTS = {
    "modes": ["UsageTextTest", "ModeTest", "ArgumentTest", "ReadersTest"],
    "trees": ["TreeTest", "ExitStatusTest", "RawCommandLineTest", "ScriptExampleTest", "LinkTest", "NameTest"],
    "long": ["LongPathTest", "ChangingTreeTest", "PosixLinkTest", "DescriptorLimitTest"],
    "whole": ["DifferentialTest", "LeakTest"],
}


def case_classes(modules):
    return sorted(name for m in modules for name, value in vars(m).items()
                  if isinstance(value, type) and issubclass(value, Case) and value.__module__ == m.__name__)


def check_parts(modules):
    """Names the case classes that no part or more than one part holds."""
    placed = [name for names in PARTS.values() for name in names]
    classes = case_classes(modules)
    return sorted({name for name in classes if placed.count(name) != 1} | set(placed) - set(classes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", choices=["native", "wine"])
    parser.add_argument("--exe")
    parser.add_argument("--launcher")
    parser.add_argument("--native-exe", help="the native program, compared with the Windows one under Wine")
    parser.add_argument("--part", choices=sorted(PARTS), help="run the cases of one part")
    parser.add_argument("--list-parts", action="store_true", help="print the names of the parts and end")
    parser.add_argument("--setup", action="store_true", help="prepare the target (the Wine prefixes) and end")
    parser.add_argument("--cleanup", action="store_true", help="stop what the target left running and end")
    parser.add_argument("tests", nargs="*", help="test names (TestClass or TestClass.test_name)")
    options = parser.parse_args()
    import changing_trees
    import command_lines
    import hard_trees
    import posix_links
    import script_use
    import walk_resources
    modules = [sys.modules[__name__], command_lines, script_use, hard_trees, changing_trees, walk_resources,
               posix_links]
    if options.list_parts:
        print(";".join(PARTS))
        return 0
    if not options.target or not options.exe:
        parser.error("--target and --exe are needed")
    if not os.path.exists(options.exe):
        print("no program at %s" % options.exe)
        print("0 passed, 1 failed")
        return 1
    if options.target == "native":
        target = Native(options.exe)
    else:
        target = Wine(options.exe, options.launcher, options.native_exe)
    if options.setup:
        target.setup()
        return 0
    if options.cleanup:
        target.cleanup()
        return 0
    unplaced = check_parts(modules)
    if unplaced:
        print("case classes in no part or in several: %s" % " ".join(unplaced))
        print("0 passed, 1 failed")
        return 1
    use_target(target)
    loader = unittest.TestLoader()
    names = options.tests or PARTS.get(options.part, [])
    if names:
        suite = load_tests_named(loader, names, modules)
    else:
        suite = unittest.TestSuite(loader.loadTestsFromModule(m) for m in modules)
    target.start()
    try:
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=CountingResult).run(suite)
    finally:
        target.stop()
    skipped = len(result.skipped_tests())
    failed = len(result.failed_tests)
    passed = result.testsRun - failed - skipped
    sys.stdout.flush()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
