#!/usr/bin/env python3
"""QUARROW_FIT=target against cp -a (and the other copy tools against their
settings) on FAT12, FAT16 and FAT32 under the kernel's own vfat driver, which this machine's kernel lacks: the fit
laboratory (fit_lab.py) runs inside a user-mode Linux guest (uml_guest.py).

    guest_fat_lab.py --exe build/native/QuarrowCLI              # the cases
    guest_fat_lab.py --exe build/native/QuarrowCLI fat16        # one part (--list-parts names them)
    guest_fat_lab.py --exe build/native/QuarrowCLI fat32-4k:deep,fat12-512:tiny   # some cases
    guest_fat_lab.py --exe build/native/QuarrowCLI fat16-2k-tight:crowd:rsync-a   # a case of another copy tool
    guest_fat_lab.py --exe build/native/QuarrowCLI --all        # also the long cases
    guest_fat_lab.py --exe build/native/QuarrowCLI --measure [--all]   # the ratio table

Each part boots one guest, which makes its images in a tmpfs of its own,
attaches them to its loop devices, mounts them with vfat and, for each case,
finds the largest tree that the program says WILL fit for: its copy (cp -a,
or the case's copy tool with its own QUARROW_FIT, in the guest) must succeed, and the copy of a tree a ninth larger, which
gets NOT, must fail. Every process in the guest costs some milliseconds
per system call, so the volumes keep only a few hundred KiB free: the
clusters past that are marked bad when the file system is made, which
leaves the FAT type and the cluster size those of the full volume.
"""
import argparse
import contextlib
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_copies  # noqa: E402
import fit_kinds  # noqa: E402
import fit_lab  # noqa: E402
import fit_measure  # noqa: E402
import fit_shapes  # noqa: E402
import fit_volumes  # noqa: E402
import uml_guest  # noqa: E402

KIB = 1024
MODULES = ["loop", "vfat", "nls_cp437", "nls_iso8859_1", "nls_utf8"]
BAD_LISTS = "/tmp/quarrow-fat-bad-blocks"  # in the guest's own /tmp


