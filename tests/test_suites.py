"""scripts/suites.py, which `make test` runs: the cores split between the
suites, the tests marked serial run after the others and outside
pytest-xdist's workers, the counts of both passes summed, failures and
missing interpreters reported."""
import importlib
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import ROOT
from py23 import PY3

pytestmark = pytest.mark.skipif(not PY3, reason="the runner is a Python 3 script")

SCRIPT = os.path.join(ROOT, "scripts", "suites.py")


@pytest.fixture(scope="module")
def suites():
    sys.path.insert(0, os.path.dirname(SCRIPT))
    try:
        return importlib.import_module("suites")
    finally:
        sys.path.remove(os.path.dirname(SCRIPT))


@pytest.mark.parametrize("cores, weights, expected", [
    (15, [56] * 4, [4, 4, 4, 3]),
    (15, [56] * 7, [3, 2, 2, 2, 2, 2, 2]),
    (15, [56, 56, 7, 7], [7, 6, 1, 1]),   # the subsets of the wheel check
    (15, [56, 56, 1], [7, 7, 1]),
    (16, [3], [16]),
    (2, [56] * 4, [1, 1]),      # two at a time, the others wait for a free core
    (2, [56, 1], [1, 1]),
    (1, [56] * 3, [1]),
])
def test_cores_are_split_between_the_suites_that_run_at_once(suites, cores, weights, expected):
    assert suites.shares(cores, weights) == expected


JUNIT_4_6 = """<?xml version="1.0" encoding="utf-8"?>
<testsuite errors="1" failures="2" name="pytest" skipped="3" tests="10" time="1.0"></testsuite>
"""
JUNIT_LATER = """<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest" errors="0" failures="1" skipped="2" tests="9" time="1.0">
</testsuite></testsuites>
"""


@pytest.mark.parametrize("text, counts", [
    (JUNIT_4_6, (4, 3, 3)),
    (JUNIT_LATER, (6, 1, 2)),
    ("<testsuites", None),
    (None, None),
])
def test_junit_counts(suites, tmpdir, text, counts):
    path = tmpdir.join("report.xml")
    if text is not None:
        path.write(text)
    found = suites.junit_counts(str(path))
    assert (found and (found.passed, found.failed, found.skipped)) == counts


# The tests not marked serial expect to run in an xdist worker when
# IN_WORKERS is 1, outside any when it is 0; the serial ones never in one.
FAKE_TESTS = '''
import os
import pytest


def in_a_worker():
    return "PYTEST_XDIST_WORKER" in os.environ


def expected():
    return os.environ["IN_WORKERS"] == "1"


def test_runs_where_expected():
    assert in_a_worker() == expected()


@pytest.mark.serial
def test_runs_alone():
    assert not in_a_worker()


@pytest.mark.serial
@pytest.mark.skipif(True, reason="always")
def test_skipped_alone():
    pass


@pytest.mark.skipif(True, reason="always")
def test_skipped():
    pass


@pytest.mark.parametrize("n", range(3))
def test_more(n):
    assert in_a_worker() == expected()
'''


