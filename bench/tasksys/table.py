#!/usr/bin/env python3
"""Markdown table of tasksys_bench results: the task system before and after
a change beside its peers, the median of every run of each case.

    table.py CPUS before/*.json -- after/*.json

The files before "--" come from a build of the old task system (BM_TaskSys
cases), those after it from the current build (all cases); run_table.sh
makes both. CPUS is the number of processors the runs could use, for the
share of ideal of the tasks that do work (ideal: batch * task length / CPUS)
and their overhead per task (the time per task beyond task length / CPUS).
The ratio column is against TBB's task_group, the peer the targets name.
"""
import json
import statistics
import sys


def medians(paths):
    values = {}
    for path in paths:
        with open(path) as f:
            for r in json.load(f)["benchmarks"]:
                if r.get("run_type") == "iteration":
                    values.setdefault(r["run_name"], []).append(r["per_task"])
    return {name: statistics.median(v) for name, v in values.items()}


def fmt(seconds):
    if seconds is None:
        return "–"
    for unit, scale in (("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            value = seconds / scale
            return f"{value:.3g} {unit}" if value < 100 else f"{value:.0f} {unit}"
    return f"{seconds * 1e9:.2g} ns"


USAGE = "usage: bench/tasksys/table.py CPUS before/*.json -- after/*.json"


def arguments():
    """CPUS and the index of "--", or the usage and status 2."""
    args = sys.argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(USAGE)
        sys.exit(0)
    if not args or not args[0].isdigit() or int(args[0]) < 1 or "--" not in args[1:]:
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    return int(args[0]), sys.argv.index("--", 2)


def main():
    cpus, split = arguments()
    before, after = medians(sys.argv[2:split]), medians(sys.argv[split + 1:])
    flat = "/min_time:0.100/real_time"
    shapes = [("empty", 1, 0), ("empty", 64, 0), ("empty", 1024, 0), ("empty", 16384, 0),
              ("1 µs", 1024, 1), ("10 µs", 1024, 10), ("100 µs", 1024, 100)]
    print("| task | batch | before | after | TBB `task_group` | TBB `parallel_for` | OpenMP task "
          "| after / TBB `task_group` | after, share of ideal (overhead per task) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, batch, us in shapes:
        key = lambda name: f"{name}/batch:{batch}/task_us:{us}{flat}"
        row = [before.get(key("BM_TaskSys")), after.get(key("BM_TaskSys")),
               after.get(key("BM_TbbTaskGroup")), after.get(key("BM_TbbParallelFor")), after.get(key("BM_OmpTask"))]
        ratio = f"{row[1] / row[2]:.2f}×" if row[1] and row[2] else "–"
        # Overhead within the calibration error of the spin (a task a little
        # shorter than nominal) shows as "≤ 0".
        overhead = row[1] - us * 1e-6 / cpus if us and row[1] else 0
        share = f"{us * 1e-6 / cpus / row[1]:.0%} ({fmt(overhead) if overhead > 0 else '≤ 0'})" if us and row[1] else ""
        print(f"| {label} | {batch} | " + " | ".join(fmt(v) for v in row) + f" | {ratio} | {share} |")
    for label, us in (("nested 32 × 32, empty", 0), ("nested 32 × 32, 1 µs", 1)):
        key = lambda name: f"{name}/outer:32/inner:32/task_us:{us}{flat}"
        row = [before.get(key("BM_TaskSysNested")), after.get(key("BM_TaskSysNested")),
               after.get(key("BM_TbbTaskGroupNested")), None, after.get(key("BM_OmpTaskNested"))]
        ratio = f"{row[1] / row[2]:.2f}×" if row[1] and row[2] else "–"
        print(f"| {label} | 1024 | " + " | ".join(fmt(v) for v in row) + f" | {ratio} | |")


main()
