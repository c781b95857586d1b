"""The tasks that the workers of a cluster run: a partition read and
counted, a piece of a text counted, the reductions of the counts (with
forumreport.merging); none of them needs the whole forum.

A partition's read gives, in one task, so that its records are freed as
soon as they are counted: its size, the shape of each text of the text
analyses (its length, its tail, its cut points and its opening), its
counting tables (one per counter of the record analyses and of the
overview, forumtwins.records and forumreport.overview, each bucketed by
the hash of its keys) and its tally, and the texts themselves.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections

from forumreport import analyses, dump, merging, nltkdata, overview, pieces, walks
from forumreport.backend import pickled
from forumreport.merging import REDUCERS
from forumreport.values import as_text, is_id
from forumtwins import health
from forumtwins.records import SPAN

# What read() gives besides the texts: the partition's size and its
# tables, those of the report's own analyses (forumreport.walks) among them
# under HEALTH and their names.
SIZE, TABLES, HEALTH = "size", "tables", "health:"
# What read() is told of the window and the report's own analyses: the
# window's bounds (seconds or None), the forumtwins.health.Options and the
# names of the counters to count.
Scope = collections.namedtuple("Scope", "since until options counters")
NO_SCOPE = Scope(None, None, health.Options(10, "month", "year"), ())
# The tally of a partition (overview.Tally), among its tables.
TALLY = "tally"
# What read() tells of a partition's text: its length, its tail, the cut
# points of its pieces (cuts) and its opening (None when it may not be cut
# at its start).
Shape = collections.namedtuple("Shape", "length tail cuts opening")


def counters():
    """{name: (counter, merge)} of what a partition's read counts, each
    once: every record analysis's counter (forumtwins.records) and the
    overview's tables, named by their functions."""
    found = collections.OrderedDict()
    for analysis in analyses.of_kind(analyses.RECORDS):
        found[analysis.count.__name__] = (analysis.count, analysis.merge)
    for counter in overview.AUTHORS + (overview.tags,):
        found.setdefault(counter.__name__, (counter, analyses.SUM))
    return found


def load(path):
    """A partition's checked records (DumpError as for a single dump)."""
    return dump.load(path)


def load_window(path, since=None, until=None):
    """A partition's checked records in the window [since, until), and its
    forumtwins.health.Span."""
    records = load(path)
    kept, span = health.keep(records, since, until)
    return (records if since is None and until is None else kept), span


def summary(records):
    """(questions, answers) of a partition."""
    return len(records), sum(len(question["answers"]) for question in records)


def read(path, index, keys, plan, reducers=REDUCERS, scope=NO_SCOPE):
    """All that the report takes from the records of partition number
    `index` in the window of `scope` (a Scope), read from `path` in one
    task, so that the records are freed as soon as they are counted: {SIZE:
    summary followed by {text analysis: the Shape of its text, cut as
    `plan` says (see shares)} and the partition's Span, TABLES:
    record_tables and, under HEALTH followed by its name, the buckets of
    each of the scope's counters (walks.count), and under each text
    analysis of `keys` its text}."""
    records, span = load_window(path, scope.since, scope.until)
    texts = dict((key, text(records, key)) for key in keys)
    counts = shares(texts, plan)
    found = dict(texts)
    found[TABLES] = record_tables(records, index, reducers)
    # the report's own tables beside them, reduced in the same tasks (a
    # counter that failed gives its failure as each of its buckets)
    for name, buckets in walks.count(records, index,
                                     [health.BY_NAME[name] for name in scope.counters],
                                     scope.options, reducers).items():
        found[TABLES][HEALTH + name] = buckets if isinstance(buckets, list) \
            else [buckets] * reducers
    found[SIZE] = summary(records) + (dict(
        (key, Shape(len(whole), tail(whole), cuts(whole, counts[key]), opening(whole)))
        for key, whole in texts.items()), span)
    return found


def reduce_health(shares, counters, options):
    """One reducer of the report's own tables (walks.reduce) from the
    bucket_of_tables of every partition: {counter's name: its candidates,
    or a failure}."""
    return walks.reduce([dict((counter.__name__, share[HEALTH + counter.__name__])
                              for counter in counters) for share in shares],
                        counters, options)


def shares(texts, plan):
    """The number of pieces of each of a partition's `texts` ({text
    analysis: text}), given `plan`: (the number of pieces of the partition,
    the longest piece): the partition's pieces shared out by cost, at least
    one for each text and none longer than the longest."""
    count, longest = plan
    keys = list(texts)
    found = pieces.shares([len(texts[key]) for key in keys],
                          [analyses.BY_KEY[key].cost for key in keys], count, longest)
    return dict(zip(keys, found))


def record_tables(records, index, reducers=REDUCERS):
    """What the counters count of partition number `index`: {name: [bucket,
    ...]} for each counting table (see counters; each bucket the columns of
    (key, count, first position) or, for a LAST merge, of (key, count, first
    position, last position)), the candidate itself for a LEAST merge (the
    shortest answer), and under TALLY its overview.Tally."""
    tables = {}
    for name, (counter, merge) in counters().items():
        counted = counter(records, index)
        tables[name] = counted if merge == analyses.LEAST else \
            merging.table_buckets(counted, reducers)
    tables[TALLY] = overview.tally(records)
    return tables


