#!/bin/bash
# Drive benchmarks: the zavuDisk own disk (zavuclient mount against the real
# server on loopback) against sshfs on loopback (a private sshd on a free
# port) and the local disk, the same command on each, rounds interleaved
# and the order rotated every round. A fresh mount per round, so every
# round starts with a cold client.
#
#   bench/mount_bench.sh [BUILD_DIR]        (default: build; ROUNDS=3)
#
# SUITE=small runs only the small-file tests (tar x of 2,000 files, rsync
# -a of 2,000 files five times back to back, each into a new folder);
# SUITE=list only ls -lR of a 10,000-entry tree;
# BUSY=N keeps N CPU-bound processes running beside every timed command,
# as other work on a student's machine would. The load average before and
# after is printed with the figures. SERVER_DIR=/dev/shm puts the server's
# folders (and so what sshfs writes to) on tmpfs, where a sync costs
# nothing: against a run on disk, it shows what the server's syncs cost.
# BASELINE=OTHER_BUILD_DIR times that build's zavuclient too, as a fourth
# target on the same server and in the same rotation, and prints each
# test's time against it: an old and a new client compared like with like.
#
# Needs root (sshd for root@127.0.0.1, FUSE mounts), fio-free; sshfs,
# openssh-server and the targets zavuclient and mount_bench_server.
# A failed command counts as a failed run and fails its goal.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROUNDS=${ROUNDS:-3}
SUITE=${SUITE:-all}
BUSY=${BUSY:-0}
case $SUITE in all | small | list) ;; *) echo "SUITE is all, small or list" >&2; exit 2 ;; esac
SIZE_MB=256
CLIENT=$BUILD/client/console/zavuclient
SERVER=$BUILD/bench/mount_bench_server
BASELINE=${BASELINE:-}
BASE_CLIENT=${BASELINE:+$BASELINE/client/console/zavuclient}
PROBE=$(pwd)/bench/mount_bench_probe.py
for f in "$CLIENT" "$SERVER" $BASE_CLIENT; do
    [ -x "$f" ] || { echo "missing $f: build zavuclient and mount_bench_server" >&2; exit 2; }
done
command -v sshfs >/dev/null && [ -x /usr/sbin/sshd ] && command -v rsync >/dev/null || {
    echo "sshfs, openssh-server and rsync are needed (scripts/install-deps.sh)" >&2; exit 2; }

WORK=$(mktemp -d /tmp/zavu-mount-bench-XXXXXX)
MNT=$WORK/mnt
ZOWN=$MNT/zavu-own ZRES=$MNT/zavu-res SSHFS=$MNT/sshfs LOCAL=$WORK/local
mkdir -p "$MNT" "$LOCAL" "$WORK/home" "$WORK/ssh"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache \
    XDG_DATA_HOME=$WORK/data
SERVER_PID= SSHD_PID= ZAVU_PID=
BUSY_PIDS=()

