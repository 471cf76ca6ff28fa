#!/bin/sh
# Fails when a tracked C++ file differs from what the repository's
# .clang-format makes of it; prints the files. `--fix` rewrites them.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cc' '*.h' '*.cpp')
if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    clang-format -i $files
    exit 0
fi
bad=""
for f in $files; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        bad="$bad $f"
    fi
done
if [ -n "$bad" ]; then
    echo "Not formatted with the repository's .clang-format (run scripts/check-format.sh --fix):"
    for f in $bad; do echo "  $f"; done
    exit 1
fi
