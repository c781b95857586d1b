"""How many worker processes forumstat-report starts: at most one per core
that it may use and one per piece of the texts, whatever --jobs or
--dask-workers asks, with a line on a terminal when it starts fewer."""
from __future__ import print_function

import contextlib
import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT, realdata_path
from py23 import PY3
from test_report_command import (SAMPLE, command_env, run_command, run_on_terminal,
                                 screen)

TINY = (b'[{"title": "T", "body": "One body. Two.", "author": "a", '
        b'"answers": [{"author": "b", "body": "Yes."}]}]')


@pytest.fixture
def started(monkeypatch):
    """The numbers of workers that the local engine forks, run by run."""
    from forumreport.local import engine
    counts = []
    real = engine.Workers

    class Counted(real):
        def __init__(self, count, starting=None):
            counts.append(count)
            real.__init__(self, count, starting)

    monkeypatch.setattr(engine, "Workers", Counted)
    return counts


@pytest.mark.parametrize("jobs, cores, forked, said", [
    (50, 2, 2, ["-j 50: 2 worker processes, one per core this process may use"]),
    (2, 2, 2, []),
    (2, 15, 2, []),
    # one core: analyze_data itself, in this process
    (10000, 1, None, ["-j 10000: this process may use one core: the analyses run in it, "
                      "as with -j 1"]),
])
def test_at_most_one_worker_per_core(forumstat, monkeypatch, started, jobs, cores, forked,
                                     said):
    from forumreport import backend, local
    from forumreport.settings import settings
    monkeypatch.setattr(backend, "usable_cores", lambda: cores)
    data = forumstat.load_json_data(realdata_path("coffee-forum.json"))
    told = []
    result = local.analyze(data, settings(jobs=jobs), say=told.append)
    assert started == ([] if forked is None else [forked])
    assert told == said
    assert result.failures == {}
    assert dict(result.report) == dict(local.analyze(data, settings(jobs=1)).report)


@pytest.mark.parametrize("jobs, forked, said", [
    # one piece of each text
    (9, 2, ["2 worker processes, one per piece of the texts"]),
    (2, 2, []),
])
def test_at_most_one_worker_per_piece(forumstat, tmpdir, monkeypatch, started, jobs, forked,
                                      said):
    from forumreport import backend, local
    from forumreport.settings import settings
    monkeypatch.setattr(backend, "usable_cores", lambda: 16)
    path = tmpdir.join("tiny.json")
    path.write_binary(TINY)
    data = forumstat.load_json_data(str(path))
    told = []
    result = local.analyze(data, settings(jobs=jobs), say=told.append)
    assert (started, told) == ([forked], said)
    assert dict(result.report) == dict(forumstat.analyze_data(data))


# The command, writing the number of worker processes it forks, run by run,
# to the file named by WORKERS_FILE.
COUNTING = """
import os, sys
from forumreport import cli
from forumreport.local import engine

real = engine.Workers

class Counted(real):
    def __init__(self, count, starting=None):
        with open(os.environ["WORKERS_FILE"], "a") as stream:
            stream.write("%d\\n" % count)
        real.__init__(self, count, starting)

engine.Workers = Counted
sys.exit(cli.main(sys.argv[1:]))
"""


def forked(tmpdir, args, **popen):
    """Runs the command: (exit status, stdout bytes, the numbers of worker
    processes it forked)."""
    tmpdir.join("counting_workers.py").write(COUNTING)
    counts = tmpdir.join("workers.txt")
    env = command_env({"WORKERS_FILE": str(counts)})
    env["PYTHONPATH"] = os.pathsep.join([str(tmpdir), env["PYTHONPATH"]])
    process = subprocess.Popen([sys.executable, "-m", "counting_workers"] + list(args),
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               cwd=ROOT, **popen)
    out, err = process.communicate()
    assert err == b""
    numbers = [int(line) for line in counts.read().split()] if counts.check() else []
    return process.returncode, out, numbers


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"),
                    reason="no sched_setaffinity on this Python")
