#!/bin/sh
# Builds zavuDisk with sanitizers and runs tests under them.
#
#   scripts/sanitize.sh [address|thread] [extra ctest arguments]
#
# address (default): AddressSanitizer + UndefinedBehaviorSanitizer in
#   build-asan/, the GUI included (offscreen), the whole test suite.
# thread: ThreadSanitizer in build-tsan/, the concurrency tests only
#   (server connections, the file tree under many threads, the mount under
#   parallel programs).
# ZAVU_JOBS sets the build parallelism (default: the number of cores).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-address}
if [ $# -gt 0 ]; then shift; fi
jobs=${ZAVU_JOBS:-$(nproc)}

./scripts/install-deps.sh

launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"

case "$mode" in
address)
    dir=build-asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    # Whole suite; a FUSE program killed by a test never reaches its leak
    # check, so leaks are reported only by processes that end normally.
    select=""
    targets=""
    ;;
thread)
    dir=build-tsan
    flags="-fsanitize=thread"
    select="ServerCore|IdleConnections|StalledTransfer|AbandonedGet|Drive|TreeTest|FileSystem|Fio|MountCommand|FaultTable|UploadOutcome"
    # Only the programs those tests run.
    targets="server_net_test client_vfs_test drive_mount_test reliability_test"
    ;;
*)
    echo "usage: $0 [address|thread] [ctest arguments]" >&2
    exit 2
    ;;
esac

# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja $launcher -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZAVU_BUILD_GUI=ON -DZAVU_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
# shellcheck disable=SC2086
cmake --build "$dir" --parallel "$jobs" ${targets:+--target $targets}

export QT_QPA_PLATFORM=offscreen
supp="$root/scripts/sanitizers"
export ASAN_OPTIONS="detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:halt_on_error=1"

cd "$dir"
# Sanitized programs run slower: a longer per-test limit than the normal run.
if [ -n "$select" ]; then
    ctest --output-on-failure --parallel "$jobs" --timeout 1200 -R "$select" "$@"
else
    ctest --output-on-failure --parallel "$jobs" --timeout 1200 "$@"
fi
