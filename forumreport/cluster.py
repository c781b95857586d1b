"""The report of a partitioned forum on a Dask cluster (Python 3 only).

Each worker reads the partitions it is given by path, counts their records
and keeps their texts (the records are freed at once); the
client only ever holds the partitions' sizes, the cut points of their texts,
the reduced rankings and the overview's tally (whose size does not grow with
the forum's).  The analyses are maps over the partitions (the
four record analyses) or over pieces of the partitions' texts (the phrases
and topics), followed by the exact reductions of forumreport.reduction.

The pieces of the texts: forumreport.clustertext.

A worker lost mid-run costs its tasks a retry: Dask runs them again, loading
the partitions it held afresh from their files, and the report is the same.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import contextlib
import copy
import logging
import os
import sys

from forumreport import chunks, engine, placement, reduction
from forumreport.clustertext import LONGEST_PIECE, TEXT_PER_REDUCER, URGENT, HandOut, Text
from forumreport.formats import as_text

INSTALL = ("pip install dask==2026.11.0 distributed==2026.11.0 (or, from the "
           "source tree, pip install '.[dask]')")
# Seconds to wait for an existing scheduler to answer.
CONNECT_TIMEOUT = 30
# The settings of a LocalCluster's workers.  They spill to disk by their
# resident memory only: dask's estimate of a counting table counts each key
# twice (in the dict and in its entry), and spilled a large forum's tables
# long before memory ran short.  Their event loops wake less often: each
# wake takes the GIL from the counting.  The profiler (the dashboard's
# profile) samples every 100 ms, not every 10 (its samples cost about 1.5 %
# of the counting); the loop's health check runs every second, not 50 times
# a second; the system monitor (the dashboard's CPU, memory and I/O plots)
# every 2 s, not every 0.5 s.  An idle worker used 1.8 % of a core with the
# profiler's setting alone, 0.9 % with all three.  The memory monitor, which
# pauses or restarts a worker short of memory, keeps Dask's 100 ms.
LOCAL_WORKERS = {"distributed.worker.memory.target": False,
                 "distributed.worker.profile.interval": "100ms",
                 "distributed.admin.tick.interval": "1000ms",
                 "distributed.admin.system-monitor.interval": "2000ms"}
RECORD_TABLES = [reduction.USERS, reduction.HELPFUL, reduction.ANSWERED]
# The tables that the overview counts the distinct keys or ranks of.
OVERVIEW_TABLES = [reduction.USERS, reduction.HELPFUL, reduction.TAGS]


class ClusterError(Exception):
    """A cluster option that cannot be used here; its message says why."""


class ClusterFailed(Exception):
    """The cluster stopped answering or lost what the report needs."""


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
def connect(workers=None, scheduler=None):
    """A client of the scheduler at `scheduler`, or of a new LocalCluster of
    `workers` processes on the loopback interface, closed on leaving."""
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
                # and its GIL, take the event loop's settings too: their
                # ticks kept it at 15 % of a core while idle, 6 % with them.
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
        client.run(reduction.prepare)
        _tokenizer()
        try:
            yield client
        finally:
            client.close()
    finally:
        if cluster is not None:
            cluster.close()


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


def compute(client, paths, keys, limit=10, length=4, progress=None, pieces=None,
            phrase_limit=None, forum=None, titles=False):
    """The analyses `keys` of the forum whose partitions are the files
    `paths` (in the forum's order), on the cluster of `client`, the
    rankings cut to `limit` (the phrases' to `phrase_limit` when given):
    ((questions, answers), results, failures), the last two dictionaries
    from report key to result or to the cause of its failure.  When `forum`
    is a dictionary, what the overview needs is put in it (see
    _record_analyses), with `titles` the ids of the ranked questions'
    titles under "ids", and under "keys" the number of distinct keys of
    each text analysis's table.  Raises the DumpError of the first
    partition that cannot be read or is no forum dump before any
    analysis."""
    report = progress or (lambda *event: None)
    paths = [os.path.abspath(path) for path in paths]
    textual = [key for key in (chunks.TOPICS, chunks.PHRASES) if key in keys]
    count = len(paths)
    cluster_workers = placement.workers(client)
    workers = max(1, len(cluster_workers))
    # Each partition read where its share of the work is planned; a worker
    # lost leaves its reads (and pieces) free to run elsewhere.  Each cuts
    # its texts into its share of the pieces, by its file's size.
    on_disk = [placement.size(path) for path in paths]
    places = placement.share(on_disk, cluster_workers)
    aim = (pieces or workers * engine.PIECES_PER_WORKER) / sum(on_disk or [1])
    read = [client.submit(reduction.read, path, index, textual,
                          (aim * size, engine.COST, LONGEST_PIECE), reduction.REDUCERS,
                          pure=False, workers=place and [place], allow_other_workers=True)
            for index, (path, place, size) in enumerate(zip(paths, places, on_disk))]
    # The cuts at the partitions' starts are tried here, where the ends of
    # the texts before them meet (the tokenizer is loaded by connect).
    punkt = _tokenizer() if textual else None
    sizes = client.gather(client.map(reduction.entry, read, [reduction.SIZE] * count))
    tables = client.map(reduction.entry, read, [reduction.TABLES] * count)
    results, failures = {}, {}
    texts = [Text(client, key, read, sizes, length, places) for key in textual]
    del read  # the texts and tables kept apart, the rest freed
    for text in texts:
        text.cut(punkt)
        report(text.key, 0, len(text.pieces), "running")
    for text in texts:
        text.reducers = max(reduction.REDUCERS,
                            min(workers, -(-text.size // TEXT_PER_REDUCER)))
    for text, homes in zip(texts, _homes([text.reducers for text in texts],
                                         [address for address, _ in cluster_workers])):
        text.homes = homes
        text.limit = limit
        if text.key == chunks.PHRASES and phrase_limit is not None:
            text.limit = phrase_limit
    # The first pieces first, the longest work: the record analyses' many
    # small tasks are submitted while they run, the other pieces as the
    # workers free up.
    hand_out = HandOut(texts, cluster_workers)
    hand_out.start()
    records, parts = _record_analyses(client, tables, keys, limit, forum is not None)
    hand_out.run(report)
    # Every reduction submitted before any is waited for.
    rankings = [(text, text.reduce()) for text in texts]
    for text, waiting in rankings:
        try:
            ranked = waiting()
        except Exception as e:
            text.failure = text.failure or engine.describe(e)
        if text.failure is not None:
            # left out of the results, as the engine does
            failures[text.key] = text.failure
            report(text.key, text.added(), len(text.pieces), "failed")
        else:
            results[text.key] = ranked
            report(text.key, len(text.pieces), len(text.pieces), "done")
    for key, future in records.items():
        report(key, 0, 1, "running")
        try:
            results[key] = future()
        except Exception as e:
            failures[key] = engine.describe(e)
            report(key, 0, 1, "failed")
        else:
            report(key, 1, 1, "done")
    if forum is not None:
        forum.update(parts())
        forum["keys"] = dict((text.key, text.distinct) for text in texts
                             if text.distinct is not None)
        if titles:
            forum["ids"] = _title_ids(client, paths, results.get(reduction.ANSWERED))
    questions = sum(size[0] for size in sizes)
    return (questions, sum(size[1] for size in sizes)), results, failures


def report(client, paths, keys, progress=None, settings=None, titles=False):
    """compute() with the command's `settings` (limit, length, phrase_limit;
    analyze_data's by default), its results in analyze_data's order: (what
    the overview needs, see compute, report, failures), the last two
    ordered dictionaries."""
    forum = {}
    _, results, failures = compute(client, paths, keys, progress=progress,
                                   forum=forum, titles=titles, **(settings or {}))
    return (forum,
            collections.OrderedDict((key, results[key]) for key in keys if key in results),
            collections.OrderedDict((key, failures[key]) for key in keys if key in failures))


def _record_analyses(client, tables, keys, limit, overview=False):
    """The four record analyses and, with `overview`, the overview's parts,
    from the partitions' `tables` (reduction.record_tables), submitted:
    ({key: a function that waits for its result}, a function
    that waits for the overview's parts: a dictionary of the forum's
    overview.Tally under "tally", its numbers of distinct (askers,
    answerers) under "distinct" and its ranking of tags, cut to `limit`,
    under "tags")."""
    names = [name for name in RECORD_TABLES if name in keys]
    if overview:
        names += [name for name in OVERVIEW_TABLES if name not in names]
    # One reducer per bucket number reduces every table's bucket: few tasks
    # for the scheduler to run, small ones, before the pieces waiting.
    reducers = []
    for number in range(reduction.REDUCERS):
        shares = client.map(reduction.table_buckets, tables, [names] * len(tables),
                            [number] * len(tables), priority=URGENT)
        reducers.append(client.submit(reduction.reduce_tables, shares, names, limit,
                                      priority=URGENT))
    reduced = _Reduced(client, reducers)
    waiting = dict((name, _ranked(reduced, name, limit))
                   for name in RECORD_TABLES if name in keys)
    if reduction.SHORTEST in keys:
        candidates = client.map(reduction.entry, tables, [reduction.SHORTEST] * len(tables))
        waiting[reduction.SHORTEST] = lambda: reduction.shortest_answer(
            client.gather(candidates))
    if not overview:
        return waiting, None
    tally = client.submit(reduction.tally,
                          client.map(reduction.entry, tables, [reduction.TALLY] * len(tables)))

    def parts():
        return {"tally": tally.result(),
                "distinct": tuple(reduction.distinct(reduced(name))
                                  for name in (reduction.USERS, reduction.HELPFUL)),
                "tags": reduction.ranking(reduced(reduction.TAGS), limit)}
    return waiting, parts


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


def _tokenizer():
    """This process's sentence tokenizer, None when it cannot load one (the
    workers report the cause if they cannot either)."""
    try:
        return reduction.tokenizer()
    except Exception:
        return None


def _title_ids(client, paths, ranked):
    """{title: id} of the last question with an id of each title in the
    ranking `ranked` (none when it failed), the partitions `paths` read
    again."""
    if not ranked:
        return {}
    titles = set(as_text(title) for title, _ in ranked)
    found = client.map(reduction.title_ids_at, paths, range(len(paths)),
                       [titles] * len(paths), pure=False)
    return client.submit(reduction.last_ids, found).result()


class _Reduced(object):
    """The record tables' reducers (reduction.reduce_tables), gathered once:
    called with a table's name, its reducers' results."""

    def __init__(self, client, reducers):
        self.client, self.reducers, self.gathered = client, reducers, None

    def __call__(self, name):
        if self.gathered is None:
            self.gathered = self.client.gather(self.reducers)
        return [found[name] for found in self.gathered]


def _ranked(reduced, name, limit):
    return lambda: reduction.ranking(reduced(name), limit)
