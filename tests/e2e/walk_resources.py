"""End-to-end runs of QuarrowCLI on what the walk holds: readers listing ahead
of it, walks that close all they opened, and limits on open descriptors and
memory.

Loaded by e2e.py, which chooses the target and runs these cases with its own.
"""
import itertools
import os
import re
import resource
import subprocess
import sys

from hard_trees import chain, generated_tree
from posix_links import find_figures
from quarrow_e2e import NO_VOLUME, Case, Link, figure_lines, measured, not_line, run


class ReadersTest(Case):
    """Readers listing ahead of the walk and the walk one at a time print the same bytes."""

    def test_readers_and_the_walk_one_at_a_time_print_the_same(self):
        trees = {"generated": generated_tree(3, 3000)}
        linked = {"d%02d" % d: {"e%d" % e: {"f": d + e} for e in range(12)} for d in range(30)}
        linked["d00"]["e0"]["up"] = Link("../..")
        linked["d01"]["side"] = Link("../d02")
        linked["d03"]["gone"] = Link("nowhere")
        trees["linked"] = linked
        # Names that sort between a directory and its own entries ("a" < "a b" <
        # "a-1" < "a.d" < "a/x"): the walk leaves "a" and comes back to it.
        trees["between"] = {name: {"x": {"f": 1}, "y": 2} for name in ("a", "a b", "a-1", "a.d", "a!", "b")}
        for name, entries in trees.items():
            with self.subTest(tree=name):
                root = self.tree(entries, name=name)
                source = self.target.path(root)
                outputs = {}
                for readers in ("0", "1", "3", "16", None):
                    rc, out = self.run_program([source, NO_VOLUME, "4"],
                                               env={"QUARROW_READERS": readers} if readers else None)
                    self.assertEqual(rc, 0, out)
                    outputs[readers] = out
                expected = self.expected_figures(name, entries, root)
                for readers, out in outputs.items():
                    self.assertEqual(self.split(out)[:3],
                                     figure_lines(*expected, self.target.shown(source), "Q", 0)[:3],
                                     "QUARROW_READERS=%s" % readers)
                    self.assertEqual(out, outputs["0"], "QUARROW_READERS=%s" % readers)

    def expected_figures(self, name, entries, root):
        """(directories, files, bytes) of one of the trees above, apart from the program."""
        if name != "linked":
            return measured(entries)
        if not self.target.follows_links:
            # Links are entries of their text's size: "../..", "../d02" and
            # "nowhere"; find counts the same.
            expected = (1 + 30 + 360, 360 + 3, 7200 + 5 + 6 + 7)
            self.assertEqual(find_figures(root), expected)
            return expected
        # Links entered: "up" leads back to the root (counted, not entered),
        # "side" is d02 once more (itself, 12 directories, 12 files of 2 to
        # 13 bytes: 90), "gone" leads nowhere (nothing). The files of the
        # 30 x 12 directories hold d + e bytes: 12 * 435 + 30 * 66 = 7200.
        return 1 + 30 + 360 + 1 + 13, 360 + 12, 7200 + 90

    def test_a_wide_directory_below_the_source_is_read_ahead_all_the_same(self):
        """A directory that readers list, with more subdirectories than they
        are asked for at once: they open the rest from it as well once the
        walk has them on its list, so the walk lists almost none of them
        itself (before, all that did not fit: 1,976 here). The walk lists
        the first directories alone, for a moment, before readers start:
        a thousand small ones, far more than it gets through meanwhile."""
        if self.target.name != "native":
            self.skipTest("the readers' descriptors are the native program's")
        entries = {"a%04d" % i: {"f%d" % f: 1 for f in range(3)} for i in range(1000)}
        entries["b"] = {"wide": {"s%04d" % i: {} for i in range(3000)}}
        root = self.tree(entries, name="wide-below")
        source = self.target.path(root)
        # How far the walk gets alone depends on when the threads get the
        # processor: a run where the walk listed 1,000 or more itself is made
        # again, a bounded number of times (the fault lists about 3,000 each time).
        attempts, listed = 5, []
        for _ in range(attempts):
            done = self.launch(self.target.command([source, NO_VOLUME, "4"]), env={"QUARROW_DIAGNOSTICS": "1"})
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(self.split(done.stdout)[:3],
                             figure_lines(4003, 3000, 3000, self.target.shown(source), "Q", 0)[:3])
            told = re.search(rb"reader threads? listed directories ahead of the walk, which listed (\d+) of (\d+) "
                             rb"itself", done.stderr)
            self.assertIsNotNone(told, done.stderr)
            self.assertEqual(int(told.group(2)), 4003)
            listed.append(int(told.group(1)))
            if listed[-1] < 1000:
                break
        self.assertLess(listed[-1], 1000, "listed by the walk itself in %d runs: %s" % (len(listed), listed))


