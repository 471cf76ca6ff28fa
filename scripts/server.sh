#!/bin/sh
# Installs, builds and starts the teacher's console (zavuserver) on its
# embedded database ($XDG_DATA_HOME/zavudisk/zavuDisk.db, made on first start).
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop session (e.g. over ssh): the server still serves the class
    # room, its window lives on a virtual display.
    echo "zavuserver: no graphical display found, running on a virtual display (xvfb-run)" >&2
    exec xvfb-run -a ./build/server/console/zavuserver
fi
exec ./build/server/console/zavuserver
