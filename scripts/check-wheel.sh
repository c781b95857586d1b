#!/usr/bin/env bash
# Proves that the wheels in dist/ are complete, the Python 2.7 one, the
# Python 3 one, then those of pyenv's interpreters (PYENV_MINORS, default
# "312 313": 3.12 and 3.13) where their environments exist: each is
# installed into a fresh environment of its
# interpreter with no compiler reachable (CC and CXX are `false`, and PATH
# holds the system's commands less every C and C++ compiler), then the test
# suite runs against the installed modules (FORUMSTAT_INSTALLED,
# tests/conftest.py).  The wheel's own dependencies come from its metadata;
# the test tools then from requirements.txt (2.7), requirements3.txt (3) or
# requirements3-pyenv.txt (3.12, 3.13).  The installs run side by side, and
# so do the suites (scripts/suites.py, with one summary; logs in
# build/wheel-check-logs/).
#
# Usage: [PYENV_MINORS="312 313"] scripts/check-wheel.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Everything that needs a compiler or the repository's environments is done
# here, before the compilers are hidden: the fresh environments, the NLTK data.
# The NLTK data for 3 is the repository's converted copy (nltk-data.sh).
prepare() {   # prepare NAME INTERPRETER WHEEL-TAG
    local name=$1 interpreter=$2 tag=$3 work=$root/build/wheel-check-$1
    shopt -s nullglob
    local wheels=(dist/forumstat-*-"$tag"-manylinux*.whl)
    shopt -u nullglob
    if [ "${#wheels[@]}" -ne 1 ]; then
        echo "check-wheel: expected one $tag manylinux wheel in dist/ (make wheel)," \
             "found ${#wheels[@]}" >&2
        exit 1
    fi
    rm -rf "$work"
    mkdir -p "$work"
    if [ "$name" = 2.7 ]; then
        .venv-tools/bin/virtualenv --quiet --python "$interpreter" "$work/venv"
        env -u PYTHON scripts/nltk-data.sh >"$work/nltk-data"
    else
        "$interpreter" -m venv "$work/venv"
        PYTHON=.venv3/bin/python scripts/nltk-data.sh >"$work/nltk-data"
    fi
    echo "${wheels[0]}" >"$work/wheel"
}

prepare 2.7 /usr/bin/python2.7 cp27-cp27mu
prepare 3 /usr/bin/python3 "$(/usr/bin/python3 -c \
    'import sys; print("cp%d%d-cp%d%d" % (sys.version_info[:2] * 2))')"
# pyenv's interpreters, where their environments exist (make env312, env313).
minors=()
for minor in ${PYENV_MINORS:-312 313}; do
    if [ -x ".venv$minor/bin/python" ]; then
        prepare "$minor" "$(".venv$minor/bin/python" -c 'import sys; print(sys._base_executable)')" \
            "cp$minor-cp$minor"
        minors+=("$minor")
    else
        echo "check-wheel: skipped: no .venv$minor (make env$minor)" >&2
    fi
done

bin=$root/build/wheel-check-bin
rm -rf "$bin"
mkdir -p "$bin"
for dir in /usr/local/bin /usr/bin; do
    for command in "$dir"/*; do
        name=${command##*/}
        case $name in
            *gcc*|*g++*|*c++*|cc|*-cc|cpp|*-cpp|cpp-*|clang*|*-clang*|tcc) continue ;;
        esac
        [ -e "$bin/$name" ] || ln -s "$command" "$bin/$name"
    done
done
export PATH=$bin CC=false CXX=false
if command -v g++ >/dev/null || command -v gcc >/dev/null || command -v cc >/dev/null; then
    echo "check-wheel: a compiler is still on PATH" >&2
    exit 1
fi

install() {   # install NAME REQUIREMENTS: the wheel, then the test tools
    local name=$1 requirements=$2 work=$root/build/wheel-check-$1
    local wheel
    wheel=$(cat "$work/wheel")
    pip() {
        PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONWARNINGS=ignore "$work/venv/bin/pip" "$@"
    }
    echo "check-wheel: installing $wheel without a compiler" >&2
    if ! pip install "$wheel" >"$work/pip-wheel.log" 2>&1; then
        cat "$work/pip-wheel.log" >&2
        echo "check-wheel: installing the wheel failed (log above)" >&2
        return 1
    fi
    if ! pip install -r "$requirements" >"$work/pip-tests.log" 2>&1; then
        cat "$work/pip-tests.log" >&2
        echo "check-wheel: installing the test tools failed (log above)" >&2
        return 1
    fi
}

install 2.7 requirements.txt & installs=($!)
install 3 requirements3.txt & installs+=($!)
for minor in ${minors[@]+"${minors[@]}"}; do
    install "$minor" requirements3-pyenv.txt & installs+=($!)
done
# Every install waited for, so that none outlives a failed one.
failed=0
for pid in "${installs[@]}"; do
    wait "$pid" || failed=1
done
if [ "$failed" -ne 0 ]; then
    exit 1
fi

# On the pyenv interpreters the part of the suite that concerns the built code
# itself rather than the Python around it (which 3.11's check covers): the
# start-up and the shared objects' exports and dependencies, the calling
# rules, the record fast paths with their prefetching walks (each version's
# own dict layout), the rankings and the distances.
subset="tests/test_startup.py tests/test_shared_objects.py tests/test_calling.py
    tests/test_fast_paths.py tests/test_prefetch.py tests/test_rankings.py
    tests/test_geodist_math.py"
suites=("2.7=build/wheel-check-2.7/venv/bin/python"
        "$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')=build/wheel-check-3/venv/bin/python")
for minor in ${minors[@]+"${minors[@]}"}; do
    suites+=("3.${minor#3}=build/wheel-check-$minor/venv/bin/python")
    for path in $subset; do
        suites=(--tests-of "3.${minor#3}:$path" "${suites[@]}")
    done
done
# The runner takes each suite's NLTK data from nltk-data.sh, as prepare did.
FORUMSTAT_INSTALLED=1 python3 scripts/suites.py --logs build/wheel-check-logs \
    "${suites[@]}" -- -p no:cacheprovider "$@"