class LeakTest(Case):
    """Walks that end close everything they opened."""

    def repeated_walk(self, root, runs, readers, files_taken=None):
        arguments = [self.target.path(root), str(runs)] + ([str(files_taken)] if files_taken is not None else [])
        done = run(self.target.tool_command("RepeatedWalk", arguments),
                   env=self.target.environment({"QUARROW_READERS": readers}),
                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout)
        lines = done.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3, lines)
        before, after = (int(line.split(": ")[1]) for line in lines[1:])
        self.assertGreater(before, 0)
        self.assertEqual(after, before)
        return lines[0]  # the same figures on every walk

    def leak_tree(self, link_up=True):
        # 100 directories of 99 files and a link back up: 10,000 entries and more
        entries = {"d%03d" % d: {"f%02d" % f: f % 7 for f in range(99)} for d in range(100)}
        if link_up:
            entries["d000"]["up"] = Link("..")
        return self.tree(entries)

    def test_one_tree_walked_again_and_again_in_one_process(self):
        root = self.leak_tree()
        # the root, 100 directories and the link up, counted once and not entered;
        # 99 files a directory of 0 to 6 bytes: 14 rounds of 0+1+...+6 and one empty file
        expected = "%d %d %d" % (1 + 100 + 1, 100 * 99, 100 * (14 * 21 + 0))
        if not self.target.follows_links:  # the link is a file holding ".."
            expected = "%d %d %d" % (1 + 100, 100 * 99 + 1, 100 * (14 * 21 + 0) + 2)
        runs = 50 if self.target.slow else 200
        for readers in ("0", "4"):
            with self.subTest(readers=readers):
                self.assertEqual(self.repeated_walk(root, runs, readers), expected)

    def test_walks_ended_by_a_full_list_while_readers_run(self):
        root = self.leak_tree(link_up=False)
        runs = 30 if self.target.slow else 100
        # The file list takes 2,000 files: the root holds none, each directory 99,
        # so the walk ends in the 21st directory, at its 21st file, with the readers
        # ahead of it; recorded are the root and the 20 directories listed whole.
        for readers in ("0", "4"):
            with self.subTest(readers=readers):
                self.assertEqual(self.repeated_walk(root, runs, readers, files_taken=2000),
                                 "list error: 21 directories, 2000 files")


# ------------------------------------------------- POSIX: few descriptors

# Runs argv[3:] with the limit on open descriptors at argv[1] and argv[2]
# descriptors open that it inherits.
HOLD_AND_RUN = """
import os, resource, sys
limit, inherited = int(sys.argv[1]), int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
for _ in range(inherited):
    os.set_inheritable(os.open("/", os.O_RDONLY), True)
os.execv(sys.argv[3], sys.argv[3:])
"""

# Runs argv[3:] with the limit on open descriptors at argv[1] and exactly
# argv[2] of them free: every lower descriptor is open and inherited.
LEAVE_FREE_AND_RUN = """
import os, resource, sys
limit, free = int(sys.argv[1]), int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
base = os.open("/", os.O_RDONLY)
for fd in range(3, limit - free):
    if fd != base:
        os.dup2(base, fd)
if base < limit - free:
    os.set_inheritable(base, True)
else:
    os.close(base)
os.execv(sys.argv[3], sys.argv[3:])
"""

# The failure report of a run that ran out of descriptors (EMFILE) or memory.
OUT_OF_DESCRIPTORS = rb"Exception EInOutError in module QuarrowCLI at [0-9A-F]{8}\.\nI/O error 24\.\n"
OUT_OF_MEMORY = (rb"Exception (EOutOfMemory|EOutOfResources) in module QuarrowCLI at [0-9A-F]{8}\.\n"
                 rb"(Out of memory|Unable to insert a line)\.\n")


# Set by the build of the program with the sanitizers: their runtime needs
# descriptors and address space of its own (its type checks open files, and
# with three descriptors free report sound objects as broken), so runs
# starved of them test the sanitizers, not the program.
SANITIZED = os.environ.get("QUARROW_TEST_SANITIZED") == "1"


