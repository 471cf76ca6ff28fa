#!/bin/sh
# Installs every Debian package zavuDisk needs to build, test and run.
# Idempotent: packages already present are left alone.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git clang-format
libgtest-dev libgmock-dev libbenchmark-dev
libasio-dev libsqlite3-dev sqlite3 libsodium-dev libzip-dev zlib1g-dev
qt6-base-dev qt6-base-dev-tools libgl-dev libvulkan-dev qt6-image-formats-plugins
fuse3 libfuse3-dev kmod
xvfb xauth x11-apps imagemagick fonts-noto-cjk fonts-dejavu-core qt6-translations-l10n desktop-file-utils xdg-user-dirs libglib2.0-bin poppler-utils
hyperfine socat zip unzip python3 procps iproute2 time
fio sshfs openssh-server openssh-client attr util-linux rsync
clang libclang-rt-14-dev
qt6-l10n-tools dpkg-dev fakeroot file debootstrap lintian nftables
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    # shellcheck disable=SC2086
    $SUDO apt-get install -y --no-install-recommends $missing
fi
