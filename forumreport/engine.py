"""The report of forumstat.analyze_data computed by worker processes.

The two text analyses are cut into pieces (forumreport.chunks) that forked
workers split and count, the largest first, each worker holding two at a
time; the parent adds up each text's pieces in text order as they come in,
joins a piece to the next when its cut turns out to be no sentence break,
and ranks each table once at the end.  The four other analyses take milliseconds: the
parent runs them through the module while the workers count.

The workers are forked after the texts are made and NLTK's models loaded, so
they read the parent's copy; only the pieces' bounds go to them and only
their counts come back.  A piece that raises fails its analysis alone (the
others are still reported); a worker that dies ends the run with WorkerDied.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import errno
import gc
import io
import multiprocessing
import os
import select
import signal
import sys

import forumstat

from forumreport import chunks, textengine

try:
    import cPickle as pickle  # Python 2: the fast one
except ImportError:
    import pickle

PY3 = sys.version_info[0] >= 3

# The cost of a character of each text against one of the bodies, measured on
# the big dump: the titles are tagged as well, and 2.7's tagger is slower.
COST = {chunks.PHRASES: 1.0, chunks.TOPICS: 5.2 if PY3 else 9.5}
# Pieces per worker: enough that the last ones to finish are short.
PIECES_PER_WORKER = 6
# No piece longer than this (characters), whatever the number of workers:
# NLTK 3.10 gives one sentence split 5 s, and a piece of this size takes a
# small part of that.
LONGEST_PIECE = 1000000
# Tasks each worker holds: the next one waits in its connection while the
# parent adds up what came in.
IN_HAND = 2
# A threshold of the cyclic collector's oldest generation that a worker never
# reaches (the collector takes a C int).
NEVER = 2 ** 30
# How often (seconds) the parent looks up from waiting: for the progress
# display, dead workers and signals.
TICK = 0.1

# The four analyses the parent runs: (report key, function, takes the limit).
CHEAP = [
    ("shortest_answer", "get_shortest_answer", False),
    ("most_active_users", "get_most_active_users", True),
    ("most_helpful_user", "get_most_helpful_user", True),
    ("most_answered_questions", "get_most_answered_questions", True),
]


class WorkerDied(Exception):
    """A worker process ended without being asked to."""


def usable_cores():
    """The number of cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # Python 2
        try:
            return multiprocessing.cpu_count()
        except NotImplementedError:
            return 1


def describe(error):
    return "%s: %s" % (type(error).__name__, error)


def signal_name(number):
    for name in dir(signal):
        if name.startswith("SIG") and not name.startswith("SIG_") \
                and getattr(signal, name) == number:
            return name
    return "signal %d" % number


class Text(object):
    """One text analysis: its pieces, in text order, as [start, end, counts]
    (counts pickled, None until they come in), the table of the pieces
    added so far, and the failure that stopped it, if any."""

    def __init__(self, key, text, pieces, tokenizer=None):
        self.key, self.text = key, text
        points = chunks.cut_points(text, pieces, tokenizer)
        self.pieces = [[start, end, None] for start, end in zip(points, points[1:])]
        self.table = textengine.Table()
        self.added = 0
        self.failure = None

    def tasks(self):
        return [(self.key, start, end) for start, end, _ in self.pieces]

    def cost(self, task):
        return (task[2] - task[1]) * textengine.costs(COST)[self.key]

    def _find(self, start, end):
        for index, piece in enumerate(self.pieces):
            if piece[0] == start and piece[1] == end:
                return index
        return None

    def counted(self):
        """How many pieces have come in (added up or waiting for their turn)."""
        return sum(1 for piece in self.pieces if piece[2] is not None)

    def finished(self):
        return self.failure is not None or self.added == len(self.pieces)

    def accept(self, start, end, counts):
        """Stores a piece's counts and adds every piece now next in line."""
        index = self._find(start, end)
        if index is None or self.failure is not None:
            return  # a piece since joined to the next: its counts are stale
        self.pieces[index][2] = counts
        while self.added < len(self.pieces) and self.pieces[self.added][2] is not None:
            self.table.add(pickle.loads(self.pieces[self.added][2]))
            self.pieces[self.added][2] = ()
            self.added += 1

    def join(self, start, end):
        """The piece [start, end) joined to the next one: the task to redo,
        or None when that piece is stale."""
        index = self._find(start, end)
        if index is None or self.failure is not None:
            return None
        following = self.pieces.pop(index + 1)
        self.pieces[index][1] = following[1]
        return (self.key, start, following[1])


