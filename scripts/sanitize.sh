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
        report_partitions report_processes report_cluster report_cluster_access \
        import import_bodies import_input import_memory nltk_data3 suites; do
    TOOL_TESTS+=(--ignore="tests/test_$name.py")
done

# build PYTHON VERSION SANITIZER: the instrumented modules in
# build/sanitize-VERSION-SANITIZER/, and beside them `python`, the interpreter
# as the suite runs it: those modules first on the path, the runtime preloaded
# for AddressSanitizer, every report to a file.  Its children (the tests'
# subprocesses, pytest-xdist's workers) inherit all of it.  PYTHON makes
# nltk-data.sh choose this interpreter's NLTK data.
build() {
    local python=$1 version=$2 sanitizer=$3
    local modules=$PWD/build/sanitize-$version-$sanitizer
    local flags="-fsanitize=$sanitizer -fno-omit-frame-pointer -g -O1"
    local log=$PWD/build/sanitize-$version-$sanitizer-build.log
    echo "sanitize: building the modules for Python $version with -fsanitize=$sanitizer into $modules/" >&2
    # distutils adds CFLAGS to every compile and LDFLAGS to the link.
    if ! CFLAGS="$flags" LDFLAGS="$flags" "$python" setup.py --quiet build_ext --force \
            --build-lib "$modules" --build-temp "build/sanitize-$version-$sanitizer-temp" \
            >"$log" 2>&1; then
        cat "$log" >&2
        echo "sanitize: the build for Python $version with -fsanitize=$sanitizer failed" >&2
        return 1
    fi
    local preload=
    if [ "$sanitizer" = address ]; then
        preload=$asan_runtime
    fi
    {
        echo '#!/usr/bin/env bash'
        printf 'export FORUMSTAT_MODULE_DIR=%q LD_PRELOAD=%q PYTHON=%q\n' \
            "$modules" "$preload" "$modules/python"
        printf 'export ASAN_OPTIONS=%q UBSAN_OPTIONS=%q\n' \
            "detect_leaks=0:log_path=$reports/address" \
            "print_stacktrace=1:log_path=$reports/undefined"
        printf 'exec %q "$@"\n' "$PWD/$python"
    } >"$modules/python"
    chmod +x "$modules/python"
    "$modules/python" -c "$CHECK_BUILD"
}

# The four builds side by side, then the four suites side by side.
mkdir -p build
builds=()
suites=()
for python in .venv/bin/python .venv3/bin/python; do
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    for sanitizer in address undefined; do
        build "$python" "$version" "$sanitizer" & builds+=($!)
        suites+=("$version-$sanitizer=build/sanitize-$version-$sanitizer/python")
    done
done
# Every build waited for, so that none outlives a failed one.
failed=0
for pid in "${builds[@]}"; do
    wait "$pid" || failed=1
done
if [ "$failed" -ne 0 ]; then
    exit 1
fi

python3 scripts/suites.py --logs build/sanitize-logs "${suites[@]}" \
    -- "${TOOL_TESTS[@]}" -p no:cacheprovider "$@" || failed=1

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
