#!/bin/sh
# Installs what is missing, builds only the student program and starts its
# login window (settings in $XDG_CONFIG_HOME/zavudisk/setup.ini).
# Arguments go to zavuclient, e.g. "./scripts/client.sh mount --help".
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Same options as scripts/build.sh, so both share build/ without rebuilding.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVU_WERROR=ON >/dev/null
cmake --build build --target zavuclient --parallel "$(nproc)"
exec ./build/client/console/zavuclient "$@"
