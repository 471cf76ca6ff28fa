#!/bin/bash
# The technician guide's nftables rule, as the guide writes it, keeps a
# second local user off the server's port while the allowed account still
# connects. Loaded into a private table (its own name, a free loopback port,
# this test's uid as the allowed one) and removed again at the end.
#
# Needs root, nft and a second uid (nobody); exits 77 (skipped) without them.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root to load nftables rules and to act as a second user"
command -v nft >/dev/null || skip "needs nft (Debian package nftables)"
command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"
other=$(getent passwd nobody | cut -d: -f3) || skip "needs the account nobody as a second uid"
nft list tables >/dev/null 2>&1 || skip "nftables not usable here (no CAP_NET_ADMIN?)"

# The table as both guides print it: indented code from "table inet
# zavudisk {" to its closing brace.
block() {
    awk '/^ *table inet zavudisk \{/ { on = 1; indent = match($0, /[^ ]/) - 1 }
         on { print substr($0, indent + 1) }
         on && /^ *\}$/ && substr($0, indent + 1) == "}" { exit }' "$1"
}
en=$(block "$top/docs/guide/technician.en.md")
zh=$(block "$top/docs/guide/technician.zh.md")
[ -n "$en" ] || fail "no nftables table in technician.en.md"
[ "$en" = "$zh" ] || fail "the two guides print different rules"
grep -q 'meta skuid != 1001' <<<"$en" || fail "the rule does not match by owner uid: $en"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
table="zavu_test_$$"
rules=$(sed -e "s/table inet zavudisk/table inet $table/" -e "s/18783/$port/" \
    -e "s/skuid != 1001/skuid != $(id -u)/" <<<"$en")

python3 - "$port" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
while True:
    s.accept()[0].close()
PY
listener=$!
cleanup() {
    nft delete table inet "$table" 2>/dev/null || true
    kill "$listener" 2>/dev/null || true
}
trap cleanup EXIT

# Prints "ok" or the error of one connection to the listener, made by `uid`.
connect_as() {
    local out
    if out=$(setpriv --reuid="$1" --regid="$1" --clear-groups timeout 5 \
        /bin/bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>&1); then
        echo ok
    else
        echo "${out##*: }"
    fi
}

for _ in $(seq 50); do
    [ "$(connect_as "$(id -u)")" = ok ] && break
    sleep 0.1
done
[ "$(connect_as "$other")" = ok ] || fail "the second user cannot connect even without the rule"

nft -f - <<<"$rules" || fail "nft refused the guide's rule: $rules"
[ "$(connect_as "$(id -u)")" = ok ] || fail "the allowed account is blocked"
refused=$(connect_as "$other")
[ "$refused" = "Connection refused" ] || fail "the second user got: $refused"

nft delete table inet "$table"
[ "$(connect_as "$other")" = ok ] || fail "the table did not go away"
echo "ok: uid $other refused, uid $(id -u) admitted on port $port"
