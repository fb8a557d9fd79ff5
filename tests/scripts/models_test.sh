#!/usr/bin/env bash
# scripts/models refuses bad arguments before writing anything, and one tiny
# run on a fixture makes every table and picture: the reference is the
# directional dipole's own image at the run's count, so that model must be
# exactly 1 (z 0) and the best in every region, and every model the program
# lists must have its column. Skipped (77) where matplotlib is missing.
#   tests/scripts/models_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
fail() { echo "models_test: $*"; exit 1; }
script=$src/scripts/models

for args in "--bad" "$tmp/out $tmp/refs extra" "$tmp/out --refs" "''"; do
  eval "BUILD=$build \"$script\" $args" >/dev/null 2>"$tmp/err"
  status=$?
  [ $status -eq 2 ] && grep -q '^usage: scripts/models' "$tmp/err" || fail "$args: status $status, not 2 with the usage"
done
BUILD=$build MODELS_SAMPLES=many "$script" "$tmp/out" "$tmp/refs" >/dev/null 2>&1
[ $? -eq 2 ] || fail "MODELS_SAMPLES=many must exit 2"
[ ! -e "$tmp/out" ] || fail "a refused run wrote $tmp/out"

# The fixture: the directional dipole's gang image at 16 samples as the
# reference, with a standard error of 1 % of each value.
mkdir -p "$tmp/refs/own"
"$build/dirpole" 16 --backend gang -o "$tmp/refs/own" >/dev/null
[ $? -eq 1 ] || fail "dirpole 16 --backend gang did not complete"
/usr/bin/python3 - "$tmp/refs/own" <<'PY' || exit 77
import sys
try:
    import numpy as np
except ImportError:
    sys.exit(1)
d = sys.argv[1]
with open(f"{d}/image_dirpole.ispc.pfm", "rb") as f:
    header = b"".join(f.readline() for _ in range(3))
    data = np.frombuffer(f.read(), dtype="<f4")
with open(f"{d}/image_montecarlo.pfm", "wb") as f:
    f.write(header + data.tobytes())
with open(f"{d}/image_montecarlo.stderr.pfm", "wb") as f:
    f.write(header + (data * np.float32(0.01)).astype("<f4").tobytes())
PY
BUILD=$build MODELS_MATERIALS=own MODELS_SAMPLES=16 MODELS_SPEED=0 MODELS_THICK=0 "$script" "$tmp/out" "$tmp/refs" \
  >"$tmp/log" 2>&1
status=$?
[ $status -eq 3 ] && { cat "$tmp/log"; exit 77; }
[ $status -eq 0 ] || { cat "$tmp/log"; fail "the fixture's run exited $status"; }

mapfile -t models < <("$build/dirpole" --model '?' 2>&1 | sed -n 's/.*the models are //p' | tr ',' '\n' | tr -d ' ')
((${#models[@]} >= 2)) || fail "dirpole lists no models"
header="| material |$(printf ' `%s` |' "${models[@]}")"
[ "$(grep -cxF "$header" "$tmp/out/accuracy.md")" -eq 4 ] || fail "accuracy.md lacks a region's table of every model"
[ "$(grep -c "^| scene's own | \*\*1 (+0)\*\* |" "$tmp/out/accuracy.md")" -eq 4 ] ||
  fail "the directional dipole is not 1 and the best in every region: $(cat "$tmp/out/accuracy.md")"
for m in "${models[@]}"; do
  grep -q "^$m,own,whole,g," "$tmp/out/models.csv" || fail "models.csv has no row of $m"
  grep -q "\`$m\`" "$tmp/out/planar.md" || fail "planar.md has no column of $m"
done
for png in models-regions models-grid; do
  size=$(stat -c %s "$tmp/out/$png.png" 2>/dev/null || echo 0)
  ((size > 1000 && size < 300000)) || fail "$png.png is $size bytes"
done
echo "scripts/models: the fixture's tables and pictures"
