#!/usr/bin/env python3
"""The trees on NFS (bench/run --nfs): served by the kernel's nfsd and
mounted over the loopback of a user-mode Linux guest, with NFS v3 and v4.2,
behind netem's round trips; every tool timed on a fresh mount. The guest's
part is bench/nfs-guest.sh; this runs it and writes the table.

    nfs.py --program P --walker W --generator G --out DIR [--runs N] [--tiny] [--no-soft | --soft-only]

Exit status: 0 when every tool's figures equal find's and every run ended
(or when no guest starts here: SKIPPED), 1 otherwise. It never depends on
a timing.
"""
import argparse
import os
import shlex
import statistics
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(BENCH, "..", "tests", "e2e"))
import uml_guest  # noqa: E402

MODULES = ["nfsd", "nfs", "nfsv3", "nfsv4", "sch_netem"]
TOOLS = ["du", "find", "walker1", "walker64", "quarrow"]
FULL = {"trees": "mixed:mixed,400,2600,8,3 wide:wide,5000,4", "round_trips": "2 20", "soft": 1}
TINY = {"trees": "tiny:mixed,40,300,4,7", "round_trips": "2", "soft": 0}


def guest_script(args):
    settings = FULL if not args.tiny else TINY
    values = {
        "PROGRAM": args.program, "WALKER": args.walker, "GENERATOR": args.generator,
        "TREES": settings["trees"], "VERSIONS": "3 4.2", "ROUND_TRIPS_MS": settings["round_trips"],
        "RUNS": 1 if args.tiny else args.runs, "SERIAL_RUNS_AT": 2,
        "SOFT": "only" if args.soft_only else 0 if args.no_soft else settings["soft"],
    }
    head = "".join("%s=%s\n" % (key, shlex.quote(str(value))) for key, value in values.items())
    with open(os.path.join(BENCH, "nfs-guest.sh")) as f:
        return head + f.read()


def parse(output):
    samples, checks, soft, failures = {}, [], [], []
    for line in output.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "SAMPLE" and len(words) == 10:
            version, ms, tree, tool = words[1:5]
            wall, user, system, busy = map(float, words[6:10])
            samples.setdefault((ms, version, tree, tool), []).append((wall, user + system, busy))
        elif words[0] == "CHECK":
            checks.append(line)
            if words[4] != "ok":
                failures.append(line)
        elif words[0] == "SOFT":
            soft.append(line[5:])
        elif words[0] == "FAIL":
            failures.append(line)
    return samples, checks, soft, failures


def medians(runs):
    return tuple(statistics.median(run[i] for run in runs) for i in range(3))


def table(samples):
    rows = ["| round trip | NFS | tree | tool | runs | wall s | tool CPU s | guest CPU s | wall / du |",
            "|---|---|---|---|---|---|---|---|---|"]
    for key in sorted({k[:3] for k in samples}, key=lambda k: (int(k[0]), k[1], k[2])):
        du = samples.get(key + ("du",))
        for tool in TOOLS:
            runs = samples.get(key + (tool,))
            if not runs:
                continue
            wall, cpu, busy = medians(runs)
            ratio = "%.3f" % (wall / medians(du)[0]) if du else "-"
            rows.append("| %s ms | v%s | %s | %s | %d | %.2f | %.2f | %.2f | %s |"
                        % (key[0], key[1], key[2], tool, len(runs), wall, cpu, busy, ratio))
    return rows


def target_lines(samples):
    lines = []

    def wall(key, tool):
        runs = samples.get(key + (tool,))
        return medians(runs)[0] if runs else None

    for key in sorted({k[:3] for k in samples}, key=lambda k: (int(k[0]), k[1], k[2])):
        ms, version, tree = key
        program, du, walker = wall(key, "quarrow"), wall(key, "du"), wall(key, "walker64")
        # The targets are the full trees'; the tiny one only checks that it all works.
        if program is None or du is None or tree not in ("mixed", "wide"):
            continue
        limit = {"20": 0.04, "2": 0.25}.get(ms)
        if limit is None:
            continue
        where = "%s ms v%s %s" % (ms, version, tree)
        ratio = program / du
        lines.append("%-24s program <= %.2f x du -sb: %.3f x  %s  (bare 64-thread walker: %.3f x)"
                     % (where, limit, ratio, "PASS" if ratio <= limit else "MISS",
                        walker / du if walker else float("nan")))
        if ms == "2" and walker:
            lines.append("%-24s program <= bare 64-thread walker: %.2f s vs %.2f s  %s"
                         % (where, program, walker, "PASS" if program <= walker else "MISS"))
    return lines


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "walker", "generator", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tiny", action="store_true")
    parser.add_argument("--no-soft", action="store_true")
    parser.add_argument("--soft-only", action="store_true")
    args = parser.parse_args()
    ok, reason = uml_guest.Guest.available()
    if not ok:
        print("SKIPPED: the trees on NFS: %s" % reason)
        return 0
    started = time.monotonic()
    result = uml_guest.Guest(modules=MODULES, memory_mib=768).run(guest_script(args), timeout=3600)
    name = "nfs-tiny" if args.tiny else "nfs"
    with open(os.path.join(args.out, name + ".log"), "w") as f:
        f.write(result.output)
    samples, checks, soft, failures = parse(result.output)
    if result.status != 0 or "DONE" not in result.output.split():
        failures.append("the guest's script ended with %s: %s" % (result.status, result.reason()))
    report = ["NFS in a user-mode Linux guest (one processor), %s, host %s, %d cores, load %s; %.0f s"
              % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.uname().release, os.cpu_count(),
                 " ".join(open("/proc/loadavg").read().split()[:3]), time.monotonic() - started),
              "wall and CPU: medians over the runs, each on a fresh mount; tool CPU: the tool's user + system;",
              "guest CPU: the whole guest's busy time (client, nfsd, network) during the run", ""]
    report += table(samples) + [""] + checks + [""] + target_lines(samples)
    if soft:
        report += ["", "soft mount (soft,timeo=5,retrans=1), 100 ms round trip, server stops answering mid-walk:"]
        report += ["  " + line for line in soft]
    if failures:
        report += ["", "FAILED:"] + ["  " + line for line in failures]
    with open(os.path.join(args.out, name + ".txt"), "w") as f:
        f.write("\n".join(report) + "\n")
    print("\n".join(report))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
