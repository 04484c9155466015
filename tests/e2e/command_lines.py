"""End-to-end runs of QuarrowCLI on what its command line names: the defaults
for fewer than three arguments, what each argument names, and command lines
as Windows hands them over, through the launcher.

Loaded by e2e.py, which chooses the target and runs these cases with its own.
"""
import os
import subprocess

from quarrow_e2e import (NO_VOLUME, SMALL_TREE, USAGE_LINES, Case, figure_lines, free_bytes, measured, not_line, run,
                         tally, will_line)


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
