#!/usr/bin/env python3
"""End-to-end runs of QuarrowCLI on real trees, as real processes.

    e2e.py --target native --exe build/native/QuarrowCLI
    e2e.py --target wine --exe build/windows-x64/QuarrowCLI.exe --launcher build/windows-x64/RawLaunch.exe
           [--native-exe build/native/QuarrowCLI]

With --native-exe the Wine run also compares both programs on one tree.
The cases on hard trees live in hard_trees.py beside this file.

Every expectation is worked out here from the trees that the tests build
(counts and sizes) and from the fixed texts of the program; only free bytes,
which nobody can predict, are checked by form and against statvfs.
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

TARGET = None  # the Native or Wine object chosen on the command line
NATIVE_EXE = None  # the native program, for the comparison in the Wine run

USAGE_LINES = [
    b"USAGE: QuarrowCLI.exe [<SourceDir>] [<TargetDrive>] [<ReturnValue>]",
    b"",
    b"SourceDir is optional and defaults to current directory.",
    b"You may use . to specify current directory.",
    b"",
    b"TargetDrive is optional and defaults to C drive, although you must specify",
    b"SourceDir if you wish to specify TargetDrive",
    b"",
    b"ReturnValue is optional, but if included it can have the following numeric values:",
    b" 0 - show no output",
    b" 1 - show message if SourceDir will NOT fit on TargetDrive [default]",
    b" 2 - show message if Source Dir WILL fit on TargetDrive",
    b" 3 - both 1 and 2",
    b" 4 - verbose output",
    b"SourceDir and TargetDrive must be specified to use ReturnValue",
    b"",
]

GIB = 1 << 30
FREE_SLACK = 512 << 20  # other work on the machine moves the free space a little
# root without its capabilities obeys the permission bits like anybody else
DROP_ROOT_RIGHTS = ["setpriv", "--bounding-set=-all", "--inh-caps=-all"]
NO_VOLUME = "q"  # a letter that no target maps to a volume


def not_line(drive):
    return b"SourceDir will NOT fit on " + drive.encode() + b": drive"


def will_line(drive):
    return b"SourceDir WILL fit on " + drive.encode() + b": drive"


def figure_lines(dirs, files, total, shown_source, drive, free):
    return [
        b"%d directories found" % dirs,
        b"%d files found" % files,
        b"%d total bytes in " % total + shown_source,
        b"%d free bytes on " % free + drive.encode() + b": drive",
    ]


def free_bytes(path):
    info = os.statvfs(path)
    return info.f_bavail * info.f_frsize


# ---------------------------------------------------------------- targets

class Native:
    name = "native"
    eol = b"\n"

    def __init__(self, exe):
        self.exe = os.path.abspath(exe)
        self.env = {k: v for k, v in os.environ.items() if k != "QUARROW_DRIVES"}

    def start(self):
        pass

    def stop(self):
        pass

    def path(self, posix_path):
        return posix_path

    def shown(self, argument):
        """SourceDir as figure line 3 prints an argument: unchanged."""
        return os.fsencode(argument)

    def c_drive_dir(self):
        return "/"

    def command(self, args):
        return [self.exe] + list(args)

    def environment_without_root_rights(self):
        return self.environment()

    def environment(self, extra=None):
        env = dict(self.env)
        env.update(extra or {})
        return env


class Wine:
    name = "wine"
    eol = b"\r\n"
    wine = "/usr/lib/wine/wine64"

    def __init__(self, exe, launcher):
        self.exe = os.path.abspath(exe)
        self.launcher = os.path.abspath(launcher) if launcher else None
        build = os.path.dirname(os.path.dirname(self.exe))
        self.prefix = os.path.join(build, "wineprefix")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_", "LANG"))}
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", LANG="C.UTF-8")

    def start(self):
        os.makedirs(self.prefix, exist_ok=True)
        # A lingering server keeps each run fast; the first run makes the prefix.
        # The server must not hold on to the caller's output: CTest waits for it to close.
        subprocess.run(["wineserver", "-p60"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([self.wine, self.exe, "help"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def stop(self):
        pass  # the server ends by itself a minute after the last run

    def path(self, posix_path):
        return "Z:" + posix_path.replace("/", "\\")

    def shown(self, argument):
        """SourceDir as figure line 3 prints an argument: upper-cased, in the ANSI code page."""
        return argument.upper().encode("cp1252")

    def c_drive_dir(self):
        return os.path.join(self.prefix, "drive_c")

    def command(self, args):
        return [self.wine, self.exe] + list(args)

    def environment_without_root_rights(self):
        """A prefix and a server of their own: Wine's server opens the files for its clients."""
        env = self.environment({"WINEPREFIX": self.prefix + "-unprivileged"})
        os.makedirs(env["WINEPREFIX"], exist_ok=True)
        subprocess.run(DROP_ROOT_RIGHTS + ["wineserver", "-p60"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return env

    def raw_command(self, raw):
        return [self.wine, self.launcher, self.path(self.exe), raw.hex()]

    def environment(self, extra=None):
        env = dict(self.env)
        env.update(extra or {})
        return env


# ---------------------------------------------------------------- trees

class Link:
    def __init__(self, target):
        self.target = target


class System:
    """An entry that Windows marks as a system entry (hidden too with 0x6)."""

    def __init__(self, node, value=b"0x4"):
        self.node, self.value = node, value


def build(root, entries):
    for name, node in entries.items():
        path = os.path.join(root, name)
        value = None
        if isinstance(node, System):
            node, value = node.node, node.value
        if isinstance(node, dict):
            os.mkdir(path)
            build(path, node)
        elif isinstance(node, Link):
            os.symlink(node.target, path)
        elif node >= (1 << 20):
            with open(path, "wb"):
                pass
            os.truncate(path, node)  # sparse: the size without the disk space
        else:
            with open(path, "wb") as f:
                f.write(b"x" * node)
        if value is not None:
            os.setxattr(path, "user.DOSATTRIB", value, follow_symlinks=False)


def tally(entries):
    """(directories below the root, files, bytes) of a tree without links or system entries."""
    dirs = files = total = 0
    for node in entries.values():
        if isinstance(node, dict):
            d, f, t = tally(node)
            dirs, files, total = dirs + 1 + d, files + f, total + t
        else:
            files, total = files + 1, total + node
    return dirs, files, total


def measured(entries):
    """(directories, files, bytes) that a walk of the tree finds, its root included."""
    dirs, files, total = tally(entries)
    return dirs + 1, files, total


def new_root(test):
    """A fresh directory whose path asks for no help when it is an argument."""
    while True:
        root = tempfile.mkdtemp(prefix="qe2e")
        if "HELP" not in root.upper():
            break
        os.rmdir(root)
    test.addCleanup(remove_tree, root)
    return root


def remove_tree(root):
    # relative to open directories: paths below may be too long for one call
    for _, dirs, _, top_fd in os.fwalk(root):
        for d in dirs:
            if stat.S_ISDIR(os.stat(d, dir_fd=top_fd, follow_symlinks=False).st_mode):
                os.chmod(d, 0o755, dir_fd=top_fd)
    shutil.rmtree(root, ignore_errors=True)


SMALL_TREE = {
    "a.txt": 10,
    ".hidden": 7,
    "sub": {"b.bin": 1000, "deeper": {"c": 0}},
    ".dotdir": {"d": 33},
    "empty": {},
}


# ---------------------------------------------------------------- runs

class Case(unittest.TestCase):
    maxDiff = None

    def run_program(self, args, cwd=None, env=None, timeout=120):
        t = TARGET
        done = subprocess.run(t.command(args), cwd=cwd, env=t.environment(env), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout

    def lines_of(self, args, cwd=None, env=None):
        """Runs a measuring or usage run that must end normally; gives its lines."""
        rc, out = self.run_program(args, cwd=cwd, env=env)
        self.assertEqual(rc, 0, out)
        return self.split(out)

    def split(self, out):
        eol = TARGET.eol
        if out == b"":
            return []
        self.assertTrue(out.endswith(eol), out)
        lines = out[: -len(eol)].split(eol)
        for line in lines:
            self.assertNotIn(b"\n", line, out)
        return lines

    def assertFreeLine(self, line, drive, before, after):
        match = re.fullmatch(rb"(0|[1-9][0-9]*) free bytes on " + drive.encode() + rb": drive", line)
        self.assertIsNotNone(match, line)
        free = int(match.group(1))
        self.assertGreaterEqual(free, min(before, after) - FREE_SLACK, line)
        self.assertLessEqual(free, max(before, after) + FREE_SLACK, line)
        return free

    def tree(self, entries, name="tree"):
        root = os.path.join(new_root(self), name)
        os.mkdir(root)
        build(root, entries)
        return root

    def mode4(self, root, entries=None, expected=None, source=None):
        """Runs mode 4 against a drive without a volume and checks every byte."""
        dirs, files, total = expected or measured(entries)
        source = source or TARGET.path(root)
        rc, out = self.run_program([source, NO_VOLUME, "4"])
        self.assertEqual(rc, 0, out)
        expected_lines = figure_lines(dirs, files, total, TARGET.shown(source), "Q", 0) + [not_line("Q")]
        # compared whole: a source may hold a line break of its own
        self.assertEqual(out, b"".join(line + TARGET.eol for line in expected_lines))


class UsageTextTest(Case):
    def test_help_prints_the_usage_text_byte_for_byte(self):
        rc, out = self.run_program(["help"])
        self.assertEqual(rc, 0)
        self.assertEqual(out, b"".join(line + TARGET.eol for line in USAGE_LINES))


class ModeTest(Case):
    """Output modes and the reading of the third argument."""

    def setUp(self):
        self.root = self.tree(SMALL_TREE)
        self.source = TARGET.path(self.root)
        dirs, files, total = tally(SMALL_TREE)
        self.figures = figure_lines(dirs + 1, files, total, TARGET.shown(self.source), "Q", 0)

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
        before = free_bytes(TARGET.c_drive_dir())
        lines = self.lines_of([self.source, "c", "4"])
        after = free_bytes(TARGET.c_drive_dir())
        self.assertEqual(len(lines), 5, lines)
        self.assertEqual(lines[:3], figure_lines(dirs + 1, files, total, TARGET.shown(self.source), "C", 0)[:3])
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


class ArgumentTest(Case):
    """Defaults for fewer than three arguments, and what the arguments name."""

    def setUp(self):
        self.small = self.tree(SMALL_TREE, "small")
        self.huge_size = 4 << 40  # more than any disk here holds
        self.huge = self.tree({"big": self.huge_size, "more": {"x": 1}}, "huge")
        if free_bytes(TARGET.c_drive_dir()) >= self.huge_size:
            self.skipTest("drive C has more free space than the large tree needs")

    def test_no_argument_measures_the_current_directory_against_drive_c_in_mode_1(self):
        self.assertEqual(self.lines_of([], cwd=self.small), [])
        self.assertEqual(self.lines_of([], cwd=self.huge), [not_line("C")])
        self.assertEqual(self.lines_of([""], cwd=self.huge), [not_line("C")])  # an empty argument is none

    def test_one_argument_is_the_target_drive_and_the_current_directory_is_measured(self):
        table = [
            (self.small, ["c:\\Data"], []),
            (self.huge, ["c:\\Data"], [not_line("C")]),
            (self.huge, ["C"], [not_line("C")]),
            (self.small, [NO_VOLUME], [not_line("Q")]),
            (self.small, ["-h"], [not_line("-")]),
        ]
        if TARGET.name == "native":
            table.append((self.small, [self.huge], [not_line("/")]))  # drive "/" has no volume
        else:
            table.append((self.small, [TARGET.path(self.huge)], []))  # drive Z, the small tree fits
        for cwd, args, expected in table:
            with self.subTest(cwd=os.path.basename(cwd), args=args):
                self.assertEqual(self.lines_of(args, cwd=cwd), expected)

    def test_two_arguments_are_source_and_target_drive(self):
        self.assertEqual(self.lines_of([TARGET.path(self.huge), "c"], cwd=self.small), [not_line("C")])
        self.assertEqual(self.lines_of([TARGET.path(self.small), "c"], cwd=self.huge), [])
        self.assertEqual(self.lines_of([TARGET.path(self.small), "quux"], cwd=self.small), [not_line("Q")])

    def test_dot_and_a_relative_source(self):
        dirs, files, total = tally(SMALL_TREE)
        for cwd, source in [(self.small, "."), (os.path.dirname(self.small), "small"),
                            (os.path.join(self.small, "sub"), "..")]:
            with self.subTest(source=source):
                self.assertEqual(self.lines_of([source, NO_VOLUME, "4"], cwd=cwd),
                                 figure_lines(dirs + 1, files, total, TARGET.shown(source), "Q", 0)
                                 + [not_line("Q")])

    def test_a_source_that_does_not_exist_counts_one_directory(self):
        missing = TARGET.path(os.path.join(self.small, "missing"))
        self.assertEqual(self.lines_of([missing, NO_VOLUME, "4"]),
                         figure_lines(1, 0, 0, TARGET.shown(missing), "Q", 0) + [not_line("Q")])

    def test_empty_arguments_take_no_position(self):
        source = TARGET.path(self.small)
        dirs, files, total = tally(SMALL_TREE)
        self.assertEqual(self.lines_of(["", source, "", NO_VOLUME, "", "4", ""]),
                         figure_lines(dirs + 1, files, total, TARGET.shown(source), "Q", 0) + [not_line("Q")])

    def test_a_mapped_drive_reports_the_free_bytes_of_its_volume(self):
        if TARGET.name == "native":
            drive, directory = "D", self.small
            env = {"QUARROW_DRIVES": "D=%s;E=%s" % (directory, os.path.join(self.small, "missing"))}
            # E names no directory, and C may be mapped elsewhere
            self.assertEqual(self.lines_of([self.small, "e", "3"], env=env), [not_line("E")])
            self.assertEqual(self.lines_of([self.small, "c", "3"], env={"QUARROW_DRIVES": "C=/missing/dir"}),
                             [not_line("C")])
            self.assertEqual(self.lines_of([], cwd=self.small, env={"QUARROW_DRIVES": "C=/missing/dir"}),
                             [not_line("C")])
        else:
            drive, directory, env = "Z", "/", None
        source = TARGET.path(self.small)
        before = free_bytes(directory)
        lines = self.lines_of([source, drive.lower(), "4"], env=env)
        after = free_bytes(directory)
        self.assertEqual(len(lines), 5, lines)
        self.assertFreeLine(lines[3], drive, before, after)
        self.assertEqual(lines[4], will_line(drive))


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
        self.mode4(None, expected=(1, 1, 6), source=TARGET.path(os.path.join(root, "bär")))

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
                expected = on_windows if TARGET.name == "wine" else on_posix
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
        if TARGET.name == "wine":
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
        source = TARGET.path(root)
        command = TARGET.command([source, NO_VOLUME, "4"])
        env = TARGET.environment()
        if os.geteuid() == 0:
            command = DROP_ROOT_RIGHTS + command
            env = TARGET.environment_without_root_rights()
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=300)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.split(done.stdout),
                         figure_lines(5, 2, 6, TARGET.shown(source), "Q", 0) + [not_line("Q")])


class ExitStatusTest(Case):
    """A standard output that cannot be written ends the run with status 1."""

    def setUp(self):
        self.root = TARGET.path(self.tree(SMALL_TREE))

    def status(self, args, stdout, closed=False):
        command = TARGET.command(args)
        if closed:
            command = ["sh", "-c", 'exec "$0" "$@" >&-'] + command
        done = subprocess.run(command, env=TARGET.environment(), stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.stderr, b"")
        return done.returncode

    def test_statuses(self):
        writes = {"report": [self.root, NO_VOLUME, "4"], "verdict": [self.root, NO_VOLUME, "1"], "help": ["help"],
                  "bad mode": [self.root, NO_VOLUME, "x"], "usage mode": [self.root, NO_VOLUME, "9"]}
        silent = {"mode 0": [self.root, NO_VOLUME, "0"], "mode 1, fits": [self.root, "c", "1"],
                  "mode 2, no fit": [self.root, NO_VOLUME, "2"]}
        for title, args in list(writes.items()) + list(silent.items()):
            expected = 1 if title in writes else 0
            with self.subTest(title, stdout="closed"):
                self.assertEqual(self.status(args, None, closed=True), expected)
            with self.subTest(title, stdout="/dev/full"):
                with open("/dev/full", "wb") as full:
                    self.assertEqual(self.status(args, full), expected)
            with self.subTest(title, stdout="pipe without reader"):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    self.assertEqual(self.status(args, writer), expected)  # no death by signal, no hang
                finally:
                    os.close(writer)
            with self.subTest(title, stdout="/dev/null"):
                self.assertEqual(self.status(args, subprocess.DEVNULL), 0)


class RawCommandLineTest(Case):
    """Command lines as Windows hands them over, through the launcher."""

    def setUp(self):
        if TARGET.name != "wine":
            self.skipTest("a raw command line exists on Windows only")
        self.assertTrue(TARGET.launcher and os.path.exists(TARGET.launcher), "RawLaunch.exe is missing")
        self.entries = {"f": 11, "my dir": {"sub": {"g": 22, "h": 3}, "i": 4}}
        self.root = self.tree(self.entries)
        self.win = TARGET.path(self.root)

    def raw(self, text):
        done = subprocess.run(TARGET.raw_command(text.encode("cp1252")), cwd=self.root, env=TARGET.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return self.split(done.stdout)

    def test_splitting(self):
        w = self.win
        whole = measured(self.entries)
        sub = (1, 2, 25)
        mydir = (2, 3, 29)
        table = [
            ('Q.exe "" %s q 4' % w, w, whole),
            ('Q.exe %s "" q "" 4' % w, w, whole),
            ('Q.exe\t%s\tq\t4' % w, w, whole),
            ('Q.exe \t %s \x01\x1f q\x0b4 ' % w, w, whole),
            ('Q.exe %s\\"my dir"\\sub q 4' % w, w + "\\my dir\\sub", sub),
            ('Q.exe %s\\my" "dir q 4' % w, w + "\\my dir", mydir),
            ('Q.exe "%s\\my dir" q 4' % w, w + "\\my dir", mydir),
            ('Q.exe "%s\\my dir\\" q 4' % w, w + "\\my dir\\", mydir),  # a backslash escapes nothing
            ('Q.exe %s q 4 ""' % w, w, whole),  # three arguments and an empty one
            ('Q.exe %s q "4' % w, w, whole),  # a quoted stretch ends with the line
            ('"C:\\Program Files\\Q.exe" %s q 4' % w, w, whole),
            ('Q.exe\t%s q 4' % w, w, whole),
        ]
        for line, source, expected in table:
            with self.subTest(line=line):
                dirs, files, total = expected
                self.assertEqual(self.raw(line),
                                 figure_lines(dirs, files, total, TARGET.shown(source), "Q", 0) + [not_line("Q")])

    def test_counts_and_help(self):
        w = self.win
        dirs, files, total = tally(self.entries)
        mode4 = figure_lines(dirs + 1, files, total, TARGET.shown(w), "Q", 0) + [not_line("Q")]
        table = [
            ('Q.exe "" ""', []),  # no argument at all: the current directory against C, and it fits
            ('Q.exe "" "" "" "" q', [not_line("Q")]),  # one argument
            ('Q.exe %s q 4 "" x' % w, USAGE_LINES),  # four arguments
            ('Q.exe %s q "4 "' % w, USAGE_LINES + [not_line("Q")]),
            ('Q.exe %s q " 4"' % w, mode4),
            ('Q.exe "%s q 4"' % w, []),  # one argument: drive Z, the current directory fits
            ('Q.exe %s "q"ue"stion?"' % w, USAGE_LINES),
        ]
        for line, expected in table:
            with self.subTest(line=line):
                self.assertEqual(self.raw(line), expected)

    def test_a_non_ascii_source_is_upper_cased_in_the_ansi_code_page(self):
        os.mkdir(os.path.join(self.root, "ä"))
        with open(os.path.join(self.root, "ä", "f"), "wb") as f:
            f.write(b"12345")
        source = self.win + "\\ä"
        self.assertEqual(self.raw("Q.exe %s q 4" % source),
                         figure_lines(1, 1, 5, source.upper().encode("cp1252"), "Q", 0) + [not_line("Q")])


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


def main():
    global TARGET, NATIVE_EXE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", choices=["native", "wine"], required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--launcher")
    parser.add_argument("--native-exe", help="the native program, compared with the Windows one under Wine")
    parser.add_argument("tests", nargs="*", help="test names (TestClass or TestClass.test_name)")
    options = parser.parse_args()
    if not os.path.exists(options.exe):
        print("no program at %s" % options.exe)
        print("0 passed, 1 failed")
        return 1
    TARGET = Native(options.exe) if options.target == "native" else Wine(options.exe, options.launcher)
    NATIVE_EXE = os.path.abspath(options.native_exe) if options.native_exe else None
    # hard_trees imports this module by name: let it find this very run of it
    sys.modules.setdefault("e2e", sys.modules[__name__])
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import hard_trees
    loader = unittest.TestLoader()
    modules = [sys.modules[__name__], hard_trees]
    if options.tests:
        suite = load_tests_named(loader, options.tests, modules)
    else:
        suite = unittest.TestSuite(loader.loadTestsFromModule(m) for m in modules)
    TARGET.start()
    try:
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=CountingResult).run(suite)
    finally:
        TARGET.stop()
    skipped = len(result.skipped_tests())
    failed = len(result.failed_tests)
    passed = result.testsRun - failed - skipped
    sys.stdout.flush()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
