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
#
# And two code generation options that keep the wheels as fast as the build
# with g++ (measured with bench/builds.py; docs/python3.md):
#   -fomit-frame-pointer          zig's clang keeps a frame pointer in every
#                                 function, g++ at -O2 does not;
#   -mllvm -inline-threshold=600  clang's default (225) leaves the walks'
#                                 small steps (the next record, a counting
#                                 table's insert) as calls that g++ inlines:
#                                 the rankings took 1.2 to 1.35 times as long
#                                 on the real dumps.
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
    -fomit-frame-pointer -mllvm -inline-threshold=600 \
    -Wl,--undefined-version -isystem "$here/manylinux-include" "${args[@]}"
