#!/usr/bin/env bash
# doc_check.sh BUILD_DIR SOURCE_DIR [DOC...]: runs every ```sh block of the
# documents (default: README.md and docs/*.md of SOURCE_DIR) as it is shown,
# and fails on any block that ends with a status other than 0.
#
# Each document gets a scratch copy of the source tree (no build folders, no
# .git) in a temporary folder, where build/ and build-render/ hold the
# programs of BUILD_DIR; its blocks run there one after another, in the order
# shown, each in a bash of its own (set -e -o pipefail) started at the top of
# the copy, with standard input from /dev/null and at most 120 s each. So a
# block may use what an earlier block of the same document made, but not its
# variables or its current folder.
#
# A line <!-- doc-check: ... --> just before the fence (blank lines between
# are allowed) changes how the block runs:
#   <!-- doc-check: skip REASON -->  not run (it builds, needs root, a
#                                     cluster, perf, or takes minutes); the
#                                     reason is required and is printed.
#   <!-- doc-check: samples=N -->    run with N samples per pixel: the first
#                                     number after dirpole, scripts/render,
#                                     material_agreement, gang_first_call,
#                                     gang_scaling and every number after
#                                     gang_agreement become N, and a dirpole
#                                     given no count (but not --help,
#                                     --version, --material-list) gets N.
# Any other doc-check line is an error, so a misspelt marker cannot skip a
# block by accident.
set -uo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
shift 2
docs=("$@")
if [ ${#docs[@]} -eq 0 ]; then
  docs=(README.md)
  for d in "$source"/docs/*.md; do docs+=("docs/$(basename "$d")"); done
fi

scratch_root=$(mktemp -d /tmp/dirpole_doc_check_XXXXXX)
trap 'rm -rf "$scratch_root"' EXIT
failures=0 ran=0 skipped=0

# A copy of the tree with the built programs on hand.
make_scratch() {
  local dir=$1
  mkdir -p "$dir/build"
  (cd "$source" && tar -c --exclude='./build*' --exclude='./out' --exclude='./.git' .) | tar -x -C "$dir"
  rm -rf "$dir/build" && mkdir "$dir/build"
  for f in "$build"/*; do
    if [ -f "$f" ] && [ -x "$f" ]; then ln -s "$f" "$dir/build/$(basename "$f")"; fi
  done
  ln -s build "$dir/build-render"
}

# The block's text with its sample counts set to $1.
rewrite_samples() {
  N=$1 perl -pe '
    s{\b((?:dirpole|scripts/render|material_agreement|gang_first_call|gang_scaling))([ \t]+)\d+\b}{$1$2$ENV{N}}g;
    s{\b(dirpole)(?=[ \t]*(?:$|[;|&>)]|[ \t]+-(?!h\b|-help\b|-version\b|-material-list\b)))}{$1 $ENV{N}}g;
    s{\b(gang_agreement)((?:[ \t]+\d+)+)}{my ($p, $a) = ($1, $2); $a =~ s/\d+/$ENV{N}/g; "$p$a"}ge;
  '
}

run_block() {
  local doc=$1 line=$2 marker=$3 file=$4 dir=$5
  local samples="" reason=""
  case "$marker" in
    "") ;;
    skip\ *) reason=${marker#skip }
      echo "skip  $doc:$line ($reason)"
      skipped=$((skipped + 1))
      return ;;
    samples=*) samples=${marker#samples=}
      if ! [[ "$samples" =~ ^[1-9][0-9]*$ ]]; then
        echo "FAIL  $doc:$line: bad marker \"doc-check: $marker\" (samples=N, N a whole number)"
        failures=$((failures + 1))
        return
      fi ;;
    *) echo "FAIL  $doc:$line: unknown marker \"doc-check: $marker\" (skip REASON or samples=N)"
      failures=$((failures + 1))
      return ;;
  esac
  if [ -n "$samples" ]; then
    rewrite_samples "$samples" <"$file" >"$file.run"
  else
    cp "$file" "$file.run"
  fi
  ran=$((ran + 1))
  local status=0
  (cd "$dir" && timeout 120 bash -e -o pipefail "$file.run" </dev/null >"$file.log" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "ok    $doc:$line${samples:+ (samples=$samples)}"
  else
    echo "FAIL  $doc:$line: exit status $status${samples:+ (samples=$samples)}"
    sed 's/^/      | /' "$file.run"
    echo "      output:"
    tail -n 20 "$file.log" | tr '\r' '\n' | sed 's/^/      > /'
    failures=$((failures + 1))
  fi
}

n=0
for doc in "${docs[@]}"; do
  path="$source/$doc"
  [ -f "$path" ] || { echo "FAIL  $doc: no such document"; failures=$((failures + 1)); continue; }
  n=$((n + 1))
  dir="$scratch_root/copy$n"
  make_scratch "$dir"
  blocks="$scratch_root/blocks$n"
  mkdir -p "$blocks"
  # Split the document into its sh blocks: BLOCK line marker, then the lines.
  index=0 in_block=0 marker="" start=0 lineno=0 fence=""
  while IFS= read -r text || [ -n "$text" ]; do
    lineno=$((lineno + 1))
    if [ "$in_block" -eq 1 ]; then
      if [[ "$text" =~ ^[[:space:]]*\`\`\`[[:space:]]*$ ]]; then
        in_block=0
        run_block "$doc" "$start" "$marker" "$blocks/$index.sh" "$dir"
        marker=""
      else
        printf '%s\n' "$text" >>"$blocks/$index.sh"
      fi
      continue
    fi
    if [[ "$text" =~ ^[[:space:]]*\`\`\`sh[[:space:]]*$ ]]; then
      in_block=1 start=$lineno index=$((index + 1))
      : >"$blocks/$index.sh"
    elif [[ "$text" =~ ^[[:space:]]*\<\!--[[:space:]]*doc-check:[[:space:]]*(.*[^[:space:]])[[:space:]]*--\>[[:space:]]*$ ]]; then
      marker=${BASH_REMATCH[1]}
    elif [[ "$text" =~ ^[[:space:]]*\<\!--.*doc-check ]]; then
      echo "FAIL  $doc:$lineno: malformed marker (<!-- doc-check: skip REASON --> or <!-- doc-check: samples=N -->)"
      failures=$((failures + 1))
    elif [[ "$text" =~ [^[:space:]] ]]; then
      if [ -n "$marker" ]; then
        echo "FAIL  $doc:$lineno: a doc-check marker not followed by a \`\`\`sh block"
        failures=$((failures + 1))
      fi
      marker=""
    fi
  done <"$path"
  if [ "$in_block" -eq 1 ]; then
    echo "FAIL  $doc:$start: a \`\`\`sh block that is never closed"
    failures=$((failures + 1))
  fi
done

echo "doc_check: $ran blocks run, $skipped skipped, $failures failed"
[ "$failures" -eq 0 ]
