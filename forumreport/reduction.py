"""The report of a partitioned forum as maps over its partitions (or pieces
of their texts) and exact reductions, the steps that the cluster runs
(forumreport.cluster); none of them needs the whole forum.

Every counting table is cut into buckets by the hash of its keys, each key
with its count and its first position in the forum, a number made of
(partition, record) for records and of (start of the piece in the text,
rank in the piece) for phrases and topics.  A bucket is a few columns (the
keys, their counts, their positions), which travel between processes much
faster than as many tuples.  A reducer adds up one bucket of every partition or piece; a key
keeps the object seen first and its earliest position.  Ranked by count,
high to low, then by first position, the tables come out in the order that
Python 3's insertion-ordered dicts and the stable sort of the ranking rule
give the module's own, and a ranking is cut to its limit only once its keys
are reduced.  The shortest answer is the least (length, position).

The hash that buckets keys must be the same in every process of a cluster:
str keys (whose hash changes with each process's seed) are bucketed by the
CRC of their UTF-8 bytes; numbers by their hash, which is the same
everywhere and equal for equal numbers (True, 1 and 1.0 are one key).
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import heapq
import pickle
import zlib

import forumstat

from forumreport import chunks, dump, engine, overview
from forumreport.dump import INTEGER_TYPES
from forumreport.formats import as_text

# Reducer tasks for each counting table, at least (the cluster runs one per
# worker for the phrases and topics).
REDUCERS = 4
# A position is place * SPAN + rank: the rank of a record in its partition,
# or of a key in its piece, is far below it.
SPAN = 1 << 40
# The tables of the records, reduced as counts ("sum") or as the count of
# the last record with the key ("last": the most answered questions).
USERS, HELPFUL, ANSWERED = "most_active_users", "most_helpful_user", "most_answered_questions"
SHORTEST = "shortest_answer"
# The overview's parts: the tally of a partition (overview.Tally) and its
# table of tags, reduced as the counting tables are.
TALLY, TAGS = "tally", "tags"
# What read() gives besides the texts.
SIZE, TABLES = "size", "tables"
# What read() tells of a partition's text: its length, its tail, the cut
# points of its pieces (cuts) and its opening (None when it may not be cut
# at its start).
Shape = collections.namedtuple("Shape", "length tail cuts opening")


def bucket(key, reducers):
    """The reducer of `key`, the same in every process."""
    if isinstance(key, bytes):
        return zlib.crc32(key) % reducers
    if isinstance(key, type("")):
        return zlib.crc32(key.encode("utf-8", "surrogatepass")) % reducers
    if key is None or key != key:  # None's hash is its address; NaN is no key twice
        return 0
    return hash(key) % reducers


def _buckets(entries, reducers):
    """[(key, ...)] shared out into `reducers` buckets, each a tuple of
    columns (the keys, then each other field), in the order given."""
    width = len(entries[0]) if entries else 3
    shared = [tuple([] for _ in range(width)) for _ in range(reducers)]
    for entry in entries:
        columns = shared[bucket(entry[0], reducers)]
        for column, value in zip(columns, entry):
            column.append(value)
    return shared


def load(path):
    """A partition's checked records (DumpError as for a single dump)."""
    return dump.load(path)


def summary(records):
    """(questions, answers) of a partition."""
    return len(records), sum(len(question["answers"]) for question in records)


def read(path, index, keys, plan, reducers=REDUCERS):
    """All that the report takes from the records of partition number
    `index`, read from `path` in one task, so that the records are freed as
    soon as they are counted: {SIZE: summary followed by {text analysis:
    the Shape of its text, cut as `plan` says (see shares)}, TABLES:
    record_tables, and under each text analysis of `keys` its text}."""
    records = load(path)
    texts = dict((key, text(records, key)) for key in keys)
    counts = shares(texts, plan)
    found = dict(texts)
    found[TABLES] = record_tables(records, index, reducers)
    found[SIZE] = summary(records) + (dict(
        (key, Shape(len(whole), tail(whole), cuts(whole, counts[key]), opening(whole)))
        for key, whole in texts.items()),)
    return found


