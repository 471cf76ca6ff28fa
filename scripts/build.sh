#!/bin/sh
# Installs what is missing, then configures and builds zavuDisk into build/.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVU_WERROR=ON "$@"
cmake --build build --parallel "$(nproc)"
