"""What the end-to-end cases share: the targets that run a build of the
program, the trees they build, and the texts and figures they expect.

Every expectation is worked out from the trees that the tests build (counts
and sizes) and from the fixed texts of the program; only free bytes, which
nobody can predict, are checked by form and against statvfs.
"""
import errno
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


# ---------------------------------------------------------------- targets
#
# A target runs one build of the program. What differs between the native and
# the Windows program is said here, as attributes, so that the cases ask what
# a target does and never which target it is.

class Native:
    name = "native"
    eol = b"\n"
    # Windows marks entries as system entries; POSIX has no such mark
    has_system_entries = False
    # the longest Unix path the target can open (None: the program's own, unlimited)
    path_limit = None
    follows_links = False  # a link below the source is an entry of its own size
    # the drive whose volume holds "/" (None: no letter names it)
    root_drive = None
    # other drives come from QUARROW_DRIVES
    drives_from_environment = True
    # names and arguments reach the system as bytes, unchanged, and a leading
    # dash could be read as an option
    byte_names = True
    # a raw command line (the launcher) exists on Windows only
    takes_raw_command_lines = False
    # runs are cheap: the costly cases walk their full sizes
    slow = False
    # the native program to compare this one with (None: this is the native one)
    native = None
    # the letter that QUARROW_FIT=target cases map to their target directory
    fit_letter = "D"
    # the volume tells how many more entries it takes (POSIX file systems do)
    counts_free_entries = True
    # the error number of a write that a datagram socket refuses as too large
    oversized_datagram_error = errno.EMSGSIZE

    def __init__(self, exe):
        self.exe = os.path.abspath(exe)
        # none of the user's own settings reach the program
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QUARROW_")}

    def setup(self):
        pass

    def cleanup(self):
        pass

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

    def tool_command(self, tool, args):
        """A test tool built beside the program."""
        return [os.path.join(os.path.dirname(self.exe), tool)] + list(args)

    def environment_without_root_rights(self):
        return self.environment()

    def map_drive(self, letter, directory):
        """Lets the letter name the volume of the directory; gives what a run's
        environment needs for it."""
        return {"QUARROW_DRIVES": "%s=%s" % (letter, directory)}

    def forget_drive(self, letter):
        pass  # the mapping lives in each run's environment only

    script_example = "fits.sh"  # the README's example for scripts of this system

    def script_run(self, script, args, drive_d):
        """Runs a script that calls the program by its name, drive D mapped to drive_d."""
        env = self.environment(self.map_drive("D", drive_d))
        env["PATH"] = os.path.dirname(self.exe) + os.pathsep + env.get("PATH", os.defpath)
        return run(["sh", script] + list(args), env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def environment(self, extra=None):
        env = dict(self.env)
        env.update(extra or {})
        return env


WINE_DIR = "/usr/lib/wine"  # where Debian keeps Wine's own tools


class Wine:
    name = "wine"
    eol = b"\r\n"
    has_system_entries = True
    path_limit = 4000  # Wine cannot open a Unix path longer than this
    follows_links = True  # junctions and directory links are entered, cycles cut
    root_drive = "Z"
    drives_from_environment = False
    byte_names = False
    code_page = "cp1252"  # arguments reach the program in the ANSI code page
    takes_raw_command_lines = True
    # every run starts Wine, and every step resolves a whole chain of links again
    slow = True
    fit_letter = "T"
    counts_free_entries = False  # Windows volumes tell no limit of entries
    # Wine has no Windows error of its own for a datagram too large: it
    # answers with the general one, ERROR_GEN_FAILURE
    oversized_datagram_error = 31
    wine = os.path.join(WINE_DIR, "wine64")
    wineserver = os.path.join(WINE_DIR, "wineserver")

    def __init__(self, exe, launcher, native_exe=None):
        self.exe = os.path.abspath(exe)
        self.launcher = os.path.abspath(launcher) if launcher else None
        self.native = Native(native_exe) if native_exe else None
        build = os.path.dirname(os.path.dirname(self.exe))
        self.prefix = os.path.join(build, "wineprefix")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_", "LANG", "QUARROW_"))}
        # no .NET and no HTML engine: the prefix is made faster, and nothing here needs them
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", LANG="C.UTF-8", WINEDLLOVERRIDES="mscoree,mshtml=")
        # Where 32-bit Wine runs under the emulator, a prefix's 32-bit half needs
        # the emulated address space to end on Wine's 64 KiB grid.
        self.env.setdefault("QEMU_RESERVED_VA", "0xffff0000")

    def prefixes(self):
        """(environment, command prefix) of each prefix: the tests' own, and one
        for runs without root rights, whose server must lack them as well (Wine's
        server opens the files for its clients)."""
        return [(self.environment(), []),
                (self.environment({"WINEPREFIX": self.prefix + "-unprivileged"}), DROP_ROOT_RIGHTS)]

    def setup(self):
        """Makes both prefixes and lets them settle, before any case runs. The
        second is a copy of the first: where a 32-bit Wine is installed, making
        a prefix also fills its 32-bit half under the emulator, which takes
        minutes, so it is made once."""
        (first, drop), (second, _) = self.prefixes()
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.makedirs(first["WINEPREFIX"], exist_ok=True)
        run(drop + [self.wine, "wineboot", "-u"], env=first, timeout=1200, check=True, **quiet)
        run(drop + [self.wineserver, "-w"], env=first, timeout=1200, check=True, **quiet)
        if not os.path.isfile(os.path.join(second["WINEPREFIX"], "system.reg")):
            shutil.rmtree(second["WINEPREFIX"], ignore_errors=True)
            shutil.copytree(first["WINEPREFIX"], second["WINEPREFIX"], symlinks=True)

    def cleanup(self):
        for env, drop in self.prefixes():
            if os.path.isdir(env["WINEPREFIX"]):
                run(drop + [self.wineserver, "-k"], env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def start(self):
        for env, _ in self.prefixes():
            if not os.path.isfile(os.path.join(env["WINEPREFIX"], "system.reg")):
                raise RuntimeError("the Wine prefix %s is not made: run e2e.py --setup first" % env["WINEPREFIX"])
        # A lingering server keeps each run fast. The server must not hold on to
        # the caller's output: CTest waits for it to close.
        self.keep_server(self.environment(), [])

    def keep_server(self, env, drop):
        # another part may have started it already: then this one exits at once
        run(drop + [self.wineserver, "-p60"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def stop(self):
        pass  # the server ends by itself a minute after the last run

    def path(self, posix_path):
        return "Z:" + posix_path.replace("/", "\\")

    def shown(self, argument):
        """SourceDir as figure line 3 prints an argument: upper-cased, in the ANSI code page."""
        return argument.upper().encode(self.code_page)

    def c_drive_dir(self):
        return os.path.join(self.prefix, "drive_c")

    def command(self, args):
        return [self.wine, self.exe] + list(args)

    def tool_command(self, tool, args):
        return [self.wine, os.path.join(os.path.dirname(self.exe), tool + ".exe")] + list(args)

    def environment_without_root_rights(self):
        """The prefix and server of runs without root rights."""
        env, drop = self.prefixes()[1]
        self.keep_server(env, drop)
        return env

    def drive_link(self, letter):
        return os.path.join(self.prefix, "dosdevices", letter.lower() + ":")

    def map_drive(self, letter, directory):
        """Maps the letter to the directory by a link in the prefix, as winecfg
        would, until forget_drive(); a run's environment needs nothing for it."""
        link = self.drive_link(letter)
        if os.path.lexists(link):
            os.unlink(link)  # left by a run that was stopped
        os.symlink(directory, link)
        return {}

    def forget_drive(self, letter):
        link = self.drive_link(letter)
        if os.path.lexists(link):
            os.unlink(link)

    script_example = "fits.bat"

    def script_run(self, script, args, drive_d):
        """Runs a batch file with cmd; the program is found on the path, drive D
        is mapped for this run only."""
        self.map_drive("D", drive_d)
        try:
            env = self.environment({"WINEPATH": self.path(os.path.dirname(self.exe))})
            return run([self.wine, "cmd", "/c", self.path(script)] + list(args), env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
        finally:
            self.forget_drive("D")

    def raw_command(self, raw):
        return [self.wine, self.launcher, self.path(self.exe), raw.hex()]

    def wide_command(self, command_line):
        """The program started with a wide command line, given as text."""
        return [self.wine, self.launcher, "--wide", self.path(self.exe), command_line.encode("utf-8").hex()]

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


def use_target(target):
    """Every case of this run runs the program of this target."""
    Case.target = target
