#!/usr/bin/env bash
# Proves that the wheels in dist/ are complete: the Python 2.7 one, the
# Python 3 one, then those of pyenv's versions (PYENV_MINORS, from the
# Makefile: 310 312 313) where their environments exist.  Each is installed
# into a fresh environment of its interpreter with no compiler reachable (CC
# and CXX are `false`, and PATH holds the system's commands less every C and
# C++ compiler), then the test suite runs against the installed modules
# (FORUMSTAT_INSTALLED, tests/conftest.py), forumstat-report and
# forumstat-import among them, as installed beside the interpreter.  The
# wheel's own dependencies come from its metadata; the test tools then from
# requirements.txt (2.7), requirements3.txt (3), the version's own
# requirements3NN.txt where it has one (requirements310.txt), else
# requirements3-pyenv.txt.
#
# The environments are made and filled side by side, then the suites run
# side by side (scripts/suites.py, with one summary; logs in
# build/wheel-check-logs/).
#
# Usage: scripts/check-wheel.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
read -r -a pyenv_minors <<<"${PYENV_MINORS:-310 312 313}"

# Everything that needs a compiler or the repository's environments is done
# here, before the compilers are hidden: the fresh environments, the NLTK data.
# The NLTK data for 3 is the repository's converted copy (nltk-data.sh).
prepare() {   # prepare NAME INTERPRETER WHEEL-TAG
    local name=$1 interpreter=$2 tag=$3 work=$root/build/wheel-check-$1
    shopt -s nullglob
    local wheels=(dist/forumstat-*-"$tag"-manylinux2014_x86_64.manylinux_2_17_x86_64.whl)
    shopt -u nullglob
    if [ "${#wheels[@]}" -ne 1 ]; then
        echo "check-wheel: expected one $tag manylinux2014 wheel in dist/ (make wheel)," \
             "found ${#wheels[@]}" >&2
        exit 1
    fi
    rm -rf "$work"
    mkdir -p "$work"
    if [ "$name" = 2.7 ]; then
        .venv-tools/bin/virtualenv --quiet --python "$interpreter" "$work/venv"
    else
        "$interpreter" -m venv "$work/venv"
    fi
    echo "${wheels[0]}" >"$work/wheel"
}

names=(2.7 3)
requirements=(requirements.txt requirements3.txt)
# The NLTK data made ready once for each major version before the
# environments are made side by side (the conversion for 3 writes
# .nltk_data3/); the runner finds it again through nltk-data.sh.
env -u PYTHON scripts/nltk-data.sh >/dev/null
PYTHON=.venv3/bin/python scripts/nltk-data.sh >/dev/null

pids=()
prepare 2.7 /usr/bin/python2.7 cp27-cp27mu &
pids+=($!)
prepare 3 /usr/bin/python3 "$(/usr/bin/python3 -c \
    'import sys; print("cp%d%d-cp%d%d" % (sys.version_info[:2] * 2))')" &
pids+=($!)
for minor in "${pyenv_minors[@]}"; do
    if [ -x ".venv$minor/bin/python" ]; then
        prepare "$minor" "$(".venv$minor/bin/python" -c 'import sys; print(sys._base_executable)')" \
            "cp$minor-cp$minor" &
        pids+=($!)
        names+=("$minor")
        if [ -f "requirements$minor.txt" ]; then
            requirements+=("requirements$minor.txt")
        else
            requirements+=(requirements3-pyenv.txt)
        fi
    else
        echo "check-wheel: skipped 3.${minor#3}: no .venv$minor (make env$minor says why)" >&2
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid"
done

bin=$root/build/wheel-check-bin
rm -rf "$bin"
mkdir -p "$bin"
for dir in /usr/local/bin /usr/bin; do
    for command in "$dir"/*; do
        name=${command##*/}
        case $name in
            *gcc*|*g++*|*c++*|cc|*-cc|cpp|*-cpp|cpp-*|clang*|*-clang*|tcc|zig) continue ;;
        esac
        [ -e "$bin/$name" ] || ln -s "$command" "$bin/$name"
    done
done
export PATH=$bin CC=false CXX=false
if command -v g++ >/dev/null || command -v gcc >/dev/null || command -v cc >/dev/null; then
    echo "check-wheel: a compiler is still on PATH" >&2
    exit 1
fi

install() {   # install NAME REQUIREMENTS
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

pids=()
for index in "${!names[@]}"; do
    install "${names[$index]}" "${requirements[$index]}" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
[ "$failed" = 0 ] || exit 1

# On 2.7 and 3.11 the whole suite.  On the other versions the part that
# concerns the built code itself rather than the Python around it (which
# 3.11's check covers): the start-up and the shared objects' exports and
# dependencies, the calling rules, the record fast paths with their
# prefetching walks (each version's own dict layout), the rankings and the
# distances; and the two commands as installed.  The whole suite would add
# some three minutes per version to CI.
subset="tests/test_startup.py tests/test_shared_objects.py tests/test_calling.py
    tests/test_fast_paths.py tests/test_prefetch.py tests/test_rankings.py
    tests/test_geodist_math.py tests/test_report_command.py::test_installed_console_script
    tests/test_import.py::test_installed_command"
suites=("2.7=build/wheel-check-2.7/venv/bin/python"
        "$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')=build/wheel-check-3/venv/bin/python")
for name in "${names[@]}"; do
    case $name in
        2.7|3) continue ;;
    esac
    suites+=("3.${name#3}=build/wheel-check-$name/venv/bin/python")
    for path in $subset; do
        suites=(--tests-of "3.${name#3}:$path" "${suites[@]}")
    done
done
# FORUMSTAT_WHEEL_GLIBC turns on the check that each installed module needs
# no more of glibc than the wheels' tag allows (tests/test_shared_objects.py).
FORUMSTAT_INSTALLED=1 FORUMSTAT_WHEEL_GLIBC=2.17 python3 scripts/suites.py \
    --logs build/wheel-check-logs "${suites[@]}" -- -p no:cacheprovider "$@"
