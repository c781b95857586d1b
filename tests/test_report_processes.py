"""forumstat-report and its worker processes: a worker that dies, SIGTERM,
an analysis that fails in the workers."""
from __future__ import print_function

import collections
import io
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from conftest import realdata_path
from test_report_command import KEYS, command_env, run_command

# No run of these tests takes nearly this long (seconds): past it the
# command counts as hung and is killed.
HUNG = 60

# Signals sent to a run at a time chosen by the clock (a second and a half
# into a run of a few seconds): not beside the other tests.
pytestmark = pytest.mark.serial


@pytest.fixture(scope="module")
def long_dump(tmpdir_factory):
    """The real dumps together, twice: a run of a few seconds with two jobs."""
    records = []
    for name in ["beer-forum.json", "coffee-forum.json", "quantumcomputing-forum.json"]:
        with io.open(realdata_path(name), "rb") as f:
            records += json.loads(f.read().decode("utf-8"))
    path = tmpdir_factory.mktemp("long").join("long.json")
    path.write_binary(json.dumps(records * 2).encode("utf-8"))
    return str(path)


def processes():
    """(pid, state, parent, group) of every process."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with io.open("/proc/%s/stat" % entry, "rb") as f:
                    fields = f.read().rsplit(b")", 1)[1].split()
            except (IOError, OSError):
                continue
            found.append((int(entry), fields[0], int(fields[1]), int(fields[2])))
    return found


def children(pid):
    """The processes whose parent is `pid`."""
    return sorted(found for found, _, parent, _ in processes() if parent == pid)


def group_left(group):
    """The processes of `group` still running once its exited members
    (which the system reaps in its own time) are gone."""
    deadline = time.time() + 5
    while True:
        members = [(pid, state) for pid, state, _, of in processes() if of == group]
        running = [pid for pid, state in members if state != b"Z"]
        if running or not members or time.time() > deadline:
            return running or [pid for pid, _ in members]
        time.sleep(0.05)


class Run(object):
    """The command in a session of its own, its output gathered, killed
    with its whole group when it hangs."""

    def __init__(self, args):
        self.process = subprocess.Popen(
            [sys.executable, "-m", "forumreport"] + list(args), env=command_env(),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=os.setsid)
        self.hung = False
        self.watchdog = threading.Timer(HUNG, self._kill)
        self.watchdog.start()

    def _kill(self):
        self.hung = True
        os.killpg(self.process.pid, signal.SIGKILL)

    def workers(self, count):
        """The worker processes, once `count` of them run."""
        deadline = time.time() + HUNG
        while time.time() < deadline:
            found = children(self.process.pid)
            if len(found) >= count:
                return found
            time.sleep(0.02)
        pytest.fail("the workers did not start")

    def finish(self):
        """(exit status, stdout bytes, stderr text); fails when the command
        hung or left a process of its group behind."""
        out, err = self.process.communicate()
        self.watchdog.cancel()
        assert not self.hung
        assert group_left(self.process.pid) == []
        return self.process.returncode, out, err.decode("utf-8")


def test_a_killed_worker_ends_the_run(long_dump):
    run = Run([long_dump, "-f", "json", "-j", "2"])
    victim = run.workers(2)[0]
    os.kill(victim, signal.SIGKILL)
    status, out, err = run.finish()
    assert (status, out) == (1, b"")
    assert err == ("forumstat-report: a worker process (pid %d) was killed by SIGKILL; "
                   "the report is incomplete and was not written\n" % victim)


def test_sigterm_stops_the_workers(long_dump):
    from forumreport.backend import usable_cores
    run = Run([long_dump, "-f", "json", "-j", "3"])
    # as many as the command may use, on a machine of two cores
    run.workers(min(3, usable_cores()))
    os.kill(run.process.pid, signal.SIGTERM)
    status, out, err = run.finish()
    assert (status, out, err) == (143, b"", "forumstat-report: terminated\n")


def test_sigterm_with_one_job(long_dump):
    # analyze_data's own call (the native engine would be done before).
    run = Run([long_dump, "-f", "json", "-j", "1", "--text-engine", "nltk"])
    time.sleep(1.5)
    os.kill(run.process.pid, signal.SIGTERM)
    status, out, err = run.finish()
    assert (status, out, err) == (143, b"", "forumstat-report: terminated\n")


FAILING_TOPICS = """
import sys, forumstat
from forumreport import cli
def broken(node):
    raise ValueError("no content")
forumstat.get_node_content = broken
sys.exit(cli.main([%r, "-f", "json", "-j", %r]))
"""


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_failing_analysis_is_named_and_the_others_reported(forumstat, jobs):
    path = realdata_path("coffee-forum.json")
    process = subprocess.Popen([sys.executable, "-c", FAILING_TOPICS % (path, jobs)],
                               env=command_env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 1
    assert err.decode("utf-8") == ("forumstat-report: the analysis most_active_topics "
                                   "failed: ValueError: no content\n")
    report = json.loads(out.decode("utf-8"), object_pairs_hook=collections.OrderedDict)
    report.pop("overview")
    report.pop("title")
    tables = report.pop("tables")
    assert list(report) == [key for key in KEYS if key != "most_active_topics"]
    assert tables["most_active_topics"]["reason"] == "failed: ValueError: no content"
    expected = forumstat.analyze_data(forumstat.load_json_data(path))
    assert report == json.loads(json.dumps(dict((key, expected[key]) for key in report)))


def test_many_jobs_on_a_tiny_dump(tmpdir):
    path = tmpdir.join("one.json")
    path.write_binary(b'[{"title": "T", "body": "One body. Two.", "author": "a", '
                      b'"answers": []}]')
    outputs = [run_command([str(path), "-f", "json", "-j", jobs]) for jobs in ("1", "9")]
    assert outputs[0] == outputs[1] and outputs[0][0] == 0


@pytest.mark.parametrize("signum, ended_by", [(signal.SIGTERM, signal.SIGTERM),
                                              (signal.SIGINT, None)])
def test_a_worker_not_yet_started_does_as_its_handlers_will(signum, ended_by):
    # A worker forked while the command's handlers are still its own gets a
    # signal before it sets its handlers: it ends quietly on SIGTERM and
    # leaves SIGINT to the parent, with nothing raised in its start.
    from forumreport import cli
    owner = cli._OWNER[0]
    previous = signal.signal(signum, cli._interrupt)
    cli._OWNER[0] = os.getpid()
    try:
        pid = os.fork()
        if pid == 0:
            status = 0
            try:
                os.kill(os.getpid(), signum)
                time.sleep(0.5)
            except BaseException:
                status = 3
            finally:
                os._exit(status)
        _, status = os.waitpid(pid, 0)
    finally:
        signal.signal(signum, previous)
        cli._OWNER[0] = owner
    if ended_by is None:
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    else:
        assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == ended_by
