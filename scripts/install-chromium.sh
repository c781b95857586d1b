#!/usr/bin/env bash
# Installs Debian's chromium, the headless browser in which the tests open
# the HTML report, when it is missing.  Never fails the build: where it cannot
# be installed (no root and no sudo, no package), it says so, and the browser
# test skips with the same reason.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/apt-install.sh

if have_all chromium || command -v chromium >/dev/null 2>&1; then
    exit 0
fi
if [ -n "$sudo" ] && ! command -v sudo >/dev/null 2>&1; then
    echo "install-chromium: not root and no sudo; the browser test will skip" >&2
    exit 0
fi
log=$(mktemp)
echo "install-chromium: installing Debian's chromium (for the HTML report test)" >&2
if ! { $sudo apt-get update && DEBIAN_FRONTEND=noninteractive \
        $sudo apt-get install -y chromium; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "install-chromium: could not install chromium (log above); the browser test will skip" >&2
fi
rm -f "$log"
exit 0
