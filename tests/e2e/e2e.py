#!/usr/bin/env python3
"""End-to-end runs of QuarrowCLI on real trees, as real processes.

    e2e.py --target native --exe build/native/QuarrowCLI
    e2e.py --target wine --exe build/windows-x64/QuarrowCLI.exe --launcher build/windows-x64/RawLaunch.exe
           [--native-exe build/native/QuarrowCLI]

With --native-exe the Wine run also compares both programs on one tree.
The cases on hard trees live beside this file in hard_trees.py,
changing_trees.py, walk_resources.py and posix_links.py; what they all
share (targets, trees, expected texts) in quarrow_e2e.py.

    e2e.py --list-parts                      the parts, for CTest
    e2e.py --target wine ... --setup         make and settle the Wine prefixes
    e2e.py --target wine ... --part modes    the cases of one part
    e2e.py --target wine ... --cleanup       stop the Wine servers
"""
import argparse
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_targets import Native, Wine
from quarrow_e2e import (DROP_ROOT_RIGHTS, GIB, NO_VOLUME, SMALL_TREE, USAGE_LINES, Case, Link, System, build,
                         figure_lines, free_bytes, measured, new_root, not_line, run, tally, use_target, will_line)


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


class ArgumentTest(Case):
    """Defaults for fewer than three arguments, and what the arguments name."""

    def setUp(self):
        self.small = self.tree(SMALL_TREE, "small")
        self.huge_size = 4 << 40  # more than any disk here holds
        self.huge = self.tree({"big": self.huge_size, "more": {"x": 1}}, "huge")
        if free_bytes(self.target.c_drive_dir()) >= self.huge_size:
            self.skipTest("drive C has more free space than the large tree needs")

    def test_what_each_argument_names(self):
        """Each case: the directory the program starts in, its arguments and
        the lines it prints. With fewer than three arguments the mode is 1
        (only a tree that does not fit prints a line)."""
        small, huge = self.target.path(self.small), self.target.path(self.huge)
        dirs, files, total = tally(SMALL_TREE)
        missing = self.target.path(os.path.join(self.small, "missing"))

        def figures(source):
            return figure_lines(dirs + 1, files, total, self.target.shown(source), "Q", 0) + [not_line("Q")]

        table = [
            # no argument: the current directory against drive C
            ("none", self.small, [], []),
            ("none", self.huge, [], [not_line("C")]),
            ("none", self.huge, [""], [not_line("C")]),  # an empty argument is none
            # one argument: the target drive (its first character); the current directory is measured
            ("one", self.small, ["c:\\Data"], []),
            ("one", self.huge, ["c:\\Data"], [not_line("C")]),
            ("one", self.huge, ["C"], [not_line("C")]),
            ("one", self.small, [NO_VOLUME], [not_line("Q")]),
            ("one", self.small, ["-h"], [not_line("-")]),
            # a path as the one argument: the drive of "/" (the small tree fits), or a drive without volume
            ("one", self.small, [huge], [] if huge[0] == self.target.root_drive else [not_line(huge[0])]),
            # two arguments: source and target drive
            ("two", self.small, [huge, "c"], [not_line("C")]),
            ("two", self.huge, [small, "c"], []),
            ("two", self.small, [small, "quux"], [not_line("Q")]),
            # dot and relative sources
            ("relative", self.small, [".", NO_VOLUME, "4"], figures(".")),
            ("relative", os.path.dirname(self.small), ["small", NO_VOLUME, "4"], figures("small")),
            ("relative", os.path.join(self.small, "sub"), ["..", NO_VOLUME, "4"], figures("..")),
            # a source that does not exist counts one directory
            ("missing", self.small, [missing, NO_VOLUME, "4"],
             figure_lines(1, 0, 0, self.target.shown(missing), "Q", 0) + [not_line("Q")]),
            # empty arguments take no position
            ("empty", self.small, ["", small, "", NO_VOLUME, "", "4", ""], figures(small)),
        ]
        for kind, cwd, args, expected in table:
            with self.subTest(kind=kind, cwd=os.path.basename(cwd), args=args):
                self.assertEqual(self.lines_of(args, cwd=cwd), expected)

    def test_a_mapped_drive_reports_the_free_bytes_of_its_volume(self):
        if self.target.drives_from_environment:
            drive, directory = "D", self.small
            env = {"QUARROW_DRIVES": "D=%s;E=%s" % (directory, os.path.join(self.small, "missing"))}
            # E names no directory, and C may be mapped elsewhere
            self.assertEqual(self.lines_of([self.small, "e", "3"], env=env), [not_line("E")])
            self.assertEqual(self.lines_of([self.small, "c", "3"], env={"QUARROW_DRIVES": "C=/missing/dir"}),
                             [not_line("C")])
            self.assertEqual(self.lines_of([], cwd=self.small, env={"QUARROW_DRIVES": "C=/missing/dir"}),
                             [not_line("C")])
        else:
            drive, directory, env = self.target.root_drive, "/", None
        source = self.target.path(self.small)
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


