#!/usr/bin/env bash
# Prints the NLTK data directory that the text analyses use, making sure the
# two models they need are there:
#   1. $NLTK_DATA, when it is set;
#   2. else ../shared/nltk_data beside the repository, when it exists;
#   3. else .nltk_data/, filled with NLTK's own downloader.
# Fails, naming the missing model, when the chosen directory lacks one.
set -euo pipefail
cd "$(dirname "$0")/.."
python=.venv/bin/python

if [ -n "${NLTK_DATA:-}" ]; then
    dir=$NLTK_DATA
elif [ -d ../shared/nltk_data ]; then
    dir=$(cd ../shared/nltk_data && pwd)
else
    dir=$(pwd)/.nltk_data
    if ! NLTK_DATA=$dir "$python" scripts/check_nltk_data.py >/dev/null 2>&1; then
        echo "nltk-data: fetching punkt and averaged_perceptron_tagger into $dir" >&2
        "$python" -m nltk.downloader -q -d "$dir" punkt averaged_perceptron_tagger >&2 || true
    fi
fi

NLTK_DATA=$dir "$python" scripts/check_nltk_data.py >&2
echo "$dir"
