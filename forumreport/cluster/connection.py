"""The Dask cluster that the report runs on (Python 3 only): a new
LocalCluster on the loopback interface, or an existing cluster's scheduler.

The command's own LocalCluster talks TLS with credentials made for the run
(distributed's Security.temporary(), in this process's memory only), so
that no other user of the machine can connect to its scheduler, nannies or
workers and run code with the command's rights.  An existing cluster's
credentials come from Dask's configuration (distributed.comm.tls.*, as the
README shows), and its scheduler is first asked for Dask's handshake within
the connect time-out (distributed.comm.timeouts.connect, 30 s by default):
a listener that never answers, or answers something else, ends the run
with a message instead of a hang or a decoder's error."""
from __future__ import absolute_import, division, print_function, unicode_literals

import contextlib
import copy
import logging
import sys

from forumreport.backend import CannotRun, Stopped, describe
from forumreport.cluster import tasks

INSTALL = ("pip install dask==2026.11.0 distributed==2026.11.0 (or, from the "
           "source tree, pip install '.[dask]')")
INSTALL_CRYPTOGRAPHY = ("pip install cryptography==50.0.2 (or, from the source tree, "
                        "pip install '.[dask]')")
# Where the README says how to give an existing cluster's credentials.
CREDENTIALS = ("give the cluster's credentials in Dask's configuration "
               "(distributed.comm.tls.ca-file, .client.cert, .client.key; the README "
               "shows how)")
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


def require(own=False):
    """Raises ClusterError unless Dask's distributed scheduler can be used
    (and, for a LocalCluster of our `own`, its TLS credentials made)."""
    if sys.version_info[0] < 3:
        raise ClusterError("the cluster options need Python 3 (Dask has no release "
                           "for Python 2.7); run the command with Python 3")
    try:
        import distributed  # noqa: F401
    except ImportError:
        raise ClusterError("the cluster options need dask and distributed: " + INSTALL)
    if own:
        try:
            import cryptography  # noqa: F401
        except ImportError:
            raise ClusterError("--dask-workers needs cryptography for the TLS credentials "
                               "of its cluster: " + INSTALL_CRYPTOGRAPHY)


def connect_timeout():
    """Seconds to wait for an existing scheduler: Dask's own connect
    time-out (distributed.comm.timeouts.connect)."""
    import dask
    import distributed  # noqa: F401 (its configuration's defaults)
    from dask.utils import parse_timedelta
    return parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"),
                           default="seconds")


def _reach(scheduler, security, timeout):
    """Raises ClusterError unless a Dask scheduler at the address
    `scheduler` answers Dask's handshake within `timeout` seconds, spoken
    with `security`'s credentials."""
    import asyncio
    from distributed.comm import CommClosedError, connect as open_comm
    from distributed.comm.addressing import parse_address, parse_host_port
    from distributed.comm.registry import get_backend
    try:
        scheme, location = parse_address(scheduler)
        get_backend(scheme)
        if scheme in ("tcp", "tls"):
            parse_host_port(location)
    except ValueError as e:
        raise ClusterError("%s is no address of a scheduler (tcp://HOST:PORT or "
                           "tls://HOST:PORT): %s" % (scheduler, e))
    arguments = security.get_connection_args("client")
    if scheme == "tls" and arguments.get("ssl_context") is None:
        raise ClusterError("the scheduler at %s takes TLS connections: %s"
                           % (scheduler, CREDENTIALS))
    if scheme != "tls" and arguments.get("require_encryption"):
        raise ClusterError("Dask's configuration requires encryption "
                           "(distributed.comm.require-encryption): give the scheduler's "
                           "address as tls://..., not %s" % scheduler)

    loop = asyncio.new_event_loop()
    # What the decoder logs of an answer it cannot read is said below, once.
    logger = logging.getLogger("distributed")
    level = logger.level
    logger.setLevel(logging.CRITICAL + 1)
    try:
        # the handshake itself has no time-out of its own
        loop.run_until_complete(asyncio.wait_for(
            open_comm(scheduler, timeout=timeout, **arguments), timeout)).abort()
    except asyncio.TimeoutError:
        raise ClusterError("no Dask scheduler answered at %s within %g s (Dask's "
                           "distributed.comm.timeouts.connect)" % (scheduler, timeout))
    except CommClosedError as e:
        hint = ""
        if scheme != "tls":
            hint = ("; a scheduler that takes TLS connections is given as tls://... and "
                    "the cluster's credentials in Dask's configuration (see the README)")
        raise ClusterError("the scheduler at %s closed the connection: %s%s"
                           % (scheduler, e, hint))
    except (OSError, IOError) as e:
        raise ClusterError("cannot reach the scheduler at %s: %s" % (scheduler, e))
    except Exception as e:  # what a Dask scheduler never sends
        raise ClusterError("what answers at %s is no Dask scheduler: its answer could not "
                           "be read (%s)" % (scheduler, describe(e) if "%s" % e
                                             else type(e).__name__))
    finally:
        logger.setLevel(level)
        loop.close()


@contextlib.contextmanager
def connect(workers=None, scheduler=None, text_engine="auto"):
    """A client of the scheduler at `scheduler`, or of a new LocalCluster of
    `workers` processes on the loopback interface, closed on leaving; the
    text engine `text_engine` started in every worker (ClusterError where
    "native" cannot run on one)."""
    require(own=scheduler is None)
    import dask
    from distributed import Client, LocalCluster
    from distributed.security import Security
    cluster = None
    try:
        if scheduler is not None:
            timeout = connect_timeout()
            security = Security()  # from Dask's configuration
            _reach(scheduler, security, timeout)
            try:
                client = Client(scheduler, timeout=timeout, security=security)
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
                                       processes=True, security=Security.temporary(),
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