stop_busy() {
    # A killed process's wait fails: under set -e that ended the run before
    # its report.
    for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    BUSY_PIDS=()
}
cleanup() {
    set +e
    stop_busy
    [ -n "$ZAVU_PID" ] && kill -TERM "$ZAVU_PID" 2>/dev/null && wait "$ZAVU_PID" 2>/dev/null
    for m in "$ZOWN" "$ZRES" "$SSHFS"; do
        mountpoint -q "$m" 2>/dev/null && fusermount3 -uz "$m"
    done
    [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null && wait "$SSHD_PID" 2>/dev/null
    [ -n "$SERVER_PID" ] && kill -TERM "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_ms() { date +%s%3N; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# ---- server and data ----
TMPDIR=${SERVER_DIR:-${TMPDIR:-/tmp}} "$SERVER" > "$WORK/server.out" &
SERVER_PID=$!
for _ in $(seq 100); do [ "$(wc -l < "$WORK/server.out")" -ge 3 ] && break; sleep 0.1; done
PORT=$(awk '$1=="port"{print $2}' "$WORK/server.out")
OWN=$(awk '$1=="own"{print $2}' "$WORK/server.out")
PUBLIC=$(awk '$1=="public"{print $2}' "$WORK/server.out")
[ -n "$PORT" ] && [ -d "$OWN" ] || { echo "server did not start" >&2; exit 1; }

echo "preparing data (${SIZE_MB} MiB files, 10,000-entry tree, 2,000 small files)" >&2
if [ "$SUITE" = all ]; then
    head -c $((SIZE_MB << 20)) /dev/urandom > "$WORK/src.bin"
    cp "$WORK/src.bin" "$OWN/big.bin"
    cp "$WORK/src.bin" "$LOCAL/big.bin"
fi
python3 - "$OWN/tree10k" "$WORK/tarsrc" "$PUBLIC" "$OWN" "$SUITE" <<'EOF'
import os, sys
tree, tarsrc, public, own, suite = sys.argv[1:6]
for d in range(100 if suite != "small" else 0):   # 100 folders of 99 files: 10,000 entries
    os.makedirs("%s/d%02d" % (tree, d))
    for f in range(99):
        with open("%s/d%02d/f%02d.txt" % (tree, d, f), "w") as out:
            out.write("x" * (f * 10))
for d in range(20 if suite != "list" else 0):  # 2,000 small files to unpack
    os.makedirs("%s/src/d%02d" % (tarsrc, d))
    for f in range(100):
        with open("%s/src/d%02d/f%03d.c" % (tarsrc, d, f), "w") as out:
            out.write("int f%d_%d;\n" % (d, f) * (1 + (d * f) % 60))
for i in range(200):
    with open("%s/handout%03d.pdf" % (public, i), "w") as out:
        out.write("p" * 1000)
for i in range(2000):
    open("%s/other%d" % (own, i), "w").close()
EOF
[ "$SUITE" != small ] && cp -r "$OWN/tree10k" "$LOCAL/tree10k"
mkdir -p "$WORK/tarsrc/src"
tar cf "$WORK/small.tar" -C "$WORK/tarsrc" src
sync

# ---- sshd for root on loopback only, with throw-away keys ----
SSH_PORT=$(free_port)
ssh-keygen -q -t ed25519 -N '' -f "$WORK/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$WORK/ssh/id"
cp "$WORK/ssh/id.pub" "$WORK/ssh/authorized_keys"
cat > "$WORK/ssh/sshd_config" <<EOF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $WORK/ssh/host_key
PidFile $WORK/ssh/sshd.pid
AuthorizedKeysFile $WORK/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$WORK/ssh/sshd_config" 2> "$WORK/ssh/sshd.log" &
SSHD_PID=$!
sleep 0.5

mount_zavu() {
    mkdir -p "$ZOWN" "$ZRES"
    # Each client its own cache folder: a client empties the one it takes,
    # and another build's leftovers would be timed as its start.
    echo benchpw | XDG_CACHE_HOME="$WORK/cache-$2" "$1" mount --server "127.0.0.1:$PORT" \
        --class bench --name student \
        --own "$ZOWN" --resources "$ZRES" > "$WORK/zavu.out" 2> "$WORK/zavu.err" &
    ZAVU_PID=$!
    local start
    start=$(now_ms)
    for _ in $(seq 1200); do
        if [ "$(wc -l < "$WORK/zavu.out")" -ge 2 ]; then
            echo "mounted $1 in $(($(now_ms) - start)) ms" >&2
            return 0
        fi
        kill -0 "$ZAVU_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "zavuclient did not mount: out: $(cat "$WORK/zavu.out") err: $(cat "$WORK/zavu.err")" >&2
    return 1
}
umount_zavu() {
    kill -TERM "$ZAVU_PID"
    wait "$ZAVU_PID" || echo "zavuclient exited with $?" >&2
    ZAVU_PID=
}
mount_sshfs() {
    mkdir -p "$SSHFS"
    sshfs -p "$SSH_PORT" "root@127.0.0.1:$OWN" "$SSHFS" -o IdentityFile="$WORK/ssh/id" \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes
}
umount_sshfs() { fusermount3 -u "$SSHFS"; }

dir_of() { case $1 in zavudisk | baseline) echo "$ZOWN" ;; sshfs) echo "$SSHFS" ;; local) echo "$LOCAL" ;; esac; }

# A virtual machine may hand freed memory back to its host, and touching
# such memory again costs more than the commands measured here (seen: a
# 256 MiB write to the local disk took 0.08 s or 0.8 s by that alone). The
# memory a command may need is touched right before it, for every target
# alike; on a machine without that behaviour this only costs time.
warm_memory() {
    python3 -c '
b = bytearray(1 << 30)
for i in range(0, len(b), 4096):
    b[i] = 1
'
}

