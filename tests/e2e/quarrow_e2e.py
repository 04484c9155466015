"""What the end-to-end cases share: the trees they build, the texts and
figures they expect, and the case that runs a target's build of the program
(the targets are in e2e_targets.py).

Every expectation is worked out from the trees that the tests build (counts
and sizes) and from the fixed texts of the program; only free bytes, which
nobody can predict, are checked by form and against statvfs.
"""
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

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


def run(command, stdout=None, stderr=None, **kwargs):
    """subprocess.run, but what it captures (subprocess.PIPE) goes through
    files, not pipes: Wine's own processes (its server, services), started by
    whichever run comes first, inherit that run's output and keep it open long
    after the run ended, and reading a pipe to its end would wait for them."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, stdout=out if stdout == subprocess.PIPE else stdout,
                              stderr=err if stderr == subprocess.PIPE else stderr, **kwargs)
        for name, stream, wanted in (("stdout", out, stdout), ("stderr", err, stderr)):
            if wanted == subprocess.PIPE:
                stream.seek(0)
                setattr(done, name, stream.read())
    return done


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
    target = None  # the Native or Wine target of this run, set by use_target()

    def run_program(self, args, cwd=None, env=None, timeout=120):
        done = self.launch(self.target.command(args), cwd=cwd, env=env, timeout=timeout)
        return done.returncode, done.stdout

    def launch(self, command, cwd=None, env=None, timeout=120):
        """Runs a command of the target in its environment (with env added);
        gives the finished process with its exit status, stdout and stderr."""
        return run(command, cwd=cwd, env=self.target.environment(env), stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)

    def lines_of(self, args, cwd=None, env=None):
        """Runs a measuring or usage run that must end normally; gives its lines."""
        done = self.launch(self.target.command(args), cwd=cwd, env=env)
        self.assertEqual(done.returncode, 0, "standard output %r, standard error %r" % (done.stdout, done.stderr))
        return self.split(done.stdout)

    def split(self, out):
        eol = self.target.eol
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
        source = source or self.target.path(root)
        rc, out = self.run_program([source, NO_VOLUME, "4"])
        self.assertEqual(rc, 0, out)
        expected_lines = figure_lines(dirs, files, total, self.target.shown(source), "Q", 0) + [not_line("Q")]
        # compared whole: a source may hold a line break of its own
        self.assertEqual(out, b"".join(line + self.target.eol for line in expected_lines))


RUN_TIMEOUT = 600  # a run may walk a tree of thousands of files, or start Wine on a loaded machine


class SettingsCase(Case):
    def launch_program(self, args, env=None, cwd=None):
        """The program run with args; the finished process with stdout and stderr."""
        return self.launch(self.target.command(args), cwd=cwd, env=env, timeout=RUN_TIMEOUT)

    def launch_wide(self, command_line, cwd=None):
        """The Windows program started with a wide command line given as text."""
        return self.launch(self.target.wide_command(command_line), cwd=cwd, timeout=RUN_TIMEOUT)


def use_target(target):
    """Every case of this run runs the program of this target."""
    Case.target = target
