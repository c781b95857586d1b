#!/usr/bin/env bash
# Runs a command with NLTK_DATA set to the directory nltk-data.sh chooses.
set -euo pipefail
here=$(dirname "$0")
NLTK_DATA=$("$here/nltk-data.sh")
export NLTK_DATA
exec "$@"
