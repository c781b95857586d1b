"""The report's own analyses (the HEALTH rows of forumreport.analyses) run
over the parts of a forum, the same way on both backends: each counter
once per part, its tables merged by key in reducers (each reducer a share
of the keys, forumreport.merging), the reducers' candidates finished into
each row's result.

The local engine counts the forum as one part with one reducer; the
cluster counts each partition as it is read and reduces in REDUCERS tasks.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import contextlib
import gc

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


# The questions counted in one step of whole (see steps).
STEP = 1000
# Where count() gives the Span of the dates it read.
DATES = "dates"


class Tables(object):
    """The local engine's tables of the HEALTH rows of `chosen` over
    `records` (the forum, or the questions of its window, all of it in this
    process): counted part by part (`count`, where the part's records may
    be read, as in a forked worker), the parts' tables merged into one of
    each counter as they come, in any order (`add`; the parts merge exactly,
    as the cluster's partitions do), then the rows finished (`finish`).
    Without a Span (a forum without a window) the dates are read from the
    questions as they are counted."""

    def __init__(self, records, chosen, settings, span):
        self.records, self.chosen, self.settings = records, chosen, settings
        self.options = analyses.options(settings)
        self.dated = span is None
        self.span = span or health.carried(records)
        self.used = counters([analysis for analysis in rows(chosen)
                              if not analyses.lacking(analysis, self.span)])
        self.tables = dict((counter.__name__, {}) for counter in self.used)
        self.dates = health.NO_SPAN

    def parts(self, size):
        """The (start, end) of the parts of at most `size` questions; none
        when no row can be counted."""
        if not self.used:
            return []
        return [(start, min(start + size, len(self.records)))
                for start in range(0, len(self.records), size)]

    def count(self, index, start, end):
        """The tables of part number `index`, records[start:end] (see
        count)."""
        return count(self.records[start:end], index, self.used, self.options, 1,
                     health.NO_SPAN if self.dated else None)

    def add(self, part):
        """Merges the tables `part` (of count) into the tables."""
        if DATES in part:
            self.dates = self.dates.merge(part[DATES])
        for counter in self.used:
            name = counter.__name__
            found, table = part[name], self.tables[name]
            if not isinstance(table, dict):
                continue  # failed already
            if not isinstance(found, list):
                self.tables[name] = found
                continue
            try:
                self.tables[name] = merging.merge_keyed(counter, table, found[0])
            except Exception as e:
                self.tables[name] = describe(e)

    def fail(self, cause):
        """Every counter failed for `cause` (a part that gave no tables)."""
        for counter in self.used:
            self.tables[counter.__name__] = cause

    def finish(self, results, failures, lacking):
        """The rows finished into `results`, `failures` and `lacking` (see
        finish), once every part is added; returns the forum's Span."""
        span = self.span
        if self.dated:
            dates = self.dates
            span = span._replace(first=dates.first, last=dates.last, kept_first=dates.first,
                                 kept_last=dates.last, undated=dates.undated)
        reduced = [dict((counter.__name__, table if not isinstance(table, dict) else
                         _select(counter, table, self.options))
                        for counter, table in ((counter, self.tables[counter.__name__])
                                               for counter in self.used))]
        finish(self.chosen, reduced, self.options, span, self.settings.window, results,
               failures, lacking)
        return span


@contextlib.contextmanager
def uncollected():
    """The cyclic garbage collector paused (in the local engine's processes
    alone: on a cluster's worker, threads share it): the walks make no
    cycles, and a collection would visit every object of the forum, which
    in a forked worker copies their pages."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def whole(records, chosen, settings, span, results, failures, lacking):
    """The HEALTH rows of `chosen` over `records` (the local engine's
    forum, all of it in this process), counted in steps of STEP questions
    (only one table of each counter is held); the forum's Span (see
    Tables)."""
    tables = Tables(records, chosen, settings, span)
    with uncollected():
        for index, (start, end) in enumerate(tables.parts(STEP)):
            tables.add(tables.count(index, start, end))
    return tables.finish(results, failures, lacking)


def _select(counter, table, options):
    try:
        return counter.select(table, options)
    except Exception as e:
        return describe(e)
