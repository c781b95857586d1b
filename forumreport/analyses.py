"""The six analyses of forumstat.analyze_data, run one by one or in worker
processes, with the same calls and so the same report.

The dump is loaded once, in this process, before the workers start: they are
forked from it and read the forum data they inherit; only the results travel
back, pickled, and they are stored in the report in analyze_data's order.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import multiprocessing
import signal
import time

import forumstat

# (report key, function, the settings passed after the forum data), in
# analyze_data's order.
ANALYSES = [
    ("shortest_answer", "get_shortest_answer", ()),
    ("most_active_users", "get_most_active_users", ("limit",)),
    ("most_active_topics", "get_most_active_topics", ("limit",)),
    ("most_helpful_user", "get_most_helpful_user", ("limit",)),
    ("most_answered_questions", "get_most_answered_questions", ("limit",)),
    ("most_common_phrases", "get_most_common_phrases", ("phrase_limit", "length")),
]
# analyze_data's limit and phrase length.
LIMIT, LENGTH = 10, 4
KEYS = [key for key, _, _ in ANALYSES]
# The two language analyses take nearly all the time; the four others take
# well under a second on the largest dumps.
LONG = ["most_active_topics", "most_common_phrases"]

# Only two analyses are long, so more than two workers cannot shorten a run;
# two halve it on any machine with a second core.
DEFAULT_JOBS = 2


def default_jobs():
    try:
        cores = multiprocessing.cpu_count()
    except NotImplementedError:
        cores = 1
    return max(1, min(DEFAULT_JOBS, cores))


class AnalysisError(Exception):
    """An analysis that raised: `key` is its report key, `error` a line
    describing the exception."""

    def __init__(self, key, error):
        Exception.__init__(self, key, error)
        self.key = key
        self.error = error


def _describe(error):
    return "%s: %s" % (type(error).__name__, error)


def settings(limit=LIMIT, length=LENGTH, phrase_limit=None):
    """The settings of run_one: the limit of the rankings, the phrase length
    and the limit of the phrase ranking (by default the limit)."""
    return {"limit": limit, "length": length,
            "phrase_limit": limit if phrase_limit is None else phrase_limit}


def run_one(data, key, progress=None, chosen=None):
    """The result of the analysis stored under `key`, on `data`, with the
    settings `chosen` (see settings(); analyze_data's by default).  When
    `progress` is given, it follows the analysis (see progress.watching)."""
    function, names = {k: (f, a) for k, f, a in ANALYSES}[key]
    arguments = [(chosen or settings())[name] for name in names]
    call = getattr(forumstat, function)
    if progress is None:
        return call(data, *arguments)
    from forumreport.progress import watching
    with watching(key, progress):
        return call(data, *arguments)


# What a forked worker reads: set in the parent just before the pool starts.
_DATA = None
_EVENTS = None


def _ignore_interrupts():
    # Ctrl-C reaches the whole process group; the parent alone handles it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _worker(key, chosen):
    """Runs in a worker: (key, result) or (key, None, description of the
    exception)."""
    progress = _EVENTS.put if _EVENTS is not None else None
    try:
        return key, run_one(_DATA, key, progress, chosen)
    except Exception as e:
        return key, None, _describe(e)


def _order(keys):
    """The long analyses first, so that the short ones fill in beside them."""
    return sorted(keys, key=lambda key: key not in LONG)


def run(data, keys=None, jobs=1, progress=None, limit=LIMIT, length=LENGTH,
        phrase_limit=None):
    """The report of the analyses `keys` (all by default) on `data`, an
    ordered dictionary in analyze_data's order.  `jobs` is the number of
    worker processes (1: none, all run here).  `progress`, when given, is
    called with the progress events of progress.watching, plus
    ("start", key) and ("done", key, seconds).  Raises AnalysisError for the
    first analysis that fails.  `limit`, `length` and `phrase_limit` are
    the settings (see settings())."""
    keys = [key for key in KEYS if keys is None or key in keys]
    chosen = settings(limit, length, phrase_limit)
    results = (_run_here(data, keys, progress, chosen) if jobs <= 1
               else _run_in_workers(data, keys, jobs, progress, chosen))
    return collections.OrderedDict((key, results[key]) for key in keys)


def _run_here(data, keys, progress, chosen):
    results = {}
    for key in keys:
        if progress:
            progress(("start", key))
        started = time.time()
        try:
            results[key] = run_one(data, key, progress, chosen)
        except Exception as e:
            raise AnalysisError(key, _describe(e))
        if progress:
            progress(("done", key, time.time() - started))
    return results


def _fork_context():
    get_context = getattr(multiprocessing, "get_context", None)
    return get_context("fork") if get_context else multiprocessing


def _run_in_workers(data, keys, jobs, progress, chosen):
    global _DATA, _EVENTS
    context = _fork_context()
    _DATA = data
    _EVENTS = context.Queue() if progress else None
    pool = context.Pool(min(jobs, len(keys)), _ignore_interrupts)
    try:
        started = {}
        pending = {}
        for key in _order(keys):
            pending[key] = pool.apply_async(_worker, (key, chosen))
        results = {}
        while pending:
            # Short waits, so that Ctrl-C and the progress display get their
            # turn (an untimed wait cannot be interrupted on Python 2).
            _drain(_EVENTS, progress, started, 0.1)
            for key in [k for k, r in pending.items() if r.ready()]:
                outcome = pending.pop(key).get()
                _drain(_EVENTS, progress, started, 0)
                if len(outcome) == 3:
                    raise AnalysisError(key, outcome[2])
                results[key] = outcome[1]
                if progress:
                    if key not in started:
                        progress(("start", key))
                    progress(("done", key, time.time() - started.get(key, time.time())))
        pool.close()
        return results
    finally:
        pool.terminate()
        pool.join()
        _DATA = _EVENTS = None


def _drain(events, progress, started, timeout):
    """Hands the workers' progress events to `progress`, waiting up to
    `timeout` seconds for the first."""
    if events is None:
        if timeout:
            time.sleep(timeout)
        return
    try:
        import queue
    except ImportError:
        import Queue as queue  # Python 2
    while True:
        try:
            event = events.get(timeout=timeout) if timeout else events.get_nowait()
        except queue.Empty:
            return
        timeout = 0
        key = event[1]
        if key not in started:
            started[key] = time.time()
            progress(("start", key))
        progress(event)
