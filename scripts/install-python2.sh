#!/usr/bin/env bash
# Installs Python 2.7 (interpreter, headers, debug interpreter) from the
# Debian 11 suite on a Debian 12 machine.  The older suite is added with a
# low pin priority, so apt takes from it only what is asked for by name (and
# what those packages need that Debian 12 does not have); nothing else on the
# system moves.  Idempotent: does nothing when everything is already there.
set -euo pipefail

packages=(python2.7 libpython2.7-dev python2.7-dbg)

source "$(dirname "$0")/apt-install.sh"

if have_all "${packages[@]}"; then
    exit 0
fi

sources=/etc/apt/sources.list.d/debian-bullseye.sources
pin=/etc/apt/preferences.d/debian-bullseye-low

if [ ! -f "$sources" ]; then
    # Use the same Debian mirror the system already uses, whatever it is.
    mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\/\{0,1\}\)$/\1/p' \
                 /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    if [ -z "$mirror" ]; then
        mirror=$(sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\/\{0,1\}\)[[:space:]]\{1,\}bookworm[[:space:]].*/\2/p' \
                     /etc/apt/sources.list 2>/dev/null | head -n 1)
    fi
    if [ -z "$mirror" ]; then
        echo "install-python2: cannot find the system's Debian mirror in /etc/apt" >&2
        exit 1
    fi
    $sudo tee "$sources" >/dev/null <<SRC
Types: deb
URIs: $mirror
Suites: bullseye
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

if [ ! -f "$pin" ]; then
    $sudo tee "$pin" >/dev/null <<'PIN'
# Debian 11 is here only for Python 2.7: never prefer it over Debian 12.
Package: *
Pin: release n=bullseye
Pin-Priority: 100
PIN
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
