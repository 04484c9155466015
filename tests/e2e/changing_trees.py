"""End-to-end runs of QuarrowCLI on trees that change during the walk:
directories renamed, moved away and removed by another process while the
program counts them.

Loaded by e2e.py, which chooses the target and runs these cases with its own.
"""
import os
import struct
import subprocess
import sys
import textwrap

from quarrow_e2e import NO_VOLUME, Case, figure_lines, measured, not_line, tally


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