class ScriptExampleTest(Case):
    """The README's example for script writers: it matches the whole verdict
    line, so that neither the usage text nor a source's name can pass for it."""

    EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    README = os.path.join(EXAMPLES, "..", "README.md")

    def test_the_example_is_the_one_in_the_readme(self):
        with open(os.path.join(self.EXAMPLES, self.target.script_example), "rb") as f:
            example = f.read().replace(b"\r\n", b"\n")
        with open(self.README, "rb") as f:
            readme = f.read()
        indented = b"".join(b"    " + line if line.strip() else line for line in example.splitlines(True))
        self.assertTrue(indented in readme, "README.md does not show %s as it is" % self.target.script_example)

    def test_verdicts_of_the_example(self):
        root = new_root(self)
        small = os.path.join(root, "small")
        os.mkdir(small)
        build(small, SMALL_TREE)
        asks_for_help = os.path.join(root, "HelpDesk")  # its usage text holds both verdict phrases
        os.mkdir(asks_for_help)
        build(asks_for_help, SMALL_TREE)
        huge = os.path.join(root, "huge")
        os.mkdir(huge)
        build(huge, {"big": 4 << 40})  # more than any disk here holds
        table = [("fits", small, 0, b"fits on D:"), ("asks for help", asks_for_help, 1, b"does not fit on D:")]
        if free_bytes(root) < 4 << 40:
            table.append(("too large", huge, 1, b"does not fit on D:"))
        script = os.path.join(self.EXAMPLES, self.target.script_example)
        for title, tree, status, verdict in table:
            with self.subTest(title):
                source = self.target.path(tree)
                done = self.target.script_run(script, [source], drive_d=root)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (status, source.encode() + b" " + verdict + self.target.eol, b""))


    def test_the_shell_example_tells_no_verdict_from_does_not_fit(self):
        if self.target.name != "native":
            self.skipTest("the shell example is the native target's")
        tree = self.tree(SMALL_TREE)
        script = os.path.join(self.EXAMPLES, self.target.script_example)
        here = dict(self.target.environment(self.target.map_drive("D", tree)))
        here["PATH"] = os.path.dirname(self.target.exe) + os.pathsep + here.get("PATH", os.defpath)
        no_program = dict(here, PATH="/nonexistent")
        no_drive = {k: v for k, v in here.items() if k != "QUARROW_DRIVES"}
        table = [("QuarrowCLI not found", [], no_program, b"fits.sh: QuarrowCLI not found on PATH\n"),
                 ("drive D not mapped", [], no_drive,
                  b"fits.sh: drive D is not mapped: set QUARROW_DRIVES=D=DIRECTORY\n")]
        for title, wrapper, env, message in table:
            with self.subTest(title):
                done = run(wrapper + ["/bin/sh", script, tree], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (2, b"", message))
        with self.subTest("the program fails"):
            fake = os.path.join(new_root(self), "QuarrowCLI")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\necho 'Exception EInOutError in module QuarrowCLI at 0040A1B2.'\nexit 1\n")
            os.chmod(fake, 0o755)
            env = dict(here, PATH=os.path.dirname(fake) + os.pathsep + "/usr/bin:/bin")
            done = run(["/bin/sh", script, tree], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual((done.returncode, done.stdout), (2, b""))
            self.assertIn(b"fits.sh: QuarrowCLI failed: Exception EInOutError", done.stderr)
        asks_for_help = os.path.join(new_root(self), "HelpDesk")  # gets the usage text: does not fit
        os.mkdir(asks_for_help)
        for title, source in [("fits", tree), ("does not fit", asks_for_help)]:
            with self.subTest("the verdict cannot be written", verdict=title):
                with open("/dev/full", "wb") as full:
                    done = run(["/bin/sh", script, source], env=here, stdin=subprocess.DEVNULL,
                               stdout=full, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((done.returncode, done.stderr),
                                 (2, b"fits.sh: the verdict could not be written to standard output\n"))


class ExitStatusTest(Case):
    """A standard output that cannot be written ends the run with status 1."""

    def setUp(self):
        self.root = self.target.path(self.tree(SMALL_TREE))

    def status(self, args, stdout, closed=False):
        command = self.target.command(args)
        if closed:
            command = ["sh", "-c", 'exec "$0" "$@" >&-'] + command
        done = run(command, env=self.target.environment(), stdin=subprocess.DEVNULL, stdout=stdout,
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

    def test_a_limit_on_file_size_fails_the_write_instead_of_killing_the_program(self):
        if self.target.follows_links:
            self.skipTest("the limit on file size (ulimit -f) is a POSIX process's")
        report = b"5 directories found\n"  # root, sub, deeper, .dotdir, empty
        for limit in (0, 10):
            with self.subTest(limit=limit), tempfile.TemporaryFile() as output:
                done = run(self.target.command([self.root, NO_VOLUME, "4"]), env=self.target.environment(),
                           stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.PIPE, timeout=60,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                output.seek(0)
                self.assertEqual((done.returncode, output.read()), (1, report[:limit]), done.stderr)

    def test_a_write_refused_once_is_followed_by_the_failure_report(self):
        # A datagram socket takes a write whole or not at all. With the least
        # send buffer it refuses the report's lines, which name a source of
        # 6000 characters, and then takes the short failure report. Whether
        # the source exists does not matter.
        source = self.target.path("/" + "n" * 6000)
        mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        with mine, theirs:
            theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)  # the kernel raises it to its least
            self.assertLess(theirs.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF), 6000)
            done = run(self.target.command([source, NO_VOLUME, "4"]), env=self.target.environment(),
                       stdin=subprocess.DEVNULL, stdout=theirs, stderr=subprocess.PIPE, timeout=120)
            mine.setblocking(False)
            received = []
            while True:
                try:
                    received.append(mine.recv(1 << 16))
                except BlockingIOError:
                    break
        module = os.path.basename(self.target.exe).encode()
        report = (b"Exception EInOutError in module " + re.escape(module) + rb" at [0-9A-F]{8}\.\n"
                  + b"I/O error %d\\." % self.target.oversized_datagram_error + re.escape(self.target.eol))
        self.assertEqual((done.returncode, done.stderr), (1, b""))
        self.assertRegex(b"".join(received), b"\\A" + report + b"\\Z")


class RawCommandLineTest(Case):
    """Command lines as Windows hands them over, through the launcher."""

    def setUp(self):
        if not self.target.takes_raw_command_lines:
            self.skipTest("a raw command line exists on Windows only")
        self.assertTrue(self.target.launcher and os.path.exists(self.target.launcher), "RawLaunch.exe is missing")
        self.entries = {"f": 11, "my dir": {"sub": {"g": 22, "h": 3}, "i": 4}}
        self.root = self.tree(self.entries)
        self.win = self.target.path(self.root)

    def raw(self, text):
        done = run(self.target.raw_command(text.encode(self.target.code_page)), cwd=self.root,
                   env=self.target.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                   stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 0, (done.stderr, done.stdout))
        return self.split(done.stdout)

    def test_the_launcher_tells_its_own_failures_from_the_program_s(self):
        table = [
            ("no such program", [self.target.path(os.path.join(self.root, "missing.exe")), b"Q.exe".hex()], 122),
            ("half a byte", [self.target.path(self.target.exe), "515"], 121),
            ("no command line", [self.target.path(self.target.exe)], 120),
        ]
        for title, args, status in table:
            with self.subTest(title):
                done = run([self.target.wine, self.target.launcher] + args, env=self.target.environment(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
                self.assertEqual((done.returncode, done.stdout), (status, b""))
                self.assertRegex(done.stderr, rb"^(RawLaunch: |usage: RawLaunch )")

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
                                 figure_lines(dirs, files, total, self.target.shown(source), "Q", 0) + [not_line("Q")])

    def test_counts_and_help(self):
        w = self.win
        dirs, files, total = tally(self.entries)
        mode4 = figure_lines(dirs + 1, files, total, self.target.shown(w), "Q", 0) + [not_line("Q")]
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
    import hard_trees
    import posix_links
    import walk_resources
    modules = [sys.modules[__name__], hard_trees, changing_trees, walk_resources, posix_links]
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
