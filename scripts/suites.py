#!/usr/bin/env python3
"""Runs the test suite on several interpreters side by side and prints one
summary.

    scripts/suites.py [--cores N] [--logs DIR] [--tests PATH]... \\
        [--tests-of NAME:PATH]... [--require] \\
        NAME=PYTHON [NAME=PYTHON ...] [-- PYTEST-ARGUMENTS]

Each NAME=PYTHON is one suite: the tests run by that interpreter (a path such
as .venv3/bin/python), with the NLTK data of its major version; the tests of
--tests (default: tests), or those of --tests-of for that NAME.  The cores
(every core this process may run on, unless --cores says otherwise) are split
between the suites that run at once: with more suites than cores, as many run
at once as there are cores, one process each, and the others wait for a free
core.  Each suite runs in two passes: first every test not marked `serial`,
in worker processes of pytest-xdist (when its share is more than one core),
then the tests marked `serial` in one process (with --split-serial, in as
many processes as the suite's share of the cores, each test in one of them,
each process running one test at a time: for tests that must be alone in
their process but not on the machine).  A suite whose interpreter is
missing is reported as not run, and fails nothing unless --require is given.

Each suite's whole output goes to DIR/NAME.log (default build/test-logs),
with a JUnit file per pass beside it, from which the counts are read.  At the
end: one line per suite (passed, failed, skipped, its time), the totals, and
the log of every suite that failed.  Exits 1 when a test failed or a pass
ended without a report of its tests, else 0.
"""
from __future__ import print_function

import argparse
import os
import shlex
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WITH_NLTK = os.path.join(ROOT, "scripts", "with-nltk-data.sh")
NLTK_DATA = os.path.join(ROOT, "scripts", "nltk-data.sh")
SERIAL = "serial"
# pytest's exit status when a pass selected no test (a suite with no test
# marked serial, or a -k that leaves none in one pass).
NO_TESTS = 5
# What a suite's interpreter is: its major version, and whether it has
# pytest-xdist.
PROBE = """import sys
try:
    import xdist
    found = 1
except ImportError:
    found = 0
sys.stdout.write("%d %d\\n" % (sys.version_info[0], found))"""


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def shares(cores, weights):
    """How many processes each of the suites that run at once gets.  With no
    more suites than cores, all run at once and the cores are split in
    proportion to the suites' weights (their numbers of test files), one at
    least each, what the rounding leaves going to the largest remainders (the
    earlier suite first).  With more suites than cores, one each for as many
    as there are cores; the others wait for a free one."""
    cores = max(cores, 1)
    if not weights:
        return []
    if len(weights) >= cores:
        return [1] * cores
    total = float(sum(weights)) or 1.0
    exact = [cores * weight / total for weight in weights]
    given = [max(1, int(share)) for share in exact]
    while sum(given) > cores:
        largest = max(range(len(given)), key=lambda at: (given[at], -at))
        given[largest] -= 1
    while sum(given) < cores:
        behind = max(range(len(given)), key=lambda at: (exact[at] - given[at], -at))
        given[behind] += 1
    return given


def test_files(paths):
    """The number of test files that pytest would collect from `paths`: a
    folder's test_*.py files, a file (or a test in one) counting one."""
    count = 0
    for path in paths:
        path = os.path.join(ROOT, path.split("::")[0])
        if os.path.isdir(path):
            for _, _, names in os.walk(path):
                count += sum(1 for name in names
                             if name.startswith("test_") and name.endswith(".py"))
        else:
            count += 1
    return max(count, 1)


class Counts(object):
    def __init__(self, passed=0, failed=0, skipped=0):
        self.passed, self.failed, self.skipped = passed, failed, skipped

    def __add__(self, other):
        return Counts(self.passed + other.passed, self.failed + other.failed,
                      self.skipped + other.skipped)

    def text(self):
        return "%d passed, %d failed, %d skipped" % (self.passed, self.failed, self.skipped)


