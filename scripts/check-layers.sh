#!/bin/sh
# Fails when an include points from a lower folder up into a higher one, or
# when client code outside the Windows-style calls uses a thread's last
# error, and prints each such line. Checks the source tree at ROOT (default: this
# checkout).
#
#   scripts/check-layers.sh [ROOT]
#
# Each rule names a folder and the folders above it, which it must not
# include; docs/architecture.md draws the whole picture.
set -eu
root=${1:-"$(dirname "$0")/.."}
cd "$root"
status=0

# rule FOLDER 'ABOVE|ABOVE...'
rule() {
    [ -d "$1" ] || return 0
    found=$(grep -rnE --include='*.h' --include='*.cc' --include='*.cpp' \
        "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($2)/" "$1" || true)
    if [ -n "$found" ]; then
        echo "$1 includes a higher folder ($2):"
        echo "$found" | sed 's/^/  /'
        status=1
    fi
}

rule common 'platform|server|client|translations'
rule server/db 'server/net|server/admin|server/console|server/headless'
rule server/net 'server/admin|server/console|server/headless'
rule server/admin 'server/console|server/headless'
rule client/net 'client/vfs|client/console|client/mount'
rule client/vfs 'client/net|client/console|client/mount'
# The file tree returns its errors as values up to the mount; only the
# Windows-style calls (client/vfs/zavu_calls.*) keep a thread's last error.
if [ -d client ]; then
    found=$(grep -rnE --include='*.h' --include='*.cc' '\b(Set|Get)LastError\b' client |
        grep -v '^client/vfs/zavu_calls\.' || true)
    if [ -n "$found" ]; then
        echo "a thread's last error outside client/vfs/zavu_calls:"
        echo "$found" | sed 's/^/  /'
        status=1
    fi
fi
exit $status
