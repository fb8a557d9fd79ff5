#!/usr/bin/env bash
# scripts/plots draws every figure from the tree's data files into a scratch
# folder and refuses bad arguments; skipped (77) where matplotlib is missing.
#   tests/scripts/plots_test.sh SOURCE_DIR
set -uo pipefail
src=$1
out=$(mktemp -d) && trap 'rm -rf "$out"' EXIT
"$src/scripts/plots" "$out" 2>"$out/err.txt"
rc=$?
if [ $rc -eq 3 ]; then
  cat "$out/err.txt"
  exit 77
fi
[ $rc -eq 0 ] || { echo "scripts/plots exited $rc:"; cat "$out/err.txt"; exit 1; }
for png in gang-scalar tasksys-efficiency tasksys-task-size ground-truth-regions; do
  [ -s "$out/$png.png" ] || { echo "no $png.png"; exit 1; }
  [ -f "$src/docs/$png.png" ] || { echo "docs/$png.png is not in the tree"; exit 1; }
  grep -q "($png.png)" "$src"/docs/*.md || { echo "no document shows $png.png"; exit 1; }
done
"$src/scripts/plots" --bad 2>/dev/null
[ $? -eq 2 ] || { echo "a bad option must exit 2"; exit 1; }
"$src/scripts/plots" "$out" extra 2>/dev/null
[ $? -eq 2 ] || { echo "two arguments must exit 2"; exit 1; }
echo "scripts/plots: every figure drawn"
