#!/bin/sh
# Builds and runs the class-room load test: 200 students for 60 s against
# the server program (see bench/load_test.cc for the options).
#
#   bench/load_test.sh [build-dir] [load_test options]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ $# -gt 0 ]; then shift; fi
cmake --build "$dir" --parallel "${ZAVU_JOBS:-$(nproc)}" --target load_test zavuserver-headless
# Every student thread and the server's connections need descriptors.
ulimit -n 8192 2>/dev/null || true
exec "$dir/bench/load_test" "$@"
