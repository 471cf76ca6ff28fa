#!/bin/bash
# Installs zavudisk-server and zavudisk-client into a fresh Debian 12 root
# (debootstrap) with apt, as a technician would, and starts each program
# there: the headless server as the service account, the teacher's window
# offscreen (it must listen), "zavuclient mount --help" and the student's
# window offscreen for a few seconds.
#
# Needs root, debootstrap and the Debian mirror; exits 77 (skipped) without
# them. Packages: $1, default build/packages (made by scripts/package.sh
# when missing). ZAVU_DEBIAN_MIRROR chooses the mirror.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
packages=${1:-$top/build/packages}
mirror=${ZAVU_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null; then
    echo "skipped: needs root and debootstrap"
    exit 77
fi
if ! ls "$packages"/zavudisk-server_*.deb "$packages"/zavudisk-client_*.deb >/dev/null 2>&1; then
    "$top/scripts/package.sh"
    packages=$top/build/packages
fi

started=$(date +%s)
work=$(mktemp -d /tmp/zavu-chroot-XXXXXX)
root=$work/root
mounted=()
cleanup() {
    # Programs still running inside the root (a failed step) would keep it busy.
    for proc in /proc/[0-9]*; do
        case "$(readlink "$proc/root" 2>/dev/null)" in
            "$root" | "$root "*) kill "${proc#/proc/}" 2>/dev/null || true ;;
        esac
    done
    wait 2>/dev/null || true
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

step() { echo "[$(($(date +%s) - started))s] $*"; }

step "debootstrap bookworm"
nice debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; fail "debootstrap"; }
for fs in proc dev; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" "$@"; }

step "apt-get install ./zavudisk-server ./zavudisk-client"
cp "$packages"/zavudisk-server_*.deb "$packages"/zavudisk-client_*.deb "$root/tmp/"
in_root apt-get update -qq >/dev/null
# Recommends (the CJK font) are left out to keep the download small.
DEBIAN_FRONTEND=noninteractive nice chroot "$root" sh -c \
    'apt-get install -y -qq --no-install-recommends /tmp/zavudisk-server_*.deb /tmp/zavudisk-client_*.deb' \
    >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; fail "apt-get install"; }

step "installed files"
for program in zavuserver zavuserver-headless zavuclient; do
    [ -x "$root/usr/bin/$program" ] || fail "$program not installed"
    if in_root ldd "/usr/bin/$program" | grep "not found"; then fail "$program misses a library"; fi
done
for file in usr/share/applications/zavuserver.desktop usr/share/applications/zavuclient.desktop \
    usr/share/icons/hicolor/256x256/apps/zavuserver.png \
    usr/share/icons/hicolor/scalable/apps/zavuclient.svg \
    usr/lib/systemd/system/zavudisk-server.service \
    usr/share/doc/zavudisk-server/guide/technician.en.md usr/share/doc/zavudisk-server/main-window.png \
    usr/share/doc/zavudisk-client/guide/student.zh.md usr/share/doc/zavudisk-client/client-login.png; do
    [ -f "$root/$file" ] || fail "/$file missing"
done
in_root getent passwd zavudisk >/dev/null || fail "no service account"
bin_before=$(ls -A "$root/usr/bin")

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
listens() {
    for _ in $(seq 1 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    return 1
}

step "headless server as the service account, on the database the package made"
db=/var/lib/zavudisk/zavuDisk.db
as_service() { in_root runuser -u zavudisk -- /usr/bin/zavuserver-headless --db "$db" "$@"; }
as_service settings show | grep -q "^root	/srv/zavudisk/students$" || fail "root folder not set up"
as_service class add A1 >/dev/null
printf 'Tom\nAnna\n' | as_service student add A1 - >/dev/null
[ "$(as_service student list A1 | wc -l)" = 2 ] || fail "students not stored"
port=$(free_port)
# setpriv execs the program (runuser would stay as its parent and re-raise
# the SIGTERM), so $! is the server itself.
chroot "$root" setpriv --reuid=zavudisk --regid=zavudisk --init-groups \
    /usr/bin/zavuserver-headless --db "$db" \
    --port "$port" --bind 127.0.0.1 >"$work/headless.out" 2>&1 &
headless=$!
listens "$port" || { cat "$work/headless.out"; fail "zavuserver-headless does not listen"; }
kill "$headless"
wait "$headless" || fail "zavuserver-headless did not end cleanly on SIGTERM"

step "teacher's window offscreen"
mkdir -p "$root/tmp/teacher"
port=$(free_port)
teacher_env=(env -i HOME=/tmp/teacher XDG_RUNTIME_DIR=/tmp/teacher QT_QPA_PLATFORM=offscreen
    LANG=C.UTF-8 PATH=/usr/bin:/bin)
in_root "${teacher_env[@]}" zavuserver-headless settings set port "$port" >/dev/null
chroot "$root" "${teacher_env[@]}" zavuserver >"$work/zavuserver.out" 2>&1 &
teacher=$!
listens "$port" || { cat "$work/zavuserver.out"; fail "zavuserver does not listen"; }
kill -0 "$teacher" || fail "zavuserver ended"
kill "$teacher"
wait "$teacher" || true

step "student's program"
mkdir -p "$root/tmp/student"
student_env=(env -i HOME=/tmp/student XDG_RUNTIME_DIR=/tmp/student QT_QPA_PLATFORM=offscreen
    LANG=C.UTF-8 PATH=/usr/bin:/bin)
in_root "${student_env[@]}" zavuclient mount --help >"$work/mount-help.out" 2>&1 ||
    { cat "$work/mount-help.out"; fail "zavuclient mount --help"; }
grep -q -- "--server" "$work/mount-help.out" || fail "mount --help shows no usage"
status=0
in_root "${student_env[@]}" timeout 4 zavuclient >"$work/zavuclient.out" 2>&1 || status=$?
# 124: still running when the time was up, as a window should be.
[ "$status" = 124 ] || { cat "$work/zavuclient.out"; fail "zavuclient window ended with $status"; }
if grep -qi "could not load the qt platform plugin\|error while loading shared" "$work/zavuclient.out" \
    "$work/zavuserver.out"; then
    fail "a Qt plugin or library is missing"
fi

[ "$(ls -A "$root/usr/bin")" = "$bin_before" ] || fail "a program wrote beside the executables"
step "passed"
