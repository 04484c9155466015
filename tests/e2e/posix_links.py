"""End-to-end runs of the native QuarrowCLI under POSIX conventions: a link
below the source is an entry of its own size, never entered (checked against
find, also while directories are swapped for links during the walk), mount
points below it are not entered, and a standard output that fills is waited for.

Loaded by e2e.py, which chooses the target and runs these cases with its own.
"""
import array
import fcntl
import os
import random
import shutil
import subprocess
import sys
import termios

from changing_trees import new_counter, read_counter
from quarrow_e2e import DROP_ROOT_RIGHTS, NO_VOLUME, Case, Link, build, figure_lines, new_root, not_line


# ------------------------------------------------- POSIX: links are entries

def find_figures(root):
    """(directories, files, bytes) as find counts them without following links."""
    def run(*args):
        return subprocess.run(["find", root] + list(args), check=True, stdout=subprocess.PIPE).stdout.split()
    sizes = run("-not", "-type", "d", "-printf", "%s\\n")
    return len(run("-type", "d", "-printf", "x\\n")), len(sizes), sum(int(size) for size in sizes)


class PosixLinkTest(Case):
    """The native program measures the tree a copy would write: a link below the
    source is one entry of its own size, never entered."""

    def setUp(self):
        if self.target.follows_links:
            self.skipTest("POSIX conventions: the Windows program enters directory links")

    def measure(self, args, cwd=None, prefix=()):
        done = subprocess.run(list(prefix) + [self.target.exe] + list(args), cwd=cwd, env=self.target.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout)
        lines = self.split(done.stdout)
        self.assertEqual(len(lines), 5, lines)
        return tuple(int(line.split(b" ")[0]) for line in lines[:3])

    def test_links_of_every_kind_against_find(self):
        outside = self.tree({"b%03d" % i: {"f": 1000} for i in range(50)}, name="big")
        root = self.tree({
            "data": Link(outside), "up": {"top": Link("../.."), "self": Link(".")},
            "slash": Link("/"), "proc": Link("/proc"), "f": 7, "fl": Link("f"), "dang": Link("nowhere"),
            "deep": {"a": {"b": {"c": 3, "cl": Link("../../..")}}},
        })
        # by hand: root, up, deep, a, b; files f and c, and eight links of their text's size
        links = [outside, "../..", ".", "/", "/proc", "f", "nowhere", "../../.."]
        expected = (5, 2 + len(links), 10 + sum(len(os.fsencode(t)) for t in links))
        self.assertEqual(find_figures(root), expected)
        self.mode4(root, expected=expected)
        # the linked directory, named as the source, is measured for what it holds
        self.mode4(None, expected=(51, 50, 50000), source=os.path.join(root, "data"))

    def test_a_generated_tree_with_links_against_find(self):
        rng = random.Random(7)
        root = self.tree({})
        dirs = [root]
        for i in range(300):
            parent = rng.choice(dirs)
            kind = rng.randrange(5)
            path = os.path.join(parent, "e%03d" % i)
            if kind == 0:
                os.mkdir(path)
                dirs.append(path)
            elif kind == 1:
                os.symlink(os.path.relpath(rng.choice(dirs), parent), path)
            elif kind == 2:
                os.symlink(rng.choice(["/", "/usr", "nowhere", root]), path)
            else:
                with open(path, "wb") as f:
                    f.write(b"x" * rng.randrange(5000))
        self.mode4(root, expected=find_figures(root))

    def test_a_source_whose_current_directory_has_no_path(self):
        root = self.tree({"t": {"f": 5, "g": 6}, "locked": {"in": {"h": 7}}})
        cases = [
            ("the current directory removed", "mkdir g && cd g && rmdir ../g && exec \"$0\" ../t q 4", ()),
            # root without its capabilities obeys the permission bits, so can lose its way back
            ("below a directory that cannot be searched",
             "cd locked/in && chmod 0 ../../locked && exec \"$0\" . q 4", DROP_ROOT_RIGHTS),
        ]
        expected = {"the current directory removed": (1, 2, 11), "below a directory that cannot be searched": (1, 1, 7)}
        for title, script, prefix in cases:
            with self.subTest(title):
                if prefix and os.geteuid() == 0 and not shutil.which("setpriv"):
                    self.skipTest("running as root without setpriv: every directory can be searched")
                try:
                    figures = self.run_script(list(prefix) + ["sh", "-c", script, self.target.exe], root)
                finally:
                    os.chmod(os.path.join(root, "locked"), 0o755)
                self.assertEqual(figures, expected[title])

    def test_a_source_on_a_lazily_unmounted_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("mounting needs root")
        mount = os.path.join(new_root(self), "m")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "tmpfs", mount], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("tmpfs cannot be mounted here")
        try:
            build(mount, {"t": {"f": 1, "g": 2, "h": {"i": 3}}, "cwd": {}})
            figures = self.run_script(["sh", "-c", "cd cwd && umount -l \"$1\" && exec \"$0\" ../t q 4",
                                       self.target.exe, mount], mount)
        finally:
            subprocess.run(["umount", "-l", mount], stderr=subprocess.DEVNULL)
        self.assertEqual(figures, (2, 3, 6))

    def run_script(self, command, cwd):
        done = subprocess.run(command, cwd=cwd, env=self.target.environment(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = self.split(done.stdout)
        self.assertEqual(len(lines), 5, lines)
        return tuple(int(line.split(b" ")[0]) for line in lines[:3])

    def test_a_bind_mount_of_an_ancestor_is_counted_and_not_entered(self):
        if os.geteuid() != 0:
            self.skipTest("a bind mount needs root")
        root = self.tree({"a": {"f": 5, "loop": {}}, "g": 6})
        loop = os.path.join(root, "a", "loop")
        if subprocess.run(["mount", "--bind", root, loop], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("bind mounts are not allowed here")
        try:
            # root, a and loop (the root again, not entered); f and g
            self.mode4(root, expected=(3, 2, 11))
        finally:
            subprocess.run(["umount", "-l", loop], stderr=subprocess.DEVNULL)

    def test_a_directory_swapped_for_a_link_to_the_root_during_the_walk(self):
        # 200 directories, each put aside and replaced by a link to / and back, over and
        # over: a walk that followed such a link would count / or never end.
        # The swapper says "ready" once it has swapped every directory, and
        # counts its swaps where the test reads them before and after each
        # run: a run counts only where it swapped meanwhile. Whether it does
        # is up to the scheduler, so a run without a swap is made again, a
        # bounded number of times.
        entries = {"w%03d" % i: {"x": {"f": 1}} for i in range(200)}
        root = self.tree(entries)
        counter = new_counter(os.path.dirname(root))
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, root, counter], stdout=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        runs, attempts, raced = 5, 25, 0
        try:
            self.assertEqual(swapper.stdout.readline(), b"ready\n")
            for attempt in range(attempts):
                before = read_counter(counter)
                dirs, files, total = self.measure([root, NO_VOLUME, "4"])
                raced += read_counter(counter) > before
                # a directory seen at most under its name and its name put aside (with
                # x and f each time), a link of 1 byte at most once per name
                self.assertGreaterEqual(dirs, 1)
                self.assertLessEqual(dirs, 1 + 2 * 2 * 200)
                self.assertLessEqual(files, 2 * 200 + 200)
                self.assertLessEqual(total, 2 * 200 + 200)
                if raced == runs:
                    break
        finally:
            swapper.kill()
            swapper.wait()
        self.assertEqual(raced, runs, "runs during which the swapper swapped, of %d made" % (attempt + 1))

    def test_a_non_blocking_standard_output_that_fills_is_waited_for(self):
        root = self.tree({"f": 3})
        source = root + "/." * 60000  # a report of about 120 KB, twice a pipe's buffer
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        try:
            program = subprocess.Popen([self.target.exe, source, NO_VOLUME, "4"], stdout=writer,
                                       stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(writer)
            writer = None
            # a slow reader: it reads only once the program waits for room
            self.assertEqual(wait_until_blocked_on(program.pid, reader), "S",
                             "the program ended instead of waiting for the reader")
            with os.fdopen(reader, "rb") as pipe:
                reader = None
                out = pipe.read()
            rc = program.wait(timeout=60)
        finally:
            for fd in (reader, writer):
                if fd is not None:
                    os.close(fd)
        self.assertEqual(rc, 0)
        self.assertEqual(out, b"".join(line + b"\n" for line in
                                       figure_lines(1, 1, 3, os.fsencode(source), "Q", 0) + [not_line("Q")]))


def wait_until_blocked_on(pid, reader):
    """Waits until the process `pid` has written to the pipe that `reader`
    reads and then sleeps, or has ended; returns its state then ("S" or
    "Z"). Once it has written, nothing but the full pipe puts it to sleep."""
    waiting = array.array("i", [0])
    while True:
        with open("/proc/%d/stat" % pid, "rb") as stat:
            state = stat.read().rsplit(b")", 1)[1].split()[0].decode()
        fcntl.ioctl(reader, termios.FIONREAD, waiting)
        if state == "Z" or (state == "S" and waiting[0] > 0):
            return state
        os.sched_yield()


SWAPPER = r"""
import mmap, os, struct, sys
root = sys.argv[1]
with open(sys.argv[2], "r+b") as f:
    counter = mmap.mmap(f.fileno(), 8)  # the swaps made so far, for the test to read at any time
names = sorted(os.listdir(root))
swaps = 0
while True:
    for name in names:
        path = os.path.join(root, name)
        os.rename(path, path + ".aside")
        os.symlink("/", path)
        os.unlink(path)
        os.rename(path + ".aside", path)
        swaps += 1
        counter[:8] = struct.pack("<Q", swaps)
    if swaps == len(names):
        print("ready", flush=True)  # one pass done: the tree is in motion
"""
