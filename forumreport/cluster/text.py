"""The text analyses of a partitioned forum on a Dask cluster (Python 3
only): the pieces of their texts, counted where the texts lie, and the
reduction of their counts (the tasks themselves are in
forumreport.cluster.tasks).

The texts of the partitions joined with ". " are the text that the module
flattens from the whole forum.  Pieces are cut inside a partition where
forumreport.pieces allows it, and at the start of a partition when that
start may be a cut; a piece is accepted when Punkt starts a sentence at its
end, as in the local engine, and is otherwise joined to the next and counted
again.  A piece that spans partitions (a rare join) takes only its parts of
their texts, cut on the workers that hold them.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import bisect

from forumreport import merging, pieces, tunables
from forumreport.backend import describe
from forumreport.cluster import tasks

SEPARATOR = pieces.SEPARATOR
# The priority of the small tasks, run before any piece that waits: those
# that free the workers' memory (the pieces' buckets split out, merged into
# the reducers' tables) and the record tables' reductions.
URGENT = 1 << 50
# No piece longer than this (characters): NLTK 3.10 stops a sentence split
# past 5 s of its process's processor time, every thread's included, and a
# worker of a cluster runs its event loop's threads beside the counting (and
# may share its cores with other work), which took a piece of the local
# engine's longest size past it (docs/performance.md).
LONGEST_PIECE = tunables.LONGEST_PIECE // 4
# The characters of a text per reducer of its counts, up to one reducer per
# worker: each piece sends a bucket to every reducer, a task and a transfer
# of pickled bytes each, while the reducers share out the merges, the last
# of which the report waits for (docs/performance.md has what it was
# measured with).
TEXT_PER_REDUCER = 1 << 21
# Pieces each worker thread holds: the next one waits on the worker while it
# counts one, as in the local engine.
IN_HAND = tunables.IN_HAND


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

    def __init__(self, client, analysis, read, sizes, length, places=None):
        self.client, self.analysis, self.length = client, analysis, length
        self.key = key = analysis.key
        # Partitions without records add nothing to the text, not even ". ".
        members = [future for future, size in zip(read, sizes) if size[0]]
        # The worker meant to read each (None: any).
        self.places = [place for place, size in zip(places or [None] * len(sizes), sizes)
                       if size[0]]
        self.texts = client.map(tasks.entry, members, [key] * len(members))
        self.shapes = [size[2][key] for size in sizes if size[0]]
        self.lengths = [shape.length for shape in self.shapes]
        self.offsets = []
        at = 0
        for size in self.lengths:
            self.offsets.append(at)
            at += size + len(SEPARATOR)
        self.size = max(0, at - len(SEPARATOR))
        self.pieces, self.futures, self.counts = [], {}, {}
        # The starts of the pieces, and of those submitted.
        self.starts, self.sent = set(), set()
        self.splits = {}
        self.accepted, self.final = set(), []
        self.tables, self.merges, self.merged = None, None, 0
        self.failure = None
        self.reducers = merging.REDUCERS
        self.homes = []
        # The ranking's length, and the futures of the reducers' rankings
        # once submitted.
        self.limit = None
        self.reducing = None
        self.distinct = None

    def cut(self, punkt=None):
        """Cuts the text into pieces at the cut points that the partitions'
        reads found, and at a partition's start when Punkt (`punkt`, None
        when this process has none) likely starts a sentence there after
        the end of the text before it."""
        if not self.texts:
            return
        self.heads = [None] + [
            tasks.head(shape.opening, before.tail, punkt) if punkt is not None else None
            for before, shape in zip(self.shapes, self.shapes[1:])]
        # Each cut, with the end of its first word: inside a partition, and
        # at a partition's start when it may be one.
        self.word_ends = {}
        for member, shape in enumerate(self.shapes):
            offset = self.offsets[member]
            if member and self.heads[member] is not None:
                self.word_ends[offset] = offset + len(self.heads[member])
            for point, end in shape.cuts[1:-1]:
                self.word_ends[offset + point] = offset + end
        starts = [0] + sorted(self.word_ends)
        self.pieces = [[start, end] for start, end in zip(starts, starts[1:] + [self.size])]
        self.starts = set(starts)

    def cost(self, start):
        """The estimated work of the piece that starts at `start`."""
        end = self.pieces[self.index(start)][1]
        return (end - start) * self.analysis.cost

    def home(self, start):
        """The worker meant to hold the text at `start` (None: any)."""
        return self.places[bisect.bisect_right(self.offsets, start) - 1]

    def waiting(self, start):
        """Whether the piece that starts at `start` is still to be submitted."""
        return self.failure is None and start in self.starts and start not in self.sent

    def index(self, start):
        """The number of the piece that starts at `start`."""
        return bisect.bisect_left(self.pieces, start, key=lambda piece: piece[0])

    def submit(self, index, worker=None):
        """Submits the piece number `index`, to `worker` when given (or to
        another when it is gone): the future that stands for it."""
        start, end = self.pieces[index]
        self.sent.add(start)
        if end >= self.size:
            window, cut = self.size, None
        else:
            window, cut = self.word_ends[end], end - start
        future = self.client.submit(tasks.count_piece, self.key,
                                    self._parts(start, window), cut, start, self.length,
                                    self.reducers, pure=False,
                                    workers=worker and [worker], allow_other_workers=True)
        # Its buckets split out as soon as it is counted, on its worker,
        # without a word from the client (one map: the scheduler takes them
        # in one message); once taken, only they are kept, so that its
        # counts are freed once split.  The piece itself is watched: the
        # merge of its buckets is submitted while they are split.
        self.futures[future.key] = (start, end)
        self.splits[future.key] = self.client.map(
            tasks.piece_bucket, [future] * self.reducers, range(self.reducers),
            priority=URGENT)
        return future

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
                parts[index] = (self.client.submit(tasks.part, text, begin, finish),
                                0, finish - begin)
        return parts

    def take(self, future, worker=None):
        """Handles a finished piece (the future that submit returned): the
        future to wait for in its place when it was joined to the next one
        (submitted to `worker`), or None."""
        bounds = self.futures.pop(future.key, None)
        buckets = self.splits.pop(future.key, None)
        if bounds is None or self.failure is not None:
            return None
        index = self.index(bounds[0])
        if future.status == "error":
            self.failure = describe(future.exception())
            return None
        if not _rejected(future):
            self.counts[bounds[0]] = buckets
            self.accepted.add(bounds[0])
            for settled in (index, index + 1):
                if settled < len(self.pieces) and self._is_final(settled):
                    self.final.append(self.pieces[settled][0])
            if self.finished():
                self._reduce()
            elif self._may_merge():
                self._merge()
            return None
        following = self.pieces.pop(index + 1)
        self.starts.discard(following[0])
        self.counts.pop(following[0], None)
        self.accepted.discard(following[0])
        for key, other in list(self.futures.items()):
            if other == tuple(following):
                del self.futures[key]
                self.splits.pop(key, None)
        self.pieces[index][1] = following[1]
        return self.submit(index, worker)

    def _may_merge(self):
        """Whether to merge the final counts now: once there is one for
        each reducer, and the merges before are done.  A merge waits on its
        reducer's worker for the piece that the worker counts: merges sent
        faster than that queue up behind each other, and are left for the
        end."""
        return (len(self.final) >= self.reducers and
                all(table.done() for table in self.tables or ()))

    def _is_final(self, index):
        start = self.pieces[index][0]
        return (start in self.counts and start not in self.final
                and (index == 0 or self.pieces[index - 1][0] in self.accepted))

    def _merge(self, limit=None):
        """Submits the merge of the final counts into the reducers' tables;
        given the ranking's `limit`, this is the last merge, and each
        reducer ranks its table in the same task: the futures of their
        rankings (merging.finish) are returned."""
        if self.tables is None:
            self.tables, self.merges = [None] * self.reducers, [0] * self.reducers
        counts = [self.counts.pop(start) for start in self.final]
        merge, last = merging.accumulate, ()
        if limit is not None:
            merge, last = merging.last_merge, (limit,)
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

    def _reduce(self):
        """Submits, once, the reduction of the counted pieces: each reducer
        merges the counts still to merge and ranks its table in one task,
        as soon as the last piece is taken.  The futures of the rankings."""
        if self.reducing is None:
            if self.final:
                self.reducing = self._merge(self.limit)
            else:
                self.reducing = [self.client.submit(merging.finish, table, self.limit)
                                 for table in self.tables or [None] * self.reducers]
        return self.reducing

    def reduce(self):
        """Submits the reduction of the counted pieces, unless their last
        one did: a function that waits for the ranking, cut to the text's
        `limit` (None after a failure)."""
        if self.failure is not None:
            return lambda: None
        reducers = self._reduce()

        def waiting():
            reduced = self.client.gather(reducers)
            self.distinct = merging.distinct(reduced)
            return merging.ranking(reduced, self.limit)
        return waiting


def _rejected(future):
    """Whether the piece of `future` was refused (its cut is no sentence
    break), told by the type of its result, which the scheduler knows, so
    that the counts themselves stay on the worker."""
    known = future.type
    if known is None:
        return future.result() is None
    return known is type(None) or getattr(known, "__name__", known) == "NoneType"


class HandOut(object):
    """The pieces of `texts` handed out to the workers (`workers`:
    [(address, threads)]) as they free up, IN_HAND at a time per thread,
    the costliest first, as the local engine hands out its own: left to itself,
    the scheduler counts each piece where its partition's text lies, and the
    workers whose partitions count faster wait at the end for the others.  A
    worker takes, among the next pieces in line (one per slot of the whole
    cluster), the first whose text it holds, so that few texts travel."""

    def __init__(self, texts, workers):
        self.texts = texts
        self.queue = sorted(((text, piece[0]) for text in texts for piece in text.pieces),
                            key=lambda item: -item[0].cost(item[1]))
        rounds = max([threads * IN_HAND for _, threads in workers] or [0])
        # Every worker's first piece before any worker's second.
        self.slots = [address for number in range(rounds)
                      for address, threads in workers if number < threads * IN_HAND]
        if not self.slots:  # no worker known yet: all at once, anywhere
            self.slots = [None] * len(self.queue)
        self.owner = {}
        self.waiting = None

    def start(self):
        """Submits the first pieces, one per slot."""
        from distributed import as_completed
        self.waiting = as_completed()
        for worker in self.slots:
            self._hand(worker)

    def _hand(self, worker):
        """Submits the next piece in line to `worker`, if any is left."""
        found, index, seen = None, 0, 0
        while index < len(self.queue) and seen < len(self.slots):
            text, start = self.queue[index]
            if not text.waiting(start):
                del self.queue[index]
                continue
            if found is None:
                found = index
            if worker is not None and text.home(start) == worker:
                found = index
                break
            index, seen = index + 1, seen + 1
        if found is None:
            return
        text, start = self.queue.pop(found)
        self._watch(text.submit(text.index(start), worker), text, worker)

    def _watch(self, future, text, worker):
        self.owner[future.key] = (text, worker)
        self.waiting.add(future)

    def run(self, progress):
        """Waits until each piece is counted or its text failed, handing out
        the next piece to each worker that frees up; `progress` is told of
        each piece counted."""
        if all(text.finished() for text in self.texts):
            return
        for future in self.waiting:
            text, worker = self.owner.pop(future.key)
            again = text.take(future, worker)
            if again is not None:
                self._watch(again, text, worker)
            else:
                self._hand(worker)
            progress(text.key, text.added(), len(text.pieces), "running")
            if all(text.finished() for text in self.texts):
                break
