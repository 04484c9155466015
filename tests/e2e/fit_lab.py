#!/usr/bin/env python3
"""QUARROW_FIT=target against real copies on real file systems.

    fit_lab.py --exe build/native/QuarrowCLI              # the cases (needs root)
    fit_lab.py --exe build/native/QuarrowCLI --all        # also the cases that do not pass yet or are slow
    fit_lab.py --exe build/native/QuarrowCLI xfs ntfs       # some of the cases (--list-parts names them)
    fit_lab.py --exe build/native/QuarrowCLI --measure [--all] [--kinds ext4-4k,xfs] [--shapes tiny,deep]
        [--copies cp-a,cp-r,tar,rsync-a,rsync-aH] [--fit VALUE] [--mib N] [--leave N]

Small images of each kind of file system are made in a tmpfs of the lab's
own, attached to loop devices and mounted (through the FUSE driver where the
kernel lacks the file system); each trial makes the file system afresh. For
a tree of a given shape the lab finds by bisection the largest size that the
program says WILL fit for, and copies it with `cp -a`: the copy must succeed.
A tree a ninth larger gets NOT, and its copy must fail: the largest tree
promised lies between 0.9 and 1.0 of the largest that the copy takes. With --measure it also finds the largest tree that
the copy takes, and prints, for each file system, shape and copy tool, the ratio of the
two (0.9 to 1.0 is the aim; above 1.0 the program promises a copy that
fails).

The copy tools (COPIERS, in fit_copies.py): `cp -a`, `cp -r`, `tar` (create piped into
extract), `rsync -a` and `rsync -aH`, each checked against the setting of
QUARROW_FIT that names how it writes a tree; the kinds' cases copy with
`cp -a`, COPY_CASES has the others where they write a tree otherwise.

Everything the lab makes (tmpfs, images, loop devices, mounts, FUSE
daemons, btrfs device registrations) is recorded as it is made and undone,
last first, also when a case fails.

The kinds live in fit_kinds.py, the trees and shapes in fit_shapes.py, the
volumes in fit_volumes.py, the search and the --measure table in
fit_measure.py.
"""
import argparse
import contextlib
import copy as copy_module
import datetime
import os
import shutil
import signal
import sys
import unittest

from fit_copies import COPIER, COPIERS, CP_A, copy
from fit_kinds import (BTRFS_DATA_GROUPS_FULL, BTRFS_MIXED_LARGER, BTRFS_QGROUP, KIND, KINDS, NTFS_LARGE_CLUSTERS,
                       fits_here, resized, run)
from fit_measure import Probe, measure, table
from fit_shapes import SHAPE, SHAPES, inline_files
from fit_volumes import Lab


# ---------------------------------------------------------------- the cases

CASES = [(kind.name, shape.name) for kind in KINDS for shape in SHAPES]

# The cases that pass with the allocation model as it stands, run by
# default; the others run with --all. Left out for time though they pass
# (each over a minute): Btrfs --mixed tiny (15,000 files near the full
# mark), Btrfs empty (110,000 files: four minutes), FAT tiny and edge (fusefat writes some 50 files a second: 160 s
# and 90 s), and the too_slow shapes.
PASSING = {(kind, shape.name) for kind in ("ext4-1k", "ext4-4k") for shape in SHAPES} | \
          {("xfs", shape.name) for shape in SHAPES} | \
          {("btrfs", shape) for shape in ("large", "edge", "mixed", "sparse")} | \
          {("btrfs-mixed", shape) for shape in ("empty", "large", "edge", "deep", "mixed", "links", "sparse")} | \
          {("exfat", shape) for shape in ("tiny", "large", "edge", "deep", "mixed", "sparse")} | \
          {("ntfs", shape.name) for shape in SHAPES} | \
          {("fat", shape) for shape in ("large", "deep", "mixed", "sparse")}


# The copies other than cp -a (which the kinds' cases use), each where it
# lays a tree out otherwise: (kind, shape, whether the 0.9 band is checked,
# whether an ordinary user copies; root otherwise).
COPY_CASES = {
    "cp-r": [("ext4-4k", "links", True, False)],
    # as an ordinary user tar keeps no owners and applies the umask
    "tar": [("ext4-4k", "sparse", True, False), ("xfs", "links", True, False), ("ext4-4k", "tiny", True, True)],
    # On XFS the answer for rsync counts every file's block map held, a
    # fifth to a half of what rsync takes: cautious on purpose
    "rsync-a": [("xfs", "edge", False, False), ("btrfs-mixed", "edge", True, False),
                ("ext4-4k", "sparse", True, False)],
    "rsync-aH": [("xfs", "links", False, False)],
}


