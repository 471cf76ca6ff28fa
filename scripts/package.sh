#!/bin/sh
# Builds the Debian packages zavudisk-server and zavudisk-client (CPack,
# one package per install component) into build/packages/.
#   ZAVU_PACKAGE_TREE  build folder (default build/package-tree)
#   ZAVU_JOBS          parallel compile jobs (default: all cores)
#   DEBFULLNAME, DEBEMAIL  the packages' maintainer (default: the project's)
# Ends with lintian over both packages and fails on any error it finds.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

top=$(pwd)
tree=${ZAVU_PACKAGE_TREE:-build/package-tree}
out="$top/build/packages"
launcher=""
if command -v ccache >/dev/null; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# Without DEBEMAIL the project's default, also after a build that had one.
maintainer="-UZAVU_PACKAGE_MAINTAINER"
if [ -n "${DEBEMAIL:-}" ]; then
    maintainer="-DZAVU_PACKAGE_MAINTAINER=${DEBFULLNAME:-zavuDisk maintainers} <$DEBEMAIL>"
fi
# shellcheck disable=SC2086
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVU_WERROR=ON \
    -DZAVU_BUILD_TESTS=OFF -DZAVU_BUILD_BENCH=OFF $launcher "$maintainer" >/dev/null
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
# Debian's own check of the packages: errors fail the build.
lintian --fail-on error "$out"/*.deb