def junit_counts(path):
    """The counts of one JUnit file that pytest wrote (a <testsuite> root,
    or <testsuites> around one or more); errors count as failures.  None
    when the file is missing or unreadable."""
    try:
        root = ElementTree.parse(path).getroot()
    except (IOError, OSError, ElementTree.ParseError):
        return None
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    total = Counts()
    for suite in suites:
        tests, skipped = int(suite.get("tests", 0)), int(suite.get("skipped", 0))
        failed = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
        total += Counts(tests - failed - skipped, failed, skipped)
    return total


class Suite(object):
    # The width of the names in the lines of the summary.
    width = 6

    def __init__(self, name, python, logs):
        self.name, self.python = name, python
        self.log = os.path.join(logs, name + ".log")
        self.junit = os.path.join(logs, name + "-%s.xml")
        self.counts = Counts()
        self.problems = []
        self.seconds = None
        self.processes = None
        self.missing = not os.access(os.path.join(ROOT, python), os.X_OK)
        self.major = None
        self.xdist = True

    @property
    def failed(self):
        return bool(self.counts.failed or self.problems)

    def line(self):
        if self.missing:
            return "%-*s not run: no %s" % (self.width, self.name, self.python)
        if self.seconds is None:
            return "%-*s not run: %s" % (self.width, self.name, "; ".join(self.problems))
        processes = self.processes if self.xdist else min(self.processes, 1)
        text = "%-*s %s in %.0f s on %d process%s" % (
            self.width, self.name, self.counts.text(), self.seconds, processes,
            "" if processes == 1 else "es")
        if not self.xdist:
            text += " (no pytest-xdist in its environment)"
        return text + "".join("; " + problem for problem in self.problems)


