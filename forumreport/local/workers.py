"""The forked worker processes of the local engine: each counts the pieces
whose bounds it is sent, one at a time, and sends back their counts.

The workers are forked after the texts are made and NLTK's models loaded,
so they read the parent's copy; only the pieces' bounds go to them and only
their counts come back.  A worker that ends on its own ends the run with
WorkerDied.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import errno
import gc
import multiprocessing
import os
import select
import signal

from forumreport import analyses, pieces
from forumreport.backend import Stopped, describe, pickled

# A threshold of the cyclic collector's oldest generation that a worker never
# reaches (the collector takes a C int).
NEVER = 2 ** 30


class WorkerDied(Stopped):
    """A worker process ended without being asked to."""

    def __init__(self, death):
        Stopped.__init__(self, "%s; the report is incomplete and was not written" % death)
        self.death = death


def signal_name(number):
    for name in dir(signal):
        if name.startswith("SIG") and not name.startswith("SIG_") \
                and getattr(signal, name) == number:
            return name
    return "signal %d" % number


# What a forked worker reads: set in the parent before the workers start
# (see share).
_SHARED = {}


# The key of the task of the engine's Aside.
ASIDE = "(aside)"


def share(texts, length, tokenizer, aside=None):
    """Leaves the `texts` ({key: text}), the phrase `length`, the sentence
    `tokenizer` and the engine's `aside` where the workers forked from now
    on read them."""
    _SHARED.update(texts=texts, length=length, tokenizer=tokenizer, aside=aside)


def unshare():
    _SHARED.clear()


def _serve(connection, inherited):
    """A worker's loop: a piece's bounds in, its outcome out, until the
    parent closes the connection (or goes away)."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    for other in inherited:
        other.close()
    if not hasattr(gc, "freeze"):
        # Python 2 cannot leave the parent's objects out of the worker's
        # collections (see Workers), and a full collection writes to each of
        # them, copying its page: the worker collects its young generations
        # only.
        young, middle, _ = gc.get_threshold()
        gc.set_threshold(young, middle, NEVER)
    while True:
        try:
            task = connection.recv()
        except (EOFError, IOError, OSError):
            return
        outcome = _work(*task)
        try:
            connection.send(outcome)
        except (IOError, OSError):  # the parent is stopping
            return


def _work(key, start, end):
    """("counts", ...) with the piece's counts (pickled: so they wait for
    their turn in the parent in far less memory), ("joined", ...) when no
    sentence starts at `end`, or ("failed", ..., cause); for the ASIDE
    task, ("aside", ...) with its value, pickled."""
    if key == ASIDE:
        try:
            return ("aside", key, start, end, pickled(_SHARED["aside"].run(start)))
        except Exception as e:
            return ("failed", key, start, end, describe(e))
    try:
        accepted, sentences = pieces.split(_SHARED["texts"][key], start, end,
                                           _SHARED["tokenizer"])
        if not accepted:
            return ("joined", key, start, end, None)
        counts = pieces.count(analyses.BY_KEY[key], sentences, _SHARED["length"])
        return ("counts", key, start, end, pickled(counts))
    except Exception as e:
        return ("failed", key, start, end, describe(e))


def _fork_context():
    get_context = getattr(multiprocessing, "get_context", None)
    return get_context("fork") if get_context else multiprocessing


class Workers(object):
    """Forked worker processes, each with its own connection."""

    def __init__(self, count, starting=None):
        """Forks `count` workers; `starting`, when given, is called with this
        object and each worker's index just before that worker is forked,
        so that it can send the worker its first tasks."""
        context = _fork_context()
        # The collector of a worker would write to every object it shares
        # with this process (and so copy its page): on 3 the objects made so
        # far are left out of the workers' collections (and given back to
        # this process's once they are forked).
        freeze = getattr(gc, "freeze", None)
        if freeze:
            freeze()
        self.processes, self.connections = [], []
        try:
            for _ in range(count):
                mine, theirs = context.Pipe()
                process = context.Process(target=_serve,
                                          args=(theirs, self.connections + [mine]))
                process.daemon = True
                self.connections.append(mine)
                self.processes.append(process)
                if starting is not None:
                    starting(self, len(self.processes) - 1)
                process.start()
                theirs.close()
        except BaseException:
            self.stop(at_once=True)
            raise
        finally:
            if freeze:
                gc.unfreeze()

    def check(self):
        """Raises WorkerDied for a worker that has ended."""
        for process in self.processes:
            if process.exitcode is not None:
                raise WorkerDied(self._death(process))

    @staticmethod
    def _death(process):
        code = process.exitcode
        if code is not None and code < 0:
            how = "was killed by %s" % signal_name(-code)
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

    def ready(self, indexes, timeout):
        """Those of the workers `indexes` whose outcome has come in, after at
        most `timeout` seconds."""
        connections = [self.connections[index] for index in indexes]
        try:
            ready = select.select(connections, [], [], timeout)[0]
        except (select.error, OSError) as e:  # Python 2: interrupted by a signal
            if e.args and e.args[0] == errno.EINTR:
                return []
            raise
        return [index for index in indexes if self.connections[index] in ready]

    def stop(self, at_once=False):
        """Ends every worker: idle ones leave when their connection closes,
        busy ones (all of them `at_once`) are terminated, and any left after
        a second killed."""
        for connection in self.connections:
            connection.close()
        started = [process for process in self.processes if process.pid is not None]
        for process in started:
            process.join(0 if at_once else 0.2)
        for process in started:
            if process.exitcode is None:
                process.terminate()
        for process in started:
            process.join(1)
            if process.exitcode is None:
                os.kill(process.pid, signal.SIGKILL)
                process.join()
