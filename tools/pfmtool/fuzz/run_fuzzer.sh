#!/bin/sh
# Builds the PFM reader's libFuzzer target with clang and runs it.
#
#   tools/pfmtool/fuzz/run_fuzzer.sh [SECONDS] [extra libFuzzer options...]
#
# The binary goes to build-fuzz/pfm_reader_fuzz; new inputs collect in
# build-fuzz/corpus, seeded from the committed corpus tests/pfmtool/corpus,
# which the run leaves as it is.
set -eu
fuzz=$(cd "$(dirname "$0")" && pwd)
tool=$(cd "$fuzz/.." && pwd)
root=$(cd "$tool/../.." && pwd)
out="$root/build-fuzz"
seconds=${1:-600}
[ $# -gt 0 ] && shift

mkdir -p "$out/corpus"
${CXX_FUZZ:-clang++} -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/tools" "$fuzz/pfm_reader_fuzz.cpp" "$tool/pfm_reader.cpp" "$tool/pfm_image.cpp" \
    -o "$out/pfm_reader_fuzz"

exec "$out/pfm_reader_fuzz" -max_total_time="$seconds" -max_len=4096 -dict="$fuzz/pfm.dict" \
    "$out/corpus" "$root/tests/pfmtool/corpus" "$@"