class Runner(object):
    def __init__(self, options):
        self.options = options
        self.started = time.time()
        self.lock = threading.Lock()
        self.running = {}
        self.stopping = False

    def say(self, message):
        elapsed = int(time.time() - self.started)
        with self.lock:
            print("[%02d:%02d] %s" % (elapsed // 60, elapsed % 60, message))
            sys.stdout.flush()

    def nltk_data(self, suites):
        """The NLTK data directory of each major version, prepared once
        before the suites start: nltk-data.sh may convert the models for 3,
        which two suites starting at once must not both do.  A suite whose
        interpreter does not run, or whose data cannot be prepared, gets a
        problem instead."""
        found = {}
        for suite in suites:
            try:
                major, xdist = subprocess.check_output(
                    [os.path.join(ROOT, suite.python), "-c", PROBE]).split()
                suite.major, suite.xdist = int(major), xdist == b"1"
            except subprocess.CalledProcessError as error:
                suite.problems.append("%s does not run (exit status %d)" % (
                    suite.python, error.returncode))
                continue
            except (OSError, ValueError) as error:
                suite.problems.append("%s does not run (%s)" % (suite.python, error))
                continue
            if suite.major in found:
                continue
            env = dict(os.environ)
            env.pop("PYTHON", None)
            if suite.major == 3:
                env["PYTHON"] = suite.python
            try:
                found[suite.major] = subprocess.check_output(
                    [NLTK_DATA], cwd=ROOT, env=env).decode().strip()
            except subprocess.CalledProcessError as error:
                suite.problems.append("no NLTK data (nltk-data.sh: exit status %d)"
                                      % error.returncode)
        return found

    def passes(self, suite, processes):
        """The suite's passes, each a list of the pytest runs that make it up
        (run at once): (name, arguments, environment added)."""
        tests = self.options.tests_of.get(suite.name) or self.options.tests
        arguments = self.options.pytest
        parallel = ["-m", "not " + SERIAL]
        if processes > 1 and suite.xdist:
            parallel += ["-n", str(processes)]
        serial = tests + ["-m", SERIAL] + arguments
        shards = processes if self.options.split_serial else 1
        if shards == 1:
            serial_runs = [("serial", serial, {})]
        else:
            # The plugin keeps every N-th test from the I-th on.
            path = os.pathsep.join([HERE] + [part for part in os.environ.get(
                "PYTHONPATH", "").split(os.pathsep) if part])
            serial_runs = [("serial-%d" % index, ["-p", "pytest_shard"] + serial,
                            {"SUITES_SHARD": "%d/%d" % (index, shards), "PYTHONPATH": path})
                           for index in range(shards)]
        return [[("parallel", tests + parallel + arguments, {})], serial_runs]

    def run_suite(self, suite, processes, nltk_data):
        suite.processes = processes
        started = time.time()
        env = dict(os.environ, PYTHON=suite.python, NLTK_DATA=nltk_data)
        logs = []
        for runs in self.passes(suite, processes):
            if self.stopping:
                suite.problems.append("stopped")
                break
            started_runs = []
            for name, arguments, added in runs:
                junit = suite.junit % name
                if os.path.exists(junit):
                    os.remove(junit)
                command = [WITH_NLTK, suite.python, "-m", "pytest"] + arguments + [
                    "--junitxml=" + junit]
                log_path = "%s.%s" % (suite.log, name)
                logs.append(log_path)
                log = open(log_path, "w")
                log.write("$ %s%s\n" % ("".join("%s=%s " % item for item in added.items()),
                                        " ".join(shlex.quote(part) for part in command)))
                log.flush()
                process = subprocess.Popen(command, cwd=ROOT, env=dict(env, **added),
                                           stdout=log, stderr=subprocess.STDOUT,
                                           start_new_session=True)
                log.close()
                with self.lock:
                    self.running[(suite.name, name)] = process
                started_runs.append((name, junit, process))
            for name, junit, process in started_runs:
                status = process.wait()
                with self.lock:
                    self.running.pop((suite.name, name), None)
                self.count(suite, name, status, junit_counts(junit))
        with open(suite.log, "w") as whole:
            for path in logs:
                with open(path, errors="replace") as part:
                    whole.write(part.read())
                os.remove(path)
        suite.seconds = time.time() - started
        self.say(suite.line())

    @staticmethod
    def count(suite, name, status, counts):
        if status == NO_TESTS and counts is None:
            return
        if counts is None:
            suite.problems.append("the %s pass ended (status %d) without a report"
                                  % (name, status))
            return
        suite.counts += counts
        if status not in (0, NO_TESTS) and not counts.failed:
            suite.problems.append("the %s pass ended with status %d" % (name, status))

    def run(self, suites):
        present = [suite for suite in suites if not suite.missing]
        for suite in suites:
            if suite.missing:
                self.say(suite.line())
        nltk_data = self.nltk_data(present)
        for suite in present:
            if suite.problems:
                self.say(suite.line())
        present = [suite for suite in present if not suite.problems]
        slots = shares(self.options.cores, [
            test_files(self.options.tests_of.get(suite.name) or self.options.tests)
            for suite in present])
        free = list(slots)
        waiting = list(present)
        threads = []
        condition = threading.Condition()

        def one(suite, processes):
            try:
                self.run_suite(suite, processes, nltk_data[suite.major])
            except Exception as error:  # reported in the summary, not lost in a thread
                suite.problems.append("the runner failed: %r" % (error,))
            finally:
                with condition:
                    free.append(processes)
                    condition.notify()

        self.say("%d suite%s on %d core%s: %s" % (
            len(present), "" if len(present) == 1 else "s", self.options.cores,
            "" if self.options.cores == 1 else "s",
            ", ".join("%s (%d)" % (suite.name, processes)
                      for suite, processes in zip(present, slots))
            + (", then the others as cores free up" if len(present) > len(slots) else "")))
        with condition:
            while waiting:
                while not free:
                    condition.wait()
                suite, processes = waiting.pop(0), free.pop(0)
                thread = threading.Thread(target=one, args=(suite, processes))
                thread.daemon = True
                thread.start()
                threads.append(thread)
        for thread in threads:
            while thread.is_alive():
                thread.join(0.5)

    def stop(self):
        self.stopping = True
        with self.lock:
            processes = list(self.running.values())
        for process in processes:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except OSError:
                pass


def summary(suites, seconds):
    ran = [suite for suite in suites if not suite.missing]
    total = Counts()
    for suite in ran:
        total += suite.counts
    lines = ["", "Summary (%.0f s in all; logs in %s):" % (seconds, os.path.relpath(
        os.path.dirname(suites[0].log), ROOT) if suites else "")]
    lines += ["  " + suite.line() for suite in suites]
    for suite in ran:
        if suite.failed:
            lines.append("  failed: %s%s" % (suite.name, " (%s)" % os.path.relpath(
                suite.log, ROOT) if os.path.exists(suite.log) else ""))
    lines.append("suites: " + total.text())
    return lines, total


def parse(argv):
    if "--" in argv:
        at = argv.index("--")
        argv, pytest_arguments = argv[:at], argv[at + 1:]
    else:
        pytest_arguments = []
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cores", type=int, default=usable_cores(),
                        help="processes in all (default: the cores this process may use)")
    parser.add_argument("--logs", default=os.path.join(ROOT, "build", "test-logs"))
    parser.add_argument("--tests", action="append", metavar="PATH",
                        help="what pytest collects, one path each time given "
                             "(default: tests)")
    parser.add_argument("--tests-of", action="append", default=[], metavar="NAME:PATH",
                        help="what suite NAME collects instead, one path each time given")
    parser.add_argument("--split-serial", action="store_true",
                        help="the tests marked serial in as many processes as the suite "
                             "has cores, each of them alone in its process")
    parser.add_argument("--require", action="store_true",
                        help="a suite whose interpreter is missing fails the run")
    parser.add_argument("suites", nargs="+", metavar="NAME=PYTHON")
    options = parser.parse_args(argv)
    if options.cores < 1:
        parser.error("--cores must be at least 1")
    options.pytest = pytest_arguments
    options.tests = options.tests or ["tests"]
    tests_of = {}
    for text in options.tests_of:
        name, colon, path = text.partition(":")
        if not colon or not name or not path:
            parser.error("--tests-of takes NAME:PATH, not %r" % text)
        tests_of.setdefault(name, []).append(path)
    options.tests_of = tests_of
    parsed = []
    for text in options.suites:
        name, equals, python = text.partition("=")
        if not equals or not name or not python:
            parser.error("a suite is NAME=PYTHON, not %r" % text)
        parsed.append((name, python))
    if len(set(name for name, _ in parsed)) != len(parsed):
        parser.error("two suites of one name")
    unknown = set(tests_of) - set(name for name, _ in parsed)
    if unknown:
        parser.error("--tests-of names no suite: %s" % ", ".join(sorted(unknown)))
    options.suites = parsed
    return options


def main(argv=None):
    options = parse(sys.argv[1:] if argv is None else argv)
    if not os.path.isdir(options.logs):
        os.makedirs(options.logs)
    suites = [Suite(name, python, options.logs) for name, python in options.suites]
    Suite.width = max([Suite.width] + [len(suite.name) for suite in suites])
    runner = Runner(options)

    def interrupted(signum, frame):
        runner.stop()
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    try:
        runner.run(suites)
    except KeyboardInterrupt:
        runner.stop()
        print("\nstopped: the suites' processes were ended")
        return 130
    lines, total = summary(suites, time.time() - runner.started)
    for suite in suites:
        if suite.failed and os.path.exists(suite.log):
            print("\n===== %s: %s =====" % (suite.name, os.path.relpath(suite.log, ROOT)))
            with open(suite.log, errors="replace") as log:
                sys.stdout.write(log.read())
    print("\n".join(lines))
    if options.require and any(suite.missing for suite in suites):
        return 1
    return 1 if any(suite.failed for suite in suites if not suite.missing) else 0


if __name__ == "__main__":
    sys.exit(main())
