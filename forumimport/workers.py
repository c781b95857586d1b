"""The import's worker processes: forked once the user names are read, each
with a pipe of its own, taking a task at a time (forumimport.segments does
the work) and sending back its outcome.

A worker ignores SIGINT (Ctrl-C reaches the whole process group: the parent
handles it and stops the workers) and dies of SIGTERM; it leaves when its
pipe closes.  A task that raises anything but the input errors that the
tasks report themselves comes back as ("failed", traceback): the parent
then runs the import in one process, which fails the same way.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import ctypes
import errno
import gc
import io
import multiprocessing
import os
import select
import signal
import traceback

from forumimport import segments

# What a forked worker reads: set in the parent before the workers start.
SHARED = {}


# Workers that give their tasks' memory back to the system, from this many
# on: the allocator otherwise keeps what a task freed for the next one, and
# the high-water marks of many workers add up (fifteen about 50 MiB), while
# taking the pages again costs a tenth more CPU time, which a few workers'
# few MiB are not worth.
TRIM_FROM = 3


def _heap_trimmer():
    """The C library's malloc_trim, where there is one (glibc)."""
    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (AttributeError, OSError):
        return None
    trim.argtypes, trim.restype = [ctypes.c_size_t], ctypes.c_int
    return trim


# A threshold of the cyclic collector's oldest generation that a worker never
# reaches (the collector takes a C int).
NEVER = 2 ** 30


class WorkerDied(Exception):
    """A worker process ended without being asked to."""


def usable_cores():
    """The number of cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # Python 2: the kernel's own list of them
        try:
            with io.open("/proc/self/status", encoding="ascii", errors="replace") as status:
                for line in status:
                    if line.startswith("Cpus_allowed_list:"):
                        return max(1, _count_cores(line.split(":", 1)[1].strip()))
        except (IOError, OSError, ValueError):
            pass
        try:
            return multiprocessing.cpu_count()
        except NotImplementedError:
            return 1


def _count_cores(ranges):
    """The number of cores in a list such as "0-3,8,10-11"."""
    count = 0
    for part in ranges.split(","):
        low, _, high = part.partition("-")
        count += int(high or low) - int(low) + 1
    return count


def _read(start, end):
    """Bytes [start, end) of the shared source's file."""
    stream = SHARED.get("stream")
    if stream is None:
        stream = SHARED["stream"] = io.open(SHARED["source"].path, "rb")
    stream.seek(start)
    return stream.read(end - start)


def _data(task):
    """A segment task's bytes: sent with it, in a slot of the shared Ring, or
    in the file."""
    if task.get("data") is not None:
        return task["data"]
    if task.get("slot") is not None:
        return SHARED["ring"].read(*task["slot"])
    return _read(task["start"], task["end"])


# A bucket's spool lines wait here until they are this many bytes, or all of
# a worker's until they are SPOOL_BUFFER: a bucket's lines then come in a few
# large extents, not one a segment (the answers to old questions fall into
# many buckets).
BUCKET_FLUSH = 256 << 10
SPOOL_BUFFER = 2 << 20


class _Spool(object):
    """This worker's spool file in a folder, and the lines waiting for it."""

    def __init__(self, folder):
        self.path = os.path.join(folder, ".spool-worker-%d" % os.getpid())
        self.stream = io.open(self.path, "ab")
        self.waiting, self.sizes = {}, {}
        self.waiting_bytes = 0

    def add(self, buckets):
        """Takes a segment's lines by bucket; the extents written, as a
        flat list of (bucket, start, length)."""
        full = []
        for key, data in buckets.items():
            self.waiting.setdefault(key, []).append(data)
            self.sizes[key] = self.sizes.get(key, 0) + len(data)
            self.waiting_bytes += len(data)
            if self.sizes[key] >= BUCKET_FLUSH:
                full.append(key)
        if self.waiting_bytes >= SPOOL_BUFFER:
            full = list(self.waiting)
        return self.flush(full)

    def flush(self, keys=None):
        extents = []
        for key in list(self.waiting) if keys is None else keys:
            parts = self.waiting.pop(key)
            size = self.sizes.pop(key)
            extents.extend((key, self.stream.tell(), size))
            self.stream.writelines(parts)
            self.waiting_bytes -= size
        self.stream.flush()
        return extents


def _spool(folder):
    spool = SHARED.get("spool")
    if spool is None or os.path.dirname(spool.path) != folder:
        if spool is not None:
            spool.stream.close()
        spool = SHARED["spool"] = _Spool(folder)
    return spool


# The pieces of the buckets put in order here, by task, until they are placed.
_HELD = {}