def shares(texts, plan):
    """The number of pieces of each of a partition's `texts` ({text
    analysis: text}), given `plan`: (the number of pieces of the partition,
    {text analysis: the cost of a character of its text}, the longest
    piece): the partition's pieces shared out by cost, at least one for each
    text and none longer than the longest."""
    pieces, costs, longest = plan
    whole = sum(len(text) * costs[key] for key, text in texts.items()) or 1
    return dict((key, max(1, int(round(pieces * len(text) * costs[key] / whole)),
                          -(-len(text) // longest)))
                for key, text in texts.items())


def record_tables(records, index, reducers=REDUCERS):
    """The counting tables, the shortest-answer candidate and the overview's
    tally of partition number `index`: {name: [bucket, ...]} for the tables
    (USERS, HELPFUL, ANSWERED, TAGS), each bucket the columns of (key,
    count, first position) or, for the answered questions, of (key, count,
    first position, last position); under SHORTEST None or (length,
    position, question body, answer body); under TALLY its overview.Tally."""
    users, helpful, answered, tags = {}, {}, {}, {}
    shortest = None
    tally = overview.Tally()
    answer_number = 0
    for number, question in enumerate(records):
        here = index * SPAN + number
        tally.question(question)
        _count(users, question["author"], here)
        for tag in overview.tags_of(question) or ():
            _count(tags, tag, index * SPAN + len(tags))
        answers = question["answers"]
        for answer in answers:
            at = index * SPAN + answer_number
            answer_number += 1
            _count(helpful, answer["author"], at)
            length = len(answer["body"])
            if shortest is None or length < shortest[0]:
                shortest = (length, at, question["body"], answer["body"])
        title = question["title"]
        if title in answered:
            entry = answered[title]
            entry[1], entry[3] = len(answers), here
        else:
            answered[title] = [title, len(answers), here, here]
    tables = dict((name, _buckets([tuple(entry) for entry in table.values()], reducers))
                  for name, table in [(USERS, users), (HELPFUL, helpful),
                                      (ANSWERED, answered), (TAGS, tags)])
    tables[SHORTEST] = shortest
    tables[TALLY] = tally
    return tables


def _count(table, key, position):
    if key in table:
        table[key][1] += 1
    else:
        table[key] = [key, 1, position]


def title_ids(records, index, titles):
    """The ids of the last questions of partition number `index` whose
    titles (as text) are among `titles` and which carry an id: {title:
    (position, id)}."""
    found = {}
    for number, question in enumerate(records):
        title = as_text(question["title"])
        if title in titles:
            value = question.get("id")
            if isinstance(value, INTEGER_TYPES) and not isinstance(value, bool):
                found[title] = (index * SPAN + number, value)
    return found


def title_ids_at(path, index, titles):
    """title_ids of the partition read again from `path`."""
    return title_ids(load(path), index, titles)


def last_ids(parts):
    """The title_ids of every partition reduced to {title: id}, the id of
    the last question in the forum with each title."""
    latest = {}
    for found in parts:
        for title, entry in found.items():
            if title not in latest or entry[0] > latest[title][0]:
                latest[title] = entry
    return dict((title, entry[1]) for title, entry in latest.items())


def entry(found, name):
    """What read() found under `name`."""
    return found[name]


def table_buckets(tables, names, number):
    """Bucket `number` of each table `names` of record_tables's result:
    {name: bucket}."""
    return dict((name, tables[name][number]) for name in names)


def reduce_tables(shares, names, limit):
    """One reducer of the tables `names` from the table_buckets of every
    partition (`shares`): {name: reduce_counts of its buckets}, the most
    answered questions reduced as such."""
    return dict((name, reduce_counts([share[name] for share in shares], limit,
                                     name == ANSWERED))
                for name in names)


def text(records, key):
    """The text that the analysis `key` reads, of one partition."""
    return chunks.text_of(key, records)


def head(text, before=None, punkt=None):
    """The first word of a partition's text (or of its opening) when a piece
    may be cut at the text's start: it starts with a letter or a digit, its
    first word ends in an ASCII space within the text and, given `before`
    (the end of the text that precedes it, see tail), Punkt (`punkt`, by
    default this process's) likely starts a sentence there
    (chunks.likely_cut); None otherwise."""
    found = opening(text)
    if found is None:
        return None
    if before is not None:
        joined = before + chunks.SEPARATOR + found
        if not chunks.likely_cut(joined, len(before) + len(chunks.SEPARATOR),
                                 punkt or tokenizer()):
            return None
    return found[:-1]


def opening(text):
    """The start of a text that head reads: its first word and the space
    after it, when it starts with a letter or a digit and that space is
    within it; None otherwise."""
    if not text or not text[0].isalnum():
        return None
    end = chunks.word_end(text, 0)
    return None if end is None else text[:end + 1]


def tail(text):
    """The end of a partition's text that chunks.likely_cut reads before a
    cut at the start of the next partition."""
    return text[-chunks.CONTEXT:]


_TOKENIZER = []


def tokenizer():
    """This process's sentence tokenizer, loaded once."""
    if not _TOKENIZER:
        _TOKENIZER.append(chunks.sentence_tokenizer())
    return _TOKENIZER[0]


def prepare():
    """Loads the sentence tokenizer and the tagger in this process."""
    import nltk
    tokenizer()
    try:
        nltk.pos_tag(["loading"])
    except LookupError:  # the analysis that needs it reports it
        pass


def count_piece(key, parts, cut, start, length=4, reducers=REDUCERS):
    """The counts of one piece of the text of the analysis `key`, whose
    window is the concatenation of `parts` ((text, begin, end) each): None
    when `cut` is given and no sentence starts there (the piece must be
    joined to the next one), else the buckets of (key, count, position) of
    the sentences before `cut` (of the whole window when `cut` is None),
    positions counted from `start`, the piece's place in the text, each
    pickled (see unpack)."""
    window = "".join(part[begin:end] for part, begin, end in parts)
    spans = list(tokenizer().span_tokenize(window))
    if cut is not None:
        if not any(begin == cut for begin, _ in spans):
            return None
        spans = [span for span in spans if span[1] <= cut]
    counts = chunks.count(key, [window[begin:end] for begin, end in spans], length)
    # Pickled here, in the task, as the engine's workers pickle theirs: a
    # worker's event loop then only sends bytes (serializing the lists
    # there held up the counting thread for the GIL), and a piece waiting
    # for its merge holds about a quarter of the memory.
    return [engine.pickled(columns) for columns in _piece_buckets(counts, start, reducers)]


def _piece_buckets(counts, start, reducers):
    """A piece's `counts` (keys, counts) shared out as _buckets shares them
    out, with the keys' positions: a loop of its own, for the str keys of
    the text analyses, that a piece's tens of thousands of keys take in
    less than half the time."""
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
    """The columns of a bucket of count_piece (keys, counts, positions)."""
    return pickle.loads(bucket)


def piece_bucket(buckets, number):
    """Bucket `number` of a piece's counts (None for a piece refused)."""
    return None if buckets is None else buckets[number]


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


def tally(tallies):
    """The overview.Tally of the whole forum from its partitions'."""
    whole = overview.Tally()
    for part in tallies:
        whole.merge(part)
    return whole


def shortest_answer(candidates):
    """The shortest answer of the partitions' candidates, as the module
    gives it: built by get_shortest_answer itself, from the one question
    and answer that won (or from no answer at all)."""
    found = [candidate for candidate in candidates if candidate is not None]
    if not found:
        return forumstat.get_shortest_answer([])
    _, _, question, answer = min(found, key=lambda candidate: candidate[:2])
    return forumstat.get_shortest_answer([{"body": question, "answers": [{"body": answer}]}])


def cuts(text, pieces):
    """About `pieces` pieces of a partition's text (chunks.cut_points, at
    breaks that Punkt likely takes): the cut points, each with the end of
    the word that starts there (None at the text's start and end)."""
    points = chunks.cut_points(text, pieces, tokenizer())
    return [(point, chunks.word_end(text, point) if 0 < point < len(text) else None)
            for point in points]


def part(text, begin, end):
    """text[begin:end], cut where the text lies, so that only that part
    travels."""
    return text[begin:end]
