#!/usr/bin/env bash
# The C++ compiler of the wheels (`make wheel` hands it to setup.py as CXX):
# zig's clang, from the tool environment's ziglang (requirements-tools.txt),
# for x86-64 Linux against the C library of glibc 2.17, the oldest that
# manylinux2014 allows, with LLVM's C++ runtime linked in statically.  The
# modules built with it need nothing of glibc newer than 2.17 and no C++
# runtime of the system.  Code is generated for the baseline x86-64
# processor, as a wheel for every machine must be.
#
# It takes the arguments that setup.py would give g++ and leaves out those
# that zig's linker refuses or that have no place in a wheel:
#   -Wl,-Bsymbolic-functions  (Debian's LDSHARED) binds the exported
#                             functions' calls inside the object to its own
#                             copies; the modules export only their start-up
#                             function, which nothing inside calls;
#   -Wl,-O1                   an optimisation level that zig's linker ignores
#                             with a warning;
#   -Wl,-rpath,DIR            (pyenv's LDSHARED) a search path of the
#                             building machine, which no installed copy has.
# It adds -Wl,--undefined-version, as the modules' version scripts name the
# start-up functions of both interpreters and only one is defined, and
# scripts/manylinux-include/, the headers that zig's C library lacks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tools=$root/.venv-tools

args=()
for arg in "$@"; do
    case $arg in
        -Wl,-Bsymbolic-functions|-Wl,-O1|-Wl,-rpath,*) ;;
        *) args+=("$arg") ;;
    esac
done
exec "$tools/bin/python" -m ziglang c++ -target x86_64-linux-gnu.2.17 \
    -Wl,--undefined-version -isystem "$here/manylinux-include" "${args[@]}"
