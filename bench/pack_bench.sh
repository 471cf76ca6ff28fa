#!/bin/sh
# Folder packing against Info-ZIP's zip at the same level: wall time with
# hyperfine, then archive sizes. Usage: bench/pack_bench.sh [build dir] [work dir]
set -eu
BUILD=${1:-build}
WORK=${2:-$(mktemp -d /tmp/zavu-pack-bench.XXXXXX)}
PACK=$(realpath "$BUILD/server/console/core/zavu_pack")
HERE=$(dirname "$(realpath "$0")")

[ -d "$WORK/data" ] || python3 "$HERE/pack_gen.py" "$WORK/data"
echo "data: $(find "$WORK/data" -type f | wc -l) files, $(du -sb "$WORK/data" | cut -f1) bytes"

# -D: no folder entries, as the packer writes none.
hyperfine --warmup 1 --runs 5 \
    --prepare "rm -f '$WORK/data.zip'" -n zavu_pack "'$PACK' '$WORK/data'" \
    --prepare "rm -f '$WORK/zip.zip'" -n "zip -r -6" "cd '$WORK' && zip -q -r -6 -D zip.zip data"

ours=$(stat -c %s "$WORK/data.zip")
theirs=$(stat -c %s "$WORK/zip.zip")
echo "archive sizes: zavu_pack $ours bytes, zip $theirs bytes ($(python3 -c "print(f'{100*$ours/$theirs:.2f}')")% of zip)"
unzip -tq "$WORK/data.zip"
