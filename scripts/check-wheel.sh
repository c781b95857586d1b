#!/usr/bin/env bash
# Proves that the wheel in dist/ is complete: installs it into a fresh
# Python 2.7 environment with no compiler reachable (CC and CXX are `false`,
# and PATH holds the system's commands less every C and C++ compiler), then
# runs the test suite against the installed modules (FORUMSTAT_INSTALLED,
# tests/conftest.py).  The wheel's own dependencies come from its metadata;
# the test tools then from requirements.txt.
#
# Usage: scripts/check-wheel.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

shopt -s nullglob
wheels=(dist/forumstat-*-cp27-cp27mu-manylinux*.whl)
if [ "${#wheels[@]}" -ne 1 ]; then
    echo "check-wheel: expected one manylinux wheel in dist/ (make wheel), found ${#wheels[@]}" >&2
    exit 1
fi
wheel=${wheels[0]}

work=$PWD/build/wheel-check
rm -rf "$work"
mkdir -p "$work/bin"
# Made while the compilers are still reachable: nothing here compiles.
.venv-tools/bin/virtualenv --quiet --python /usr/bin/python2.7 "$work/venv"
NLTK_DATA=$(env -u PYTHON scripts/nltk-data.sh)
export NLTK_DATA

for dir in /usr/local/bin /usr/bin; do
    for command in "$dir"/*; do
        name=${command##*/}
        case $name in
            *gcc*|*g++*|*c++*|cc|*-cc|cpp|*-cpp|cpp-*|clang*|*-clang*|tcc) continue ;;
        esac
        [ -e "$work/bin/$name" ] || ln -s "$command" "$work/bin/$name"
    done
done
export PATH=$work/bin CC=false CXX=false
if command -v g++ >/dev/null || command -v gcc >/dev/null || command -v cc >/dev/null; then
    echo "check-wheel: a compiler is still on PATH" >&2
    exit 1
fi

pip() {
    PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONWARNINGS=ignore \
        "$work/venv/bin/pip" --no-python-version-warning "$@"
}
echo "check-wheel: installing $wheel without a compiler" >&2
if ! pip install "$wheel" >"$work/pip-wheel.log" 2>&1; then
    cat "$work/pip-wheel.log" >&2
    echo "check-wheel: installing the wheel failed (log above)" >&2
    exit 1
fi
if ! pip install -r requirements.txt >"$work/pip-tests.log" 2>&1; then
    cat "$work/pip-tests.log" >&2
    echo "check-wheel: installing the test tools failed (log above)" >&2
    exit 1
fi

FORUMSTAT_INSTALLED=1 "$work/venv/bin/python" -m pytest tests -p no:cacheprovider "$@"
