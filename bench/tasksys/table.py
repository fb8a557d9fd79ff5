#!/usr/bin/env python3
"""Markdown table of tasksys_bench results: the task system before and after
a change beside its peers, medians of the repetitions.

    table.py BEFORE.json AFTER.json CPUS

BEFORE.json may hold only the BM_TaskSys cases (a build of the old task
system); AFTER.json all cases. CPUS is the number of processors the runs
could use, for the share of ideal of the tasks that do work (ideal: batch *
task length / CPUS).
"""
import json
import sys


def medians(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for r in runs:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "median":
            out[r["run_name"]] = r["per_task"]
    return out


def fmt(seconds):
    if seconds is None:
        return "–"
    for unit, scale in (("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            value = seconds / scale
            return f"{value:.3g} {unit}" if value < 100 else f"{value:.0f} {unit}"
    return f"{seconds * 1e9:.2g} ns"


def main():
    before, after, cpus = medians(sys.argv[1]), medians(sys.argv[2]), int(sys.argv[3])
    flat = "/min_time:0.100/real_time"
    shapes = [("empty", 1, 0), ("empty", 64, 0), ("empty", 1024, 0), ("empty", 16384, 0),
              ("1 µs", 1024, 1), ("10 µs", 1024, 10), ("100 µs", 1024, 100)]
    print("| task | batch | before | after | TBB `task_group` | TBB `parallel_for` | OpenMP task "
          "| after / best peer | after, share of ideal |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, batch, us in shapes:
        key = lambda name: f"{name}/batch:{batch}/task_us:{us}{flat}"
        row = [before.get(key("BM_TaskSys")), after.get(key("BM_TaskSys")),
               after.get(key("BM_TbbTaskGroup")), after.get(key("BM_TbbParallelFor")), after.get(key("BM_OmpTask"))]
        peers = [p for p in row[2:] if p]
        ratio = f"{row[1] / min(peers):.2f}×" if peers and row[1] else "–"
        share = f"{us * 1e-6 / cpus / row[1]:.0%}" if us and row[1] else ""
        print(f"| {label} | {batch} | " + " | ".join(fmt(v) for v in row) + f" | {ratio} | {share} |")
    for label, us in (("nested 32 × 32, empty", 0), ("nested 32 × 32, 1 µs", 1)):
        key = lambda name: f"{name}/outer:32/inner:32/task_us:{us}{flat}"
        row = [before.get(key("BM_TaskSysNested")), after.get(key("BM_TaskSysNested")),
               after.get(key("BM_TbbTaskGroupNested")), None, after.get(key("BM_OmpTaskNested"))]
        peers = [p for p in row[2:] if p]
        ratio = f"{row[1] / min(peers):.2f}×" if peers and row[1] else "–"
        print(f"| {label} | 1024 | " + " | ".join(fmt(v) for v in row) + f" | {ratio} | |")


main()