def title_ids(records, index, titles):
    """The ids of the last questions of partition number `index` whose
    titles (as text) are among `titles` and which carry an id: {title:
    (position, id)}."""
    found = {}
    for number, question in enumerate(records):
        title = as_text(question["title"])
        if title in titles:
            value = question.get("id")
            if is_id(value):
                found[title] = (index * SPAN + number, value)
    return found


def title_ids_at(path, index, titles, since=None, until=None):
    """title_ids of the partition read again from `path`, in the window."""
    return title_ids(load_window(path, since, until)[0], index, titles)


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


def bucket_of_tables(tables, names, number):
    """Bucket `number` of each table `names` of record_tables's result:
    {name: bucket}."""
    return dict((name, tables[name][number]) for name in names)


def reduce_tables(shares, tables, counters=(), options=None):
    """One reducer of the `tables` ([(name, merge, limit)]) from the
    bucket_of_tables of every partition (`shares`): {name: reduce_counts of
    its buckets}, and under HEALTH the reduce_health of the report's own
    `counters` with `options`."""
    found = dict((name, merging.reduce_counts([share[name] for share in shares], limit,
                                              merge == analyses.LAST))
                 for name, merge, limit in tables)
    if counters:
        found[HEALTH] = reduce_health(shares, counters, options)
    return found


def tally(tallies):
    """The overview.Tally of the whole forum from its partitions'."""
    whole = overview.Tally()
    for part in tallies:
        whole.merge(part)
    return whole


def text(records, key):
    """The text that the analysis `key` reads, of one partition."""
    return pieces.text_of(analyses.BY_KEY[key], records)


def head(text, before=None, punkt=None):
    """The first word of a partition's text (or of its opening) when a piece
    may be cut at the text's start: it starts with a letter or a digit, its
    first word ends in an ASCII space within the text and, given `before`
    (the end of the text that precedes it, see tail), Punkt (`punkt`, by
    default this process's) likely starts a sentence there
    (pieces.likely_cut); None otherwise."""
    found = opening(text)
    if found is None:
        return None
    if before is not None:
        joined = before + pieces.SEPARATOR + found
        if not pieces.likely_cut(joined, len(before) + len(pieces.SEPARATOR),
                                 punkt or tokenizer()):
            return None
    return found[:-1]


def opening(text):
    """The start of a text that head reads: its first word and the space
    after it, when it starts with a letter or a digit and that space is
    within it; None otherwise."""
    if not text or not text[0].isalnum():
        return None
    end = pieces.word_end(text, 0)
    return None if end is None else text[:end + 1]


def tail(text):
    """The end of a partition's text that pieces.likely_cut reads before a
    cut at the start of the next partition."""
    return text[-pieces.CONTEXT:]


_TOKENIZER = []


def tokenizer():
    """This process's sentence tokenizer, loaded once."""
    if not _TOKENIZER:
        _TOKENIZER.append(pieces.sentence_tokenizer())
    return _TOKENIZER[0]


def prepare(text_engine="auto"):
    """Starts the text engine `text_engine` (forumreport.textengine) and
    loads the sentence tokenizer and the models of the text analyses in
    this process.  Returns None, or why "native" cannot run here."""
    from forumreport import textengine
    try:
        textengine.start(text_engine)
    except textengine.Unavailable as e:
        return "%s" % e
    del _TOKENIZER[:]  # made anew for the engine chosen
    tokenizer()
    for analysis in analyses.of_kind(analyses.TEXT):
        for model in analysis.needs:
            try:
                nltkdata.load(model)
            except LookupError:  # the analysis that needs it reports it
                pass
    return None


def count_piece(key, parts, cut, start, length=4, reducers=REDUCERS):
    """The counts of one piece of the text of the analysis `key`, whose
    window is the concatenation of `parts` ((text, begin, end) each): None
    when `cut` is given and no sentence starts there (the piece must be
    joined to the next one), else the buckets of (key, count, position) of
    the sentences before `cut` (of the whole window when `cut` is None),
    positions counted from `start`, the piece's place in the text, each
    pickled (see merging.unpack)."""
    window = "".join(part[begin:end] for part, begin, end in parts)
    spans = list(tokenizer().span_tokenize(window))
    if cut is not None:
        if not any(begin == cut for begin, _ in spans):
            return None
        spans = [span for span in spans if span[1] <= cut]
    counts = pieces.count(analyses.BY_KEY[key], [window[begin:end] for begin, end in spans],
                          length)
    # Pickled here, in the task, as the engine's workers pickle theirs: a
    # worker's event loop then only sends bytes (serializing the lists
    # there held up the counting thread for the GIL), and a piece waiting
    # for its merge holds far less memory (docs/performance.md).
    return [pickled(columns) for columns in merging.piece_buckets(counts, start, reducers)]


def piece_bucket(buckets, number):
    """Bucket `number` of a piece's counts (None for a piece refused)."""
    return None if buckets is None else buckets[number]


def cuts(text, count):
    """About `count` pieces of a partition's text (pieces.cut_points, at
    breaks that Punkt likely takes): the cut points, each with the end of
    the word that starts there (None at the text's start and end)."""
    points = pieces.cut_points(text, count, tokenizer())
    return [(point, pieces.word_end(text, point) if 0 < point < len(text) else None)
            for point in points]


def part(text, begin, end):
    """text[begin:end], cut where the text lies, so that only that part
    travels."""
    return text[begin:end]
