#!/usr/bin/env bash
# Builds the binary wheels into dist/, one for each interpreter the project
# has an environment of here: Debian's CPython 2.7 (.venv/, cp27mu), Debian's
# CPython 3 (.venv3/) and pyenv's of the minor versions named on the command
# line (.venv38/ for 38, ...; each skipped, saying so, where its environment
# is missing).  Each wheel holds every extension module of setup.py, the
# type stubs and the Python packages it declares.
#
# The modules are compiled by scripts/manylinux-c++.sh (glibc 2.17, the C++
# runtime linked in statically), against each interpreter's own headers,
# then auditwheel (in .venv-tools/) repairs each wheel to the manylinux2014
# tag, manylinux_2_17_x86_64, and fails if the wheel needs more than that
# allows, and scripts/check-symbols.py fails if a module leaves a symbol
# undefined that neither the interpreter nor glibc 2.17 defines;
# `auditwheel show` of each repaired wheel is printed.  The builds
# run side by side, each in a folder of its own under build/wheel/ (its log
# there too).
#
# Usage: scripts/build-wheels.sh [MINOR...]      e.g. 38 39 310 312 313
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tools=$root/.venv-tools/bin
work=build/wheel

environments=(.venv .venv3)
for minor in "$@"; do
    if [ -x ".venv$minor/bin/python" ]; then
        environments+=(".venv$minor")
    else
        echo "wheel: skipped 3.${minor#3}: no .venv$minor (make env$minor says why)" >&2
    fi
done

rm -rf "$work"
mkdir -p "$work" dist
rm -f dist/forumstat-*.whl

build() {   # build ENVIRONMENT FOLDER
    local python=$1/bin/python folder=$2
    mkdir -p "$folder"
    if ! CXX=$root/scripts/manylinux-c++.sh "$python" setup.py \
            build --build-base "$folder/build" egg_info --egg-base "$folder" \
            bdist_wheel --dist-dir "$folder/built" >"$folder/build.log" 2>&1; then
        echo "wheel: building with $python failed (the end of $folder/build.log):" >&2
        tail -n 40 "$folder/build.log" >&2
        return 1
    fi
    if ! PATH="$tools:$PATH" "$tools/auditwheel" repair --plat manylinux2014_x86_64 --strip \
            --wheel-dir "$folder/repaired" "$folder"/built/forumstat-*.whl \
            >"$folder/repair.log" 2>&1; then
        echo "wheel: auditwheel could not make a manylinux2014 wheel of $python's:" >&2
        cat "$folder/repair.log" >&2
        return 1
    fi
}

pids=()
for environment in "${environments[@]}"; do
    build "$environment" "$work/${environment#.}" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
[ "$failed" = 0 ] || exit 1

# What auditwheel does not judge: symbols left undefined without a version.
if ! "$tools/python" scripts/check-symbols.py "$work"/*/repaired/forumstat-*.whl; then
    echo "wheel: a module needs more than the interpreter and glibc 2.17 (above)" >&2
    exit 1
fi
for environment in "${environments[@]}"; do
    for wheel in "$work/${environment#.}"/repaired/forumstat-*.whl; do
        mv "$wheel" dist/
        # "... is consistent with the following platform tag: "manylinux_2_17_x86_64"."
        tag=$("$tools/auditwheel" show "dist/${wheel##*/}" | tr -s ' \n' ' ' |
              grep -o 'following platform tag: "[^"]*"' | cut -d'"' -f2)
        echo "wheel: ${wheel##*/}: auditwheel show: $tag"
    done
done
ls -l dist/forumstat-*.whl