def test_the_command_keeps_to_the_cores_it_may_use(tmpdir):
    two = set(sorted(os.sched_getaffinity(0))[:2])
    if len(two) < 2:
        pytest.skip("one core only")
    path = realdata_path("coffee-forum.json")
    status, out, numbers = forked(tmpdir, [path, "-f", "json", "-j", "12"],
                                  preexec_fn=lambda: os.sched_setaffinity(0, two))
    assert (status, numbers) == (0, [2])
    assert out == run_command([path, "-f", "json", "-j", "1"])[1]


def test_the_command_forks_no_worker_without_a_piece(tmpdir):
    path = tmpdir.join("tiny.json")
    path.write_binary(TINY)
    status, out, numbers = forked(tmpdir, [str(path), "-f", "json", "-j", "9"])
    assert (status, numbers) == (0, [2])
    assert out == run_command([str(path), "-f", "json", "-j", "1"])[1]


def which(name):
    if PY3:
        return shutil.which(name)
    import distutils.spawn
    return distutils.spawn.find_executable(name)


@pytest.mark.skipif(not which("taskset"), reason="no taskset")
def test_usable_cores_follow_the_affinity_on_both_interpreters():
    process = subprocess.Popen(
        ["taskset", "-c", "0", sys.executable, "-c",
         "import sys; sys.path.insert(0, %r); from forumreport.backend import usable_cores; "
         "print(usable_cores())" % ROOT], stdout=subprocess.PIPE)
    assert process.communicate()[0].strip() == b"1"


@pytest.mark.parametrize("text, count", [
    (b"Cpus_allowed_list:\t0-3,8\n", 5),
    (b"Name:\tpython\nCpus_allowed_list:\t7\n", 1),
    (b"Cpus_allowed_list:\t0-1,4-5,9-11\n", 7),
    (b"Name:\tpython\n", None),
    (b"Cpus_allowed_list:\tx\n", None),
])
def test_the_affinity_as_linux_lists_it(tmpdir, text, count):
    from forumreport import backend
    status = tmpdir.join("status")
    status.write_binary(text)
    assert backend._allowed_cores(str(status)) == count


# A command that may use two cores, whatever the machine has.
TWO_CORES = """
import sys
from forumreport import backend, cli
backend.usable_cores = lambda: 2
sys.exit(cli.main(sys.argv[1:]))
"""


@pytest.mark.parametrize("on_terminal", [True, False])
def test_the_line_that_says_so_is_shown_with_the_progress(tmpdir, monkeypatch, on_terminal):
    tmpdir.join("two_cores.py").write(TWO_CORES)
    monkeypatch.setenv("PYTHONPATH", str(tmpdir))
    args = [realdata_path("coffee-forum.json"), "-f", "json", "-j", "12"]
    if on_terminal:
        status, out, shown = run_on_terminal(args, module="two_cores")
        assert screen(shown)[0] == ("forumstat-report: -j 12: 2 worker processes, "
                                    "one per core this process may use")
    else:
        process = subprocess.Popen([sys.executable, "-m", "two_cores"] + args,
                                   env=command_env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=ROOT)
        out, err = process.communicate()
        status = process.returncode
        # off a terminal the standard error is kept for what went wrong
        assert err == b""
    assert status == 0 and json.loads(out.decode("utf-8"))


@pytest.mark.skipif(not PY3, reason="Dask has no release for Python 2.7")
@pytest.mark.parametrize("asked, cores, given, said", [
    (10000, 3, 3, ["--dask-workers 10000: 3 worker processes, one per core this process "
                   "may use"]),
    (2, 3, 2, []),
])
def test_at_most_one_cluster_worker_per_core(monkeypatch, asked, cores, given, said):
    from forumreport import backend, cluster
    from forumreport.settings import Source, settings
    monkeypatch.setattr(backend, "usable_cores", lambda: cores)
    connected = []

    @contextlib.contextmanager
    def connect(workers, scheduler, text_engine="auto"):
        connected.append(workers)
        raise cluster.ClusterError("stopped here")
        yield

    monkeypatch.setattr(cluster, "connect", connect)
    told = []
    chosen = settings(dumps=[SAMPLE], dask_workers=asked)
    with pytest.raises(cluster.ClusterError):
        cluster.run(Source.of(chosen), chosen, progress=lambda *event: None, say=told.append)
    assert (connected, [line for line in told if "worker" in line]) == ([given], said)
