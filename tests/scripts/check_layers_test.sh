#!/bin/sh
# scripts/check-layers.sh: this checkout passes; in a scratch tree each
# upward include, and each use of a thread's last error in client code, is
# refused and its file named; each downward include passes.
#
#   check_layers_test.sh SOURCE_DIR
set -eu
src=$1
check="$src/scripts/check-layers.sh"
"$check" "$src"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
# expectation, folder, include line
while IFS='|' read -r expect folder line; do
    rm -rf "$scratch/tree"
    mkdir -p "$scratch/tree/$folder"
    printf '%s\n' "$line" >"$scratch/tree/$folder/x.cc"
    if out=$("$check" "$scratch/tree"); then
        [ "$expect" = allowed ] || { echo "not refused: $folder: $line"; failed=1; }
    elif [ "$expect" = allowed ]; then
        echo "refused: $folder: $line"; echo "$out"; failed=1
    elif ! printf '%s' "$out" | grep -qF "$folder/x.cc"; then
        echo "refused without naming the file: $folder: $line"; echo "$out"; failed=1
    fi
done <<'CASES'
refused|server/net|#include "server/admin/admin_cli.h"
refused|server/net|#include "server/console/app/server_console.h"
refused|server/net|  #  include <server/headless/x.h>
refused|server/db|#include "server/net/zavu_server.h"
refused|server/admin|#include "server/console/app/student_batch.h"
refused|common|#include "server/db/clock.h"
refused|common/wire|#include "client/net/zavu_client.h"
refused|client/net|#include "client/vfs/file_tree.h"
refused|client/vfs|#include "client/mount/fuse_ops.h"
refused|client/vfs/cache|#include "client/console/core/login.h"
allowed|server/console/app|#include "server/net/zavu_server.h"
allowed|server/net|#include "server/db/zavu_disk_db.h"
allowed|server/headless|#include "server/admin/admin_cli.h"
refused|client/vfs|#include "client/net/zavu_client.h"
allowed|client/vfs|#include "common/byte_stream.h"
allowed|client/console/core|#include "client/net/zavu_client.h"
allowed|client/mount|#include "client/vfs/file_tree.h"
allowed|server/db|// #include "server/net/x.h" in a comment
refused|client/vfs|        SetLastError(ERROR_ACCESS_DENIED);
refused|client/mount|    return CodeToErrno(GetLastError());
allowed|server/db|SetLastError(5);
CASES
exit $failed
