#!/bin/sh
# Installs, builds and starts the teacher's console (zavuserver) on its
# embedded database ($XDG_DATA_HOME/zavudisk/zavuDisk.db, made on first start).
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ./build/server/console/zavuserver