class FatKind(fit_kinds.Kind):
    """A FAT volume of the given FAT type and cluster size, mounted by the
    kernel's vfat with the given options, with free_kib left free."""

    def __init__(self, name, bits, cluster, mib, free_kib=None, options=None, prepare=None):
        mkfs = ["mkfs.vfat", "-F", str(bits), "-s", str(cluster // 512)]
        if free_kib is not None:
            mkfs += ["-l", os.path.join(BAD_LISTS, name)]
        super().__init__(name, mib, mkfs, "vfat", unit=cluster, links=False, prepare=prepare)
        self.bits = bits
        self.free_kib = free_kib
        self.options = options

    def mount_command(self, device, mountpoint):
        command = super().mount_command(device, mountpoint)
        return command[:1] + ["-o", self.options] + command[1:] if self.options else command

    def data_area(self):
        """Where the data area begins and ends, in bytes, as mkfs.vfat lays
        out a volume of this size: read from the boot sector of one made
        without bad clusters (their marks change none of the layout)."""
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "layout.img")
            with open(image, "wb") as f:
                f.truncate(self.mib * fit_kinds.MIB)
            subprocess.run(self.mkfs[:-2] + [image], check=True, capture_output=True)
            with open(image, "rb") as f:
                boot = f.read(64)
        field = lambda at, size: int.from_bytes(boot[at:at + size], "little")  # noqa: E731
        sector, reserved, fats, root_entries = field(11, 2), field(14, 2), field(16, 1), field(17, 2)
        sectors = field(19, 2) or field(32, 4)
        fat_sectors = field(22, 2) or field(36, 4)  # FAT12/16, else FAT32's own field
        start = (reserved + fats * fat_sectors) * sector + root_entries * 32
        clusters = (sectors * sector - start) // self.unit
        return start, start + clusters * self.unit

    def write_bad_list(self):
        """The 1 KiB blocks of the data area past its first free_kib, for
        mkfs.vfat -l: their clusters are marked bad."""
        os.makedirs(BAD_LISTS, exist_ok=True)
        start, end = self.data_area()
        step = max(1, self.unit // KIB)
        with open(os.path.join(BAD_LISTS, self.name), "w") as f:
            f.writelines("%d\n" % block for block in range(-(-start // KIB) + self.free_kib, end // KIB, step))


def fill_root(free_entries):
    """Empty files with short lower-case names (each takes a long-name
    entry too) and one upper-case 8.3 name, until the fixed root directory
    of 512 entries has free_entries left."""
    def prepare(mountpoint):
        used = 512 - free_entries
        for i in range(used // 2):
            open(os.path.join(mountpoint, "r%03d" % i), "w").close()
        if used % 2:
            open(os.path.join(mountpoint, "ODD"), "w").close()
    return prepare


# ---------------------------------------------------------------- shapes

def long_names(unit):
    # names of 8 to 255 characters, each length around a multiple of the 13 that a long-name entry holds
    lengths = [8, 12, 13, 14, 26, 27, 39, 40, 100, 255]  # the first 7 characters number the file

    def entry(i):
        name = ("%06d-" % i + "Long_Name-" * 26)[:lengths[i % len(lengths)]]
        return "g%03d/%s" % (i // fit_shapes.PER_DIRECTORY, name), "file", 100
    return entry


# (text, UTF-16 units): two bytes, three bytes, and four bytes (a surrogate pair) in UTF-8
NON_ASCII = [("\u00e4", 1), ("\u4e2d", 1), ("\U0001f600", 2)]


def non_ascii_names(unit):
    def entry(i):
        text, units = NON_ASCII[i % len(NON_ASCII)]
        count = (7 + 13 * (i % 3)) // units  # with the 6 digits: about 13, 26 and 39 units
        return "g%03d/%06d%s" % (i // fit_shapes.PER_DIRECTORY, i, text * count), "file", 0
    return entry


def crowd(unit):
    # empty files, all in one directory: thousands of entries
    return lambda i: ("crowd/f%06d" % i, "file", 0)


def full_directories(unit):
    # empty files with short lower-case names (a short and a long-name entry
    # each), as many to a directory as fill its first cluster with the dots
    per = (unit // 32 - 2) // 2
    return lambda i: ("d%04d/f%06d" % (i // per, i), "file", 0)


SHAPES = {shape.name: shape for shape in fit_shapes.SHAPES}
SHAPES.update({
    "names": fit_shapes.Shape("names", fit_shapes.indexed(long_names)),
    "non-ascii": fit_shapes.Shape("non-ascii", fit_shapes.indexed(non_ascii_names)),
    "crowd": fit_shapes.Shape("crowd", fit_shapes.indexed(crowd), cap=70000),
    "full-dirs": fit_shapes.Shape("full-dirs", fit_shapes.indexed(full_directories), cap=70000),
})

# ---------------------------------------------------------------- cases

KINDS = [
    FatKind("fat12-512", 12, 512, 2, free_kib=32),
    FatKind("fat12-4k", 12, 4096, 12, free_kib=512),
    FatKind("fat16-2k", 16, 2048, 64, free_kib=64),
    FatKind("fat16-2k-wide", 16, 2048, 64, free_kib=160),  # room for thousands of entries
    FatKind("fat16-2k-tight", 16, 2048, 64, free_kib=64),
    FatKind("fat16-2k-utf8", 16, 2048, 64, free_kib=64, options="utf8"),
    FatKind("fat16-32k", 16, 32768, 160, free_kib=8192),
    FatKind("fat16-root-1-free", 16, 2048, 64, free_kib=64, prepare=fill_root(1)),
    FatKind("fat16-root-2-free", 16, 2048, 64, free_kib=64, prepare=fill_root(2)),
    FatKind("fat32-512", 32, 512, 40, free_kib=128),
    FatKind("fat32-4k", 32, 4096, 260, free_kib=512),
    FatKind("fat32-32k", 32, 32768, 2100, free_kib=4096),
]
KIND = {kind.name: kind for kind in KINDS}

# part: the (kind, shape) cases that one guest runs, by default and with --all
CASES = {
    "fat12": [("fat12-512", "tiny"), ("fat12-512", "empty"), ("fat12-4k", "edge"), ("fat12-4k", "names")],
    "fat16": [("fat16-2k-wide", "crowd"), ("fat16-root-1-free", "tiny"), ("fat16-root-2-free", "tiny"),
              ("fat16-32k", "mixed")],
    "fat32": [("fat32-512", "tiny"), ("fat32-4k", "deep"), ("fat32-32k", "tiny"), ("fat32-32k", "large")],
    # names outside ASCII, kept in UTF-16 (utf8) and, by default, a character of Latin-1 per byte
    "fat_names": [("fat16-2k-utf8", "non-ascii"), ("fat16-2k", "non-ascii")],
    # The copy tools that write a tree otherwise than cp -a, each against its
    # own QUARROW_FIT: rsync writes each file under a temporary dot-name (a
    # long name of more entries) and renames it, so that a directory briefly
    # holds one more name; tar and cp -r write files in another order. A
    # directory of empty files at a directory cluster's edge, long names,
    # a fixed root with two free entries, and directories that their entries
    # fill to a cluster's end, which rsync's temporary names make grow by one.
    "fat_copies": [("fat16-2k-tight", "crowd", "rsync-a"), ("fat16-2k-tight", "crowd", "tar"),
                   ("fat16-2k-tight", "crowd", "cp-r"), ("fat12-4k", "names", "rsync-a"),
                   ("fat16-root-2-free", "tiny", "rsync-a"), ("fat16-root-2-free", "tiny", "tar"),
                   ("fat16-2k-tight", "full-dirs", "rsync-a")],
}
LONG_CASES = {
    "fat12": [("fat12-512", "deep"), ("fat12-4k", "mixed"), ("fat12-4k", "sparse")],
    "fat16": [("fat16-2k", "empty"), ("fat16-32k", "edge")],
    "fat32": [("fat32-512", "names"), ("fat32-4k", "empty"), ("fat32-32k", "mixed"), ("fat32-32k", "edge")],
    "fat_names": [("fat16-2k", "names")],
    "fat_copies": [("fat12-4k", "names", "cp-r"), ("fat12-4k", "names", "tar"),
                   ("fat16-2k-tight", "full-dirs", "cp-a")],
}


def cases(part, long_too):
    """A part's cases as (kind, shape, copy tool); a part may also be a list
    of kind:shape or kind:shape:tool."""
    if part not in CASES:
        chosen = [tuple(case.split(":")) for case in part.split(",")]
    else:
        chosen = CASES[part] + (LONG_CASES.get(part, []) if long_too else [])
    return [case if len(case) == 3 else case + ("cp-a",) for case in chosen]


# ---------------------------------------------------------------- in the guest

# About what an entry of each shape takes on FAT with clusters of u bytes
# (its data, a short and a long-name entry or more), for a first guess that
# spares the search most of its steps: every process in the guest is slow.
ENTRY_BYTES = {"tiny": lambda u: u + 64, "empty": lambda u: 64, "edge": lambda u: 1.5 * u + 64,
               "deep": lambda u: u + 64, "names": lambda u: u + 160, "non-ascii": lambda u: 96,
               "crowd": lambda u: 64, "full-dirs": lambda u: 66, "mixed": lambda u: 140000,
               "sparse": lambda u: fit_kinds.MIB, "large": lambda u: 3}


def guessed(shape, kind):
    """The shape, its search starting near the largest tree it expects."""
    free = kind.free_kib * KIB if kind.free_kib else kind.mib * fit_kinds.MIB
    guess = int(free / ENTRY_BYTES[shape.name](kind.unit)) if shape.name in ENTRY_BYTES else shape.start
    return fit_shapes.Shape(shape.name, shape.make, shape.what, start=max(1, guess), cap=shape.cap)


class ReportingProbe(fit_measure.Probe):
    """Prints the figures of each copy tried."""

    def try_copy(self, target, n):
        outcome = super().try_copy(target, n)
        said, copied, told, before, after = outcome
        print("%s, %s: %d %s: %s; %s %s (free bytes %d before, %d after)"
              % (self.volume.kind.name, self.shape.name, n, self.shape.what, "WILL" if said else "NOT", self.copier,
                 "copied it" if copied else "failed: " + told.splitlines()[0] if told else "failed", before, after),
              flush=True)
        return outcome


class GuestFatCases(fit_lab.FitLab):
    """The cases of one part, run in the guest; test names are kind__shape."""

    def check_shape_on(self, kind, shape, copier):
        with contextlib.ExitStack() as stack:
            # the guest's kernel has vfat: a volume that cannot be made or mounted is a fault of the case
            volume = self.lab.attach(stack, kind)
            reason = volume.unusable()
            self.assertIsNone(reason, "%s cannot be made or mounted" % kind.name)
            with contextlib.ExitStack() as case:
                probe = ReportingProbe(self.lab, case, volume, guessed(shape, kind), copier=copier)
                self.check_both_ways(probe)


def add_case_test(kind, shape, copier):
    def test(self):
        self.check_shape_on(KIND[kind], SHAPES[shape], fit_copies.COPIER[copier])
    setattr(GuestFatCases, case_test_name(kind, shape, copier), test)


def add_case_tests():
    for part in CASES:
        for case in cases(part, True):
            add_case_test(*case)


def case_test_name(kind, shape, copier):
    name = "test_%s__%s" % (kind, shape) + ("" if copier == "cp-a" else "__" + copier)
    return name.replace("-", "_")


add_case_tests()


def run_inside(exe, part, long_too, measure):
    fit_volumes.Lab.verdict_settings = {"QUARROW_READERS": "0"}
    for kind in KINDS:
        if kind.free_kib is not None:
            kind.write_bad_list()
    if measure:
        return measure_inside(exe, part, long_too)
    GuestFatCases.exe = exe
    for case in cases(part, long_too):
        add_case_test(*case)  # also a case chosen by kind:shape:tool
    names = [case_test_name(*case) for case in cases(part, long_too)]
    suite = unittest.TestSuite(GuestFatCases(name) for name in names)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


def measure_inside(exe, part, long_too):
    rows = []
    for kind, shape, copier in cases(part, long_too):
        kind_rows, _, _ = fit_measure.measure(exe, [KIND[kind]], [guessed(SHAPES[shape], KIND[kind])], sys.stdout, True,
                                          [fit_copies.COPIER[copier]])
        rows += kind_rows
    print(fit_measure.table(rows))
    return 0


# ---------------------------------------------------------------- on the host

class GuestFatLab(unittest.TestCase):
    """Each part in a guest of its own."""
    exe = None
    long_too = False

    def setUp(self):
        available, reason = uml_guest.Guest.available()
        if not available:
            self.skipTest("no user-mode Linux guest here: " + reason)


def in_guest(exe, part, long_too, measure, timeout):
    """Runs a part in a fresh guest; (exit status, output)."""
    command = ["python3", os.path.abspath(__file__), "--inside", "--exe", os.path.abspath(exe), part]
    command += ["--all"] if long_too else []
    command += ["--measure"] if measure else []
    script = "exec " + " ".join(shlex.quote(argument) for argument in command) + "\n"
    result = uml_guest.Guest(modules=MODULES, memory_mib=1024).run(script, timeout=timeout,
                                                                   keep=[os.path.dirname(os.path.abspath(exe))])
    if result.status is None:
        return None, result.output + "\nthe guest did not finish: " + result.reason()
    return result.status, result.output


def add_part_test(part):
    def test(self):
        status, output = in_guest(self.exe, part, self.long_too, False, 3600 if self.long_too else 560)
        print(output)
        self.assertEqual(status, 0, "the cases of %s in the guest failed (above)" % part)
    setattr(GuestFatLab, "test_" + part, test)


for _part in CASES:
    add_part_test(_part)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe")
    parser.add_argument("--list-parts", action="store_true", help="print the names of the parts, separated by ;")
    parser.add_argument("--all", action="store_true", help="also the long cases")
    parser.add_argument("--measure", action="store_true", help="print the ratio table instead")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("parts", nargs="*", help="the parts to run (default: all), or cases as kind:shape,...")
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    if options.list_parts:
        print(";".join(CASES))
        return 0
    if not options.exe:
        parser.error("--exe is needed")
    if options.inside:
        return run_inside(options.exe, options.parts[0], options.all, options.measure)
    parts = options.parts or list(CASES)
    if options.measure:
        for part in parts:
            status, output = in_guest(options.exe, part, options.all, True, 4 * 3600)
            print(output)
        return 0
    GuestFatLab.exe = options.exe
    GuestFatLab.long_too = options.all
    for part in parts:
        if part not in CASES:
            add_part_test(part)
    suite = unittest.TestSuite(GuestFatLab("test_" + part) for part in parts)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
