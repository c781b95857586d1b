#!/usr/bin/env bash
# Runs the whole test suite against builds of the modules made with the
# sanitizers: once with AddressSanitizer, once with UndefinedBehaviorSanitizer,
# each on Python 2.7 (.venv/) and on Python 3 (.venv3/).
# Two builds, because when both share a process the undefined-behaviour
# runtime writes its reports to the standard error of whichever process
# hits them (where tests that run a subprocess swallow them), not to a file.
#
# The interpreter itself is not instrumented.  For AddressSanitizer its
# runtime is preloaded into every interpreter of the run, and leak detection
# is off (the interpreter keeps much of what it allocates until exit).  The
# suite imports the modules from the build under test (FORUMSTAT_MODULE_DIR,
# tests/conftest.py), in process and in the subprocesses that tests start.
# Every report, from any process, goes to a file under build/sanitize-reports/;
# any report fails the run, and so does any failing test.
#
# The tests of the command-line tools around the modules (the report
# command's input, output, formats, processes and cluster; the importer; the
# NLTK data conversion) are left out: they are pure Python, and what they run
# of the modules, the suite's own module tests run here too.  `make test` and
# `make check-wheel` run them.  The engine's identity tests stay: they call
# the modules in process on crafted and real forums.
#
# Usage: scripts/sanitize.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

reports=$PWD/build/sanitize-reports
rm -rf "$reports"
mkdir -p "$reports"

asan_runtime=$(${CXX:-g++} -print-file-name=libasan.so)
if [ ! -e "$asan_runtime" ]; then
    echo "sanitize: AddressSanitizer runtime not found ($asan_runtime)" >&2
    exit 1
fi

# The instrumented build must be what the suite imports, not the in-place one.
CHECK_BUILD='
import os, sys
sys.path.insert(0, os.environ["FORUMSTAT_MODULE_DIR"])
import forumstat
assert forumstat.__file__.startswith(os.environ["FORUMSTAT_MODULE_DIR"]), forumstat.__file__
assert "libubsan" in open("/proc/self/maps").read() or "libasan" in open("/proc/self/maps").read()
'

TOOL_TESTS=()
for name in report_command report_html report_input report_output report_overview \
        report_partitions report_processes report_cluster \
        import import_bodies import_input import_memory nltk_data3; do
    TOOL_TESTS+=(--ignore="tests/test_$name.py")
done

failed=0
for python in .venv/bin/python .venv3/bin/python; do
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    for sanitizer in address undefined; do
        modules=$PWD/build/sanitize-$version-$sanitizer
        flags="-fsanitize=$sanitizer -fno-omit-frame-pointer -g -O1"
        echo "sanitize: building the modules for Python $version with -fsanitize=$sanitizer into $modules/" >&2
        # distutils adds CFLAGS to every compile and LDFLAGS to the link.
        CFLAGS="$flags" LDFLAGS="$flags" "$python" setup.py --quiet build_ext --force \
            --build-lib "$modules" --build-temp "build/sanitize-$version-$sanitizer-temp"

        preload=
        if [ "$sanitizer" = address ]; then
            preload=$asan_runtime
        fi
        # PYTHON makes nltk-data.sh choose this interpreter's NLTK data.
        run() {
            env FORUMSTAT_MODULE_DIR="$modules" LD_PRELOAD="$preload" PYTHON="$python" \
                ASAN_OPTIONS="detect_leaks=0:log_path=$reports/address" \
                UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/undefined" \
                "$@"
        }

        run "$python" -c "$CHECK_BUILD"
        status=0
        run scripts/with-nltk-data.sh "$python" -m pytest tests "${TOOL_TESTS[@]}" \
            -p no:cacheprovider "$@" \
            || status=$?
        if [ "$status" -ne 0 ]; then
            echo "sanitize: the test suite failed on Python $version" \
                 "under -fsanitize=$sanitizer (status $status)" >&2
            failed=1
        fi
    done
done

found=$(find "$reports" -type f | wc -l)
if [ "$found" -ne 0 ]; then
    for report in "$reports"/*; do
        echo "=== $report" >&2
        cat "$report" >&2
    done
    echo "sanitize: $found sanitizer report file(s), listed above" >&2
    exit 1
fi
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "sanitize: no sanitizer reports" >&2
