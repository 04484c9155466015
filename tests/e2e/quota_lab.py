#!/usr/bin/env python3
"""QUARROW_FIT=target against cp -a (and target-rsync against rsync -a)
under user, group and project quotas, on ext4 and XFS under a real kernel
(user-mode Linux, uml_guest.py).

    quota_lab.py --exe build/native/QuarrowCLI            # the cases (needs root)
    quota_lab.py --exe build/native/QuarrowCLI ext4       # one file system (--list-parts names them)
    quota_lab.py --exe build/native/QuarrowCLI --measure  # also the largest tree the copy takes, by bisection

For each file system one guest runs every case of the table on one volume
of its own: quotas set with the tools Debian ships (setquota from quota,
xfs_quota from xfsprogs) and a target directory made as the case says (the
user's own, a set-group-ID directory of a group with a quota, a directory
under a project quota). The largest tree of 60,000-byte files (empty files
for a limit of entries) that the program says WILL fit for, run as the
copying user, must be copied by `cp -a` (or the case's own copy tool) as
that user; a tree a ninth larger must get NOT, with the binding limit named on standard error, and
its copy must fail: the largest tree promised lies between 0.9 and 1.0 of
the largest the copy takes. Each copy is removed before the next.

Everything lives in the guest (its /tmp is its own) but the volume's image,
which the host makes and removes.
"""
import argparse
import grp
import json
import os
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fit_copies import COPIER  # noqa: E402
from fit_kinds import XFS_TEST_ENV, write_file  # noqa: E402
from fit_measure import largest  # noqa: E402
from fit_shapes import IndexedTree  # noqa: E402
from uml_guest import Guest  # noqa: E402

LETTER = "D"
WILL = b"SourceDir WILL fit on D: drive"
NOT = b"SourceDir will NOT fit on D: drive"
IMAGE_MIB = 48
FILE_BYTES = 60000
GROUP = "staff"  # a group every Debian system has
PROJECT = 42
MNT = "/tmp/quota-lab.mnt"  # in the guest, whose /tmp is its own


class Case:
    """Who copies where, under which limits (KiB and entries; 0 is none),
    the shape of the tree, and the limit that must bind on each file system
    ("volume" where no quota does: the copy is bound by the free space)."""

    def __init__(self, name, who, target, limits, binds, files=FILE_BYTES, filler_mib=0, copier="cp-a",
                 cautious_on=()):
        self.name = name
        self.who = who  # "nobody", "nobody+staff" (nobody, also a member of staff) or "root"
        self.target = target  # "own", "setgid" or "project"
        self.limits = limits  # {"user"|"group"|"project": (KiB, entries)}
        self.binds = binds  # {file system: what the reason names}
        self.files = files  # bytes of each file of the tree
        self.filler_mib = filler_mib  # written by root beside the target before the case
        self.copier = COPIER[copier]  # the copy tool, checked against its own QUARROW_FIT
        self.cautious_on = cautious_on  # file systems where the answer is cautious on purpose: no 0.9 band


TEN_MIB = 10 * 1024
CASES = [
    Case("user-own-directory", "nobody", "own", {"user": (TEN_MIB, 0)},
         {"ext4": "the calling user", "xfs": "the calling user"}),
    # the user's own limit is higher: the group's binds
    Case("group-setgid-directory", "nobody+staff", "setgid", {"user": (12 * 1024, 0), "group": (TEN_MIB, 0)},
         {"ext4": "group staff", "xfs": "group staff"}),
    # rsync writes each file under a temporary name and renames it into place;
    # on XFS the answer counts every file's block map held until written
    Case("group-setgid-directory-rsync", "nobody+staff", "setgid", {"user": (12 * 1024, 0), "group": (TEN_MIB, 0)},
         {"ext4": "group staff", "xfs": "group staff"}, copier="rsync-a", cautious_on=("xfs",)),
    Case("group-entries", "nobody+staff", "setgid", {"group": (0, 300)},
         {"ext4": "group staff", "xfs": "group staff"}, files=0),
    Case("project-directory", "nobody", "project", {"user": (12 * 1024, 0), "project": (TEN_MIB, 0)},
         {"ext4": "project 42", "xfs": "project 42"}),
    # statfs in the project's directory reports the 40 MiB the project has
    # left, though the volume has less free
    Case("project-above-the-free-space", "nobody", "project", {"project": (40 * 1024, 0)},
         {"ext4": "volume", "xfs": "volume"}, filler_mib=30),
    # root passes every limit of ext4's quotas (CAP_SYS_RESOURCE); XFS
    # enforces all but those of id 0, a group's and a project's among them
    Case("root-setgid-directory", "root", "setgid", {"group": (TEN_MIB, 0)},
         {"ext4": "volume", "xfs": "group staff"}),
    Case("root-project-directory", "root", "project", {"project": (TEN_MIB, 0)},
         {"ext4": "volume", "xfs": "project 42"}),
]
CASE = {case.name: case for case in CASES}
KINDS = ("ext4", "xfs")


