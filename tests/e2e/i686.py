#!/usr/bin/env python3
"""End-to-end runs of the 32-bit Windows program (i686) under Wine.

    i686.py --exe build/windows-x86/QuarrowCLI.exe --prefix build/wineprefix-wow64
            [--wine-run tests/windows/wine-run]

On a kernel that runs no 32-bit code, the 32-bit Wine runs under the
user-mode emulator (scripts/setup-i686), and every process start costs a few
seconds (about a minute where wine-run cannot build the library it preloads
for the emulator, see tests/windows/mmap-noreplace.c). So the runs are few,
each chosen to reach what differs on 32 bits, and they go in parallel; each
test then checks one run:

- one walk of a tree whose total passes 4 GiB, with a file of 2^32 + 1 bytes,
  one whose low 32 bits are all ones and one of exactly 2^31 (sparse files),
  a path past 260 characters, and names outside the ANSI code page, measured
  against drive Z, so that the free-space service looked up by name answers
  with the free bytes of a real drive;
- the usage text;
- a report written to a full device: exit status 1.

Where the 32-bit loader cannot run here, the script says so and exits with
status 77 (skipped).
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quarrow_e2e as e2e  # noqa: E402  (the tree builder and the program's fixed texts)

EOL = b"\r\n"
RUN_TIMEOUT = 1200  # seconds for one emulated process, starts included
OPTIONS = None
RUNS = {}  # name -> (status, stdout, stderr), filled once for all tests

# A chain of directories whose deepest path passes 260 characters; its names
# mix in letters outside the ANSI code page, as do the names beside it.
CHAIN_NAMES = ["level%d_%s" % (i, "ж" * 8 + "x" * 40) for i in range(6)]


def chain(names, leaf):
    node = leaf
    for name in reversed(names):
        node = {name: node}
    return node


LARGE_TREE = {
    "past4g": (1 << 32) + 1,
    "low32ones": (1 << 32) - 1,
    "sub": {"exactly2g": 1 << 31, "small": 3},
    "中文": {"文件.txt": 21, "目录": {"ж": 4}},
    "ä": 5,
    "deep": chain(CHAIN_NAMES, {"leaf_ж.txt": 7, "more": {"z": 9}}),
}
LARGE_TOTAL = (1 << 33) + (1 << 31) + 3 + 21 + 4 + 5 + 7 + 9  # worked out by hand
# directories, the root included: root, sub, 中文, 目录, deep, the chain, more;
# files: past4g, low32ones, ä, exactly2g, small, 文件.txt, ж, leaf_ж.txt, z
LARGE_COUNTS = (1 + 1 + 1 + 1 + 1 + len(CHAIN_NAMES) + 1, 9)


def windows_path(posix_path):
    return "Z:" + posix_path.replace("/", "\\")


# Under the emulator no thread but the first starts: a program that only
# starts two threads and waits for them fails there with "wine client
# error". So these runs walk one directory at a time; the readers' 32-bit
# code runs where threads do.
ENVIRONMENT = dict(os.environ, QUARROW_READERS="0")


def run(args, stdout=None, cwd=None):
    """(status, standard output, standard error) of one run. Both outputs go
    to files, not pipes: Wine's own service processes, which the first
    Windows process of a server starts, inherit them and may hold them open
    long after the program ended."""
    command = [OPTIONS.wine_run, "--prefix", OPTIONS.prefix, "--arch", "i686", OPTIONS.exe] + args
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout or out, stderr=err,
                              timeout=RUN_TIMEOUT, env=ENVIRONMENT)
        out.seek(0)
        err.seek(0)
        return done.returncode, None if stdout else out.read(), err.read()


def deepest_path(root, entries):
    best = root
    for name, node in entries.items():
        path = os.path.join(root, name)
        if isinstance(node, dict):
            path = deepest_path(path, node)
        if len(path) > len(best):
            best = path
    return best


class I686Test(unittest.TestCase):
    """The runs start together in setUpClass; each test checks one."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        while True:  # an argument holding "help" would ask for the usage text
            cls.root = tempfile.mkdtemp(prefix="qi686")
            if "HELP" not in cls.root.upper():
                break
            os.rmdir(cls.root)
        cls.addClassCleanup(e2e.remove_tree, cls.root)
        cls.large = os.path.join(cls.root, "large")
        os.mkdir(cls.large)
        e2e.build(cls.large, LARGE_TREE)
        cls.small = os.path.join(cls.root, "small")
        os.mkdir(cls.small)
        e2e.build(cls.small, e2e.SMALL_TREE)
        cls.free_before = e2e.free_bytes("/")
        with open("/dev/full", "wb") as full, concurrent.futures.ThreadPoolExecutor(OPTIONS.jobs) as pool:
            started = {
                "large": pool.submit(run, [windows_path(cls.large), "z", "4"]),
                "usage": pool.submit(run, ["help"]),
                "full": pool.submit(run, [windows_path(cls.small), "q", "4"], stdout=full),
            }
            for name, future in started.items():
                RUNS[name] = future.result()
        cls.free_after = e2e.free_bytes("/")

    def lines(self, name):
        status, out, err = RUNS[name]
        self.assertEqual(status, 0, err)
        self.assertTrue(out.endswith(EOL), out)
        lines = out[: -len(EOL)].split(EOL)
        for line in lines:
            self.assertNotIn(b"\n", line, out)
        return lines

    def test_the_tree_is_what_the_runs_need(self):
        self.assertEqual(e2e.measured(LARGE_TREE), LARGE_COUNTS + (LARGE_TOTAL,))
        self.assertGreater(LARGE_TOTAL, 1 << 32)
        self.assertGreater(len(windows_path(deepest_path(self.large, LARGE_TREE))), 260)

    def test_large_tree_against_a_real_drive(self):
        lines = self.lines("large")
        dirs, files = LARGE_COUNTS
        self.assertEqual(len(lines), 5, lines)
        source = windows_path(self.large).upper().encode("cp1252")
        self.assertEqual(lines[:3], e2e.figure_lines(dirs, files, LARGE_TOTAL, source, "Z", 0)[:3])
        match = re.fullmatch(rb"(0|[1-9][0-9]*) free bytes on Z: drive", lines[3])
        self.assertIsNotNone(match, lines[3])
        free = int(match.group(1))
        low, high = min(self.free_before, self.free_after), max(self.free_before, self.free_after)
        self.assertGreaterEqual(free, low - e2e.FREE_SLACK, lines[3])
        self.assertLessEqual(free, high + e2e.FREE_SLACK, lines[3])
        self.assertEqual(lines[4], e2e.will_line("Z") if LARGE_TOTAL < free else e2e.not_line("Z"))

    def test_usage_text(self):
        status, out, err = RUNS["usage"]
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"".join(line + EOL for line in e2e.USAGE_LINES))

    def test_a_report_to_a_full_device_fails_with_status_1(self):
        status, _, err = RUNS["full"]
        self.assertEqual((status, err), (1, b""))


def main():
    global OPTIONS
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--wine-run", default=os.path.join(here, "..", "windows", "wine-run"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="runs at once")
    OPTIONS = parser.parse_args()
    OPTIONS.exe = os.path.abspath(OPTIONS.exe)
    OPTIONS.prefix = os.path.abspath(OPTIONS.prefix)
    OPTIONS.wine_run = os.path.abspath(OPTIONS.wine_run)
    if not os.path.exists(OPTIONS.exe):
        print("no program at %s" % OPTIONS.exe)
        print("0 passed, 1 failed")
        return 1
    check = subprocess.run([OPTIONS.wine_run, "--arch", "i686", "--check"], stdin=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    if check.returncode == 77:
        print(check.stderr.decode(errors="replace").strip() or "SKIPPED: the 32-bit Wine loader cannot run here")
        return 77
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(
        unittest.TestLoader().loadTestsFromTestCase(I686Test))
    failed = len(result.failures) + len(result.errors)
    sys.stdout.flush()
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
