#!/usr/bin/env bash
# Builds the image readers' libFuzzer target (PFM and OpenEXR) with clang and
# runs it. OpenEXR comes from Debian's libopenexr-dev, through pkg-config.
#
#   tools/pfmtool/fuzz/run_fuzzer.sh [SECONDS] [extra libFuzzer options...]
#   tools/pfmtool/fuzz/run_fuzzer.sh --merge
#
# The binary goes to build-fuzz/pfm_reader_fuzz; new inputs collect in
# build-fuzz/corpus, seeded from the committed corpus tests/pfmtool/corpus,
# which the run leaves as it is. Everything a run writes stays in
# build-fuzz/: the fuzzer runs from there (so its logs land there, and
# relative paths among the extra options are taken from there), and its
# crash, leak and timeout inputs go there too.
#
# --merge folds the inputs found so far into a copy of the committed corpus,
# build-fuzz/merged, keeping only those that reach code the corpus does not,
# and copies these to build-fuzz/corpus-new/ with the command that adds them
# to the committed corpus. The work tree is not touched.
set -euo pipefail
usage="usage: tools/pfmtool/fuzz/run_fuzzer.sh [SECONDS] [extra libFuzzer options...] | --merge"
case "${1:-}" in -h | --help) echo "$usage"; exit 0 ;; esac
# SECONDS, when given, is a whole number; libFuzzer's own options (-jobs=4)
# follow it.
if [[ $# -gt 0 && $1 != --merge && ! $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "run_fuzzer.sh: SECONDS is a whole number from 1, not \"$1\"" >&2
    echo "$usage" >&2
    exit 2
fi
fuzz=$(cd "$(dirname "$0")" && pwd)
tool=$(cd "$fuzz/.." && pwd)
root=$(cd "$tool/../.." && pwd)
out="$root/build-fuzz"
committed="$root/tests/pfmtool/corpus"
merge=false
if [ "${1:-}" = --merge ]; then
    merge=true
    shift
    [ $# -eq 0 ] || { echo "run_fuzzer.sh: --merge takes no more arguments" >&2; echo "$usage" >&2; exit 2; }
fi
seconds=${1:-600}
[ $# -gt 0 ] && shift

mkdir -p "$out/corpus"
${CXX_FUZZ:-clang++} -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/tools" -I"$root/src" $(pkg-config --cflags OpenEXR) \
    "$fuzz/pfm_reader_fuzz.cpp" "$tool/pfm_reader.cpp" "$tool/exr_reader.cpp" "$tool/pfm_image.cpp" \
    "$root/src/io/text.cpp" "$root/src/io/exr.cpp" \
    $(pkg-config --libs OpenEXR) -o "$out/pfm_reader_fuzz"
cd "$out"

if ! $merge; then
    exec "$out/pfm_reader_fuzz" -max_total_time="$seconds" -max_len=8192 -dict="$fuzz/pfm.dict" \
        -artifact_prefix="$out/" "$out/corpus" "$committed" "$@"
fi

rm -rf "$out/merged" "$out/corpus-new"
mkdir -p "$out/merged" "$out/corpus-new"
cp "$committed"/* "$out/merged/"
"$out/pfm_reader_fuzz" -merge=1 -max_len=8192 -artifact_prefix="$out/" "$out/merged" "$out/corpus"
# libFuzzer names an input by the SHA-1 of its bytes, as the committed ones
# are named: a name the committed corpus lacks is a new input.
for f in "$out/merged"/*; do
    [ -e "$committed/$(basename "$f")" ] || cp "$f" "$out/corpus-new/"
done
count=$(find "$out/corpus-new" -type f | wc -l)
if [ "$count" -eq 0 ]; then
    echo "run_fuzzer.sh: no input reaches code the committed corpus does not"
else
    echo "run_fuzzer.sh: $count new inputs in build-fuzz/corpus-new/; to add them to the committed corpus:"
    echo "  cp build-fuzz/corpus-new/* tests/pfmtool/corpus/"
fi
