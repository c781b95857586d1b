"""The report of a partitioned forum on a Dask cluster (Python 3 only).

Each worker reads the partitions it is given by path, counts their records
and keeps their texts (the records are freed at once); the
client only ever holds the partitions' sizes, the cut points of their texts,
the reduced rankings and the overview's tally (whose size does not grow with
the forum's).  The analyses are maps over the partitions (the
four record analyses) or over pieces of the partitions' texts (the phrases
and topics), followed by the exact reductions of forumreport.reduction.

The texts of the partitions joined with ". " are the text that the module
flattens from the whole forum.  Pieces are cut inside a partition where
forumreport.chunks allows it, and at the start of a partition when that
start may be a cut; a piece is accepted when Punkt starts a sentence at its
end, as in the engine, and is otherwise joined to the next and counted
again.  A piece that spans partitions (a rare join) takes only its parts of
their texts, cut on the workers that hold them.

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
from forumreport.formats import as_text

INSTALL = ("pip install dask==2026.11.0 distributed==2026.11.0 (or, from the "
           "source tree, pip install '.[dask]')")
# Seconds to wait for an existing scheduler to answer.
CONNECT_TIMEOUT = 30
# The workers of a LocalCluster spill to disk by their resident memory only:
# dask's estimate of a counting table counts each key twice (in the dict and
# in its entry), and spilled a large forum's tables long before memory ran
# short.
NO_SPILL_BY_ESTIMATE = {"distributed.worker.memory.target": False}
RECORD_TABLES = [reduction.USERS, reduction.HELPFUL, reduction.ANSWERED]
# The tables that the overview counts the distinct keys or ranks of.
OVERVIEW_TABLES = [reduction.USERS, reduction.HELPFUL, reduction.TAGS]
SEPARATOR = chunks.SEPARATOR
# The priority of the small tasks that free the workers' memory (the pieces'
# buckets split out, merged into the reducers' tables): before any piece.
URGENT = 1 << 50
# No piece longer than this (characters): NLTK 3.10 stops a sentence split
# past 5 s of wall-clock time, and the workers of a cluster may share their
# cores with other work (a piece of the engine's longest size took more than
# that on a machine loaded to 1.5 times its cores).
LONGEST_PIECE = engine.LONGEST_PIECE // 4
# The characters of a text per reducer of its counts, up to one reducer per
# worker: each piece sends a bucket to every reducer, and on a forum of a
# few tens of thousands of questions those tasks and transfers cost far
# more than the merges that more reducers would share out.
TEXT_PER_REDUCER = 1 << 24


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
            with dask.config.set(NO_SPILL_BY_ESTIMATE):
                # a copy of its own: a worker restarted later gets it too
                settings = copy.deepcopy(dask.config.config)
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   # failures are reported by the command,
                                   # not logged by the workers
                                   host="127.0.0.1", silence_logs=logging.CRITICAL,
                                   # a free port: another cluster may hold 8787
                                   dashboard_address="127.0.0.1:0", config=settings)
            client = Client(cluster)
        # NLTK's models loaded in every worker before the report starts.
        client.run(reduction.prepare)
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
    # Each partition read where its share of the work is planned; a worker
    # lost leaves its reads (and pieces) free to run elsewhere.
    places = placement.share([placement.size(path) for path in paths], cluster_workers)
    read = [client.submit(reduction.read, path, index, textual, reduction.REDUCERS,
                          pure=False, workers=place and [place], allow_other_workers=True)
            for index, (path, place) in enumerate(zip(paths, places))]
    sizes = client.gather(client.map(_entry, read, [reduction.SIZE] * count))
    tables = client.map(_entry, read, [reduction.TABLES] * count)
    workers = max(1, len(cluster_workers))
    results, failures = {}, {}
    texts = [Text(client, key, read, sizes, length) for key in textual]
    del read  # the texts and tables kept apart, the rest freed
    whole = sum(text.size * engine.COST[text.key] for text in texts) or 1
    aim = pieces or workers * engine.PIECES_PER_WORKER
    # Both texts' cut points found in one round trip.
    plans = [text.plan(max(1, int(round(aim * text.size * engine.COST[text.key] / whole))))
             for text in texts]
    for text, (local, heads) in zip(texts, client.gather(plans)):
        text.cut(local, heads)
        report(text.key, 0, len(text.pieces), "running")
    for text in texts:
        text.reducers = max(reduction.REDUCERS,
                            min(workers, -(-text.size // TEXT_PER_REDUCER)))
        text.homes = [address for address, _ in cluster_workers]
        if text.key == chunks.PHRASES and phrase_limit is not None:
            text.limit = phrase_limit
    # The pieces first, the longest work: the record analyses' many small
    # tasks are submitted while they run.
    owner = _submit_pieces(texts)
    records, parts = _record_analyses(client, tables, keys, limit, forum is not None)
    _count_texts(texts, owner, report)
    # Every reduction submitted before any is waited for.
    rankings = [(text, text.reduce(text.limit or limit)) for text in texts]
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
    reduced = {}
    for name in names:
        reduced[name] = []
        for number in range(reduction.REDUCERS):
            lists = client.map(reduction.table_bucket, tables, [name] * len(tables),
                               [number] * len(tables))
            reduced[name].append(client.submit(reduction.reduce_counts, lists, limit,
                                               name == reduction.ANSWERED))
    waiting = dict((name, _ranked(client, reduced[name], limit))
                   for name in RECORD_TABLES if name in keys)
    if reduction.SHORTEST in keys:
        candidates = client.map(_entry, tables, [reduction.SHORTEST] * len(tables))
        waiting[reduction.SHORTEST] = lambda: reduction.shortest_answer(
            client.gather(candidates))
    if not overview:
        return waiting, None
    tally = client.submit(reduction.tally,
                          client.map(_entry, tables, [reduction.TALLY] * len(tables)))

    def parts():
        return {"tally": tally.result(),
                "distinct": tuple(reduction.distinct(client.gather(reduced[name]))
                                  for name in (reduction.USERS, reduction.HELPFUL)),
                "tags": reduction.ranking(client.gather(reduced[reduction.TAGS]), limit)}
    return waiting, parts


def _entry(tables, name):
    return tables[name]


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


def _ranked(client, reducers, limit):
    return lambda: reduction.ranking(client.gather(reducers), limit)


class Text(object):
    """One text analysis over the texts of the partitions: its pieces as
    [start, end] in the whole text, the futures of the counted pieces'
    buckets (by the piece's start) until they are merged into the tables of
    the reducers, and the failure that stopped it, if any.

    A piece's counts are final once the piece before it is accepted (until
    then, that piece may be refused and joined to this one, counted again):
    final counts are merged into the reducers' tables as they come, a few
    pieces at a time, so that the workers never hold the counts of every
    piece at once, only each reducer's share of the whole table."""

    def __init__(self, client, key, read, sizes, length):
        self.client, self.key, self.length = client, key, length
        # Partitions without records add nothing to the text, not even ". ".
        members = [future for future, size in zip(read, sizes) if size[0]]
        self.texts = client.map(_entry, members, [key] * len(members))
        self.lengths = [size[2][key] for size in sizes if size[0]]
        self.tails = [size[3][key] for size in sizes if size[0]]
        self.offsets = []
        at = 0
        for size in self.lengths:
            self.offsets.append(at)
            at += size + len(SEPARATOR)
        self.size = max(0, at - len(SEPARATOR))
        self.pieces, self.futures, self.counts = [], {}, {}
        self.splits = {}
        self.accepted, self.final = set(), []
        self.tables, self.merges, self.merged = None, None, 0
        self.failure = None
        self.reducers = reduction.REDUCERS
        self.homes = []
        self.limit = None
        self.distinct = None

    def plan(self, pieces):
        """Submits the search for the cut points of about `pieces` pieces,
        shared by length: [the futures of each partition's cut points
        (reduction.cuts), of each partition's head but the first's]."""
        if not self.texts:
            return [[], []]
        whole = self.size or 1
        shares = [max(1, int(round(pieces * size / whole)), -(-size // LONGEST_PIECE))
                  for size in self.lengths]
        # A partition's start is tried as a cut when Punkt likely breaks
        # there after the end of the text before it (only that end travels).
        return [self.client.map(reduction.cuts, self.texts, shares),
                self.client.map(reduction.head, self.texts[1:], self.tails[:-1])]

    def cut(self, local, heads):
        """Cuts the text into pieces at the cut points that plan found."""
        if not self.texts:
            return
        self.heads = [None] + heads
        # Each cut, with the end of its first word: inside a partition, and
        # at a partition's start when it may be one.
        self.word_ends = {}
        for member, points in enumerate(local):
            offset = self.offsets[member]
            if member and self.heads[member] is not None:
                self.word_ends[offset] = offset + len(self.heads[member])
            for point, end in points[1:-1]:
                self.word_ends[offset + point] = offset + end
        starts = [0] + sorted(self.word_ends)
        self.pieces = [[start, end] for start, end in zip(starts, starts[1:] + [self.size])]

    def submit(self, index):
        start, end = self.pieces[index]
        if end >= self.size:
            window, cut = self.size, None
        else:
            window, cut = self.word_ends[end], end - start
        # The costliest first, as the engine hands them out.
        cost = int((end - start) * engine.COST[self.key])
        future = self.client.submit(reduction.count_piece, self.key,
                                    self._parts(start, window), cut, start, self.length,
                                    self.reducers, pure=False, priority=cost)
        # Its buckets split out as soon as it is counted, on its worker,
        # without a word from the client (one map: the scheduler takes them
        # in one message); only they are kept, so that its counts are freed
        # once split.  The first bucket stands for the piece: it tells
        # whether the piece was refused, or its failure.
        buckets = self.client.map(reduction.piece_bucket, [future] * self.reducers,
                                  range(self.reducers), priority=URGENT)
        self.futures[buckets[0].key] = (start, end)
        self.splits[buckets[0].key] = buckets
        return buckets[0]

    def _parts(self, start, end):
        """The parts of the text [start, end) as (text, begin, end): the
        partitions' texts (their futures), the separators between them, and
        a partition's first word as a string.  When more than one
        partition's text is needed, each comes cut to its part."""
        parts = []
        for member, offset in enumerate(self.offsets):
            size = self.lengths[member]
            begin, finish = max(start, offset), min(end, offset + size)
            if begin < finish:
                head = self.heads[member]
                if begin == offset and head is not None and finish - offset <= len(head):
                    parts.append((head, 0, finish - offset))
                else:
                    parts.append((self.texts[member], begin - offset, finish - offset))
            gap = offset + size
            begin, finish = max(start, gap), min(end, gap + len(SEPARATOR))
            if begin < finish and member + 1 < len(self.offsets):
                parts.append((SEPARATOR, begin - gap, finish - gap))
        futures = [index for index, part in enumerate(parts) if not isinstance(part[0], str)]
        if len(futures) > 1:
            for index in futures:
                text, begin, finish = parts[index]
                parts[index] = (self.client.submit(reduction.part, text, begin, finish),
                                0, finish - begin)
        return parts

    def take(self, future):
        """Handles a finished piece (the future that submit returned): the
        future to wait for in its place when it was joined to the next one,
        or None."""
        bounds = self.futures.pop(future.key, None)
        buckets = self.splits.pop(future.key, None)
        if bounds is None or self.failure is not None:
            return None
        index = self.pieces.index(list(bounds))
        if future.status == "error":
            self.failure = engine.describe(future.exception())
            return None
        if not _rejected(future):
            self.counts[bounds[0]] = buckets
            self.accepted.add(bounds[0])
            for settled in (index, index + 1):
                if settled < len(self.pieces) and self._is_final(settled):
                    self.final.append(self.pieces[settled][0])
            if len(self.final) >= self.reducers:
                self._merge()
            return None
        following = self.pieces.pop(index + 1)
        self.counts.pop(following[0], None)
        self.accepted.discard(following[0])
        for key, other in list(self.futures.items()):
            if other == tuple(following):
                del self.futures[key]
                self.splits.pop(key, None)
        self.pieces[index][1] = following[1]
        return self.submit(index)

    def _is_final(self, index):
        start = self.pieces[index][0]
        return (start in self.counts and start not in self.final
                and (index == 0 or self.pieces[index - 1][0] in self.accepted))

    def _merge(self, limit=None):
        """Submits the merge of the final counts into the reducers' tables;
        given the ranking's `limit`, this is the last merge, and each
        reducer ranks its table in the same task: the futures of their
        rankings (reduction.finish) are returned."""
        if self.tables is None:
            self.tables, self.merges = [None] * self.reducers, [0] * self.reducers
        counts = [self.counts.pop(start) for start in self.final]
        merge, last = reduction.accumulate, ()
        if limit is not None:
            merge, last = reduction.last_merge, (limit,)
        for number in range(self.reducers):
            # Each reducer's table kept by a worker of its own, so that the
            # merges share the workers as the pieces do.
            home = [self.homes[number % len(self.homes)]] if self.homes else None
            self.tables[number] = self.client.submit(
                merge, self.tables[number], [buckets[number] for buckets in counts],
                self.merges[number], *last,
                pure=False, priority=URGENT, workers=home, allow_other_workers=True)
            self.merges[number] += 1
        self.merged += len(counts)
        self.final = []
        return self.tables

    def added(self):
        return self.merged + len(self.counts)

    def finished(self):
        return self.failure is not None or len(self.accepted) == len(self.pieces)

    def reduce(self, limit):
        """Submits the reduction of the counted pieces: a function that
        waits for the ranking (None after a failure)."""
        if self.failure is not None:
            return lambda: None
        if self.final:
            reducers = self._merge(limit)
        else:
            reducers = [self.client.submit(reduction.finish, table, limit)
                        for table in self.tables or [None] * self.reducers]

        def waiting():
            reduced = self.client.gather(reducers)
            self.distinct = reduction.distinct(reduced)
            return reduction.ranking(reduced, limit)
        return waiting


def _rejected(future):
    """Whether the piece of `future` was refused (its cut is no sentence
    break), told by the type of its result, which the scheduler knows, so
    that the counts themselves stay on the worker."""
    known = future.type
    if known is None:
        return future.result() is None
    return known is type(None) or getattr(known, "__name__", known) == "NoneType"


def _submit_pieces(texts):
    """Submits every piece of `texts`: {future's key: (its text, future)}."""
    owner = {}
    for text in texts:
        for index in range(len(text.pieces)):
            future = text.submit(index)
            owner[future.key] = (text, future)
    return owner


def _count_texts(texts, owner, report):
    """Runs the pieces submitted (`owner`, see _submit_pieces) until each
    piece of `texts` is counted or failed."""
    from distributed import as_completed
    if not owner:
        return
    waiting = as_completed([future for _, future in owner.values()])
    owner = dict((key, text) for key, (text, _) in owner.items())
    for future in waiting:
        text = owner.pop(future.key)
        again = text.take(future)
        if again is not None:
            owner[again.key] = text
            waiting.add(again)
        report(text.key, text.added(), len(text.pieces), "running")
        if all(text.finished() for text in texts):
            break
