#!/usr/bin/env bash
# Installs what the Python 3 environment needs from Debian 12 itself: the
# interpreter, its headers (to build the modules), venv (to make .venv3/) and
# the debug interpreter (for the leak checks).  Idempotent: does nothing when
# everything is already there.
set -euo pipefail

packages=(python3 python3-dev python3-venv python3-dbg)

source "$(dirname "$0")/apt-install.sh"

if have_all "${packages[@]}"; then
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
