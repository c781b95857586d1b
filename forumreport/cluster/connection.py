"""The Dask cluster that the report runs on (Python 3 only): a new
LocalCluster on the loopback interface, or an existing cluster's scheduler."""
from __future__ import absolute_import, division, print_function, unicode_literals

import contextlib
import copy
import logging
import sys

from forumreport.backend import CannotRun, Stopped
from forumreport.cluster import tasks

INSTALL = ("pip install dask==2026.11.0 distributed==2026.11.0 (or, from the "
           "source tree, pip install '.[dask]')")
# Seconds to wait for an existing scheduler to answer.
CONNECT_TIMEOUT = 30
# The settings of a LocalCluster's workers.  They spill to disk by their
# resident memory only: dask's estimate of a counting table counts each key
# twice (in the dict and in its entry), and spilled a large forum's tables
# long before memory ran short.  Their event loops wake less often: each
# wake takes the GIL from the counting.  The profiler (the dashboard's
# profile) samples every 100 ms, not every 10; the loop's health check runs
# every second, not 50 times a second; the system monitor (the dashboard's
# CPU, memory and I/O plots) every 2 s, not every 0.5 s (what each costs an
# idle worker: docs/performance.md).  The memory monitor, which pauses or
# restarts a worker short of memory, keeps Dask's 100 ms.
LOCAL_WORKERS = {"distributed.worker.memory.target": False,
                 "distributed.worker.profile.interval": "100ms",
                 "distributed.admin.tick.interval": "1000ms",
                 "distributed.admin.system-monitor.interval": "2000ms"}


class ClusterError(CannotRun):
    """A cluster option that cannot be used here; its message says why."""


class ClusterFailed(Stopped):
    """The cluster stopped answering or lost what the report needs."""

    def __init__(self, cause):
        Stopped.__init__(self, "the cluster failed: %s; the report was not written" % cause)
        self.cause = cause


def require():
    """Raises ClusterError unless Dask's distributed scheduler can be used."""
    if sys.version_info[0] < 3:
        raise ClusterError("the cluster options need Python 3 (Dask has no release "
                           "for Python 2.7); run the command with Python 3")
    try:
        import distributed  # noqa: F401
    except ImportError:
        raise ClusterError("the cluster options need dask and distributed: " + INSTALL)


@contextlib.contextmanager
def connect(workers=None, scheduler=None, text_engine="auto"):
    """A client of the scheduler at `scheduler`, or of a new LocalCluster of
    `workers` processes on the loopback interface, closed on leaving; the
    text engine `text_engine` started in every worker (ClusterError where
    "native" cannot run on one)."""
    require()
    import dask
    from distributed import Client, LocalCluster
    cluster = None
    try:
        if scheduler is not None:
            try:
                client = Client(scheduler, timeout=CONNECT_TIMEOUT)
            except (OSError, IOError) as e:
                raise ClusterError("cannot reach the scheduler at %s: %s" % (scheduler, e))
        else:
            with dask.config.set(LOCAL_WORKERS):
                # a copy of its own: a worker restarted later gets it too
                settings = copy.deepcopy(dask.config.config)
                # The scheduler and the nannies, which share this process
                # and its GIL, take the event loop's settings too (their
                # ticks kept it busy while idle).
                cluster = LocalCluster(n_workers=workers, threads_per_worker=1,
                                       processes=True,
                                       # failures are reported by the command,
                                       # not logged by the workers
                                       host="127.0.0.1", silence_logs=logging.CRITICAL,
                                       # a free port: another cluster may hold 8787
                                       dashboard_address="127.0.0.1:0", config=settings)
            client = Client(cluster)
        # NLTK's models loaded in every worker before the report starts,
        # and the sentence tokenizer here (the cuts at the partitions'
        # starts are tried here; in a LocalCluster, loading it later would
        # hold up the scheduler, which shares this process).
        refused = [(worker, why) for worker, why in
                   sorted(client.run(tasks.prepare, text_engine).items()) if why]
        if refused:
            raise ClusterError("--text-engine native cannot run on the worker %s: %s"
                               % refused[0])
        tokenizer()
        try:
            yield client
        finally:
            client.close()
    finally:
        if cluster is not None:
            cluster.close()


def tokenizer():
    """This process's sentence tokenizer, None when it cannot load one (the
    workers report the cause if they cannot either)."""
    try:
        return tasks.tokenizer()
    except Exception:
        return None


def dashboard(client):
    """What to say of the scheduler's dashboard: its link, or, when the
    scheduler cannot serve one (it needs bokeh where it runs), how to have
    one."""
    try:
        served = client.run_on_scheduler(_has_bokeh)
    except Exception:  # a scheduler that runs no code of ours: its link
        served = True
    if not served:
        from distributed.versions import BOKEH_REQUIREMENT
        return ("no dashboard: the scheduler needs %s for one (pip install '%s' "
                "where it runs)" % (BOKEH_REQUIREMENT, BOKEH_REQUIREMENT))
    return "dashboard: %s" % client.dashboard_link


def _has_bokeh():
    import importlib.util
    return importlib.util.find_spec("bokeh") is not None
