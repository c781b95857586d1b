"""The report's own analyses (the HEALTH rows of forumreport.analyses) run
over the parts of a forum, the same way on both backends: each counter
once per part, its tables merged by key in reducers (each reducer a share
of the keys, forumreport.merging), the reducers' candidates finished into
each row's result.

The local engine counts the forum as one part with one reducer; the
cluster counts each partition as it is read and reduces in REDUCERS tasks.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

from forumreport import analyses, merging
from forumreport.backend import describe
from forumtwins import health


def rows(chosen):
    """The HEALTH rows among `chosen`."""
    return analyses.of_kind(analyses.HEALTH, chosen)


def counters(chosen):
    """The distinct counters of the HEALTH rows among `chosen`, in order."""
    found = []
    for analysis in rows(chosen):
        if analysis.count not in found:
            found.append(analysis.count)
    return found


def count(records, index, counters, options, reducers, dates=None):
    """What partition number `index` gives each counter: {name: [bucket,
    ...]}, or {name: the exception's description} for a counter that
    raised (a record it cannot read: its rows fail).  `dates`, when given,
    is a Span whose dates the part's questions' are merged into: the
    Span they give with it."""
    found = {}
    try:
        read = health.facts(records) if counters else []
    except Exception as e:
        return dict((counter.__name__, describe(e)) for counter in counters)
    if dates is not None:
        found[DATES] = dates.merge(health.dated_span(health.NO_SPAN, read))
    for counter in counters:
        try:
            found[counter.__name__] = merging.keyed_buckets(
                counter, counter(records, index, options, read), reducers)
        except Exception as e:
            found[counter.__name__] = describe(e)
    return found


def reduce(shares, counters, options):
    """One reducer: for each counter, its candidates from bucket number n
    of every partition (`shares`, each {name: bucket or failure}), or the
    first failure."""
    found = {}
    for counter in counters:
        name = counter.__name__
        parts = [share[name] for share in shares]
        failure = next((part for part in parts if not isinstance(part, list)), None)
        try:
            found[name] = failure if failure is not None else \
                merging.reduce_keyed(counter, parts, options)
        except Exception as e:
            found[name] = describe(e)
    return found


def finish(chosen, reduced, options, span, window, results, failures, lacking):
    """Each HEALTH row of `chosen` finished from the reducers' results
    `reduced` (each {name: candidates or failure}): its result in
    `results`, the cause of its failure in `failures`, or the fields it
    lacks (see analyses.lacking) in `lacking`."""
    since, until = window
    for analysis in rows(chosen):
        missing = analyses.lacking(analysis, span)
        if missing:
            lacking[analysis.key] = missing
            continue
        parts = [found[analysis.count.__name__] for found in reduced]
        failure = next((part for part in parts if not isinstance(part, list)), None)
        if failure is not None:
            failures[analysis.key] = failure
            continue
        try:
            results[analysis.key] = analysis.finish(
                [candidate for part in parts for candidate in part], options, span, since,
                until)
        except Exception as e:
            failures[analysis.key] = describe(e)


# The questions counted in one step of the local engine (see steps).
STEP = 1000
# Where count() gives the Span of the dates it read.
DATES = "dates"


def whole(records, chosen, settings, span, results, failures, lacking):
    """The HEALTH rows of `chosen` over `records` (the local engine's
    forum, all of it in this process); the Span (see steps)."""
    found = steps(records, chosen, settings, span, results, failures, lacking)
    for _ in found:
        pass
    return found.span


class steps(object):
    """whole, as an iterator of steps (each a part of `size` questions
    counted and merged into the tables of the parts before it), so that the
    engine's parent process can hand out pieces to its workers between
    them: the parts merge exactly, as the cluster's partitions do, and only
    one table of each counter is held.  Without a Span (a forum without a
    window) it reads the dates from the questions as it counts them; once
    it is done, `span` is the forum's Span."""

    def __init__(self, records, chosen, settings, span, results, failures, lacking,
                 size=None):
        self.span = span
        self._steps = self._run(records, chosen, settings, results, failures, lacking,
                                size or STEP)

    def __iter__(self):
        return self

    def __next__(self):
        return next(self._steps)

    next = __next__  # Python 2

    def _run(self, records, chosen, settings, results, failures, lacking, size):
        span = self.span
        for step in _steps(records, chosen, settings, span or health.carried(records),
                           span is None, results, failures, lacking, size):
            if isinstance(step, health.Span):
                self.span = step
            else:
                yield step


def _steps(records, chosen, settings, span, dated, results, failures, lacking, size):
    """The steps of `steps`; with `dated`, the dates of `span` are read from
    the records counted, and the last step is the Span."""
    options = analyses.options(settings)
    used = counters([analysis for analysis in rows(chosen)
                     if not analyses.lacking(analysis, span)])
    tables = dict((counter.__name__, {}) for counter in used)
    dates = health.NO_SPAN if dated else None
    for index, start in enumerate(range(0, len(records), size) if used else ()):
        part = count(records[start:start + size], index, used, options, 1, dates)
        dates = part.pop(DATES, dates)
        for counter in used:
            name = counter.__name__
            found = part[name]
            if not isinstance(tables[name], dict):
                continue  # failed already
            if not isinstance(found, list):
                tables[name] = found
                continue
            try:
                tables[name] = merging.merge_keyed(counter, tables[name], found[0])
            except Exception as e:
                tables[name] = describe(e)
        yield
    if dated:
        span = span._replace(first=dates.first, last=dates.last, kept_first=dates.first,
                             kept_last=dates.last, undated=dates.undated)
    reduced = [dict((counter.__name__, table if not isinstance(table, dict) else
                     _select(counter, table, options))
                    for counter, table in ((counter, tables[counter.__name__])
                                           for counter in used))]
    finish(chosen, reduced, options, span, settings.window, results, failures, lacking)
    if dated:
        yield span


def _select(counter, table, options):
    try:
        return counter.select(table, options)
    except Exception as e:
        return describe(e)
