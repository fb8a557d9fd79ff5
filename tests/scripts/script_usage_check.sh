#!/usr/bin/env bash
# script_usage_check.sh SOURCE_DIR: every script of scripts/, of bench/
# (but the sittings' own in bench/runs/) and the fuzzer's is executable,
# runs under bash or python3, answers --help with its usage (which names
# it) and status 0,
# and refuses a bad argument with its usage and status 2, before it does
# anything. The scripts run with a PATH of the interpreters and a few
# plain tools only, so that one that missed the bad argument fails on a
# missing command instead of building, installing or starting daemons.
set -euo pipefail
src=$1
tmp=$(mktemp -d /tmp/dirpole_script_usage_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=()
mkdir "$tmp/bin"
for tool in bash env dirname basename cat sed head; do
    ln -s "$(command -v "$tool")" "$tmp/bin/$tool"
done
# The interpreter itself, not a wrapper that needs a PATH of its own.
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$tmp/bin/python3"

scripts=()
while IFS= read -r -d '' f; do
    scripts+=("$f")
done < <(find "$src/scripts" "$src/bench" "$src/tools/pfmtool/fuzz" -path "$src/bench/runs" -prune -o -type f \
    \( -path "$src/scripts/*" -o -name '*.sh' -o -name '*.py' \) -print0 | sort -z)
((${#scripts[@]} > 10)) || { echo "script_usage_check: FAILED: only ${#scripts[@]} scripts found in $src" >&2; exit 1; }

for f in "${scripts[@]}"; do
    name=${f#"$src/"}
    [[ -x $f ]] || failures+=("$name: not executable (git update-index --chmod=+x $name)")
    case $(head -n 1 "$f") in
    '#!/usr/bin/env bash') run=(bash) ;;
    '#!/usr/bin/env python3') run=(python3) ;;
    # Debian's own interpreter, for a script that needs Debian's packages
    # (matplotlib) where another python3 may come first on PATH.
    '#!/usr/bin/python3') run=(/usr/bin/python3) ;;
    *) failures+=("$name: its first line is not #!/usr/bin/env bash, #!/usr/bin/env python3 or #!/usr/bin/python3"); continue ;;
    esac
    # The sourced library only says how to source it.
    if [[ $name == scripts/slurm-local.sh ]]; then
        status=0
        env -i PATH="$tmp/bin" "${run[@]}" "$f" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
        ((status == 2)) && grep -q '^usage: ' "$tmp/err" || failures+=("$name, run: status $status")
        continue
    fi
    status=0
    env -i PATH="$tmp/bin" "${run[@]}" "$f" --help >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
    ((status == 0)) && grep -qF "$(basename "$f")" "$tmp/out" ||
        failures+=("$name --help: status $status, not 0 with the usage: $(head -c 300 "$tmp/out" "$tmp/err")")
    status=0
    env -i PATH="$tmp/bin" "${run[@]}" "$f" --no-such-option >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
    ((status == 2)) && grep -q 'usage: ' "$tmp/err" ||
        failures+=("$name --no-such-option: status $status, not 2 with the usage: $(head -c 300 "$tmp/err")")
done
if ((${#failures[@]})); then
    printf 'script_usage_check: FAILED: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "script_usage_check: ${#scripts[@]} scripts"