# No run of these forks more than two test processes: a machine has two
# cores at least.
def run(tmpdir, tests, suites_given, *options, **env_added):
    folder = tmpdir.join("fake")
    folder.ensure(dir=True)
    folder.join("test_fake.py").write(textwrap.dedent(tests))
    command = ["/usr/bin/python3", SCRIPT, "--logs", str(tmpdir.join("logs")),
               "--tests", str(folder)] + list(options) + list(suites_given) + [
               "--", "-p", "no:cacheprovider"]
    # Not what this test's own xdist worker, if any, was told, nor the NLTK
    # data of this interpreter: the runner chooses each suite's.
    env = dict((key, value) for key, value in os.environ.items()
               if not key.startswith("PYTEST_XDIST") and key not in ("NLTK_DATA", "PYTHON"))
    env.update(env_added)
    process = subprocess.Popen(command, cwd=ROOT, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    out, _ = process.communicate()
    return process.returncode, out.decode("utf-8")


def test_a_suite_in_workers_then_serial(tmpdir):
    status, out = run(tmpdir, FAKE_TESTS, ["a=" + sys.executable], "--cores", "2",
                      IN_WORKERS="1")
    assert status == 0, out
    lines = out.splitlines()
    assert "suites: 5 passed, 0 failed, 2 skipped" == lines[-1]
    assert any(line.startswith("  a      5 passed, 0 failed, 2 skipped in ")
               and line.endswith(" on 2 processes") for line in lines), out


PYTHON2 = os.path.join(ROOT, ".venv", "bin", "python")


@pytest.mark.skipif(not os.path.exists(PYTHON2), reason="no .venv/ (make env)")
def test_a_suite_on_python_2(tmpdir):
    status, out = run(tmpdir, FAKE_TESTS, ["old=" + PYTHON2], "--cores", "2", IN_WORKERS="1")
    assert status == 0, out
    assert out.splitlines()[-1] == "suites: 5 passed, 0 failed, 2 skipped"


def test_two_suites_share_the_cores_and_one_summary(tmpdir):
    status, out = run(tmpdir, FAKE_TESTS, ["a=" + sys.executable, "b=" + sys.executable],
                      "--cores", "2", IN_WORKERS="0")
    assert status == 0, out
    lines = out.splitlines()
    assert "suites: 10 passed, 0 failed, 4 skipped" == lines[-1]
    for name in "ab":
        assert any(line.startswith("  %s      5 passed, 0 failed, 2 skipped in " % name)
                   and line.endswith(" on 1 process") for line in lines), out


def test_a_suite_of_its_own_tests(tmpdir):
    other = tmpdir.mkdir("other").join("test_other.py")
    other.write("def test_only():\n    pass\n")
    status, out = run(tmpdir, FAKE_TESTS, ["a=" + sys.executable, "b=" + sys.executable],
                      "--cores", "2", "--tests-of", "b:" + str(other), IN_WORKERS="0")
    assert status == 0, out
    assert "  b      1 passed, 0 failed, 0 skipped in " in out
    assert "  a      5 passed, 0 failed, 2 skipped in " in out
    assert out.splitlines()[-1] == "suites: 6 passed, 0 failed, 2 skipped"


SERIAL_TESTS = '''
import os
import pytest


@pytest.mark.serial
@pytest.mark.parametrize("n", range(6))
def test_alone(n):
    assert "PYTEST_XDIST_WORKER" not in os.environ
    with open(os.path.join(os.environ["SEEN"], "%d-%d" % (n, os.getpid())), "w"):
        pass
'''


@pytest.mark.parametrize("options, processes", [((), 1), (("--split-serial",), 2)])
def test_serial_tests_split_over_processes(tmpdir, options, processes):
    seen = tmpdir.mkdir("seen")
    status, out = run(tmpdir, SERIAL_TESTS, ["a=" + sys.executable], "--cores", "2", *options,
                      SEEN=str(seen))
    assert status == 0, out
    assert out.splitlines()[-1] == "suites: 6 passed, 0 failed, 0 skipped"
    runs = [name.split("-") for name in os.listdir(str(seen))]
    assert sorted(int(n) for n, _ in runs) == list(range(6))
    assert len(set(pid for _, pid in runs)) == processes


FAILING_TESTS = '''
import pytest


def test_passes():
    pass


def test_fails():
    assert 1 == 2, "the failure's own message"


@pytest.mark.serial
def test_serial_fails():
    raise RuntimeError("serial")
'''


def test_a_failure_fails_the_run_and_its_log_is_shown(tmpdir):
    status, out = run(tmpdir, FAILING_TESTS, ["only=" + sys.executable], "--cores", "2")
    assert status == 1
    assert out.splitlines()[-1] == "suites: 1 passed, 2 failed, 0 skipped"
    assert "the failure's own message" in out and "RuntimeError: serial" in out
    assert "  failed: only (" in out


def test_one_process_runs_without_workers(tmpdir):
    # One core: no xdist, so the tests that expect a worker fail, and the
    # serial ones pass.
    status, out = run(tmpdir, FAKE_TESTS, ["one=" + sys.executable], "--cores", "1",
                      IN_WORKERS="1")
    assert status == 1
    assert out.splitlines()[-1] == "suites: 1 passed, 4 failed, 2 skipped"


@pytest.mark.parametrize("options, status", [((), 0), (("--require",), 1)])
def test_a_missing_interpreter_is_said(tmpdir, options, status):
    found, out = run(tmpdir, FAKE_TESTS, ["gone=no/such/python"], *options)
    assert found == status
    assert "gone   not run: no no/such/python" in out
    assert out.splitlines()[-1] == "suites: 0 passed, 0 failed, 0 skipped"


def test_an_interpreter_that_does_not_run_fails(tmpdir):
    # The other suite takes both cores.
    status, out = run(tmpdir, FAKE_TESTS, ["broken=/bin/false", "a=" + sys.executable],
                      "--cores", "2", IN_WORKERS="1")
    assert status == 1
    assert "broken not run: /bin/false does not run (exit status 1)" in out
    assert "Traceback" not in out
    assert out.splitlines()[-2:] == ["  failed: broken", "suites: 5 passed, 0 failed, 2 skipped"]
