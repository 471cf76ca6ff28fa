#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a bounded
# time, starting from the seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Targets: server_command client_reply zip_folder (default: all).
# New inputs go to build-fuzz/corpus/<target>/, crashes to
# build-fuzz/artifacts/; the script fails when a target found one.
# Rerun a crash: build-fuzz/fuzz/<target>_fuzz <artifact file>.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-180}
if [ $# -gt 0 ]; then shift; fi
targets=${*:-"server_command client_reply zip_folder"}
jobs=${ZAVU_JOBS:-$(nproc)}

./scripts/install-deps.sh

launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja $launcher -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZAVU_BUILD_FUZZ=ON -DZAVU_BUILD_TESTS=OFF -DZAVU_BUILD_BENCH=OFF -DZAVU_BUILD_GUI=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
build_targets=""
for t in $targets; do build_targets="$build_targets ${t}_fuzz"; done
# shellcheck disable=SC2086
cmake --build build-fuzz --parallel "$jobs" --target $build_targets

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
summary=""
for t in $targets; do
    corpus="$root/build-fuzz/corpus/$t"
    artifacts="$root/build-fuzz/artifacts"
    mkdir -p "$corpus" "$artifacts"
    log="$root/build-fuzz/$t.log"
    echo "== $t: $seconds s"
    # Lines up to the protocol's limit and a little past it; ZIPs larger.
    maxlen=20000
    [ "$t" = zip_folder ] && maxlen=65536
    # Leaks are the sanitizer suite's job: a leak scan after every input
    # that starts a thread would cost far more than the input itself.
    if ! "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len="$maxlen" -timeout=20 \
        -detect_leaks=0 \
        -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
        "$corpus" "fuzz/corpus/$t" >"$log" 2>&1; then
        status=1
        tail -n 60 "$log"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    summary="$summary$t: ${runs:-?} executions in $seconds s, corpus $(ls "$corpus" | wc -l) inputs
"
done
printf '%s' "$summary"
exit $status
