#!/usr/bin/env bash
# Prints the NLTK data directory that the text analyses use, making sure the
# two models they need are there:
#   1. $NLTK_DATA, when it is set;
#   2. else ../shared/nltk_data beside the repository, when it exists;
#   3. else .nltk_data/, filled with NLTK's own downloader.
# Fails, naming the missing model, when the chosen directory lacks one.
#
# With PYTHON naming a Python 3 interpreter (PYTHON=.venv3/bin/python), the
# same for the NLTK of Python 3, which reads only the newer model formats:
#   1. $NLTK_DATA, when it is set; where it lacks those models but holds the
#      pickled ones of 2.7 (as NLTK 3.4.5 finds them), these are converted by
#      convert_nltk_data.py into .nltk_data3/, which then comes first in it
#      (this says so);
#   2. else .nltk_data3/, made from ../shared/nltk_data's pickled models by
#      convert_nltk_data.py (when missing, or not as its manifest records),
#      when ../shared/nltk_data exists;
#   3. else .nltk_data/, filled with NLTK's own downloader (punkt_tab and
#      averaged_perceptron_tagger_eng, beside the models for 2.7).
# Any other PYTHON (a Python 2.7, or none) leaves the 2.7 rules and .venv/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
caller=$(pwd)

python=.venv/bin/python
major=2
if [ -n "${PYTHON:-}" ]; then
    # A relative path is taken from the caller's directory, else the root's.
    for candidate in "$PYTHON" "$root/$PYTHON"; do
        if [[ $candidate == */* && -x $candidate ]]; then
            if [ "$("$candidate" -c 'import sys; print(sys.version_info[0])' 2>/dev/null)" = 3 ]; then
                python=$(cd "$(dirname "$candidate")" && pwd)/$(basename "$candidate")
                major=3
            fi
            break
        fi
    done
fi
cd "$root"

if [ -n "${NLTK_DATA:-}" ]; then
    dir=$NLTK_DATA
    if [ "$major" = 3 ] && ! NLTK_DATA=$dir "$python" scripts/check_nltk_data.py >/dev/null 2>&1; then
        # The directories of NLTK_DATA, relative ones from the caller's.
        IFS=: read -r -a entries <<<"$dir"
        source=
        for entry in "${entries[@]}"; do
            [ -n "$entry" ] || continue
            [[ $entry == /* ]] || entry=$caller/$entry
            source=${source:+$source:}$entry
        done
        if [ -n "$source" ] && "$python" scripts/convert_nltk_data.py --find "$source"; then
            converted=$(pwd)/.nltk_data3
            echo "nltk-data: NLTK_DATA ($NLTK_DATA) holds the pickled models of NLTK 3.4.5" \
                "for Python 2.7, which the NLTK of Python 3 cannot read: Python 3 gets them" \
                "converted, in $converted (put first in NLTK_DATA)" >&2
            "$python" scripts/convert_nltk_data.py "$source" "$converted"
            dir=$converted:$source
        fi
    fi
elif [ -d ../shared/nltk_data ] && [ "$major" = 2 ]; then
    dir=$(cd ../shared/nltk_data && pwd)
elif [ -d ../shared/nltk_data ]; then
    dir=$(pwd)/.nltk_data3
    "$python" scripts/convert_nltk_data.py ../shared/nltk_data "$dir"
else
    dir=$(pwd)/.nltk_data
    if [ "$major" = 2 ]; then
        models=(punkt averaged_perceptron_tagger)
    else
        models=(punkt_tab averaged_perceptron_tagger_eng)
    fi
    if ! NLTK_DATA=$dir "$python" scripts/check_nltk_data.py >/dev/null 2>&1; then
        echo "nltk-data: fetching ${models[0]} and ${models[1]} into $dir" >&2
        "$python" -m nltk.downloader -q -d "$dir" "${models[@]}" >&2 || true
    fi
fi

NLTK_DATA=$dir "$python" scripts/check_nltk_data.py >&2
echo "$dir"
