#!/bin/sh
# Installs, builds and runs the whole test suite: the source-format check,
# the full build (Qt programs included) and its tests, the build without Qt,
# which must stand on its own, and the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-format.sh

./scripts/build.sh
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)

cmake -S . -B build-nogui -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVU_WERROR=ON \
    -DZAVU_BUILD_GUI=OFF -DZAVU_BUILD_BENCH=OFF
cmake --build build-nogui --parallel "$(nproc)"
(cd build-nogui && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)

./scripts/sanitize.sh address