def work(task):
    """The outcome of one task (a dictionary with its "kind")."""
    kind, source = task["kind"], SHARED["source"]
    if kind == "convert":
        outcome = segments.convert(source, SHARED["names"], SHARED["meta"], task["shift"],
                                   task["task"], task["start"], _data(task), task["first"],
                                   task["last"], task["spool"] is not None)
        buckets = outcome.pop("buckets")
        if task["spool"] is not None:
            spool = _spool(task["spool"])
            outcome.update(spool=spool.path, extents=spool.add(buckets))
        return outcome
    if kind == "flush":
        spool = SHARED.get("spool")
        if spool is None:
            return {"spool": None, "extents": []}
        return {"spool": spool.path, "extents": spool.flush()}
    if kind == "users":
        return dict(segments.users(source, task["start"], _data(task), task["first"],
                                   task["last"]), task=task["task"])
    if kind in ("occurrences", "answer_ids"):
        data = _data(task)
        if kind == "occurrences":
            outcome = segments.occurrences(source, task["post_kind"], task["wanted"],
                                           task["start"], data, task["first"], task["last"], 0)
        else:
            outcome = segments.answer_ids(source, data, task["first"], task["last"])
        outcome.update(task=task["task"], lines=segments.lines_in(data))
        return outcome
    if kind == "assemble":
        outcome = segments.assemble_bucket(task["extents"], task["invalid"], SHARED["meta"],
                                           task["base"], task["starts"], task["by_file_order"])
        if task["keep"] and outcome["pieces"]:
            _HELD[task["task"]] = outcome["pieces"]
            outcome["pieces"] = [(partition, len(data), questions, answers)
                                 for partition, data, questions, answers in outcome["pieces"]]
        return outcome
    if kind == "place":
        segments.place(_HELD.pop(task["held"]), task["targets"])
        return {}
    raise ValueError("no such task: %r" % (kind,))


def _serve(connection, inherited, trimming):
    """A worker's loop: a task in, its outcome out, until the parent closes
    the connection (or goes away); its memory given back after each task
    when `trimming`."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    for other in inherited:
        other.close()
    if SHARED.get("nice"):
        os.nice(SHARED["nice"])
    if not hasattr(gc, "freeze"):
        # Python 2 cannot leave the parent's objects out of the worker's
        # collections, and a full collection writes to each of them,
        # copying its page: the worker collects its young generations only.
        young, middle, _ = gc.get_threshold()
        gc.set_threshold(young, middle, NEVER)
    trim = _heap_trimmer() if trimming else None
    while True:
        try:
            task = connection.recv()
        except (EOFError, IOError, OSError):
            return
        try:
            outcome = ("done", work(task))
        except Exception:
            outcome = ("failed", traceback.format_exc())
        try:
            connection.send(outcome)
        except (IOError, OSError):  # the parent is stopping
            return
        # the task's objects are gone once its outcome is sent: their memory
        # goes back to the system
        task = outcome = None
        if trim is not None:
            trim(0)


def _fork_context():
    get_context = getattr(multiprocessing, "get_context", None)
    return get_context("fork") if get_context else multiprocessing


class Workers(object):
    """Forked worker processes, each with its own connection."""

    def __init__(self, count):
        context = _fork_context()
        # The collector of a worker would write to every object it shares
        # with this process (and so copy its page): on 3 the objects made so
        # far are left out of the workers' collections (and given back to
        # this process's once they are forked).
        freeze = getattr(gc, "freeze", None)
        if freeze:
            freeze()
        self.processes, self.connections = [], []
        self.stopped = False
        try:
            for _ in range(count):
                mine, theirs = context.Pipe()
                process = context.Process(target=_serve,
                                          args=(theirs, self.connections + [mine],
                                                count >= TRIM_FROM))
                process.daemon = True
                self.connections.append(mine)
                self.processes.append(process)
                process.start()
                theirs.close()
        except BaseException:
            self.stop()
            raise
        finally:
            if freeze:
                gc.unfreeze()

    def __len__(self):
        return len(self.processes)

    def check(self):
        """Raises WorkerDied for a worker that has ended."""
        for process in self.processes:
            if process.exitcode is not None:
                raise WorkerDied(self._death(process))

    @staticmethod
    def _death(process):
        code = process.exitcode
        if code is not None and code < 0:
            how = "was killed by signal %d" % -code
        elif code is not None:
            how = "exited with status %d" % code
        else:
            how = "closed its connection"
        return "a worker process (pid %d) %s" % (process.pid, how)

    def send(self, index, task):
        try:
            self.connections[index].send(task)
        except (IOError, OSError):
            self.processes[index].join(1)
            raise WorkerDied(self._death(self.processes[index]))

    def receive(self, index):
        try:
            return self.connections[index].recv()
        except (EOFError, IOError, OSError):
            self.processes[index].join(1)
            raise WorkerDied(self._death(self.processes[index]))

    def ready(self, indexes, timeout, also=None):
        """The indexes among `indexes` whose connection has an outcome; the
        wait also ends when the descriptor `also` can be read."""
        connections = dict((self.connections[index].fileno(), index) for index in indexes)
        if not connections and also is None:
            return []
        try:
            ready = select.select(list(connections) + ([also] if also is not None else []),
                                  [], [], timeout)[0]
        except (select.error, OSError) as e:  # Python 2: interrupted by a signal
            if e.args and e.args[0] == errno.EINTR:
                return []
            raise
        return [connections[descriptor] for descriptor in ready if descriptor in connections]

    def stop(self):
        """Ends every worker: idle ones leave when their connection closes,
        busy ones are terminated, and any left after a second killed."""
        if self.stopped:
            return
        self.stopped = True
        for connection in self.connections:
            connection.close()
        started = [process for process in self.processes if process.pid is not None]
        for process in started:
            process.join(0.2)
        for process in started:
            if process.exitcode is None:
                process.terminate()
        for process in started:
            process.join(1)
            if process.exitcode is None:
                os.kill(process.pid, signal.SIGKILL)
                process.join()
