"""The fit lab's trees: trees that grow and shrink to a given size, and the
shapes of tree that the lab tries on each kind of file system."""
import os
import random

from fit_kinds import MIB, write_file


# A tree grows and shrinks to a given size, so that a bisection changes only
# what differs between two sizes. Its size is its number of entries (files,
# links or directories), or for large files their size in bytes.


class IndexedTree:
    """Entries numbered from 0; entry i is made by entry(i) and is the same
    whatever the size, so a tree of n entries holds those of every smaller one."""

    def __init__(self, root, entry):
        self.root = root
        self.entry = entry
        self.size = 0
        self.made = set()  # the paths of the entries made
        os.mkdir(root)

    def resize(self, n):
        while self.size < n:
            path, what, value = self.entry(self.size)
            self.made.add(path)
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if what == "file":
                write_file(full, value)
            elif what == "sparse":  # value: (apparent size, data at its start)
                write_file(full, value[1])
                os.truncate(full, value[0])
            elif what == "hard":
                os.link(os.path.join(self.root, value), full)
            elif what == "symlink":
                os.symlink(value, full)
            elif what == "directory":
                os.mkdir(full)
            self.size += 1
        while self.size > n:
            self.size -= 1
            path, what, value = self.entry(self.size)
            self.made.discard(path)
            full = os.path.join(self.root, path)
            (os.rmdir if what == "directory" else os.unlink)(full)
            # the folders that hold entries go with their last one; a
            # directory that is an entry itself stays
            parent = os.path.dirname(path)
            while parent and parent not in self.made:
                try:
                    os.rmdir(os.path.join(self.root, parent))
                except OSError:
                    break
                parent = os.path.dirname(parent)


class LargeFilesTree:
    """Three files of n bytes each."""
    COUNT = 3

    def __init__(self, root):
        self.root = root
        self.size = 0
        os.mkdir(root)
        for i in range(self.COUNT):
            open(os.path.join(root, "large%d.bin" % i), "wb").close()

    def resize(self, n):
        for i in range(self.COUNT):
            path = os.path.join(self.root, "large%d.bin" % i)
            if n < self.size:
                os.truncate(path, n)
            else:
                with open(path, "ab") as f:
                    left = n - self.size
                    while left > 0:
                        f.write(b"\xa5" * min(left, MIB))
                        left -= MIB
        self.size = n


PER_DIRECTORY = 500


def flat(size):
    return lambda unit: lambda i: ("g%03d/f%06d" % (i // PER_DIRECTORY, i), "file", size)


def edge(unit):
    # whole units and one byte more, alternately
    return lambda i: ("g%03d/e%06d" % (i // PER_DIRECTORY, i), "file", unit + i % 2)


def chains(unit):
    # chains of 100 directories, each inside the one before (longer chains
    # would pass the longest path that cp takes)
    return lambda i: ("c%03d/" % (i // 100) + "d/" * (i % 100) + "d", "directory", None)


def links(unit):
    # a file, a hard link to it, a symbolic link to it, over and over
    def entry(i):
        group = "g%03d/" % (i // (3 * 200))
        first = i - i % 3
        if i % 3 == 0:
            return group + "r%06d" % i, "file", 3000
        if i % 3 == 1:
            return group + "h%06d" % i, "hard", group + "r%06d" % first
        return group + "s%06d" % i, "symlink", "r%06d" % first
    return entry


def sparse(unit):
    # 1 MiB each, of which the first 4 KiB hold data
    return lambda i: ("g%03d/s%06d" % (i // PER_DIRECTORY, i), "sparse", (MIB, 4096))


def mixed(unit):
    """What a home directory holds: mostly small files, some of hundreds of
    KiB, a few of megabytes, names of all lengths, in two levels of folders."""
    def entry(i):
        rng = random.Random(i)
        r = rng.random()
        if r < 0.05:
            size = 0
        elif r < 0.55:
            size = rng.randint(1, 4096)
        elif r < 0.85:
            size = rng.randint(4096, 64 << 10)
        elif r < 0.98:
            size = rng.randint(64 << 10, MIB)
        else:
            size = rng.randint(MIB, 4 * MIB)
        stem = "".join(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789_- ") for _ in
                       range(rng.choice([3, 6, 8, 12, 20, 40])))
        extension = rng.choice(["txt", "jpg", "c", "html", "json", "pdf", ""])
        name = "%05d %s" % (i, stem.strip()) + ("." + extension if extension else "")
        return "p%d/s%03d/%s" % ((i // 30) % 5, i // 30, name), "file", size
    return entry


class Shape:
    def __init__(self, name, make, what="files", start=1, cap=150000):
        self.name = name
        self.make = make  # (root, unit) -> tree
        self.what = what  # the tree's size counts these
        self.start = start  # where the search for the largest tree begins
        self.cap = cap  # no tree is made larger


def indexed(entries):
    return lambda root, unit: IndexedTree(root, entries(unit))


SHAPES = [
    Shape("tiny", indexed(flat(100))),
    Shape("empty", indexed(flat(0))),
    Shape("large", lambda root, unit: LargeFilesTree(root), what="bytes each of 3", start=MIB, cap=1 << 31),
    Shape("edge", indexed(edge)),
    Shape("deep", indexed(chains), what="directories"),
    Shape("mixed", indexed(mixed)),
    Shape("links", indexed(links), what="entries"),
    Shape("sparse", indexed(sparse)),
]
SHAPE = {shape.name: shape for shape in SHAPES}


def inline_files(start):
    """Files of 1,500 bytes, which Btrfs keeps inline in its metadata."""
    return Shape("inline", indexed(flat(1500)), start=start)
