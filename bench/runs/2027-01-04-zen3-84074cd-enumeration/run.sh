#!/bin/bash
# Builds the study against the release build of this tree and runs it on one
# core: bash bench/runs/2027-01-04-zen3-84074cd-enumeration/run.sh [rounds] [core]
# (from the top of the tree, after cmake --build --preset release).
set -euo pipefail
here=bench/runs/2027-01-04-zen3-84074cd-enumeration
rounds=${1:-7}
core=${2:-7}
g++ -std=c++20 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -mavx2 -mfma -fschedule-insns -fsched-pressure \
    -Wall -Wextra -I src -I bench/gang "$here/enumeration_study.cpp" \
    build/src/gang/libdirpole_gang.a build/src/scalar/libdirpole_scalar.a build/src/tasksys/libtasksys.a \
    build/src/support/libdirpole_progress.a -lpthread -lm -o build/enumeration_study
git rev-parse --short HEAD
uptime
taskset -c "$core" build/enumeration_study "$rounds"
uptime
