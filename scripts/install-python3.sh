#!/usr/bin/env bash
# Installs what the Python 3 environment needs from Debian 12 itself: the
# interpreter, its headers (to build the modules), venv (to make .venv3/) and
# the debug interpreter (for the leak checks).  Idempotent: does nothing when
# everything is already there.
set -euo pipefail

packages=(python3 python3-dev python3-venv python3-dbg)

have_all() {
    local p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
    done
}

if have_all; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    sudo=sudo
else
    sudo=
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
