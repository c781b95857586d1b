"""The six analyses of forumstat.analyze_data, with the same report.

With one job the report is analyze_data's own call.  With more, it is
computed by worker processes (forumreport.engine), value for value, type for
type and in the same order.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections

import forumstat

from forumreport import engine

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
# What the progress display calls the single run of analyze_data.
ALL = "all analyses"

WorkerDied = engine.WorkerDied


def default_jobs():
    """Every core this process may use."""
    return engine.usable_cores()


class AnalysisError(Exception):
    """An analysis that raised: `key` is its report key, `error` a line
    describing the exception."""

    def __init__(self, key, error):
        Exception.__init__(self, key, error)
        self.key = key
        self.error = error


def settings(limit=LIMIT, length=LENGTH, phrase_limit=None):
    """The settings of run_one: the limit of the rankings, the phrase length
    and the limit of the phrase ranking (by default the limit)."""
    return {"limit": limit, "length": length,
            "phrase_limit": limit if phrase_limit is None else phrase_limit}


def run_one(data, key, chosen=None):
    """The result of the analysis stored under `key`, on `data`, with the
    settings `chosen` (see settings(); analyze_data's by default)."""
    function, names = {k: (f, a) for k, f, a in ANALYSES}[key]
    arguments = [(chosen or settings())[name] for name in names]
    return getattr(forumstat, function)(data, *arguments)


def report(data, keys=None, jobs=1, progress=None, limit=LIMIT, length=LENGTH,
           phrase_limit=None, pieces=None):
    """The analyses `keys` (all by default) on `data`: (report, failures),
    the report an ordered dictionary of the analyses that succeeded in
    analyze_data's order, failures one of the others' causes.  `jobs` is the
    number of worker processes (1: none, analyze_data itself runs here when
    all six analyses run with its settings); `progress` is called with
    (name, done, total, state) events (see engine.compute).  `limit`,
    `length` and `phrase_limit` are the settings (see settings()); `pieces`
    the engine's number of chunks.  Raises engine.WorkerDied when a worker
    ends on its own."""
    keys = [key for key in KEYS if keys is None or key in keys]
    chosen = settings(limit, length, phrase_limit)
    if jobs <= 1:
        results, failures = _here(data, keys, progress, chosen)
    else:
        results, failures = engine.compute(data, keys, jobs, limit, length, pieces, progress,
                                           chosen["phrase_limit"])
    return (collections.OrderedDict((key, results[key]) for key in keys if key in results),
            collections.OrderedDict((key, failures[key]) for key in keys if key in failures))


def run(data, keys=None, jobs=1, progress=None, limit=LIMIT, length=LENGTH,
        phrase_limit=None, pieces=None):
    """The report alone; AnalysisError for the first analysis that failed."""
    results, failures = report(data, keys, jobs, progress, limit, length, phrase_limit,
                               pieces)
    for key, cause in failures.items():
        raise AnalysisError(key, cause)
    return results


def _here(data, keys, progress, chosen):
    """In this process: analyze_data itself when it computes what is asked;
    otherwise, or when it fails, each analysis on its own, so that the
    others are still reported and the failing one named."""
    progress = progress or (lambda *event: None)
    progress(ALL, 0, 1, "running")
    if keys == KEYS and chosen == settings():
        try:
            results = forumstat.analyze_data(data)
        except Exception:
            pass
        else:
            progress(ALL, 1, 1, "done")
            return results, {}
    results, failures = {}, {}
    for key in keys:
        try:
            results[key] = run_one(data, key, chosen)
        except Exception as e:
            failures[key] = engine.describe(e)
    progress(ALL, 1, 1, "failed" if failures else "done")
    return results, failures
