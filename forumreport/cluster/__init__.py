"""The report of a partitioned forum on a Dask cluster (Python 3 only): the
workers load and count their own partitions; only small counts and the
reductions' tables travel.

The record analyses and the overview are counted per partition
(forumtwins.records, forumreport.overview) as the partition is read; the
text analyses per piece of the text, by forumreport.cluster.text; every
counting table is then reduced by the hash of its keys in several reducers
(forumreport.merging).  Partitions are shared out among the workers by
size (forumreport.cluster.placement), the tasks themselves are in
forumreport.cluster.tasks and the cluster itself in
forumreport.cluster.connection.

A worker lost mid-run costs its tasks a retry: Dask runs them again, loading
the partitions it held afresh from their files, and the report is the same.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import os

import functools

from forumreport import analyses, backend, nltkdata, overview, walks, window
from forumreport.cluster import placement, tasks
from forumreport.cluster.connection import (  # noqa: F401 (the backend's errors)
    ClusterError, ClusterFailed, connect, dashboard, require, tokenizer)
from forumreport.cluster.text import LONGEST_PIECE, TEXT_PER_REDUCER, URGENT, HandOut, Text
from forumreport.dump import DumpError
from forumreport.merging import REDUCERS, distinct, ranking, shortest_answer
from forumreport.tunables import PIECES_PER_WORKER
from forumreport.values import as_text
from forumtwins import health


def _nothing(*arguments):
    pass


def run(source, settings, progress=None, say=None):
    """The backend call (see forumreport.backend): the partitions of
    `source` reported on the cluster that `settings` name (a new
    LocalCluster of settings.dask_workers, at most one per usable core, or
    the scheduler at settings.scheduler); on a terminal (with `progress`),
    `say` is given the link to the scheduler's dashboard and told when
    fewer workers than asked are started."""
    say = say or _nothing
    backend.start_text_engine(settings.text_engine)  # here, for the cuts
    paths = source.files()
    runnable, skipped = nltkdata.runnable(analyses.ANALYSES, say)
    workers = settings.dask_workers
    if workers is not None:
        workers = backend.worker_processes(workers, "--dask-workers",
                                           say if progress is not None else None)
    try:
        with connect(workers, settings.scheduler, settings.text_engine) as client:
            if progress is not None:
                say(dashboard(client))
            return analyze(client, paths, settings, runnable, progress, skipped=skipped,
                           name=source.name(), say=say)
    except (DumpError, ClusterError, backend.CannotRun):
        raise
    except Exception as e:  # the scheduler gone, a connection lost, ...
        raise ClusterFailed(backend.describe(e))


def analyze(client, paths, settings, chosen=analyses.ANALYSES, progress=None, pieces=None,
            skipped=(), name="the forum", say=None):
    """The Result of the analyses `chosen` (rows of the table, all by
    default) of the forum whose partitions are the files `paths` (in the
    forum's order), on the cluster of `client`, with `settings` (its
    window: the questions that every analysis counts, each partition
    filtered as it is read); `pieces` is the number of pieces to aim for (by
    default PIECES_PER_WORKER per worker).  Raises the DumpError of the
    first partition that cannot be read or is no forum dump before any
    analysis, and CannotRun for a window on a forum `name` without
    dates."""
    progress = progress or _nothing
    since, until = settings.window
    counters = walks.counters(chosen)
    options = analyses.options(settings)
    scope = tasks.Scope(since, until, options, [counter.__name__ for counter in counters])
    paths = [os.path.abspath(path) for path in paths]
    textual = analyses.costliest_first(chosen)
    count = len(paths)
    cluster_workers = placement.workers(client)
    workers = max(1, len(cluster_workers))
    # Each partition read where its share of the work is planned; a worker
    # lost leaves its reads (and pieces) free to run elsewhere.  Each cuts
    # its texts into its share of the pieces, by its file's size.
    on_disk = [placement.size(path) for path in paths]
    places = placement.share(on_disk, cluster_workers)
    aim = (pieces or workers * PIECES_PER_WORKER) / sum(on_disk or [1])
    keys = [analysis.key for analysis in textual]
    read = [client.submit(tasks.read, path, index, keys, (aim * size, LONGEST_PIECE),
                          REDUCERS, scope, pure=False, workers=place and [place],
                          allow_other_workers=True)
            for index, (path, place, size) in enumerate(zip(paths, places, on_disk))]
    # The cuts at the partitions' starts are tried here, where the ends of
    # the texts before them meet (the tokenizer is loaded by connect).
    punkt = tokenizer() if textual else None
    sizes = client.gather(client.map(tasks.entry, read, [tasks.SIZE] * count))
    span = functools.reduce(health.Span.merge, [size[3] for size in sizes], health.NO_SPAN)
    window.check(settings, span, name)
    line = window.left_out(settings, span)
    if line is not None and say is not None:
        say(line)
    tables = client.map(tasks.entry, read, [tasks.TABLES] * count)
    results, failures = {}, {}
    texts = [Text(client, analysis, read, sizes, settings.ngram, places)
             for analysis in textual]
    del read  # the texts and tables kept apart, the rest freed
    for text in texts:
        text.cut(punkt)
        progress(text.key, 0, len(text.pieces), "running")
    for text in texts:
        text.reducers = max(REDUCERS, min(workers, -(-text.size // TEXT_PER_REDUCER)))
    for text, homes in zip(texts, _homes([text.reducers for text in texts],
                                         [address for address, _ in cluster_workers])):
        text.homes = homes
        text.limit = analyses.limit(text.analysis, settings)
    # The first pieces first, the longest work: the record analyses' many
    # small tasks are submitted while they run, the other pieces as the
    # workers free up.
    hand_out = HandOut(texts, cluster_workers)
    hand_out.start()
    records, counts, about, healthy = _record_analyses(client, tables, chosen, settings,
                                                       counters, options)
    hand_out.run(progress)
    # Every reduction submitted before any is waited for.
    rankings = [(text, text.reduce()) for text in texts]
    for text, waiting in rankings:
        try:
            ranked = waiting()
        except Exception as e:
            text.failure = text.failure or backend.describe(e)
        if text.failure is not None:
            # left out of the results, as the local engine does
            failures[text.key] = text.failure
            progress(text.key, text.added(), len(text.pieces), "failed")
        else:
            results[text.key] = ranked
            progress(text.key, len(text.pieces), len(text.pieces), "done")
    for key, future in records.items():
        progress(key, 0, 1, "running")
        try:
            results[key] = future()
        except Exception as e:
            failures[key] = backend.describe(e)
            progress(key, 0, 1, "failed")
        else:
            progress(key, 1, 1, "done")
    lacking = {}
    walks.finish(chosen, healthy(), options, span, (since, until), results, failures,
                 lacking)
    found = counts()
    # The partitions are read again for the ids only when the questions
    # carry some.
    ids = _title_ids(client, paths, chosen, results, since, until) \
        if found.tally.identified else {}
    details = {}
    for key, waiting in about.items():
        try:
            details[key] = waiting()
        except Exception:
            pass  # the analysis itself failed with it, and says so
    return backend.result(chosen, results, failures, skipped, found, ids,
                          dict((text.key, text.distinct) for text in texts
                               if text.distinct is not None), details, lacking, span)



def _record_analyses(client, tables, chosen, settings, health_counters=(), options=None):
    """The record analyses among `chosen` and the overview, from the
    partitions' `tables` (tasks.record_tables), submitted: ({key: a function
    that waits for its result}, a function that waits for the overview's
    Counts, {key: a function that waits for its details} of the analyses
    whose rows have a details function, a function that waits for the
    reducers' results of the report's own `health_counters`, with
    `options`: [{counter's name: candidates}] as walks.finish takes
    them)."""
    counters = tasks.counters()
    recorded = [analysis for analysis in analyses.of_kind(analyses.RECORDS, chosen)
                if analysis.merge != analyses.LEAST]
    # (table, merge, limit) of each table to reduce, each once
    reduced_tables = [(analysis.count.__name__, analysis.merge,
                       analyses.limit(analysis, settings)) for analysis in recorded]
    for counter in overview.AUTHORS + (overview.tags,):
        if counter.__name__ not in [name for name, _, _ in reduced_tables]:
            reduced_tables.append((counter.__name__, counters[counter.__name__][1],
                                   settings.top))
    names = [name for name, _, _ in reduced_tables] + [
        tasks.HEALTH + counter.__name__ for counter in health_counters]
    # One reducer per bucket number reduces every table's bucket: few tasks
    # for the scheduler to run, small ones, before the pieces waiting.
    reducers = []
    for number in range(REDUCERS):
        shares = client.map(tasks.bucket_of_tables, tables, [names] * len(tables),
                            [number] * len(tables), priority=URGENT)
        reducers.append(client.submit(tasks.reduce_tables, shares, reduced_tables,
                                      health_counters, options, priority=URGENT))
    reduced = _Reduced(client, reducers)
    waiting = dict((analysis.key, _ranked(reduced, analysis.count.__name__,
                                          analyses.limit(analysis, settings)))
                   for analysis in recorded)
    about = {}
    for analysis in analyses.of_kind(analyses.RECORDS, chosen):
        if analysis.merge == analyses.LEAST:
            candidates = _Gathered(client, client.map(
                tasks.entry, tables, [analysis.count.__name__] * len(tables)))
            waiting[analysis.key] = _least(candidates, shortest_answer)
            if analysis.details is not None:
                about[analysis.key] = _least(candidates, analysis.details)
    tally = client.submit(tasks.tally,
                          client.map(tasks.entry, tables, [tasks.TALLY] * len(tables)))

    def counts():
        return overview.Counts(
            tally.result(),
            tuple(distinct(reduced(counter.__name__)) for counter in overview.AUTHORS),
            ranking(reduced(overview.tags.__name__), settings.top))

    def healthy():
        return reduced(tasks.HEALTH) if health_counters else []
    return waiting, counts, about, healthy


class _Gathered(object):
    """Futures gathered once, when first called."""

    def __init__(self, client, futures):
        self.client, self.futures, self.gathered = client, futures, None

    def __call__(self):
        if self.gathered is None:
            self.gathered = self.client.gather(self.futures)
        return self.gathered


def _least(candidates, merge):
    return lambda: merge(candidates())


def _homes(reducers, addresses):
    """The workers of each text's reducers, for texts of `reducers`
    reducers each on the workers `addresses`: reducer number i of a text
    on the i-th of its list.  The texts' reducers follow each other round
    the workers, so that no worker holds two tables while another holds
    none: a worker merges into its tables between its pieces, and those
    that merge most end last."""
    homes, first = [], 0
    for count in reducers:
        if addresses:
            first %= len(addresses)
        homes.append(addresses[first:] + addresses[:first])
        first += count
    return homes


def _title_ids(client, paths, chosen, results, since=None, until=None):
    """{title: id} of the last question with an id of each title in the
    rankings of `results` that link their titles (none when they failed),
    the partitions `paths` read again (in the window)."""
    titles = set(as_text(title) for analysis in chosen if analysis.links
                 for title, _ in results.get(analysis.key) or ())
    if not titles:
        return {}
    found = client.map(tasks.title_ids_at, paths, range(len(paths)),
                       [titles] * len(paths), [since] * len(paths), [until] * len(paths),
                       pure=False)
    return client.submit(tasks.last_ids, found).result()


class _Reduced(object):
    """The record tables' reducers (tasks.reduce_tables), gathered once:
    called with a table's name, its reducers' results."""

    def __init__(self, client, reducers):
        self.client, self.reducers, self.gathered = client, reducers, None

    def __call__(self, name):
        if self.gathered is None:
            self.gathered = self.client.gather(self.reducers)
        return [found[name] for found in self.gathered]


def _ranked(reduced, name, limit):
    return lambda: ranking(reduced(name), limit)
