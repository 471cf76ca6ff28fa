#!/bin/sh
# Request server benchmarks: GET and PUT of a 256 MiB file against a socat
# file server on the same loopback (one client for both, rounds interleaved),
# LIST of a 100-entry folder from 16 clients, the memory of 1,000 idle
# connections (the kernel's included), and 30 students logging in at once.
#   bench/server_bench.sh [BUILD_DIR]     (needs socat; ROUNDS=N, default 10)
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target zavuserver-headless server_load >/dev/null
SERVER=$BUILD/server/headless/zavuserver-headless
LOAD=$BUILD/bench/server_load

WORK=$(mktemp -d /tmp/zavu-server-bench-XXXXXX)
PIDS=""
cleanup() {
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts the headless server; sets PORT and SERVER_PID.
start_server() {
    "$SERVER" --bind 127.0.0.1 --port 0 "$@" >"$WORK/server.out" 2>&1 &
    SERVER_PID=$!
    PIDS="$PIDS $SERVER_PID"
    for _ in $(seq 100); do
        grep -q '^port ' "$WORK/server.out" 2>/dev/null && break
        sleep 0.05
    done
    PORT=$(sed -n 's/^port //p' "$WORK/server.out")
}
stop_server() { kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; }

ROOT=$WORK/students
PUB=$WORK/public
mkdir -p "$ROOT/7A" "$PUB/list100"
head -c 268435456 /dev/urandom >"$PUB/big.bin"
for i in $(seq 100); do echo "$i" >"$PUB/list100/file$i.txt"; done

echo "== GET / PUT of 256 MiB: the same client against the server and a socat file server"
# Rounds alternate between the two; every run is checked (bytes received,
# file landed whole) and a failed one counts as a failure. socat copies with
# a 256 KiB buffer; its GET side reads the request line into /dev/null, its
# PUT side stores whatever arrives (line and frame head included).
ROUNDS=${ROUNDS:-10}
"$LOAD" prepare "$WORK/zavuDisk.db" "$ROOT" "$PUB" 7A 30 "pw 1" >/dev/null
start_server --db "$WORK/zavuDisk.db" --pause-timetable
printf 'LOGIN 7A s1 pw 1\r\n' | socat -u - TCP:127.0.0.1:"$PORT" >/dev/null
P1=$(free_port); P2=$(free_port)
socat -b 262144 -u TCP-LISTEN:"$P1",bind=127.0.0.1,reuseaddr,fork \
    OPEN:"$WORK/socat-sink",creat,trunc,wronly &
PIDS="$PIDS $!"
socat -b 262144 TCP-LISTEN:"$P2",bind=127.0.0.1,reuseaddr,fork \
    "OPEN:$PUB/big.bin,rdonly!!OPEN:/dev/null,wronly" &
PIDS="$PIDS $!"
sleep 0.3
SIZE=$(stat -c %s "$PUB/big.bin")
FAILED=0
"$LOAD" get-rounds "$PORT" "$PUB/big.bin" "$P2" "$SIZE" "$ROUNDS" || FAILED=1
"$LOAD" put-rounds "$PORT" "$ROOT/7A/s1//big.bin" "$ROOT/7A/s1/big.bin" \
    "$P1" "$WORK/socat-sink" "$PUB/big.bin" "$ROUNDS" || FAILED=1
cmp "$ROOT/7A/s1/big.bin" "$PUB/big.bin" && echo "PUT content verified"

echo "== LIST of a 100-entry folder, 16 concurrent clients"
"$LOAD" list "$PORT" "$PUB\\list100\\*" 16 5

echo "== 1,000 idle connections"
"$LOAD" idle "$PORT" "$PUB\\list100\\*" 1000 "$SERVER_PID"
stop_server

echo "== 30 students of one class logging in at once (Argon2id, production cost)"
start_server --db "$WORK/zavuDisk.db" --pause-timetable
"$LOAD" logins "$PORT" 7A 30 "pw 1"
stop_server
[ "$FAILED" -eq 0 ] || { echo "some transfers failed"; exit 1; }
