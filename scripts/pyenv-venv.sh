#!/usr/bin/env bash
# Makes the environment of another Python 3 minor version, VENV (.venv310,
# .venv312, .venv313), from pyenv's build of that version (newest patch
# release under $PYENV_ROOT/versions, default ~/.pyenv), with the version's
# own pins where it has a file of them (requirements310.txt: 3.10 cannot
# install all of 3.11's), else with those of requirements3.txt and
# requirements3-pyenv.txt.
#   scripts/pyenv-venv.sh 3.12 .venv312
# Where that interpreter (or its headers, which the build needs) is missing,
# says so and how to get it, leaves VENV absent and succeeds: the build and
# test targets of that version then skip with the same reason.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$1
venv=$2
root=${PYENV_ROOT:-$HOME/.pyenv}

python=""
for candidate in $(ls -d "$root"/versions/"$version".* 2>/dev/null | sort -V); do
    if [ -x "$candidate/bin/python$version" ] \
            && [ -f "$candidate/include/python$version/Python.h" ]; then
        python=$candidate/bin/python$version
    fi
done

if [ -z "$python" ]; then
    echo "skipped: no Python $version with its headers under $root/versions" \
         "(get it with 'pyenv install $version'; the suite on $version runs once it is there)" >&2
    exit 0
fi
own=requirements3${version#3.}.txt
if [ -f "$own" ]; then
    PYTHON3=$python VENV=$venv REQUIREMENTS=$own bash scripts/make-venv.sh
    exit 0
fi
# One file of both lists, so that a change of either remakes the environment
# (make-venv.sh compares the file it was given with the one it installed).
requirements=$(mktemp)
trap 'rm -f "$requirements"' EXIT
cat requirements3.txt > "$requirements"
grep -v '^-r ' requirements3-pyenv.txt >> "$requirements"
PYTHON3=$python VENV=$venv REQUIREMENTS=$requirements bash scripts/make-venv.sh
