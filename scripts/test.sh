#!/bin/sh
# Installs, builds and runs the whole test suite: the source-format check,
# the full build (Qt programs included) and its tests, the build without Qt,
# which must stand on its own, a Clang build of the server and its tests
# whose thread-safety analysis must find nothing, and the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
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

# Clang checks the GUARDED_BY/REQUIRES annotations (CMakeLists.txt turns a
# finding into an error). Only the server, the client's file tree and what
# they share are built, and only their tests run.
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZAVU_WERROR=ON -DZAVU_BUILD_GUI=OFF -DZAVU_BUILD_BENCH=OFF
cmake --build build-clang --parallel "$(nproc)" --target zavuserver-headless common_test \
    zavu_server_db_test server_admin_test server_net_test \
    zavu_client_vfs client_vfs_test client_vfs_zip_test
(cd build-clang && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -E '_NOT_BUILT$')

./scripts/sanitize.sh address
