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
db="${XDG_DATA_HOME:-$HOME/.local/share}/zavudisk/zavuDisk.db"
port=18783
pause=--pause-timetable
root=""
if [ -f "$db" ]; then
    stored=$(sqlite3 "$db" "select Value from Config where Key='Port'" 2>/dev/null || true)
    case "$stored" in '' | *[!0-9]*) ;; *) port=$stored ;; esac
    # Like the window: an empty time table lets every class log in.
    rows=$(sqlite3 "$db" "select count(*) from TimeTable" 2>/dev/null || echo 0)
    [ "$rows" = 0 ] || pause=""
    root=$(sqlite3 "$db" "select RootPath from Setting limit 1" 2>/dev/null || true)
fi
addresses=$(ip -4 -o addr show scope global 2>/dev/null | awk '{sub(/\/.*/, "", $4); printf "%s ", $4}')
echo "zavuserver: no graphical display, starting the server without its window."
echo "  database:  $db"
echo "  listening: port $port on every address (${addresses:-no network address found})"
echo "  students:  ServerHost = one of the addresses above, ServerPort = $port"
[ -n "$root" ] || echo "  note: no student-group root folder is set yet; set it in the window on a desktop."
echo "  stop it:   Ctrl+C, or kill $$"
exec ./build/server/net/zavuserver-headless --db "$db" --port "$port" $pause
