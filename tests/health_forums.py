"""What the tests of the report's health analyses share: the real dumps
imported with --with-meta, the analyses counted in parts and reduced as the
cluster does (in this process, on 2.7 as on 3), the twins, and generated
forums with the optional fields."""
from __future__ import print_function

import pickle
import random

import hypothesis.strategies as st

from forumreport import analyses, walks
from forumtwins import health, whole

# The twin of each of the report's own analyses, by key.
TWINS = dict((analysis.key, getattr(whole, {"tags": "top_tags"}.get(analysis.key,
                                                                  analysis.key)))
             for analysis in analyses.ANALYSES if analysis.kind == analyses.HEALTH)
HEALTH_KEYS = [analysis.key for analysis in analyses.ANALYSES
               if analysis.kind == analyses.HEALTH]
# The report's own analyses alone (no NLTK model needed).
HEALTH_ROWS = [analysis for analysis in analyses.ANALYSES if analysis.kind == analyses.HEALTH]


def expected(data, settings):
    """{key: the twin's result} of every analysis of the report's own on
    the whole forum `data` with `settings`."""
    since, until = settings.window
    return dict((key, twin(data, settings.top, settings.leaders_period if "by_period" in key
                           and key != "response_by_period" else settings.period, since, until))
                for key, twin in TWINS.items())


def split(data, parts, rng=None):
    """`data` cut into `parts` consecutive partitions (some empty when
    `rng` says so)."""
    if rng is None:
        size = -(-len(data) // parts) if data else 1
        return [data[start:start + size] for start in range(0, max(len(data), 1), size)]
    cuts = sorted(rng.randint(0, len(data)) for _ in range(parts - 1))
    bounds = [0] + cuts + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def in_parts(data, settings, parts, reducers, seed=0):
    """The report's own analyses of `data` counted partition by partition,
    each partition's buckets pickled as they travel, reduced by `reducers`
    reducers that take the partitions in a shuffled order, and finished:
    (results, failures, lacking), as the cluster computes them."""
    rng = random.Random(seed)
    since, until = settings.window
    options = analyses.options(settings)
    counters = walks.counters(analyses.ANALYSES)
    span = health.NO_SPAN
    shares = []
    for index, part in enumerate(split(data, parts, rng if parts > 1 else None)):
        kept, found = health.keep(part, since, until)
        span = span.merge(found)
        if since is None and until is None:
            kept = part
        tables = walks.count(kept, index, counters, options, reducers)
        shares.append(pickle.loads(pickle.dumps(tables, 2)))
    reduced = []
    for number in range(reducers):
        mine = [dict((name, buckets[number] if isinstance(buckets, list) else buckets)
                     for name, buckets in tables.items()) for tables in shares]
        rng.shuffle(mine)
        reduced.append(pickle.loads(pickle.dumps(walks.reduce(mine, counters, options), 2)))
    rng.shuffle(reduced)
    results, failures, lacking = {}, {}, {}
    walks.finish(analyses.ANALYSES, reduced, options, span, (since, until), results,
                 failures, lacking)
    return results, failures, lacking


# -- generated forums with the optional fields ----------------------------

# Dates around a few days, so that periods, windows and the times to first
# answer meet their edges; now and then in another form, with an offset,
# malformed or of another kind.
_BASE = 1420070400  # 2015-01-01T00:00:00Z


def _iso(seconds, form):
    import datetime
    when = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    if form == 0:
        return when.strftime("%Y-%m-%dT%H:%M:%S") + ".%03dZ" % (seconds % 7)
    if form == 1:
        return when.strftime("%Y-%m-%d")
    if form == 2:
        shifted = when + datetime.timedelta(hours=5, minutes=30)
        return shifted.strftime("%Y-%m-%dT%H:%M:%S+05:30")
    if form == 3:
        shifted = when - datetime.timedelta(hours=8)
        return shifted.strftime("%Y-%m-%d %H:%M-0800")
    return when.strftime("%Y-%m-%dT%H:%M:%S")


_moments = st.one_of(
    st.integers(0, 4 * 3600),                  # the same few hours
    st.sampled_from([3599, 3600, 3601, 86399, 86400, 86401, 604800, 604801]),
    st.integers(0, 800 * 86400))                # across years
dates = st.one_of(
    st.tuples(_moments, st.integers(0, 4)).map(lambda pair: _iso(_BASE + pair[0], pair[1])),
    st.sampled_from([None, "", "2015-02-29", "2015-13-01", "2015-03", "later", 20150101,
                     "2015-01-01T24:00:00Z", "2015-06-30T23:59:60Z"]))
scores = st.one_of(st.integers(-3, 5), st.sampled_from([None, True, 1.5, "3"]))
accepted = st.sampled_from([True, False, None, 1, "true"])
_AUTHORS = ["ann", "bob", None, 1, True, 1.0, "", u"zo\xeb"]
_TAGS = ["a", "b", "c", u"\xe7a", "b"]
tag_lists = st.one_of(st.lists(st.sampled_from(_TAGS + [3, None]), max_size=4),
                      st.sampled_from([None, "a", {}]))


def _optional(draw, record, field, strategy):
    # A field now and then absent rather than null.
    if draw(st.integers(0, 5)):
        record[field] = draw(strategy)


@st.composite
def answer_records(draw):
    record = {"author": draw(st.sampled_from(_AUTHORS)), "body": "an answer"}
    _optional(draw, record, "date", dates)
    _optional(draw, record, "score", scores)
    _optional(draw, record, "accepted", accepted)
    return record


@st.composite
def question_records(draw):
    record = {"title": draw(st.sampled_from(["t1", "t2", "t3"])), "body": "a question",
              "author": draw(st.sampled_from(_AUTHORS)),
              "answers": draw(st.lists(answer_records(), max_size=4))}
    _optional(draw, record, "date", dates)
    _optional(draw, record, "score", scores)
    _optional(draw, record, "tags", tag_lists)
    _optional(draw, record, "id", st.one_of(st.integers(1, 50), st.sampled_from([True, "7"])))
    return record


forums = st.lists(question_records(), max_size=30)
bounds = st.one_of(st.none(), st.sampled_from(["2014-12-31", "2015-01-01", "2015-01-02",
                                               "2015-02-01", "2016-01-01"]))
