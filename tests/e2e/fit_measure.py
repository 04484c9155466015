"""The fit lab's search: the largest tree that the program promises and the
largest that a copy takes, for one shape on one volume; and the table of
their ratios that --measure prints."""
import contextlib
import os
import time

from fit_copies import CP_A, copy
from fit_kinds import checked, fits_here, run
from fit_volumes import Lab


def largest(holds, guess, cap, precision=0.0, first_step=0.1):
    """The largest n >= 0 for which holds(n), holds being true up to some n
    and false beyond (cap + 1 where it holds at cap). The search starts at
    the guess and moves away from it in growing steps, the first a fraction
    of the guess; the answer is exact, or within precision (a fraction of it)."""
    guess = max(1, min(guess, cap))
    step = max(1, int(guess * first_step))
    if holds(guess):
        lo, hi = guess, None
        while hi is None:
            n = min(lo + step, cap)
            if n == lo:
                return cap + 1
            if holds(n):
                lo, step = n, step * 2
            else:
                hi = n
    else:
        lo, hi = None, guess
        while lo is None:
            n = max(hi - step, 0)
            if n == 0 or holds(n):
                lo = n
            else:
                hi, step = n, step * 2
    while hi - lo > max(1, int(lo * precision)):
        mid = (lo + hi) // 2
        if holds(mid):
            lo = mid
        else:
            hi = mid
    return lo


class Probe:
    """One (kind, shape) pair on an attached volume, copied by one tool."""

    def __init__(self, lab, stack, volume, shape, as_user=False, copier=CP_A):
        self.lab = lab
        self.volume = volume
        self.shape = shape
        self.as_user = as_user
        self.copier = copier
        self.tree = lab.tree(stack, shape, volume.kind.unit)
        if as_user:
            os.chmod(lab.work, 0o755)

    def owner(self):
        return 65534 if self.as_user else None

    def promised(self):
        """The largest tree that the program says WILL fit for."""
        with self.volume.fresh(owner=self.owner()):
            return self.largest_promise()

    def largest_promise(self):
        return largest(lambda n: self.resize(n) or self.lab.verdict(self.tree, self.volume, self.as_user, self.copier.fit),
                       self.shape.start, self.shape.cap)

    def resize(self, n):
        self.tree.resize(n)
        if self.as_user:
            checked(["chown", "-R", "nobody:nogroup", self.tree.root])

    def trial(self, n):
        """The program's verdict, the copy's outcome, and the free bytes before and after the copy."""
        with self.volume.fresh(owner=self.owner()) as target:
            outcome = self.try_copy(target, n)
        return self.checked_after(outcome)

    def promise_kept(self):
        """The largest tree that the program says WILL fit for, and trial's
        outcome for it, on one and the same fresh file system (a kind's
        preparation may leave one a little different from the next); the
        outcome is None where no tree or every tree gets WILL."""
        with self.volume.fresh(owner=self.owner()) as target:
            n = self.largest_promise()
            if not 0 < n <= self.shape.cap:
                return n, None
            outcome = self.try_copy(target, n)
        return n, self.checked_after(outcome)

    def try_copy(self, target, n):
        self.resize(n)
        said = self.lab.verdict(self.tree, self.volume, self.as_user, self.copier.fit)
        before = self.volume.free()
        copied, told = copy(self.tree, target, self.as_user, self.volume.kind.copy_options(), self.copier)
        after = self.volume.free()
        return said, copied, told, before, after

    def checked_after(self, outcome):
        """The outcome, a copy failed where it left the file system broken
        (checked once it is unmounted)."""
        said, copied, told, before, after = outcome
        if copied and self.volume.kind.fsck and self.volume.kind.through_fuse():
            checked_fs = run(self.volume.kind.fsck + [self.volume.device])
            if checked_fs.returncode != 0:
                copied = False
                told = "the copy left the file system broken: " + checked_fs.stdout.decode(errors="replace")[-300:]
        return said, copied, told, before, after

    def copied(self, guess):
        """The largest tree that the copier copies, within half a percent."""
        return largest(lambda n: self.trial(n)[1], guess, self.shape.cap, precision=0.005)


# ---------------------------------------------------------------- measurement

def statfs_line(volume):
    """What the file system reports of itself, freshly made."""
    with volume.fresh():
        text = checked(["stat", "-f", "-c", "f_type=0x%t f_bsize=%s f_frsize=%S f_blocks=%b f_bfree=%f f_bavail=%a "
                        "f_files=%c f_ffree=%d", volume.mountpoint])
        favail = os.statvfs(volume.mountpoint).f_favail
        mountinfo = ""
        with open("/proc/self/mountinfo") as f:
            for line in f:
                if line.split()[4] == volume.mountpoint:
                    mountinfo = line.strip().replace(volume.mountpoint, "MNT").replace(volume.device, "LOOP")
    return "%s f_favail=%d" % (text, favail), mountinfo


def measure(exe, kinds, shapes, out, slow_too=False, copiers=(CP_A,)):
    rows = []
    facts = []
    started = time.monotonic()
    with contextlib.ExitStack() as stack:
        lab = Lab(stack, exe)
        for kind in kinds:
            with contextlib.ExitStack() as kind_stack:
                volume = lab.attach(kind_stack, kind)
                reason = volume.unusable()
                if reason:
                    facts.append((kind.name, "cannot be mounted here: " + reason, ""))
                    print("%s: skipped: %s" % (kind.name, reason), file=out, flush=True)
                    continue
                facts.append((kind.name,) + statfs_line(volume))
                for shape in shapes:
                    if fits_here(kind, shape, slow_too):
                        rows.append((kind.name, shape.name, "-", "-", "-", "-", fits_here(kind, shape, slow_too)))
                        continue
                    promised = {}  # by setting: the copiers that share one share its answer
                    for copier in copiers:
                        rows.append(measure_one(lab, volume, shape, copier, promised))
                        print("| %s |" % " | ".join(rows[-1]), file=out, flush=True)
    return rows, facts, time.monotonic() - started


def measure_one(lab, volume, shape, copier, promised):
    """The row of one kind, shape and copier: the largest tree promised, the
    largest the copier copies, their ratio."""
    t0 = time.monotonic()
    with contextlib.ExitStack() as case:
        probe = Probe(lab, case, volume, shape, copier=copier)
        if copier.fit not in promised:
            promised[copier.fit] = probe.promised()
        a = promised[copier.fit]
        b = probe.copied(max(1, min(a, shape.cap)))
        _, _, _, before, after = probe.trial(b)
        per_entry = ""
        if b > 0 and shape.name not in ("large",):
            per_entry = "%.0f B/entry" % ((before - after) / b)
    ratio = "%.2f" % (a / b) if b else "-"
    shown_a = ">%d" % shape.cap if a > shape.cap else str(a)
    shown_b = ">%d" % shape.cap if b > shape.cap else str(b)
    took = "%.0f s" % (time.monotonic() - t0)
    note = "%s; %s" % (per_entry, took) if per_entry else took
    return volume.kind.name, shape.name, copier.name, shown_a, shown_b, ratio, note


def table(rows):
    lines = ["| file system | shape | copy | a: largest WILL | b: largest the copy takes | a/b | note |",
             "|---|---|---|---|---|---|---|"]
    lines += ["| %s |" % " | ".join(row) for row in rows]
    return "\n".join(lines)
