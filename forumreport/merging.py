"""How the counts of the parts of a forum merge into the whole forum's, exactly.

Two ways, one for each backend:
- in order (the engine of --jobs): the pieces' counts of a text are added
  up in text order, new keys inserted as they come (add), which builds the
  very table that the module builds from the whole text, iteration order
  included; the ranking rule then ranks it (table_ranking);
- by position (the cluster): every counting table is cut into buckets by
  the hash of its keys, each key with its count and its first position in
  the forum (see forumtwins.records; for a text, the piece's start in the
  text and the key's rank in the piece).  A bucket is a few columns (the
  keys, their counts, their positions), which travel between processes much
  faster than as many tuples.  A reducer adds up one bucket of every part,
  in any order; a key keeps the object seen first and its earliest
  position.  Ranked by count, high to low, then by first position, the
  tables come out in the order that Python 3's insertion-ordered dicts and
  the stable sort of the ranking rule give the module's own, and a ranking
  is cut to its limit only once its keys are reduced.

Each analysis's row (forumreport.analyses) names its merge: SUM (counts
added), LAST (the count of the key's last entry: a question title's answers
are those of the last question with it) or LEAST (the shortest answer: the
least (length, position)).

The hash that buckets keys must be the same in every process of a cluster:
str keys (whose hash changes with each process's seed) are bucketed by the
CRC of their UTF-8 bytes; numbers by their hash, which is the same
everywhere and equal for equal numbers (True, 1 and 1.0 are one key).
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import heapq
import operator
import pickle
import sys
import zlib

import forumstat

from forumtwins.records import SPAN
from forumreport.values import as_text, is_id

if sys.version_info[0] == 2:
    from itertools import izip as zip

# Reducer tasks for each counting table, at least (the cluster runs one per
# worker for the phrases and topics).
REDUCERS = 4


def add(table, counts):
    """Adds one piece's counts (keys, numbers) to `table`, new keys in
    their order."""
    keys, numbers = counts
    for key, number in zip(keys, numbers):
        if key in table:
            table[key] += number
        else:
            table[key] = number


def table_ranking(table, limit):
    """The ranking rule: by count, high to low, ties in the table's order,
    cut to `limit` by the slice rule."""
    return sorted(table.items(), key=operator.itemgetter(1), reverse=True)[:limit]


def bucket(key, reducers):
    """The reducer of `key`, the same in every process."""
    if isinstance(key, bytes):
        return zlib.crc32(key) % reducers
    if isinstance(key, type("")):
        return zlib.crc32(key.encode("utf-8", "surrogatepass")) % reducers
    if key is None or key != key:  # None's hash is its address; NaN is no key twice
        return 0
    return hash(key) % reducers


def buckets(entries, reducers):
    """[(key, ...)] shared out into `reducers` buckets, each a tuple of
    columns (the keys, then each other field), in the order given."""
    width = len(entries[0]) if entries else 3
    shared = [tuple([] for _ in range(width)) for _ in range(reducers)]
    for entry in entries:
        columns = shared[bucket(entry[0], reducers)]
        for column, value in zip(columns, entry):
            column.append(value)
    return shared


def table_buckets(table, reducers):
    """A partition's counting table (forumtwins.records: {key: [key, count,
    first position, ...]}) shared out into `reducers` buckets."""
    return buckets([tuple(entry) for entry in table.values()], reducers)


def piece_buckets(counts, start, reducers):
    """A piece's `counts` (keys, counts) shared out as buckets shares them
    out, with the keys' positions: a loop of its own, for the str keys of
    the text analyses, faster for a piece's tens of thousands of keys than
    buckets (docs/performance.md)."""
    crc = zlib.crc32
    shared = [([], [], []) for _ in range(reducers)]
    position = start * SPAN
    for key, number in zip(*counts):
        keys, numbers, positions = shared[crc(key.encode("utf-8", "surrogatepass")) % reducers]
        keys.append(key)
        numbers.append(number)
        positions.append(position)
        position += 1
    return shared


def unpack(bucket):
    """The columns of a pickled bucket (keys, counts, positions)."""
    return pickle.loads(bucket)


def reduce_counts(buckets, limit, last=False):
    """One reducer: the entries of `buckets` (of pieces or partitions, in
    any order) added up by key, ranked, cut to `limit` when it is not
    negative (a negative limit cuts from the end of the whole ranking):
    ([(key, count, position)], the number of distinct keys).  With `last`,
    entries are (key, count, first, latest) and a key's count is that of its
    latest entry."""
    merged = {}
    _merge(merged, buckets, last)
    return _ranked((tuple(entry[:3]) for entry in merged.values()), limit), len(merged)


def _merge(merged, buckets, last):
    for columns in buckets:
        for entry in zip(*columns):
            found = merged.get(entry[0])
            if found is None:
                merged[entry[0]] = list(entry)
            elif last:
                if entry[2] < found[2]:
                    found[0], found[2] = entry[0], entry[2]
                if entry[3] > found[3]:
                    found[1], found[3] = entry[1], entry[3]
            else:
                found[1] += entry[1]
                if entry[2] < found[2]:
                    found[0], found[2] = entry[0], entry[2]


# A counting table being reduced holds a key's count and first position in
# one int, count + (position << COUNT_BITS): no table counts a key 2 **
# COUNT_BITS times.
COUNT_BITS = 48
COUNT_MASK = (1 << COUNT_BITS) - 1


class Table(dict):
    """A counting table being reduced, key -> count + (first position <<
    COUNT_BITS) (one int per key instead of a list of the three, which
    millions of keys in a worker make count), with the number of merges it
    has taken.  It keeps the key object it met first: the keys of the text
    analyses, phrases and topics, are str, and equal ones are alike."""
    merges = 0


def accumulate(table, buckets, merges):
    """Adds the entries of `buckets` to `table` (a Table; None for a new
    one) in place, so that a table growing by many small merges is never
    copied, and returns it.  `merges` is the number of merges that the
    table must have taken before this one: a merge applied twice is an
    error, never a count added twice."""
    if table is None:
        table = Table()
    if table.merges != merges:
        raise RuntimeError("a counting table took %d merges, not %d, before this one"
                           % (table.merges, merges))
    for bucket in buckets:
        for key, count, position in zip(*unpack(bucket)):
            held = table.get(key)
            if held is None:
                table[key] = count + (position << COUNT_BITS)
            elif position < held >> COUNT_BITS:
                table[key] = (held & COUNT_MASK) + count + (position << COUNT_BITS)
            else:
                table[key] = held + count
    table.merges += 1
    return table


def last_merge(table, buckets, merges, limit):
    """accumulate, then finish, in one task."""
    return finish(accumulate(table, buckets, merges), limit)


def finish(table, limit):
    """The ranking of a reduced table (None for no entries at all) and its
    number of keys, as reduce_counts gives them."""
    entries = ((key, held & COUNT_MASK, held >> COUNT_BITS)
               for key, held in (table or {}).items())
    return _ranked(entries, limit), len(table or ())


def _ranked(entries, limit):
    """(key, count, position) `entries` ranked, cut as reduce_counts says."""
    if limit < 0:
        return sorted(entries, key=_rank)
    # the positions are distinct: the same as the sorted list's head
    return heapq.nsmallest(limit, entries, key=_rank)


def _rank(entry):
    return -entry[1], entry[2]


def ranking(reduced, limit):
    """The ranking of the reducers' results: [(key, count)], the module's
    ranking of the whole table."""
    entries = sorted((entry for entries, _ in reduced for entry in entries), key=_rank)
    return [(key, count) for key, count, _ in entries[:limit]]


def distinct(reduced):
    """The number of distinct keys of the whole table from the reducers'
    results (each key goes to one reducer only)."""
    return sum(size for _, size in reduced)


def shortest_answer(candidates):
    """The shortest answer of the partitions' candidates, as the module
    gives it: built by get_shortest_answer itself, from the one question
    and answer that won (or from no answer at all)."""
    found = _least(candidates)
    if found is None:
        return forumstat.get_shortest_answer([])
    return forumstat.get_shortest_answer([{"body": found[2], "answers": [{"body": found[3]}]}])


def shortest_question(candidates):
    """The question of the shortest answer of the partitions' candidates:
    {"title": its title as text, "id": its id or None}; None when no
    question has an answer."""
    found = _least(candidates)
    if found is None:
        return None
    return {"title": as_text(found[4]), "id": found[5] if is_id(found[5]) else None}


def _least(candidates):
    found = [candidate for candidate in candidates if candidate is not None]
    return min(found, key=lambda candidate: candidate[:2]) if found else None


def keyed_buckets(counter, table, reducers):
    """A partition's table of a forumtwins.health.Counter shared out into
    `reducers` buckets, each a list of (key, entry): by the key's author
    when the counter gives one (so that a reducer holds every key of an
    author), else by the key."""
    if reducers == 1:
        return [list(table.items())]
    shared = [[] for _ in range(reducers)]
    author = counter.author
    for key, entry in table.items():
        shared[bucket(key if author is None else author(key), reducers)].append((key, entry))
    return shared


def reduce_keyed(counter, buckets, options):
    """One reducer of a Counter's table: the (key, entry) of `buckets` (of
    the partitions, in any order) merged by key, then the counter's
    candidates among them (its select with `options`).  The entries are
    merged in place."""
    whole = {}
    for entries in buckets:
        merge_keyed(counter, whole, entries)
    return counter.select(whole, options)


def merge_keyed(counter, whole, entries):
    """The (key, entry) `entries` of a Counter's table merged into the table
    `whole` ({key: entry}, changed), which it returns."""
    for key, entry in entries:
        found = whole.get(key)
        whole[key] = entry if found is None else counter.combine(found, entry)
    return whole
