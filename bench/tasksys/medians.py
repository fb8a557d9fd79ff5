#!/usr/bin/env python3
# Median per_task of every case over the rounds of compare-schedulers, per
# scheduler, as a Markdown table:
#   bench/tasksys/medians.py FOLDER
import collections, glob, json, os, re, statistics, sys

usage = "usage: bench/tasksys/medians.py FOLDER"
if sys.argv[1:] in (["-h"], ["--help"]):
    print(usage)
    sys.exit(0)
if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
    print(usage, file=sys.stderr)
    sys.exit(2)
folder = sys.argv[1]
runs = collections.defaultdict(list)
for path in glob.glob(os.path.join(folder, "*.json")):
    column = re.sub(r"-\d+\.json$", "", os.path.basename(path))  # before-TaskSys, after-TbbTaskGroup, ...
    try:
        benchmarks = json.load(open(path))["benchmarks"]
    except ValueError:  # a process still writing
        continue
    for b in benchmarks:
        case = re.sub(r"^BM_[A-Za-z]+?(SingleAfterBatch)?/", r"\1/", b["name"])
        case = re.sub(r"/(min_time|iterations):[^/]*|/real_time|/manual_time", "", case)
        runs[(case, column)].append(b["per_task"] * 1e9)
columns = ["before-TaskSys", "after-TaskSys", "after-TbbTaskGroup", "after-OmpTask"]
cases = sorted({c for c, _ in runs}, key=lambda c: (c.startswith("Single"), c))
print("| case | " + " | ".join(columns) + " |")
print("|---|" + "---:|" * len(columns))
for case in cases:
    cells = []
    for col in columns:
        v = runs.get((case, col), [])
        cells.append(f"{statistics.median(v):.0f} ns ({len(v)})" if v else "–")
    print(f"| {case} | " + " | ".join(cells) + " |")
