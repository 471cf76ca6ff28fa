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
port=18783
pause=--pause-timetable
root=""
public=""
if [ -f "$db" ]; then
    stored=$(sqlite3 "$db" "select Value from Config where Key='Port'" 2>/dev/null || true)
    case "$stored" in '' | *[!0-9]*) ;; *) port=$stored ;; esac
    # Like the window: an empty time table lets every class log in.
    rows=$(sqlite3 "$db" "select count(*) from TimeTable" 2>/dev/null || echo 0)
    [ "$rows" = 0 ] || pause=""
    root=$(sqlite3 "$db" "select RootPath from Setting limit 1" 2>/dev/null || true)
    public=$(sqlite3 "$db" "select PublicPath from Setting limit 1" 2>/dev/null || true)
fi
# Folders not chosen yet: places of our own, never the file system's root.
[ -n "$root" ] || root="$data/students"
[ -n "$public" ] || public="$data/resources"
mkdir -p "$root" "$public"
addresses=$(ip -4 -o addr show scope global 2>/dev/null |
    awk '{sub(/\/.*/, "", $4); printf "%s%s", sep, $4; sep = ", "}')
echo "zavuserver: no graphical display, starting the server without its window."
echo "  database:  $db"
echo "  folders:   students $root, class resources $public"
echo "  port:      $port on every address (${addresses:-no network address found})"
echo "  students:  ServerHost = one of these addresses, ServerPort = $port"
echo "  stop it:   Ctrl+C, or kill $$"
exec ./build/server/net/zavuserver-headless --db "$db" --port "$port" \
    --root "$root" --public "$public" $pause
