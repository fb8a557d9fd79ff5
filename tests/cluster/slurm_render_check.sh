#!/usr/bin/env bash
# slurm_render_check.sh SOURCE_DIR DIRPOLE PFMTOOL: scripts/slurm-render's
# command line and what it leaves in its folder, against stand-ins for
# sbatch and scontrol that record their arguments (no cluster, no root).
# The real cluster runs in scripts/test-slurm.
set -euo pipefail
source=$1 dirpole=$2 pfmtool=$3
render=$source/scripts/slurm-render
tmp=$(mktemp -d /tmp/dirpole_slurm_render_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "slurm_render_check: FAILED: $*" >&2
    exit 1
}

# Two PATHs: the system's tools without Slurm, and the same with the
# stand-ins. sbatch refuses the partition "nosuchpartition" as Slurm does;
# scontrol ping fails while $tmp/down exists.
mkdir -p "$tmp/base" "$tmp/slurm"
for tool in bash env sed head cat mkdir rmdir rm dirname basename chmod tr awk grep wc sleep; do
    ln -s "$(command -v "$tool")" "$tmp/base/$tool"
done
log=$tmp/sbatch.log
cat >"$tmp/slurm/sbatch" <<STUB
#!$(command -v bash)
printf '%s\n' "\$*" >>$log
if [[ " \$* " == *" nosuchpartition "* ]]; then
    echo "sbatch: error: Batch job submission failed: Invalid partition name specified" >&2
    exit 1
fi
echo \$(wc -l <$log)
STUB
cat >"$tmp/slurm/scontrol" <<STUB
#!$(command -v bash)
[[ \$1 == ping ]] || exit 1
if [[ -e $tmp/down ]]; then echo "Slurmctld(primary) at h0 is DOWN"; exit 1; fi
echo "Slurmctld(primary) at h0 is UP"
STUB
chmod +x "$tmp/slurm/sbatch" "$tmp/slurm/scontrol"
with_slurm=$tmp/slurm:$tmp/base without_slurm=$tmp/base
programs=(--dirpole="$dirpole" --pfmtool="$pfmtool")

# Runs slurm-render with PATH; its output in $out, its status in $status.
sr() { # PATH ARGS...
    local path=$1
    shift
    set +e
    out=$(env PATH="$path" bash "$render" "$@" 2>&1)
    status=$?
    set -e
}
# A refusal: status 2, the message, no sbatch run and nothing written.
refused() { # WHAT MENTIONS
    ((status == 2)) || fail "$1: status $status, not 2: $out"
    [[ $out == *"$2"* ]] || fail "$1: \"$out\" does not say \"$2\""
    [[ ! -s $log ]] || fail "$1: sbatch ran: $(cat "$log")"
}
submitted() { # WHAT
    ((status == 0)) || fail "$1: status $status: $out"
}
# The last sbatch command line holds, or lacks, each word.
last_has() { # WHAT WORD...
    local what=$1 line
    shift
    line=" $(tail -n 2 "$log" | head -n 1) "
    for word in "$@"; do
        if [[ $word == !* ]]; then
            [[ $line != *" ${word#!} "* ]] || fail "$what: the array's sbatch got ${word#!}: $line"
        else
            [[ $line == *" $word "* ]] || fail "$what: the array's sbatch did not get $word: $line"
        fi
    done
}

# Refused before anything is written: MENTIONS, a tab, the arguments after
# OUTDIR as shell words.
while IFS=$'\t' read -r mentions words; do
    eval "args=($words)"
    : >"$log"
    sr "$with_slurm" "$tmp/new" "${args[@]}" "${programs[@]}"
    refused "slurm-render $words" "$mentions"
    [[ ! -e $tmp/new ]] || fail "slurm-render $words: wrote $tmp/new"
done <<'CASES'
--backend given twice	-b both -b gang
--samples given twice	--samples=16 -s 16
--wait given twice	--wait -w
--material needs a value, not an empty one	-m ''
--material needs a value, not an empty one	--material=
invalid --material "marble,,ketchup": an empty item	-m marble,,ketchup
invalid --material "marble,": an empty item	-m marble,
"marble" is named twice	-m marble,ketchup,marble
invalid --material "marble --job": letters, digits	-m 'marble --job'
invalid --material "*": letters, digits	-m '*'
--scale needs a value, not an empty one	-m marble --scale ''
--partition needs a value, not an empty one	-p ''
--sbatch-arg needs a value, not an empty one	--sbatch-arg=
--requeue takes no value	--requeue=yes
--help takes no other argument	--help --bogus
unknown option "--frobnicate"	--frobnicate
needs at least 2 samples per pixel	-b montecarlo -s 1
"better" is named twice	--model better,standard,better
--model given twice	--model better --model standard
--model does not apply to --backend montecarlo	-b montecarlo --model standard
unknown model "jensen"; the models are directional, standard, better, normalized, beam, sphere, sphere-beam	--model jensen
CASES

