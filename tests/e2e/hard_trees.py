"""End-to-end runs of QuarrowCLI on hard trees: long paths, deep chains, rings
of directory links, odd names, and the native and the Windows program side by
side on one tree. Trees that change during the walk are in changing_trees.py,
what the walk holds (readers, descriptors, memory) in walk_resources.py, and
links counted as entries in posix_links.py.

Loaded by e2e.py, which chooses the target and runs these cases with its own.
"""
import os
import random
import subprocess

from quarrow_e2e import NO_VOLUME, Case, build, figure_lines, measured, new_root, not_line, run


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
