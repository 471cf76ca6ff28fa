#!/bin/sh
# Collect of a class of 40 students with 20 MB each (a folder of four 5 MB
# files per student) by the real zavuserver-headless, beside `cp -a` of the
# same tree, in interleaved rounds (the order swaps each round); each run
# starts with the previous output removed and the disk synced. Prints the
# median of each and their ratio (collect / cp -a; the goal is <= 1.2).
# Usage: bench/collect_bench.sh [build dir] [work dir] [rounds]
set -eu
BUILD=${1:-build}
WORK=${2:-$(mktemp -d /tmp/zavu-collect-bench.XXXXXX)}
ROUNDS=${3:-5}
SERVER=$(realpath "$BUILD/server/net/zavuserver-headless")
DB="$WORK/zavuDisk.db"
STUDENTS=40

if [ ! -f "$WORK/.made" ]; then
    mkdir -p "$WORK/students"
    "$SERVER" --db "$DB" settings set root "$WORK/students" >/dev/null
    "$SERVER" --db "$DB" class add A1 >/dev/null
    seq -f "s%02g" 1 $STUDENTS > "$WORK/names.txt"
    "$SERVER" --db "$DB" student add A1 "$WORK/names.txt" >/dev/null
    for s in $(cat "$WORK/names.txt"); do
        mkdir -p "$WORK/students/A1/$s/work"
        for f in 1 2 3 4; do
            head -c 5242880 /dev/urandom > "$WORK/students/A1/$s/work/part$f.bin"
        done
    done
    touch "$WORK/.made"
fi
echo "tree: $(du -sh "$WORK/students" | cut -f1) in $(find "$WORK/students" -type f | wc -l) files"

COLLECT="$SERVER --db $DB collect A1 work --to $WORK/out"
COPY="cp -a $WORK/students/A1 $WORK/cpout"
PREPARE="rm -rf $WORK/out $WORK/cpout; sync"
for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then first=$COLLECT; second=$COPY; else first=$COPY; second=$COLLECT; fi
    hyperfine -N --runs 2 --prepare "sh -c '$PREPARE'" --export-json "$WORK/round$round.json" \
        -n "$(echo "$first" | cut -c1-2)" "$first" -n "$(echo "$second" | cut -c1-2)" "$second" \
        >/dev/null
done
python3 - "$WORK" "$ROUNDS" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {"collect": [], "cp -a": []}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/round{r}.json"))["results"]:
        key = "cp -a" if result["command"].startswith("cp") else "collect"
        times[key] += result["times"]
med = {k: statistics.median(v) for k, v in times.items()}
for k, v in times.items():
    print(f"{k:8s} median {med[k]:.3f} s over {len(v)} runs")
print(f"ratio collect / cp -a: {med['collect'] / med['cp -a']:.2f}")
PY
