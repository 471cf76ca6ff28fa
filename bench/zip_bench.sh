#!/bin/sh
# Archive folders: an archive of 10,000 entries (200 MiB) served by the real
# request server; the tree built at its first use, and the first read of its
# 50 MiB entry beside `unzip -p` of the same entry, interleaved rounds; then
# the walk of an archive one entry of which is 2,000 folders deep.
# Usage: bench/zip_bench.sh [build dir] [work dir] [rounds]
set -eu
BUILD=${1:-build}
WORK=${2:-$(mktemp -d /tmp/zavu-zip-bench.XXXXXX)}
ROUNDS=${3:-7}
DRIVER=$(realpath "$BUILD/bench/zip_folder_bench")
HERE=$(dirname "$(realpath "$0")")

[ -f "$WORK/bench.zip" ] || python3 "$HERE/zip_gen.py" "$WORK/bench.zip"
echo "archive: $(unzip -Z1 "$WORK/bench.zip" | wc -l) entries, $(stat -c %s "$WORK/bench.zip") bytes"
unzip -Zt "$WORK/bench.zip"
cd "$WORK"
"$DRIVER" "$WORK/bench.zip" big/entry50.bin "$ROUNDS"

# A small archive with one entry 2,000 folders deep: every folder listed
# and every entry looked up, as `find` walks a disk.
[ -f "$WORK/deep.zip" ] || python3 - "$WORK/deep.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("d/" * 2000 + "x.txt", "x")
PY
echo "deep archive: $(stat -c %s "$WORK/deep.zip") bytes"
"$DRIVER" --walk "$WORK/deep.zip" "$ROUNDS"