class DescriptorLimitTest(Case):
    """A process allowed few open descriptors still enters every directory."""

    def skip_where_sanitized(self):
        if SANITIZED:
            self.skipTest("the sanitizers' runtime needs descriptors and address space of its own")

    def run_leaving_free(self, limit, free, source, readers):
        command = [sys.executable, "-c", LEAVE_FREE_AND_RUN, str(limit), str(free)]
        return self.launch(command + self.target.command([source, NO_VOLUME, "4"]),
                           env={"QUARROW_READERS": readers} if readers else None)

    def run_capped(self, source, mebibytes, readers=None):
        """The program on `source`, its address space capped at `mebibytes` MiB."""
        def cap(size=mebibytes << 20):
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
        return run(self.target.command([source, NO_VOLUME, "4"]),
                   env=self.target.environment({"QUARROW_READERS": readers} if readers else {}),
                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=cap, timeout=120)

    def test_readers_give_way_to_the_walk_when_descriptors_run_short(self):
        self.skip_where_sanitized()
        # 12 x 12 directories of 18 files each; three or four descriptors
        # left free: the walk needs three, and readers that keep theirs would
        # leave it none. Runs race, so each is made many times.
        entries = {"a%d" % a: {"b%d" % b: {"f%d" % f: f for f in range(18)} for b in range(12)}
                   for a in range(12)}
        root = self.tree(entries)
        source = self.target.path(root)
        expected = figure_lines(*measured(entries), self.target.shown(source), "Q", 0) + [not_line("Q")]
        self.assertEqual(measured(entries), (157, 2592, 12 * 12 * 153))
        for readers, free, attempt in itertools.product(("4", "16", None), (3, 4), range(12)):
            with self.subTest(readers=readers, free=free, attempt=attempt):
                done = self.run_leaving_free(64, free, source, readers)
                self.assertEqual((done.returncode, done.stdout),
                                 (0, b"".join(line + self.target.eol for line in expected)), done.stderr)

    def test_files_opened_for_their_holes_when_descriptors_run_short(self):
        # The fit test that models the target opens each file with holes;
        # where no descriptor is left for it, the walk lets go of its own and
        # opens it again, rather than count the file whole.
        self.skip_where_sanitized()
        root = self.tree({"d%d" % d: {"e": {"t%d" % i: 5 for i in range(8)}} for d in range(6)})
        for d, i in itertools.product(range(6), range(8)):
            with open(os.path.join(root, "d%d" % d, "s%d" % i), "wb") as sparse:
                sparse.truncate(1 << 20)
        source = self.target.path(root)
        command = self.target.command([source, "D", "4"])
        settings = {"QUARROW_FIT": "target", "QUARROW_DRIVES": "D=" + root}
        alone = self.launch(command, env=dict(settings, QUARROW_READERS="0"))
        self.assertEqual(alone.returncode, 0, alone.stderr)
        figures = alone.stdout.splitlines()[:3]
        self.assertEqual(figures[:2], [b"13 directories found", b"96 files found"])
        total = int(figures[2].split()[0])
        self.assertLess(total, 48 << 20)  # the holes take no room
        block = os.statvfs(root).f_bsize
        if subprocess.run(["stat", "-f", "-c", "%T", root], stdout=subprocess.PIPE).stdout.strip() == b"ext2/ext3":
            # By hand, as ext2/3/4 lays it out: a block for each of the 48
            # files of 5 bytes and none for the holes; a block for each of the
            # 13 small directories, and one for the root's entry in the
            # target's directory.
            self.assertEqual(total, 48 * block + 13 * block + block)
        for readers, free, attempt in itertools.product(("4", None), (3, 4, 5), range(4)):
            with self.subTest(readers=readers, free=free, attempt=attempt):
                done = self.launch([sys.executable, "-c", LEAVE_FREE_AND_RUN, "64", str(free)] + command,
                                   env=dict(settings, QUARROW_READERS=readers) if readers else settings)
                # the free bytes of the shared drive move meanwhile
                self.assertEqual((done.returncode, done.stdout.splitlines()[:3]), (0, figures), done.stderr)

    def test_below_the_floor_the_run_fails_instead_of_counting_too_little(self):
        self.skip_where_sanitized()
        # The walk alone needs three descriptors: the source, the directory
        # it lists and the one below it. With fewer it cannot go on, and
        # says so, whatever the readers do.
        names = ["%03d" % level + "c" * 247 for level in range(60)]
        chain_root = self.tree({}, name="chain")
        chain(chain_root, names, lambda level: {"f": level})
        bushy = self.tree({"a%d" % a: {"b%d" % b: {"f": 1} for b in range(6)} for a in range(6)}, name="bushy")
        for root, limit, free in ((chain_root, 5, 2), (chain_root, 4, 1), (bushy, 64, 2), (bushy, 64, 1)):
            for readers in ("0", "4", None):
                for attempt in range(3):
                    with self.subTest(root=os.path.basename(root), limit=limit, free=free, readers=readers,
                                      attempt=attempt):
                        done = self.run_leaving_free(limit, free, self.target.path(root), readers)
                        self.assertEqual(done.returncode, 1, done.stdout)
                        self.assertRegex(done.stdout, b"^" + OUT_OF_DESCRIPTORS + b"$")

    def test_walks_under_a_capped_address_space(self):
        """Each case: a tree, its figures worked by hand, the caps (MiB) and
        reader settings to run it under, and whether a run may end with the
        failure report instead of the figures. Where a run must give the
        figures, the number of readers is fixed: without one the program
        starts readers after a while and adds more while they wait for the
        storage, so the threads, and with them the room a run needs, would
        differ from run to run. Under these caps the program has its threads
        share one heap, which the last case shows; the C library is left to
        its own settings for that reason."""
        self.skip_where_sanitized()
        cases = [
            # 8 x 8 directories of files of 0 to 17 bytes: any cap gives the
            # figures or the failure report, never wrong figures
            ("figures or the report",
             {"a%d" % a: {"b%d" % b: {"f%d" % f: f for f in range(18)} for b in range(8)} for a in range(8)},
             (1 + 8 + 64, 64 * 18, 64 * 153), (16, 32, 64, 256), ("0", "4", "16", "64", None), True),
            # A reader's stack is small: 64 of them and a walk of a small tree
            # fit in 64 MiB, where stacks of the usual 8 MiB would not.
            ("many readers in 64 MiB",
             {"a%d" % a: {"b%d" % b: {"f%d" % f: f for f in range(20)} for b in range(10)} for a in range(10)},
             (111, 2000, 100 * 190), (64,), ("4", "16", "64"), False),
            # The C library reserves 64 MiB of address space for a thread's own
            # heap at once. Where the limit holds such a reservation but little
            # beside it, the walk of many directories once ran out of memory,
            # while a lower limit, with no room for one, let it end. Sixteen
            # readers would ask for a heap each.
            ("room for one more heap",
             {"a%03d" % a: dict({"b%02d" % b: {} for b in range(100)}, f=a) for a in range(200)},
             (20201, 200, 199 * 100), (72, 80, 88, 96, 104), ("16",), False),
        ]
        for name, entries, figures, caps, readers_settings, may_fail in cases:
            self.assertEqual(measured(entries), figures, name)
            root = self.tree(entries)
            source = self.target.path(root)
            expected = b"".join(line + self.target.eol for line in
                                figure_lines(*figures, self.target.shown(source), "Q", 0) + [not_line("Q")])
            for mebibytes, readers in itertools.product(caps, readers_settings):
                with self.subTest(name, mebibytes=mebibytes, readers=readers):
                    done = self.run_capped(source, mebibytes, readers)
                    told = "%d MiB, QUARROW_READERS=%s: %r" % (mebibytes, readers,
                                                                (done.stdout[:300], done.stderr[:300]))
                    if may_fail and done.returncode != 0:
                        self.assertEqual(done.returncode, 1, told)
                        self.assertRegex(done.stdout, b"^" + OUT_OF_MEMORY + b"$")
                    else:
                        self.assertEqual((done.returncode, done.stdout), (0, expected), told)

    def setUp(self):
        if self.target.follows_links:
            self.skipTest("the limit on open descriptors is a POSIX process's")

    def test_trees_walked_under_a_low_limit_on_descriptors(self):
        # a chain deeper than the levels the walk keeps open, and a tree that
        # readers list far ahead of the walk
        chain = level = {}
        for _ in range(70):
            level["c"] = {}
            level = level["c"]
        level["f"] = 6

        def bushy(depth):
            entries = {"f%d" % i: i for i in range(3)}
            if depth > 0:
                entries.update({"d%d" % i: bushy(depth - 1) for i in range(6)})
            return entries

        for name, entries in (("chain", chain), ("bushy", bushy(4))):
            root = self.tree(entries, name=name)
            source = self.target.path(root)
            expected = figure_lines(*measured(entries), self.target.shown(source), "Q", 0) + [not_line("Q")]
            # the limit, and descriptors the program inherits open, which
            # leave it fewer than the limit says
            for limit, inherited in ((16, 0), (64, 0), (100, 75)):
                for readers in ("0", "4", "16", None):
                    with self.subTest(tree=name, limit=limit, inherited=inherited, readers=readers):
                        command = [sys.executable, "-c", HOLD_AND_RUN, str(limit), str(inherited)]
                        done = self.launch(command + self.target.command([source, NO_VOLUME, "4"]),
                                           env={"QUARROW_READERS": readers} if readers else None)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(done.stdout, b"".join(line + self.target.eol for line in expected))