# One timed command: appends "target test ms" (or FAIL) to the results.
# Each starts without the dirty pages of the one before (a network target's
# server keeps writing them back meanwhile), on memory touched just now.
RESULTS=$WORK/results
timed() {
    local target=$1 test=$2; shift 2
    local start end
    sync
    # Short of memory (other work on the machine) it only costs the warm-up.
    warm_memory || echo "memory warm-up failed before $target $test" >&2
    start=$(now_ms)
    if "$@" > /dev/null 2>&1; then
        end=$(now_ms)
        echo "$target $test $((end - start))" >> "$RESULTS"
    else
        echo "$target $test FAIL" >> "$RESULTS"
    fi
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$BUSY"); do
    sh -c 'while :; do :; done' &
    BUSY_PIDS+=($!)
done
TARGETS=(zavudisk sshfs local ${BASELINE:+baseline})
for round in $(seq "$ROUNDS"); do
    for i in "${!TARGETS[@]}"; do
        target=${TARGETS[$(( (i + round) % ${#TARGETS[@]} ))]}
        d=$(dir_of "$target")
        echo "round $round: $target" >&2
        case $target in
        zavudisk) mount_zavu "$CLIENT" zavudisk ;;
        baseline) mount_zavu "$BASE_CLIENT" baseline ;;
        sshfs) mount_sshfs ;;
        esac
        if [ "$SUITE" = all ]; then
            timed "$target" cold_read dd if="$d/big.bin" of=/dev/null bs=1M
            # Page-cache reads are short and swing with what the machine does
            # meanwhile: each sample is paired with a local-disk read taken
            # right after it, and the goal compares the pairs.
            for _ in 1 2 3; do
                timed "$target" warm_read dd if="$d/big.bin" of=/dev/null bs=1M
                timed "$target" warm_local dd if="$LOCAL/big.bin" of=/dev/null bs=1M
            done
        fi
        [ "$SUITE" != small ] && timed "$target" ls_lR ls -lR "$d/tree10k"
        if [ "$SUITE" != list ]; then
            mkdir -p "$d/tar_${target}_$round"
            timed "$target" tar_x tar xf "$WORK/small.tar" -C "$d/tar_${target}_$round"
            # rsync -a sets mode and time on every file it writes. Five runs
            # back to back, each into a new folder: the fifth shows whether the
            # drive slows down as its tree and the server's folder grow.
            for run in 1 2 3 4 5; do
                timed "$target" "rsync_$run" rsync -a "$WORK/tarsrc/src/" \
                    "$d/rsync_${target}_${round}_$run/"
            done
        fi
        if [ "$SUITE" = all ]; then
            timed "$target" write dd if="$WORK/src.bin" of="$d/w_${target}_$round.bin" bs=1M
            # The same write made durable on the server on both network targets:
            # zavuDisk's server syncs every upload; sshfs syncs on fsync only.
            timed "$target" write_sync dd if="$WORK/src.bin" of="$d/s_${target}_$round.bin" \
                bs=1M conv=fsync
        fi
        case $target in zavudisk | baseline) umount_zavu ;; sshfs) umount_sshfs ;; esac
        rm -rf "$OWN/tar_${target}_$round" "$LOCAL/tar_local_$round" \
            "$OWN"/rsync_"${target}_${round}"_* "$LOCAL"/rsync_local_"${round}"_* \
            "$OWN/w_${target}_$round.bin" "$LOCAL/w_local_$round.bin" \
            "$OWN/s_${target}_$round.bin" "$LOCAL/s_local_$round.bin"
    done
done

LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
stop_busy

# ---- latency while a 256 MiB write is uploaded at close ----
: > "$WORK/probe"
if [ "$SUITE" = all ]; then
    echo "latency probe" >&2
    mount_zavu "$CLIENT" zavudisk
    python3 "$PROBE" "$WORK/src.bin" "$ZOWN/latency.bin" "$ZRES" "$ZOWN" 2000 > "$WORK/probe"
    umount_zavu
fi

# ---- report ----
echo "load: $(nproc) CPUs; load average before $LOAD_BEFORE, after $LOAD_AFTER;" \
    "$BUSY CPU-bound processes of our own beside the commands; suite $SUITE;" \
    "server folders in $(df --output=fstype "$OWN" | tail -1)"
python3 - "$RESULTS" "$WORK/probe" "$SIZE_MB" <<'EOF'
import statistics, sys
results, probe, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
runs = {}
for line in open(results):
    target, test, ms = line.split()
    runs.setdefault((test, target), []).append(ms)

def median(test, target):
    values = runs.get((test, target), [])
    if not values or "FAIL" in values:
        return None
    return statistics.median(float(v) for v in values)

print("%-10s %12s %12s %12s   (median ms; %s rounds)" % ("test", "zavudisk", "sshfs", "local",
      len(runs[("ls_lR" if ("ls_lR", "local") in runs else "tar_x", "local")])))
for (test, target), values in sorted(runs.items()):
    print("     %-10s %-8s %s" % (test, target, " ".join(values)), file=sys.stderr)
measured = lambda test: (test, "local") in runs
tests = ["cold_read", "warm_read", "write", "write_sync", "tar_x", "ls_lR"]
tests += ["rsync_%d" % run for run in range(1, 6)]
for test in filter(measured, tests):
    cells = []
    for target in ["zavudisk", "sshfs", "local"]:
        m = median(test, target)
        if m is None:
            cells.append("FAIL")
        elif test in ("cold_read", "warm_read", "write", "write_sync"):
            cells.append("%.0f (%.0fMB/s)" % (m, size_mb / (m / 1000.0) if m else 0))
        else:
            cells.append("%.0f" % m)
    print("%-10s %12s %12s %12s" % (test, *cells))

ok = True
def goal(text, passed):
    global ok
    ok = ok and passed
    print("%-4s %s" % ("PASS" if passed else "FAIL", text))

# Against the other build's client, when one was timed: no goal here.
for test in tests:
    if (test, "baseline") in runs:
        b, n = median(test, "baseline"), median(test, "zavudisk")
        print("     %s: this client %s ms, baseline %s ms: %s" % (
            test, n, b, "a run failed" if b is None or n is None else "%.3fx the baseline's time" % (n / b)))

def ratio(test, a, b):
    x, y = median(test, a), median(test, b)
    return None if x is None or y is None or x == 0 else y / x

print()
for test, want in [("cold_read", 2.0), ("write", 2.0)]:
    if not measured(test):
        continue
    r = ratio(test, "zavudisk", "sshfs")
    goal("%s: zavudisk %.2fx sshfs's speed (goal >= %.1fx)" % (test, r or 0, want),
         r is not None and r >= want)
if measured("write_sync"):
    r = ratio("write_sync", "zavudisk", "sshfs")
    print("     write_sync: zavudisk %.2fx sshfs's speed, both synced on the server (no goal)"
          % (r or 0))
for test in filter(measured, ["tar_x", "ls_lR", "rsync_1"]):
    r = ratio(test, "zavudisk", "sshfs")
    goal("%s: zavudisk %.2fx sshfs's speed (goal > 1x)" % (test, r or 0), r is not None and r > 1)
# Back to back runs swing by a few per cent with the machine's other work:
# "no slower" allows 10 %.
for target in ["zavudisk", "sshfs"]:
    first, fifth = median("rsync_1", target), median("rsync_5", target)
    if first is None or fifth is None:
        if target == "zavudisk" and measured("rsync_1"):
            goal("rsync_5: a zavudisk run failed", False)
        continue
    text = "rsync_5: %s's fifth run takes %.2fx its first (goal <= 1.10x)" % (target, fifth / first)
    if target == "zavudisk":
        goal(text, fifth <= 1.10 * first)
    else:
        print("     " + text)
if measured("warm_read"):
    pairs = list(zip(runs.get(("warm_read", "zavudisk"), []),
                     runs.get(("warm_local", "zavudisk"), [])))
    r = None
    if pairs and all("FAIL" not in p for p in pairs):
        r = statistics.median(float(a) / max(float(b), 1.0) for a, b in pairs)
    goal("warm_read: zavudisk takes %.2fx the local disk's time, read alongside (goal <= 1.25x)"
         % (r or 0), r is not None and r <= 1.25)
for line in open(probe):
    parts = line.split()
    if parts[0] == "failures":
        goal("latency probe: %s failed commands" % parts[1], parts[1] == "0")
        continue
    phase, what, count, med, mx = parts
    text = "during the %s phase: %s median %s ms, max %s ms over %s samples (goal < 50 ms)" % (
        phase, "ls -l resources" if what == "ls" else "stat own file", med, mx, count)
    if phase == "close":
        goal(text, count != "0" and float(mx) < 50)
    else:
        print("     " + text)
sys.exit(0 if ok else 1)
EOF