# ---------------------------------------------------------------- in the guest

def run(command, env=None, **kwargs):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(command, capture_output=True, env=full_env, timeout=600, **kwargs)


def checked(command, env=None):
    result = run(command, env=env)
    if result.returncode != 0:
        raise RuntimeError("%s: exit status %d: %s" % (" ".join(command), result.returncode,
                                                       result.stderr.decode(errors="replace").strip()))
    return result.stdout


def as_user(who):
    """What a child process runs as, as arguments of subprocess.run: root,
    or nobody (group nogroup, and staff beside it for "nobody+staff").
    Without a function run in the child, which would cost a full fork: every
    process in the guest is slow to start."""
    if who == "root":
        return {}
    groups = [grp.getgrnam(GROUP).gr_gid] if who.endswith("+" + GROUP) else []
    return dict(user=pwd.getpwnam("nobody").pw_uid, group=grp.getgrnam("nogroup").gr_gid, extra_groups=groups)


def make_volume(kind, device):
    if kind == "ext4":
        checked(["mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "quota,project", device])
    else:
        checked(["mkfs.xfs", "-q", "-f", device], env=XFS_TEST_ENV)
    os.makedirs(MNT, exist_ok=True)
    checked(["mount", "-t", kind, "-o", "usrquota,grpquota,prjquota", device, MNT])


def make_target(case):
    """The case's target directory on the mounted volume."""
    target = os.path.join(MNT, case.name)
    os.mkdir(target)
    if case.target == "own":
        os.chown(target, pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
    elif case.target == "setgid":
        os.chown(target, 0, grp.getgrnam(GROUP).gr_gid)
        os.chmod(target, 0o2775)
    else:
        os.chmod(target, 0o777)
    return target


def set_limits(kind, case, target, limits):
    """The limits, given as the case gives them, for nobody, staff and the project."""
    ids = {"user": "nobody", "group": GROUP, "project": str(PROJECT)}
    if case.target == "project" and limits is case.limits:
        if kind == "ext4":
            checked(["chattr", "+P", "-p", str(PROJECT), target])
        else:
            checked(["xfs_quota", "-x", "-c", "project -s -p %s %d" % (target, PROJECT), MNT])
    commands = []
    for quota, (kib, entries) in limits.items():
        if kind == "ext4":
            flag = {"user": "-u", "group": "-g", "project": "-P"}[quota]
            checked(["setquota", flag, ids[quota], "0", str(kib), "0", str(entries), MNT])
        else:
            flag = {"user": "-u", "group": "-g", "project": "-p"}[quota]
            commands += ["-c", "limit %s bhard=%dk ihard=%d %s" % (flag, kib, entries, ids[quota])]
    if commands:
        checked(["xfs_quota", "-x"] + commands + [MNT])


class Trial:
    """One case on the guest's volume: a target directory of its own, its
    limits set; each copy is removed again before the next."""

    def __init__(self, kind, case, exe):
        self.kind = kind
        self.case = case
        self.exe = exe
        self.tree = IndexedTree("/tmp/quota-lab-tree",
                                lambda i: ("g%03d/f%05d" % (i // 100, i), "file", case.files))
        group = GROUP if case.target == "setgid" or case.who.endswith(GROUP) else "nogroup"
        if case.who == "root" and case.target != "setgid":
            group = "root"
        self.owner = (pwd.getpwnam("root" if case.who == "root" else "nobody").pw_uid, grp.getgrnam(group).gr_gid)
        self.filler = os.path.join(MNT, "filler")
        if case.filler_mib:
            write_file(self.filler, case.filler_mib << 20)
        self.target = make_target(case)
        set_limits(kind, case, self.target, case.limits)

    def close(self):
        set_limits(self.kind, self.case, self.target, {quota: (0, 0) for quota in self.case.limits})
        shutil.rmtree(self.target)
        shutil.rmtree(self.tree.root)
        if self.case.filler_mib:
            os.unlink(self.filler)
        os.sync()

    def resize(self, n):
        self.tree.resize(n)
        for folder, directories, files in os.walk(self.tree.root):
            for name in [folder] + [os.path.join(folder, entry) for entry in files]:
                os.chown(name, *self.owner)

    def verdict(self):
        """(WILL, what the program said on standard error)."""
        env = {key: value for key, value in os.environ.items() if not key.startswith("QUARROW_")}
        # no reader threads, slow to start in the guest; they change no figure
        env.update(QUARROW_FIT=self.case.copier.fit, QUARROW_DIAGNOSTICS="1", QUARROW_READERS="0",
                   QUARROW_DRIVES="%s=%s" % (LETTER, self.target))
        result = subprocess.run([self.exe, self.tree.root, LETTER, "4"], capture_output=True, env=env, timeout=300,
                                **as_user(self.case.who))
        lines = result.stdout.split(b"\n")
        if result.returncode != 0 or len(lines) < 5 or lines[4] not in (WILL, NOT):
            raise AssertionError("the program answered %r (exit status %d, standard error %r)"
                                 % (result.stdout, result.returncode, result.stderr))
        return lines[4] == WILL, result.stderr.decode(errors="replace")

    def copy(self):
        """(succeeded, what the copy tool said); the copy is removed again."""
        command = self.case.copier.command(self.tree.root, self.target)
        result = subprocess.run(command, capture_output=True, timeout=600, **as_user(self.case.who))
        said = result.stderr.decode(errors="replace").strip()
        shutil.rmtree(os.path.join(self.target, os.path.basename(self.tree.root)), ignore_errors=True)
        os.sync()
        return result.returncode == 0 and not said, "\n".join(said.splitlines()[:2])

    def guess(self):
        """Where the search starts: the tightest limit that binds the case, over what a file takes."""
        per_file = -(-self.case.files // 4096) * 4096
        info = os.statvfs(MNT)
        room = [info.f_bavail * info.f_frsize // per_file if per_file else info.f_favail]
        binding = self.case.limits.values() if self.case.binds[self.kind] != "volume" else []
        for kib, entries in binding:
            room += [kib * 1024 // per_file] if kib and per_file else []
            room += [entries] if entries else []
        return max(1, min(room) * 19 // 20)

    def promised(self):
        """The largest tree the program says WILL for."""
        # the guess is close: small steps away from it
        return largest(lambda n: self.resize(n) or self.verdict()[0], self.guess(), 20000, first_step=0.02)

    def outcome(self, n):
        """The verdict, its reason and the copy's outcome for a tree of n files."""
        self.resize(n)
        said, reason = self.verdict()
        copied, told = self.copy()
        return said, reason, copied, told

    def copied(self, guess):
        """The largest tree the copy tool copies, within half a percent."""
        return largest(lambda n: self.resize(n) or self.copy()[0], guess, 20000, precision=0.005)


def inside(kind, exe, names, measure):
    """Runs the cases in the guest, on one volume; one JSON line for each."""
    make_volume(kind, "/dev/ubda")
    try:
        for name in names:
            print("RESULT " + json.dumps(run_case(kind, CASE[name], exe, measure)), flush=True)
    finally:
        checked(["umount", MNT])


def run_case(kind, case, exe, measure):
    trial = None
    try:
        trial = Trial(kind, case, exe)
        n = trial.promised()
        _, _, copied, told = trial.outcome(n)
        m = n * 10 // 9 + 1
        said_m, reason_m, copied_m, told_m = trial.outcome(m)
        row = dict(case=case.name, promised=n, copied=copied, told=told, larger=m, said_larger=said_m,
                   reason=reason_m, copied_larger=copied_m, told_larger=told_m)
        if measure:
            row["largest_copied"] = trial.copied(max(n, 1))
        return row
    except Exception as error:  # reported to the host, which fails the case
        return dict(case=case.name, error="%s: %s" % (type(error).__name__, error))
    finally:
        if trial is not None:
            trial.close()


# ---------------------------------------------------------------- on the host

def guest_rows(exe, kind, names, measure=False):
    """Boots a guest that runs the cases on a fresh image of the kind; the rows it reports by case."""
    with tempfile.TemporaryDirectory(prefix="quarrow-quota-lab-", dir="/var/tmp") as folder:
        image = os.path.join(folder, kind + ".img")
        with open(image, "wb") as f:
            f.truncate(IMAGE_MIB << 20)
        command = [sys.executable, os.path.abspath(__file__), "--inside", kind, "--exe", os.path.abspath(exe)]
        command += (["--measure"] if measure else []) + list(names)
        script = "exec " + " ".join(shlex.quote(argument) for argument in command) + "\n"
        result = Guest(modules=["quota_v2"]).run(script, disks=[image], timeout=1800,
                                                 keep=[os.path.dirname(os.path.abspath(exe))])
    rows = {}
    for line in result.output.splitlines():
        if line.startswith("RESULT "):
            row = json.loads(line[len("RESULT "):])
            rows[row["case"]] = row
    if result.status != 0 and not rows:
        raise RuntimeError("the guest ended with %r: %s / %s" % (result.status, result.output[-600:], result.reason()))
    return rows


class QuotaLab(unittest.TestCase):
    exe = None

    @classmethod
    def setUpClass(cls):
        ok, reason = Guest.available()
        if not ok:
            raise unittest.SkipTest(reason)
        for tool in ("setquota", "xfs_quota", "mkfs.xfs", "mkfs.ext4", "chattr", "setpriv"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed" % tool)

    def check_kind(self, kind):
        rows = guest_rows(self.exe, kind, [case.name for case in CASES])
        for case in CASES:
            with self.subTest(case=case.name):
                self.check_row(kind, case, rows.get(case.name))

    def check_row(self, kind, case, row):
        what = "%s, %s" % (kind, case.name)
        self.assertIsNotNone(row, "%s: the guest reported nothing" % what)
        self.assertNotIn("error", row, what)
        n, m = row["promised"], row["larger"]
        self.assertGreater(n, 0, "%s: the program says WILL for no tree" % what)
        self.assertTrue(row["copied"], "%s: WILL for %d files, but %s: %s" % (what, n, case.copier, row["told"]))
        self.assertFalse(row["said_larger"], what)
        if kind not in case.cautious_on:
            self.assertFalse(row["copied_larger"], "%s: the program says WILL for at most %d files; %s copies %d"
                             % (what, n, case.copier, m))
        binds = case.binds[kind]
        if binds == "volume":
            self.assertIn("bytes are free for the calling user", row["reason"], what)
        elif case.files == 0:
            self.assertIn("the quota of %s allows" % binds, row["reason"], what)
        else:
            self.assertIn("bytes are left by the quota of %s" % binds, row["reason"], what)

    def test_ext4(self):
        self.check_kind("ext4")

    def test_xfs(self):
        self.check_kind("xfs")


def measure(exe, kinds, out):
    print("| file system | case | a: largest WILL | b: largest cp -a copies | a/b | limit named |", file=out)
    print("|---|---|---|---|---|---|", file=out)
    for kind in kinds:
        rows = guest_rows(exe, kind, [case.name for case in CASES], measure=True)
        for case in CASES:
            row = rows.get(case.name, {"error": "nothing reported"})
            if "error" in row:
                print("| %s | %s | - | - | - | %s |" % (kind, case.name, row["error"]), file=out, flush=True)
                continue
            a, b = row["promised"], row["largest_copied"]
            print("| %s | %s | %d | %d | %s | %s |" % (kind, case.name, a, b, "%.3f" % (a / b) if b else "-",
                                                       case.binds[kind]), file=out, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe")
    parser.add_argument("--list-parts", action="store_true", help="print the names of the parts, separated by ;")
    parser.add_argument("--measure", action="store_true", help="print the ratio table instead")
    parser.add_argument("--inside", choices=KINDS, help=argparse.SUPPRESS)
    parser.add_argument("names", nargs="*", help="file systems (or, with --inside, cases)")
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    if options.list_parts:
        print(";".join(KINDS))
        return 0
    if not options.exe:
        parser.error("--exe is needed")
    if options.inside:
        inside(options.inside, options.exe, options.names or [case.name for case in CASES], options.measure)
        return 0
    if options.measure:
        measure(options.exe, options.names or KINDS, sys.stdout)
        return 0
    QuotaLab.exe = options.exe
    suite = unittest.TestSuite(QuotaLab("test_" + name) for name in (options.names or KINDS))
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