# What a forked worker reads: set in the parent before the workers start.
_SHARED = {}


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
    sentence starts at `end`, or ("failed", ..., cause)."""
    try:
        accepted, counts = textengine.count_piece(key, _SHARED["texts"][key], start, end,
                                                  _SHARED["tokenizer"], _SHARED["length"],
                                                  packed=True)
        if not accepted:
            return ("joined", key, start, end, None)
        return ("counts", key, start, end, pickled(counts))
    except Exception as e:
        return ("failed", key, start, end, describe(e))


def pickled(counts):
    """A piece's counts pickled without the pickler's memo: their keys are
    all distinct, so the memo only costs time (on 2.7 most of the pickling)
    and memory."""
    out = io.BytesIO()
    pickler = pickle.Pickler(out, pickle.HIGHEST_PROTOCOL)
    pickler.fast = True
    pickler.dump(counts)
    return out.getvalue()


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


def _ready(connections, timeout):
    try:
        return select.select(connections, [], [], timeout)[0]
    except (select.error, OSError) as e:  # Python 2: interrupted by a signal
        if e.args and e.args[0] == errno.EINTR:
            return []
        raise


def compute(data, keys, jobs, limit=10, length=4, pieces=None, progress=None,
            phrase_limit=None, text_engine="nltk"):
    """The analyses `keys` on `data` with `jobs` worker processes, the
    rankings cut to `limit` (the phrases' to `phrase_limit`, when given) and
    the phrases `length` words long (the defaults are analyze_data's):
    (results, failures), dictionaries from report key to the analysis's
    result or to the cause of its failure.
    `pieces` is the number of pieces to aim for (by default
    PIECES_PER_WORKER per worker); `progress`, when given, is called with
    (key, done, total, state), state being "running", "done" or "failed";
    `text_engine` says who splits and counts the texts (textengine.start).
    Raises WorkerDied when a worker ends on its own, textengine.Unavailable
    when the native text engine is asked for and cannot run."""
    report = progress or (lambda *event: None)
    textengine.start(text_engine)
    try:
        tokenizer, failure = textengine.sentence_tokenizer(chunks.sentence_tokenizer()), None
    except Exception as e:
        tokenizer, failure = None, describe(e)
    texts = _texts(data, keys, pieces or jobs * PIECES_PER_WORKER, tokenizer)
    for text in texts:
        text.failure = text.failure or failure
    for text in texts:
        report(text.key, 0, len(text.pieces), "running")
    results, failures = {}, {}
    workers = None
    finished = False
    try:
        if _load_models(texts):
            _SHARED.update(texts=dict((text.key, text.text) for text in texts), length=length,
                           tokenizer=tokenizer)
            tasks = _largest_first([text for text in texts if text.failure is None])
            busy = dict((index, []) for index in range(jobs))
            kinds = _kinds(texts, jobs)
            # Each worker gets its tasks before the next one is forked (they
            # wait in its connection), so it starts on them at once.
            workers = Workers(jobs, lambda workers, index: _top_up(
                workers, index, busy[index], tasks, kinds))
        _cheap(data, keys, limit, results, failures, report)
        while workers is not None and not all(text.finished() for text in texts):
            ready = _ready([workers.connections[index] for index in busy if busy[index]], TICK)
            for index in [i for i in busy if workers.connections[i] in ready]:
                outcome = workers.receive(index)
                busy[index].pop(0)
                _hand_out(workers, busy, tasks, kinds)
                _take(outcome, texts, tasks)
            _hand_out(workers, busy, tasks, kinds)
            workers.check()
            for text in texts:
                report(text.key, text.counted(), len(text.pieces), "running")
        finished = True
    finally:
        if workers is not None:
            workers.stop(at_once=not finished)
        _SHARED.clear()
    for text in texts:
        if text.failure is not None:
            failures[text.key] = text.failure
            report(text.key, text.counted(), len(text.pieces), "failed")
        else:
            cut = phrase_limit if text.key == chunks.PHRASES and phrase_limit is not None \
                else limit
            results[text.key] = chunks.ranking(textengine.table_dict(text.table), cut)
            report(text.key, text.counted(), len(text.pieces), "done")
    return results, failures


def _text(texts, key):
    for text in texts:
        if text.key == key:
            return text


def _texts(data, keys, pieces, tokenizer=None):
    """The text analyses among `keys`, the most costly first, their texts
    cut into about `pieces` pieces in all, shared by cost, none longer than
    LONGEST_PIECE where the text allows, at breaks that the sentence
    `tokenizer` likely takes when given.  One whose text cannot be made
    fails with that cause."""
    made = []
    for key in (chunks.TOPICS, chunks.PHRASES):
        if key in keys:
            try:
                made.append((key, chunks.text_of(key, data), None))
            except Exception as e:
                made.append((key, "", describe(e)))
    cost, longest = textengine.costs(COST), textengine.longest_piece(LONGEST_PIECE)
    whole = sum(len(text) * cost[key] for key, text, _ in made) or 1
    texts = []
    for key, text, failure in made:
        share = int(round(pieces * len(text) * cost[key] / whole))
        texts.append(Text(key, text, max(1, share, -(-len(text) // longest)),
                          tokenizer))
        texts[-1].failure = failure
    return texts


def _load_models(texts):
    """Loads the tagger for the topics here, before the workers are forked,
    so that they share it (the sentence tokenizer and the text engine,
    forumreport.textengine, are loaded before the texts are cut).  The
    topics fail with the cause when the tagger fails to load.  Returns
    whether any text analysis is left to run."""
    topics = _text(texts, chunks.TOPICS)
    if topics is not None:
        import nltk
        try:
            nltk.pos_tag(["loading"])
        except Exception as e:
            topics.failure = describe(e)
    return any(text.failure is None for text in texts)


def _largest_first(texts):
    """The texts' tasks, each text's in text order (its pieces get shorter
    along it), the two merged by cost, the costlier first."""
    queues = [text.tasks() for text in texts]
    tasks = []
    while any(queues):
        heads = [(_text(texts, queue[0][0]).cost(queue[0]), n)
                 for n, queue in enumerate(queues) if queue]
        tasks.append(queues[max(heads)[1]].pop(0))
    return tasks


def _kinds(texts, jobs):
    """The analysis each worker counts for by preference: the workers are
    shared between the two by their texts' costs, so that most of them load
    only the memory one analysis needs (the tagger's model, for one, is
    copied into each worker that reads it)."""
    running = [text for text in texts if text.failure is None]
    costs = [sum(text.cost(task) for task in text.tasks()) for text in running]
    first = int(round(jobs * costs[0] / (sum(costs) or 1)))
    if len(running) > 1 and jobs > 1:
        first = min(jobs - 1, max(1, first))
    return [running[0].key if index < first else running[-1].key for index in range(jobs)]


def _hand_out(workers, busy, tasks, kinds):
    """Tops up each worker's tasks in hand to IN_HAND, from the front of
    `tasks`: the first of the analysis `kinds` gives it, else the first of
    all; `busy` maps each worker to the tasks it has, in order."""
    for index, in_hand in sorted(busy.items()):
        _top_up(workers, index, in_hand, tasks, kinds)


def _top_up(workers, index, in_hand, tasks, kinds):
    """Tops up the worker `index`'s tasks `in_hand`: see _hand_out."""
    while tasks and len(in_hand) < IN_HAND:
        preferred = [n for n, task in enumerate(tasks) if task[0] == kinds[index]]
        task = tasks.pop(preferred[0] if preferred else 0)
        workers.send(index, task)
        in_hand.append(task)


def _take(outcome, texts, tasks):
    kind, key, start, end, value = outcome
    text = _text(texts, key)
    if kind == "counts":
        text.accept(start, end, value)
    elif kind == "joined":
        task = text.join(start, end)
        if task is not None:
            tasks.insert(0, task)  # the merge waits for it: first in line
    elif text.failure is None:
        text.failure = value
        tasks[:] = [task for task in tasks if task[0] != key]


def _cheap(data, keys, limit, results, failures, report):
    for key, function, limited in CHEAP:
        if key not in keys:
            continue
        report(key, 0, 1, "running")
        arguments = (data, limit) if limited else (data,)
        try:
            results[key] = getattr(forumstat, function)(*arguments)
        except Exception as e:
            failures[key] = describe(e)
            report(key, 0, 1, "failed")
        else:
            report(key, 1, 1, "done")
