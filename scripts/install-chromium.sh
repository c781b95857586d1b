#!/usr/bin/env bash
# Installs Debian's chromium, the headless browser in which the tests open
# the HTML report, when it is missing.  Never fails the build: without apt or
# root, or when the package cannot be had, it says so and the browser test
# skips with the same reason.
set -uo pipefail

if command -v chromium >/dev/null 2>&1; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "install-chromium: not root and no sudo; the browser test will skip" >&2
    exit 0
fi
sudo=
[ "$(id -u)" -ne 0 ] && sudo=sudo
log=$(mktemp)
echo "install-chromium: installing Debian's chromium (for the HTML report test)" >&2
if ! { $sudo apt-get update && DEBIAN_FRONTEND=noninteractive \
        $sudo apt-get install -y chromium; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "install-chromium: could not install chromium (log above); the browser test will skip" >&2
fi
rm -f "$log"
exit 0
