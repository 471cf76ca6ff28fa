#!/bin/sh
# Request server benchmarks: GET and PUT of a 256 MiB file next to socat on
# the same loopback, LIST of a 100-entry folder from 16 clients, 1,000 idle
# connections, and 30 students logging in at once.
#   bench/server_bench.sh [BUILD_DIR]     (needs hyperfine and socat)
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target zavuserver-headless server_load >/dev/null
SERVER=$BUILD/server/net/zavuserver-headless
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

echo "== GET / PUT of 256 MiB, against socat on the same loopback"
start_server --root "$ROOT" --public "$PUB"
# socat copies with the same 256 KiB buffer the server uses for PUT.
# GET reads the class resources, which need no login. Paths use "/" here:
# hyperfine -N treats a backslash as an escape.
P1=$(free_port); P2=$(free_port)
socat -b 262144 -u TCP-LISTEN:"$P1",bind=127.0.0.1,reuseaddr,fork OPEN:"$WORK/socat-sink",creat,trunc &
PIDS="$PIDS $!"
socat -b 262144 -U TCP-LISTEN:"$P2",bind=127.0.0.1,reuseaddr,fork OPEN:"$PUB/big.bin" &
PIDS="$PIDS $!"
sleep 0.3
hyperfine -N --warmup 2 --runs 10 --export-markdown "$WORK/get.md" \
    -n "server GET" "$LOAD get $PORT $PUB/big.bin" \
    -n "socat receive" "socat -b 262144 -u TCP:127.0.0.1:$P2 OPEN:/dev/null"
stop_server

# PUT needs a logged-in student, so this server runs on a store.
"$LOAD" prepare "$WORK/zavuDisk.db" "$ROOT" "$PUB" 7A 30 "pw 1" >/dev/null
start_server --db "$WORK/zavuDisk.db" --pause-timetable
printf 'LOGIN 7A s1 pw 1\r\n' | socat -u - TCP:127.0.0.1:"$PORT" >/dev/null
hyperfine -N --warmup 2 --runs 10 --export-markdown "$WORK/put.md" \
    -n "server PUT" "$LOAD put $PORT $ROOT/7A/s1//big.bin $PUB/big.bin" \
    -n "socat send" "socat -b 262144 -u OPEN:$PUB/big.bin TCP:127.0.0.1:$P1"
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