: >"$log"
sr "$without_slurm" "$tmp/new" -s 16 "${programs[@]}"
refused "without sbatch" "no sbatch on PATH"
[[ ! -e $tmp/new ]] || fail "without sbatch: wrote $tmp/new"
touch "$tmp/down"
sr "$with_slurm" "$tmp/new" -s 16 "${programs[@]}"
refused "with the controller down" "the Slurm controller does not answer: Slurmctld(primary) at h0 is DOWN"
[[ ! -e $tmp/new ]] || fail "with the controller down: wrote $tmp/new"
rm "$tmp/down"

# --name=value throughout, --sbatch-arg's own value included; without
# --requeue the array is told --no-requeue (Slurm's default requeues).
sr "$with_slurm" "$tmp/new" --samples=16 --parts=4 --backend=gang --cpus-per-task=1 --sbatch-arg=--time=02:00:00 \
    --sbatch-arg --account=proj "${programs[@]}"
submitted "the --name=value forms"
[[ $out == "array job 1: 4 of 4 parts; merge job 2" ]] || fail "the --name=value forms: \"$out\""
last_has "the --name=value forms" --no-requeue --time=02:00:00 --account=proj --array=0-3 --cpus-per-task=1 '!--requeue'
[[ -f $tmp/new/slurm-render.conf ]] || fail "an accepted render has no slurm-render.conf"

# Models sweep as materials and scales do: one medium per combination, its
# folder named after the model, dirpole's --model in its options; without
# --model neither.
: >"$log"
sr "$with_slurm" "$tmp/models" -s 16 -n 2 -m own,marble --model standard,better,normalized "${programs[@]}"
submitted "a sweep of models"
expected=$(printf '%s\n' "own-standard"$'\t'"--model standard" "own-better"$'\t'"--model better" \
    "own-normalized"$'\t'"--model normalized" "marble-standard"$'\t'"--material marble --model standard" \
    "marble-better"$'\t'"--material marble --model better" "marble-normalized"$'\t'"--material marble --model normalized")
[[ $(cat "$tmp/models/media") == "$expected" ]] || fail "a sweep of models: media $(cat "$tmp/models/media")"
last_has "a sweep of models" --array=0-11
[[ $(cat "$tmp/new/media") == "own"$'\t' ]] || fail "without --model: media $(cat "$tmp/new/media")"

# A partition sbatch refuses: status 2 and the folder as it was, whether
# slurm-render made it or it was there; then a corrected submission is
# accepted, and --resume replays the corrected settings.
mkdir "$tmp/kept"
touch "$tmp/kept/notes"
for dir in "$tmp/made/deeper" "$tmp/kept"; do
    : >"$log"
    sr "$with_slurm" "$dir" -s 16 -n 2 -p nosuchpartition "${programs[@]}"
    ((status == 2)) || fail "a refused partition in $dir: status $status: $out"
    [[ $out == *"Invalid partition name specified"*"sbatch refused the array job: nothing submitted"* ]] ||
        fail "a refused partition: \"$out\""
done
[[ ! -e $tmp/made ]] || fail "a refused partition left $(find "$tmp/made")"
[[ $(ls -A "$tmp/kept") == notes ]] || fail "a refused partition left $(ls -A "$tmp/kept") in a folder it found"
: >"$log"
sr "$with_slurm" "$tmp/kept" -s 16 -n 2 -p other --requeue "${programs[@]}"
submitted "the corrected partition"
last_has "the corrected partition" --requeue --partition other '!--no-requeue'

# --resume keeps the render's settings: an option that would change them is
# refused; --sbatch-arg adds to the saved ones, after them.
while IFS=$'\t' read -r name words; do
    eval "args=($words)"
    : >"$log"
    sr "$with_slurm" --resume "$tmp/kept" "${args[@]}"
    refused "--resume $words" "$name cannot be given with --resume"
done <<CASES
--samples	-s 32
--parts	--parts=4
--backend	-b scalar
--material	-m marble
--scale	--scale 2
--model	--model better
--cpus-per-task	-c 2
--partition	-p other
--dirpole	--dirpole $dirpole
CASES
: >"$log"
sr "$without_slurm" --resume "$tmp/kept"
refused "--resume without sbatch" "no sbatch on PATH"
sr "$with_slurm" --resume "$tmp/kept" --sbatch-arg=--time=04:00:00
submitted "--resume"
[[ $out == "array job 1: 2 of 2 parts; merge job 2" ]] || fail "--resume: \"$out\""
last_has "--resume" --requeue --partition other --array=0,1 --time=04:00:00
echo "slurm_render_check: passed"