class FitLab(unittest.TestCase):
    """Each case: the largest tree the program says WILL for copies; a tree
    a ninth larger gets NOT, and its copy fails."""
    exe = None
    run_open = False

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the lab mounts images: root only")
        for tool in ("losetup", "mount", "umount", "setpriv"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed" % tool)
        cls.stack = contextlib.ExitStack()
        try:
            cls.lab = Lab(cls.stack, cls.exe)
        except BaseException:
            cls.stack.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def attach_usable(self, stack, kind):
        """The kind's volume, or the test skipped where it cannot be mounted."""
        volume = self.lab.attach(stack, kind)
        reason = volume.unusable()
        if reason:
            self.skipTest("%s cannot be mounted here: %s" % (kind.name, reason))
        return volume

    def check_kind(self, kind):
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            for shape in SHAPES:
                if (kind.name, shape.name) not in CASES:
                    continue
                with self.subTest(shape=shape.name):
                    if fits_here(kind, shape, self.run_open):
                        self.skipTest(fits_here(kind, shape, self.run_open))
                    if (kind.name, shape.name) not in PASSING and not self.run_open:
                        self.skipTest("open: the allocation model does not pass it yet (--all runs it)")
                    with contextlib.ExitStack() as case:
                        self.check_both_ways(Probe(self.lab, case, volume, shape))

    def check_both_ways(self, probe, as_user_note="", band=True):
        """The largest tree that the program says WILL for copies; a tree a
        ninth larger gets NOT, and its copy fails: the largest tree promised
        is at least 0.9 of the largest the copy takes (not checked without
        band, where the answer is cautious on purpose). (The free bytes left
        after a copy do not tell how much more would go: Btrfs keeps small
        files and directories in metadata that f_bavail does not count.)"""
        what = "%s, %s, %s" % (probe.volume.kind.name, probe.shape.name, probe.copier) + as_user_note
        n, outcome = probe.promise_kept()
        if n > probe.shape.cap:
            self.fail("%s: the program says WILL for every tree up to %d %s" % (what, probe.shape.cap,
                                                                                 probe.shape.what))
        if n > 0:
            said, copied, told, before, after = outcome
            self.assertTrue(said, what)
            self.assertTrue(copied, "%s: QUARROW_FIT=%s says WILL for %d %s; the copy: %s"
                            % (what, probe.copier.fit, n, probe.shape.what, told))
        if not band:
            return
        larger = n * 10 // 9 + 1
        said, copied, told, before, after = probe.trial(larger)
        self.assertFalse(said, what)
        self.assertFalse(copied, "%s: QUARROW_FIT=%s says WILL for at most %d %s; the copy takes %d, leaving %d "
                                 "of %d free bytes" % (what, probe.copier.fit, n, probe.shape.what, larger, after,
                                                       before))

    def test_read_only_target_has_no_room(self):
        kind = KIND["ext4-4k"]
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            tree = self.lab.tree(stack, SHAPE["tiny"], kind.unit)
            tree.resize(1)
            with volume.fresh(read_only=True) as target:
                said = self.lab.verdict(tree, volume)
                copied, told = copy(tree, target)
            self.assertFalse(copied, "cp -a wrote to a read-only mount")
            self.assertFalse(said, "the program says WILL fit on a read-only mount")

    def check_shape_on(self, kind, shape):
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            with contextlib.ExitStack() as case:
                self.check_both_ways(Probe(self.lab, case, volume, shape))

    def test_btrfs_metadata_that_cannot_grow(self):
        # The free bytes that statfs reports are all in the data groups;
        # the metadata, full of small inline files, cannot grow into them.
        self.check_shape_on(BTRFS_DATA_GROUPS_FULL, inline_files(8000))

    def test_btrfs_qgroup_limit(self):
        self.check_shape_on(BTRFS_QGROUP, inline_files(3000))

    def test_btrfs_small_leaves_split_by_late_extents(self):
        self.check_shape_on(BTRFS_MIXED_LARGER, SHAPE["edge"])

    def test_ntfs_large_clusters(self):
        self.check_shape_on(NTFS_LARGE_CLUSTERS, SHAPE["mixed"])

    def test_ordinary_user_has_no_reserved_blocks(self):
        # ext4 keeps 5 % of its blocks for root; a user's copy stops before them
        kind = KIND["ext4-4k"]
        with contextlib.ExitStack() as stack:
            volume = self.attach_usable(stack, kind)
            for shape in (SHAPE["tiny"], SHAPE["large"]):
                with self.subTest(shape=shape.name), contextlib.ExitStack() as case:
                    self.check_both_ways(Probe(self.lab, case, volume, shape, as_user=True), " (as nobody)")

    def check_copier(self, copier):
        for kind_name, shape_name, band, as_user in COPY_CASES[copier.name]:
            with self.subTest(kind=kind_name, shape=shape_name, as_user=as_user), contextlib.ExitStack() as stack:
                volume = self.attach_usable(stack, KIND[kind_name])
                with contextlib.ExitStack() as case:
                    probe = Probe(self.lab, case, volume, SHAPE[shape_name], as_user=as_user, copier=copier)
                    self.check_both_ways(probe, " (as nobody)" if as_user else "", band=band)


def add_kind_tests():
    for kind in KINDS:
        def test(self, kind=kind):
            self.check_kind(kind)
        test.__doc__ = "the shapes on %s" % kind.name
        setattr(FitLab, "test_" + kind.name.replace("-", "_"), test)
    for copier in COPIERS:
        if copier.name not in COPY_CASES:
            continue

        def test(self, copier=copier):
            self.check_copier(copier)
        test.__doc__ = "the cases where %s differs from cp -a" % copier.name
        setattr(FitLab, "test_copy_" + copier.name.replace("-", "_"), test)


add_kind_tests()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe")
    parser.add_argument("--list-parts", action="store_true", help="print the names of the cases, separated by ;")
    parser.add_argument("--all", action="store_true",
                        help="also run the cases that do not pass yet and those too slow for the default run")
    parser.add_argument("--measure", action="store_true", help="print the ratio table instead")
    parser.add_argument("--kinds", help="comma-separated kinds of file system (default: all)")
    parser.add_argument("--shapes", help="comma-separated shapes of tree (default: all)")
    parser.add_argument("--copies", help="with --measure: comma-separated copy tools, of %s (default: cp-a)"
                        % ",".join(COPIER))
    parser.add_argument("--fit", help="with --measure: this QUARROW_FIT for every copy instead of its own")
    parser.add_argument("--mib", type=int, help="with --measure: volumes of this size instead of each kind's")
    parser.add_argument("--leave", type=int, help="with --measure: one file fills each volume up to this many MiB free")
    parser.add_argument("--notes", help="with --measure: append the table to this file")
    parser.add_argument("--label", help="with --notes: what the program is (default: the last commit)")
    parser.add_argument("unittest_args", nargs="*", help="test names, for the cases")
    options = parser.parse_args()
    # a stopped run undoes what it made, as a failed one does
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if options.list_parts:
        print(";".join(name[len("test_"):] for name in unittest.defaultTestLoader.getTestCaseNames(FitLab)))
        return 0
    if not options.exe:
        parser.error("--exe is needed")
    kinds = [KIND[name] for name in options.kinds.split(",")] if options.kinds else KINDS
    shapes = [SHAPE[name] for name in options.shapes.split(",")] if options.shapes else SHAPES
    if options.measure:
        if os.geteuid() != 0:
            print("the lab mounts images: root only", file=sys.stderr)
            return 2
        copiers = [COPIER[name] for name in options.copies.split(",")] if options.copies else [CP_A]
        if options.fit:
            copiers = [copy_module.copy(copier) for copier in copiers]
            for copier in copiers:
                copier.fit = options.fit
        kinds = [resized(kind, options.mib, options.leave) for kind in kinds]
        rows, facts, took = measure(options.exe, kinds, shapes, sys.stdout, options.all, copiers)
        text = table(rows)
        facts_text = "\n".join("- %s: %s%s" % (name, line, ("\n  `%s`" % info) if info else "")
                               for name, line, info in facts)
        print(text)
        print(facts_text)
        if options.notes:
            commit = options.label or run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "log", "-1",
                                           "--format=%h %s"]).stdout.decode().strip()
            with open(options.notes, "a") as f:
                f.write("\n## %s: %s\n\nProgram at %s; %.0f s.\n\n%s\n\nWhat each file system reports, "
                        "freshly made:\n\n%s\n" % (datetime.datetime.now(datetime.timezone.utc)
                                                   .strftime("%Y-%m-%d %H:%M UTC"), " ".join(sys.argv[1:]),
                                                   commit, took, text, facts_text))
        return 0
    FitLab.exe = options.exe
    FitLab.run_open = options.all
    if options.kinds or options.shapes:
        global CASES
        CASES = [case for case in CASES if KIND[case[0]] in kinds and SHAPE[case[1]] in shapes]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FitLab)
    if options.unittest_args:
        names = {"test_" + name if not name.startswith("test_") else name for name in options.unittest_args}
        suite = unittest.TestSuite(t for t in suite if t.id().split(".")[-1] in names)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
