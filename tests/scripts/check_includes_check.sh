#!/usr/bin/env bash
# check_includes_check.sh SOURCE_DIR: scripts/check-includes on small trees
# whose outcome is known (a clean one, each way an include can climb, a
# folder with no layer, an include with no folder), then on the real tree.
set -euo pipefail
src=$1
tmp=$(mktemp -d /tmp/dirpole_check_includes_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "check_includes_check: FAILED: $*" >&2
    exit 1
}

# A tree every case starts from: each layer including its own folder and a
# lower one, pfmtool under tools/, a system include and a comment.
base() {
    rm -rf "$tmp/tree"
    mkdir -p "$tmp/tree"/src/{common,io,support,material,scalar,gang,montecarlo,app} "$tmp/tree/tools/pfmtool"
    printf '#pragma once\n#include <cstdint>\n' >"$tmp/tree/src/common/plain_types.h"
    printf '#include "io/pfm.h"\n#include "common/plain_types.h"\n' >"$tmp/tree/src/io/pfm.cpp"
    printf '#include "io/atomic_file.h"\n' >"$tmp/tree/src/support/process_guard.cpp"
    printf '#include "support/progress.h"\n#include "common/plain_types.h"\n' >"$tmp/tree/src/scalar/render_rows.cpp"
    printf '// #include "app/cli.h" in a comment is no include\n#include "scalar/camera.h"\n' \
        >"$tmp/tree/src/montecarlo/render.cpp"
    printf '#include "gang/render.h"\n#include "montecarlo/render.h"\n' >"$tmp/tree/src/app/file_dirpole.cpp"
    printf '#include "support/decimal.h"\n#include "pfmtool/options.h"\n' >"$tmp/tree/tools/pfmtool/options.cpp"
}

# FILE (under the tree) | its line | status | what stderr must say
cases='
|||0|
src/scalar/render_rows.cpp|#include "app/progress.h"|1|src/scalar/render_rows.cpp:3: scalar/ (layer 5) includes "app/progress.h" (layer 7)
src/tasksys/task_group.h|  #  include "app/exit_status.h"|1|src/tasksys/task_group.h:1: tasksys/ (layer 4) includes "app/exit_status.h"
src/material/material.h|#include "scalar/scene.h"|1|material/ (layer 4) includes "scalar/scene.h" (layer 5)
src/gang/trace.cpp|#include "scalar/vec.h"|1|gang/ (layer 5) includes "scalar/vec.h" (layer 5)
src/io/pfm.cpp|#include "support/exit_status.h"|1|io/ (layer 2) includes "support/exit_status.h" (layer 3)
tools/pfmtool/main.cpp|#include "app/process_guard.h"|1|pfmtool/ (layer 7) includes "app/process_guard.h" (layer 7)
src/scalar/trace.cpp|#include "pfmtool/pfm_reader.h"|1|scalar/ (layer 5) includes "pfmtool/pfm_reader.h" (layer 7)
src/exr/exr.cpp|#include "io/pfm.h"|1|src/exr/exr.cpp:1: exr/ has no layer in scripts/check-includes
src/io/exr.cpp|#include "exr/writer.h"|1|"exr/writer.h": exr/ has no layer
src/scalar/trace.cpp|#include "trace.h"|1|"trace.h" names no folder
'
n=0
while IFS='|' read -r file line want message; do
    [[ -n $want ]] || continue
    n=$((n + 1))
    base
    if [[ -n $file ]]; then
        mkdir -p "$(dirname "$tmp/tree/$file")"
        printf '%s\n' "$line" >>"$tmp/tree/$file"
    fi
    status=0
    bash "$src/scripts/check-includes" "$tmp/tree" >"$tmp/out" 2>"$tmp/err" || status=$?
    [[ $status == "$want" ]] || fail "case $n ($file: $line): status $status, not $want; $(cat "$tmp/err")"
    if [[ -n $message ]]; then
        grep -qF -- "$message" "$tmp/err" || fail "case $n ($file: $line): no \"$message\" in: $(cat "$tmp/err")"
    fi
    # Only the line added is reported.
    [[ $want == 0 ]] || (($(grep -c ': ' "$tmp/err") == 2)) || fail "case $n: more than one include reported: $(cat "$tmp/err")"
done <<<"$cases"

# Bad usage: the usage line and status 2.
for args in "--bogus" "$tmp/tree $tmp/tree" "$tmp/no-such-tree"; do
    status=0
    # shellcheck disable=SC2086
    bash "$src/scripts/check-includes" $args >/dev/null 2>"$tmp/err" || status=$?
    ((status == 2)) && grep -q '^usage: scripts/check-includes' "$tmp/err" || fail "check-includes $args: status $status"
done

# The real tree has no climbing include.
bash "$src/scripts/check-includes" "$src" >/dev/null || fail "the tree has includes that climb (scripts/check-includes)"
echo "check_includes_check: $n cases, the tree clean"
