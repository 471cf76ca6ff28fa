#!/bin/sh
# Fails when an include points from a lower folder up into a higher one and
# prints each such line. Checks the source tree at ROOT (default: this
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
exit $status
