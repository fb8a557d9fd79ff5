#!/usr/bin/env bash
# The before/after/peers table for one set of processors (the sittings'
# tables are in bench/runs/DATE-MACHINE-COMMIT/tasksys.md; docs/tasksys.md
# gives them in brief):
#   bench/tasksys/run_table.sh OLD_BENCH NEW_BENCH CPUS [TASKSET_LIST]
# OLD_BENCH is tasksys_bench built against the old task system (or "-" to
# leave the column empty). Each scheduler runs in a process of its own, the
# processes alternate, 5 rounds: a peer's threads that spin on after their
# case (libomp spins for 200 ms) then cannot slow the next scheduler down.
set -euo pipefail
usage="usage: bench/tasksys/run_table.sh OLD_BENCH NEW_BENCH CPUS [TASKSET_LIST]"
case "${1:-}" in -h | --help) echo "$usage"; exit 0 ;; esac
bad() { echo "$usage${1:+: $1}" >&2; exit 2; }
(($# <= 4)) || bad "at most 4 arguments"
[[ -z ${1:-} || ${1} =~ ^([^-]|-$) ]] || bad "OLD_BENCH is a tasksys_bench program or -, not \"${1}\""
[[ -z ${2:-} || ${2} =~ ^[^-] ]] || bad "NEW_BENCH is a tasksys_bench program, not \"${2}\""
[[ -z ${3:-} || ${3} =~ ^[1-9][0-9]*$ ]] || bad "CPUS is a whole number from 1, not \"${3}\""
[[ -z ${4:-} || ${4} =~ ^[0-9][0-9,-]*$ ]] || bad "TASKSET_LIST is a list of processors as taskset -c reads it, not \"${4}\""
old=$1 new=$2 cpus=$3 list=${4:-}
out=$(mktemp -d)
run() { if [ -n "$list" ]; then taskset -c "$list" "$@"; else "$@"; fi; }
uptime
for round in 1 2 3 4 5; do
  for sched in TaskSys TbbTaskGroup TbbParallelFor OmpTask; do
    run "$new" --benchmark_filter="^BM_${sched}(Nested)?/" --benchmark_out_format=json \
      --benchmark_out="$out/after-$sched-$round.json" > /dev/null 2>&1
  done
  if [ "$old" != - ]; then
    run "$old" --benchmark_filter='^BM_TaskSys(Nested)?/' --benchmark_out_format=json \
      --benchmark_out="$out/before-$round.json" > /dev/null 2>&1
  fi
done
uptime
shopt -s nullglob
python3 "$(dirname "$0")/table.py" "$cpus" "$out"/before-*.json -- "$out"/after-*.json
rm -rf "$out"
