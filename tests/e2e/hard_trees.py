"""End-to-end runs of QuarrowCLI on hard trees: long paths, deep chains, rings
of directory links, odd names, trees that change during the walk, and the
native and the Windows program side by side on one tree.

Loaded by e2e.py, which chooses the target and runs these cases with its own.
"""
import array
import fcntl
import itertools
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import termios
import textwrap

from quarrow_e2e import DROP_ROOT_RIGHTS, Case, Link, NO_VOLUME, build, figure_lines, measured, new_root, not_line, run, tally


def skip_beyond_path_limit(test, path_length):
    limit = test.target.path_limit
    if limit is not None and path_length > limit:
        test.skipTest("the %s target cannot open a Unix path of %d bytes" % (test.target.name, path_length))


def write_at(directory_fd, name, size):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=directory_fd)
    try:
        os.write(fd, b"x" * size)
    finally:
        os.close(fd)


def chain(root, names, files_per_level=None):
    """Nested directories root/names[0]/names[1]/..., made relative to an open
    directory, so that no path of the chain is ever handed to the system whole.
    files_per_level(level) gives {name: size} for each new level (1-based).
    Gives (directory count, file count, bytes) below root and the bottom's path length."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    files = total = 0
    length = len(root)
    try:
        for level, name in enumerate(names, 1):
            os.mkdir(name, dir_fd=fd)
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
            length += 1 + len(name)
            for file_name, size in (files_per_level(level) if files_per_level else {}).items():
                write_at(fd, file_name, size)
                files, total = files + 1, total + size
    finally:
        os.close(fd)
    return (len(names), files, total), length


def names_for_length(root, length, width):
    """Directory names of `width` bytes (the last one shorter) that make a path of `length` bytes."""
    names = []
    remaining = length - len(root)
    while remaining > 0:
        name_length = min(width, remaining - 1)
        if remaining - 1 - name_length == 1:
            name_length -= 1  # no room is left for a name of one byte and its slash
        names.append(("%03d" % len(names) + "x" * width)[:name_length])
        remaining -= 1 + name_length
    return names


class LongPathTest(Case):
    """Paths longer than the system's limits for one call."""

    def test_long_directory_paths(self):
        bottom_files = {"f 1": 7, "-f2": 300, "%f3": 0}
        for length in (600, 5000):
            with self.subTest(length=length):
                skip_beyond_path_limit(self, length)
                root = os.path.join(new_root(self), "tree")
                os.mkdir(root)
                names = names_for_length(root, length, 90)
                (dirs, files, total), reached = chain(
                    root, names, lambda level: bottom_files if level == len(names) else {})
                self.assertEqual(reached, length)
                self.assertEqual((files, total), (3, 307))
                self.mode4(root, expected=(dirs + 1, files, total))

    def test_a_chain_400_levels_deep(self):
        root = os.path.join(new_root(self), "tree")
        os.mkdir(root)
        counts, _ = chain(root, ["d"] * 400, lambda level: {"f": level} if level % 50 == 0 else {})
        self.assertEqual(counts, (400, 8, 50 + 100 + 150 + 200 + 250 + 300 + 350 + 400))
        dirs, files, total = counts
        self.mode4(root, expected=(dirs + 1, files, total))

    def test_52_nested_directories_with_200_character_names(self):
        root = os.path.join(new_root(self), "tree")
        os.mkdir(root)
        names = ["%02d" % i + "n" * 198 for i in range(52)]
        counts, length = chain(root, names, lambda level: {"file%d" % level: level})
        skip_beyond_path_limit(self, length)
        self.assertEqual(counts, (52, 52, 52 * 53 // 2))
        dirs, files, total = counts
        self.mode4(root, expected=(dirs + 1, files, total))

    def test_links_back_up_at_the_bottom_of_a_long_path(self):
        """Cut like anywhere else, also where the ancestor's own path is too long for one call."""
        table = [("to itself", "."), ("to its parent", ".."), ("to the directory three up", "../../.."),
                 ("to the source by its absolute path", None)]
        for title, target in table:
            with self.subTest(title):
                root = os.path.join(new_root(self), "tree")
                os.mkdir(root)
                names = ["%02d" % i + "d" * 98 for i in range(50)]
                fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
                try:
                    for name in names:
                        os.mkdir(name, dir_fd=fd)
                        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                        os.close(fd)
                        fd = below
                    write_at(fd, "f", 11)
                    os.symlink(target or root, "up", dir_fd=fd)
                finally:
                    os.close(fd)
                skip_beyond_path_limit(self, len(root) + 50 * 101)
                if self.target.follows_links:
                    # the source, the 50 levels and the link, counted but not entered
                    self.mode4_within(root, (1 + 50 + 1, 1, 11), seconds=20)
                else:
                    # the source and the 50 levels; the link is a file as long as its text
                    self.mode4_within(root, (1 + 50, 2, 11 + len(os.fsencode(target or root))), seconds=20)

    def mode4_within(self, root, expected, seconds):
        source = self.target.path(root)
        try:
            rc, out = self.run_program([source, NO_VOLUME, "4"], timeout=seconds)
        except subprocess.TimeoutExpired:
            self.fail("the walk did not end within %d s" % seconds)
        self.assertEqual(rc, 0, out)
        dirs, files, total = expected
        self.assertEqual(self.split(out),
                         figure_lines(dirs, files, total, self.target.shown(source), "Q", 0) + [not_line("Q")])


def ring_figures(sizes):
    """What a walk of a ring finds: root/d0 ... root/d(n-1), each holding one
    file (sizes[i]) and a link l to the next directory, the last to the first.

    From each d_i the walk enters d_i, d_i/l (= d_i+1), d_i/l/l, ... up to the
    path with n-1 links, which is d_i-1; its link leads to d_i, a directory on
    the path, so d_i/l/.../l with n links is counted but not entered. Each of
    the n starts thus counts n + 1 directories and the n files of the ring."""
    n = len(sizes)
    return 1 + n * (n + 1), n * n, n * sum(sizes)


class LinkTest(Case):
    def test_ring_formula_by_hand(self):
        # n = 2: root; d0, d0/l (= d1), d0/l/l (= d0, cut); the same from d1.
        self.assertEqual(ring_figures([5, 7]), (1 + 3 + 3, 2 + 2, 2 * 12))
        # n = 3: root; from each start d, d/l, d/l/l, d/l/l/l (cut): 4 directories, 3 files.
        self.assertEqual(ring_figures([1, 2, 3]), (1 + 4 * 3, 3 * 3, 3 * 6))

    def test_a_ring_of_directories_linked_one_to_the_next(self):
        # Under Wine every step resolves the whole chain of links again: a ring of
        # 40 takes minutes there, so Wine walks a smaller one.
        for n in [2, 3, 12] if self.target.slow else [2, 3, 40]:
            with self.subTest(n=n):
                root = os.path.join(new_root(self), "ring")
                os.mkdir(root)
                sizes = [10 + i for i in range(n)]
                for i in range(n):
                    os.mkdir(os.path.join(root, "d%02d" % i))
                    with open(os.path.join(root, "d%02d" % i, "f"), "wb") as f:
                        f.write(b"x" * sizes[i])
                    os.symlink("../d%02d" % ((i + 1) % n), os.path.join(root, "d%02d" % i, "l"))
                if self.target.name == "wine":
                    self.mode4(root, expected=ring_figures(sizes))
                else:
                    # every link a file holding "../dNN": 6 bytes
                    self.mode4(root, expected=(1 + n, 2 * n, sum(sizes) + 6 * n))


class NameTest(Case):
    """Names are bytes to the walk: nothing in them is read as a format, an option or a separator."""

    PORTABLE = ["a b", " lead", "-dash", "--", "100%", "%s%n%x%d", "%PATH%", "$HOME", "semi;colon",
                "comma,", "x=y", "ä ö", "中 文", "'quote'", "(paren)", "[br]", "{cu}", "a.b.c", "#hash", "&amp"]
    POSIX_ONLY = ["trail ", "new\nline", "tab\there", "star*", "q?", "back\\slash", "lt<gt>", 'quo"te', "pipe|",
                  "...", "\x01ctl", b"\xff\xfe", b"bad\xe9", b"\xc3"]

    def names(self):
        names = list(self.PORTABLE)
        if self.target.byte_names:
            names += self.POSIX_ONLY
        return [os.fsdecode(n) if isinstance(n, bytes) else n for n in names]

    def spelled_on_the_command_line(self, name):
        """Under Wine an argument reaches the program in the ANSI code page (1252)."""
        if self.target.byte_names:
            return True
        try:
            name.encode(self.target.code_page)
            return True
        except UnicodeEncodeError:
            return False

    def test_odd_names_of_files_and_directories(self):
        entries = {}
        for i, name in enumerate(self.names()):
            entries[name] = {name: i + 1, "d" + name: {name: 1000 + i}} if i % 2 else i + 1
        root = self.tree(entries)
        self.mode4(root, entries)

    def test_odd_names_as_the_source(self):
        root = new_root(self)
        for i, name in enumerate(self.names()):
            with self.subTest(name=name):
                if not self.spelled_on_the_command_line(name):
                    self.skipTest("the ANSI code page cannot spell it")
                os.mkdir(os.path.join(root, name))
                build(os.path.join(root, name), {name: i, "sub": {"f": 3}})
                if "?" in name or "HELP" in name.upper():
                    self.skipTest("an argument holding it asks for the usage text")
                if self.target.byte_names:
                    # relative to the current directory: a leading dash is no option
                    rc, out = self.run_program([name, NO_VOLUME, "4"], cwd=root)
                    self.assertEqual(rc, 0, out)
                    lines = figure_lines(2, 2, i + 3, os.fsencode(name), "Q", 0) + [not_line("Q")]
                    self.assertEqual(out, b"".join(line + b"\n" for line in lines))
                self.mode4(None, expected=(2, 2, i + 3), source=self.target.path(os.path.join(root, name)))


MOVER = textwrap.dedent("""
    import mmap, os, struct, sys
    tree, trash, pairs, outs, empties = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    mov = os.path.join(tree, "mov")
    with open(sys.argv[6], "r+b") as f:
        counter = mmap.mmap(f.fileno(), 8)  # the moves made so far, for the test to read at any time
    moves = 0
    def moved():
        global moves
        moves += 1
        counter[:8] = struct.pack("<Q", moves)
    passes = 0
    while not os.path.exists(os.path.join(trash, "stop")):
        for i in range(pairs):
            a, b = os.path.join(mov, "a%02d" % i), os.path.join(mov, "b%02d" % i)
            if os.path.exists(a):
                os.rename(a, b)
            else:
                os.rename(b, a)
            moved()
            deep = os.path.join(mov, "n%02d" % i, "s")
            os.rename(deep + "0", deep + "1") if os.path.exists(deep + "0") else os.rename(deep + "1", deep + "0")
            moved()
        for i in range(outs):
            inside, outside = os.path.join(mov, "c%02d" % i), os.path.join(trash, "c%02d" % i)
            os.rename(inside, outside) if os.path.exists(inside) else os.rename(outside, inside)
            moved()
        for i in range(empties):
            e = os.path.join(mov, "e%02d" % i)
            os.rmdir(e) if os.path.exists(e) else os.mkdir(e)
            moved()
        passes += 1
        if passes == 1:
            sys.stdout.write("ready\\n")  # one pass done: the tree is in motion
            sys.stdout.flush()
    sys.stdout.write("%d\\n" % passes)
""")


def read_counter(path):
    """The count that a helper process keeps in the first 8 bytes of `path`."""
    with open(path, "rb") as f:
        return struct.unpack("<Q", f.read(8))[0]


def new_counter(directory):
    path = os.path.join(directory, "counter")
    with open(path, "wb") as f:
        f.write(bytes(8))
    return path


class ChangingTreeTest(Case):
    """Directories renamed, moved away and removed by another process while the walk runs."""

    def test_directories_renamed_and_removed_during_the_walk(self):
        pairs, outs, empties = 20, 10, 20
        stable_file = 5
        moving_file = 3  # every file below mov has this size, none elsewhere
        subtree = {"s%02d" % j: {"f": moving_file} for j in range(9)}
        stable = {"s%02d" % i: {"t%02d" % j: {"g": stable_file} for j in range(24)} for i in range(80)}
        moving = {}
        for i in range(pairs):
            moving["a%02d" % i] = dict(subtree, f=moving_file)
            moving["n%02d" % i] = {"s0": {"f": moving_file, "x": {"f": moving_file}}, "f": moving_file}
        for i in range(outs):
            moving["c%02d" % i] = dict(subtree)
        for i in range(empties):
            moving["e%02d" % i] = {}
        entries = dict(stable, mov=moving)
        stable_dirs, stable_files, stable_bytes = measured(stable)  # the root included
        moving_dirs, moving_files, _ = tally(moving)
        self.assertGreater(stable_dirs + moving_dirs, 2000)

        # The mover says "ready" once a whole pass is done, so the tree is in
        # motion when the program starts; it counts its moves where the test
        # reads them, before and after the program's run. Whether it moves
        # while the walk runs is up to the scheduler: a run without a move
        # meanwhile is made again, a bounded number of times.
        runs = 2 if self.target.slow else 5
        attempts = 5
        for run in range(runs):
            with self.subTest(run=run):
                for attempt in range(attempts):
                    root = self.tree(entries)
                    trash = os.path.join(os.path.dirname(root), "trash")
                    os.mkdir(trash)
                    counter = new_counter(os.path.dirname(root))
                    mover = subprocess.Popen([sys.executable, "-c", MOVER, root, trash, str(pairs), str(outs),
                                              str(empties), counter], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    try:
                        self.assertEqual(mover.stdout.readline(), b"ready\n")
                        source = self.target.path(root)
                        before = read_counter(counter)
                        # readers listing ahead, and the walk one at a time
                        rc, out = self.run_program([source, NO_VOLUME, "4"],
                                                   env={"QUARROW_READERS": "0"} if run % 2 else None)
                        during = read_counter(counter) - before
                    finally:
                        open(os.path.join(trash, "stop"), "w").close()
                        passes, _ = mover.communicate(timeout=60)
                    self.assertEqual(rc, 0, out)
                    self.assertGreater(int(passes), 0)
                    self.check_moving_figures(out, source, stable_dirs, stable_files, stable_bytes, moving_dirs,
                                              moving_files, moving_file)
                    if during > 0:
                        break
                else:
                    self.fail("run %d: the mover made no move while the program ran, %d times" % (run, attempts))

    def check_moving_figures(self, out, source, stable_dirs, stable_files, stable_bytes, moving_dirs, moving_files,
                             moving_file):
        lines = self.split(out)
        self.assertEqual(len(lines), 5, lines)
        dirs, files, total = (int(line.split(b" ")[0]) for line in lines[:3])
        # The stable part and mov itself are always counted; each moving directory
        # and file at most once (a listing sees each entry under one name at most).
        self.assertGreaterEqual(dirs, stable_dirs + 1)
        self.assertLessEqual(dirs, stable_dirs + 1 + moving_dirs)
        self.assertGreaterEqual(files, stable_files)
        self.assertLessEqual(files, stable_files + moving_files)
        self.assertEqual(total, stable_bytes + moving_file * (files - stable_files))
        self.assertEqual(lines[2:], figure_lines(0, 0, total, self.target.shown(source), "Q", 0)[2:]
                         + [not_line("Q")])


def generated_tree(seed, entries_wanted):
    """A tree of varied names and sizes that both builds can walk: no links, no
    system marks, no names that differ in case only, none that Windows cannot spell."""
    rng = random.Random(seed)
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_%+!#$&'()@^`{}[],;= .äöüéñß中文ж"
    reserved = {"con", "prn", "aux", "nul"} | {"com%d" % i for i in range(10)} | {"lpt%d" % i for i in range(10)}

    def name(taken):
        while True:
            text = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 24)))
            if rng.random() < 0.1:
                text = "." + text
            text = text.strip(" ").rstrip(".")
            if not text or text in (".", "..") or text.split(".")[0] in reserved:
                continue
            if text.casefold() not in taken:
                taken.add(text.casefold())
                return text

    count = [0]

    def fill(depth):
        node, taken = {}, set()
        for _ in range(rng.randint(0, 12)):
            if count[0] >= entries_wanted:
                break
            count[0] += 1
            if depth < 6 and rng.random() < 0.3:
                node[name(taken)] = None  # filled below, after its siblings
            else:
                roll = rng.random()
                size = 0 if roll < 0.1 else rng.randint(1, 5000) if roll < 0.97 else rng.randint(1 << 31, 5 << 30)
                node[name(taken)] = size
        for key, value in node.items():
            if value is None:
                node[key] = fill(depth + 1)
        return node

    tree = {}
    while count[0] < entries_wanted:
        tree.update({k: v for k, v in fill(0).items() if k.casefold() not in {t.casefold() for t in tree}})
    return tree


class DifferentialTest(Case):
    """The native program and the Windows program agree on one tree."""

    def test_native_and_windows_programs_count_the_same(self):
        native = self.target.native
        if native is None:
            self.skipTest("needs the Windows program under Wine and --native-exe")
        for seed in (1, 2):
            with self.subTest(seed=seed):
                entries = generated_tree(seed, 400)
                root = self.tree(entries)
                expected = measured(entries)
                self.assertGreaterEqual(expected[0] + expected[1], 400)
                results = {}
                for program, command in (("native", native.command([root, NO_VOLUME, "4"])),
                                         ("wine", self.target.command([self.target.path(root), NO_VOLUME, "4"]))):
                    env = native.environment() if program == "native" else self.target.environment()
                    done = run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=120)
                    self.assertEqual(done.returncode, 0, done.stdout)
                    lines = done.stdout.splitlines()
                    results[program] = tuple(int(line.split(b" ")[0]) for line in lines[:3])
                self.assertEqual(results["native"], results["wine"])
                self.assertEqual(results["native"], expected)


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
