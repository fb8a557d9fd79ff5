#!/usr/bin/env bash
# System calls per task of tasksys_syscalls: for each shape the counts of 5
# processes and their median, less the median of 5 processes that launch no
# batch (start-up, output, exit):
#   bench/tasksys/count_syscalls.sh PROGRAM [TASKSET_LIST]
# PROGRAM is tasksys_syscalls built against any version of the task system.
# Needs perf with the raw_syscalls tracepoints (root, or a low enough
# kernel.perf_event_paranoid).
set -euo pipefail
usage="usage: bench/tasksys/count_syscalls.sh PROGRAM [TASKSET_LIST]"
case "${1:-}" in -h | --help) echo "$usage"; exit 0 ;; esac
bad() { echo "$usage${1:+: $1}" >&2; exit 2; }
(($# <= 2)) || bad "at most 2 arguments"
[[ -z ${1:-} || ${1} =~ ^[^-] ]] || bad "PROGRAM is a tasksys_syscalls program, not \"${1}\""
[[ -z ${2:-} || ${2} =~ ^[0-9][0-9,-]*$ ]] || bad "TASKSET_LIST is a list of processors as taskset -c reads it, not \"${2}\""
program=$1 list=${2:-}
run() { if [ -n "$list" ]; then taskset -c "$list" "$@"; else "$@"; fi; }
# The count of system calls entered by every thread of one process.
count() { run perf stat -x, -e raw_syscalls:sys_enter -- "$program" "$@" 2>&1 >/dev/null | cut -d, -f1; }
# Five counts, sorted, on one line.
five() { for r in 1 2 3 4 5; do count "$@"; done | sort -n | tr '\n' ' '; }
median() { awk '{ print $3 }'; }
uptime
base=$(five 0 1 0)
echo "start-up, output and exit: ${base}system calls (median $(echo $base | median))"
echo "| task | batch | batches | system calls of 5 processes | median less start-up | per task |"
echo "|---|---:|---:|---|---:|---:|"
for shape in "100000 1 0" "3200 64 0" "200 1024 0" "200 1024 1" "20 1024 10"; do
  set -- $shape
  calls=$(five "$1" "$2" "$3")
  task=$([ "$3" = 0 ] && echo empty || echo "$3 µs")
  awk -v t="$task" -v b="$2" -v n="$1" -v all="$calls" -v c="$(echo $calls | median)" \
    -v s="$(echo $base | median)" \
    'BEGIN { printf "| %s | %d | %d | %s | %d | %.5f |\n", t, b, n, all, c - s, (c - s) / (n * b) }'
done
uptime
