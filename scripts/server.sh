#!/bin/sh
# Installs what is missing, builds only the server program and starts it on
# its database ($XDG_DATA_HOME/zavudisk/zavuDisk.db, made on the first start).
# Without a graphical display the same server core runs without its window.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Same options as scripts/build.sh, so both share build/ without rebuilding.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVU_WERROR=ON >/dev/null

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    cmake --build build --target zavuserver --parallel "$(nproc)"
    exec ./build/server/console/zavuserver
fi

# No desktop session (e.g. over ssh): a window nobody can see would hide its
# questions and error boxes, so the headless server serves the class room.
cmake --build build --target zavuserver-headless --parallel "$(nproc)"
data="${XDG_DATA_HOME:-$HOME/.local/share}/zavudisk"
db="$data/zavuDisk.db"
headless=./build/server/headless/zavuserver-headless
port=18783
pause=--pause-timetable
root=""
public=""
if [ -f "$db" ]; then
    # Like the window: an empty time table lets every class log in.
    rows=$(sqlite3 "$db" "select count(*) from TimeTable" 2>/dev/null || echo 0)
    [ "$rows" = 0 ] || pause=""
fi
# The server's own reading of its settings (made on the first start).
known=""
if settings=$("$headless" --db "$db" settings show 2>/dev/null); then
    known=1
    setting() { printf '%s\n' "$settings" | awk -F '\t' -v key="$1" '$1 == key { print $2 }'; }
    root=$(setting root)
    public=$(setting public)
    stored=$(setting port)
    case "$stored" in '' | *[!0-9]*) ;; *) port=$stored ;; esac
fi
# Folders not chosen yet: places of our own, never the file system's root.
# The database keeps them, so that the admin commands (student add) and a
# later start use the same folders as this server.
new_root=""
new_public=""
[ -n "$root" ] || { root="$data/students"; new_root=1; }
[ -n "$public" ] || { public="$data/resources"; new_public=1; }
mkdir -p "$root" "$public"
if [ -n "$known" ]; then
    [ -z "$new_root" ] || "$headless" --db "$db" settings set root "$root" >/dev/null ||
        echo "zavuserver: could not store the students folder in $db" >&2
    [ -z "$new_public" ] || "$headless" --db "$db" settings set public "$public" >/dev/null ||
        echo "zavuserver: could not store the class resources folder in $db" >&2
fi
addresses=$(ip -4 -o addr show scope global 2>/dev/null |
    awk '{sub(/\/.*/, "", $4); printf "%s%s", sep, $4; sep = ", "}')
echo "zavuserver: no graphical display, starting the server without its window."
echo "  database:  $db"
echo "  folders:   students $root, class resources $public"
echo "  port:      $port on every address (${addresses:-no network address found})"
echo "  students:  ServerHost = one of these addresses, ServerPort = $port"
echo "  stop it:   Ctrl+C, or kill $$"
exec "$headless" --db "$db" --port "$port" \
    --root "$root" --public "$public" $pause
