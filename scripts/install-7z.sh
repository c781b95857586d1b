#!/usr/bin/env bash
# Installs Debian's p7zip-full, whose `7z` forumstat-import runs to read a
# site's .7z archive (and with which the tests make one), when it is missing.
# Never fails the build: where it cannot be installed (no root and no sudo,
# no package), it says so, and the archive tests skip with the same reason.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/apt-install.sh

if have_all p7zip-full || command -v 7z >/dev/null 2>&1; then
    exit 0
fi
if [ -n "$sudo" ] && ! command -v sudo >/dev/null 2>&1; then
    echo "install-7z: not root and no sudo; the .7z tests will skip" >&2
    exit 0
fi
log=$(mktemp)
echo "install-7z: installing Debian's p7zip-full (forumstat-import's .7z input)" >&2
if ! { $sudo apt-get update && DEBIAN_FRONTEND=noninteractive \
        $sudo apt-get install -y --no-install-recommends p7zip-full; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "install-7z: could not install p7zip-full (log above); the .7z tests will skip" >&2
fi
rm -f "$log"
exit 0
