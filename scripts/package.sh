#!/bin/sh
# Builds the Debian packages zavudisk-server and zavudisk-client (CPack,
# one package per install component) into build/packages/.
#   ZAVU_PACKAGE_TREE  build folder (default build/package-tree)
#   ZAVU_JOBS          parallel compile jobs (default: all cores)
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

top=$(pwd)
tree=${ZAVU_PACKAGE_TREE:-build/package-tree}
out="$top/build/packages"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVU_WERROR=ON \
    -DZAVU_BUILD_TESTS=OFF -DZAVU_BUILD_BENCH=OFF >/dev/null
cmake --build "$tree" --parallel "${ZAVU_JOBS:-$(nproc)}" \
    --target zavuserver zavuserver-headless zavuclient

rm -rf "$out"
mkdir -p "$out"
(cd "$tree" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
for deb in "$out"/*.deb; do
    echo "$deb"
    dpkg-deb --field "$deb" Package Version Depends Recommends | sed 's/^/  /'
done
