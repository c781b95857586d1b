"""The report's own analyses of a forum's health, counted over one partition
of a forum and merged exactly into the whole forum's.

Each counter (a Counter) walks the records of partition number `index`
with the Options (the length of the lists, the kind of period) and gives a
table {key: entry}.  Tables merge by key (`combine`), in any order of the
partitions: the counts are whole numbers and histograms of whole seconds,
which add up exactly, and every entry that is ranked carries its first
position in the whole forum (index * SPAN plus its rank in the partition,
see forumtwins.records).  A merged table, or any set of its keys that holds
every key of an author (the cluster's reducers share keys out by their
author), gives its candidates (`select`: the top entries under the
ranking's total order); the candidates of all parts give the result
(`finish`, with the Span of the forum's dates).  forumtwins.whole computes
each result over the whole forum in the plainest way; the tests hold the two
together.

The rules, the same on 2.7 and 3:
- a question's time to first answer is the time from its date to the
  earliest date among its answers, in whole seconds (forumtwins.meta); a gap
  below zero (an answer dated before its question, as a merged question's
  answers are) counts as 0 and is counted as skewed; a question without a
  date, or none of whose answers has one, has no time;
- answered: with any answer; answered as the network counts it: with an
  accepted answer or an answer whose score is above zero; accepted: with an
  accepted answer;
- shares and means are rounded to DECIMALS decimals, half to even, by
  integer arithmetic (2.7's and 3's round() differ on halves);
- the median is the lower median of the times (the ((n + 1) // 2)-th
  smallest), the 90th percentile the nearest rank (the ceil(0.9 n)-th
  smallest); "within an hour" is at most 3600 s; the shares within an hour,
  a day and a week are of the questions with a date;
- periods are calendar months, quarters or years in UTC; a question is in
  the period of its date, an answer in that of its own date;
- every ranking breaks ties by first appearance in the forum's order (the
  earliest position), as the module's rankings do.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import heapq

from forumtwins.meta import (DAY, add_months, date_of, is_accepted, moment_text, month_of,
                             period, periods, previous_period, score_of, seconds, tags_of,
                             whole_number)
from forumtwins.records import SPAN

HOUR, WEEK = 3600, 7 * DAY
# The reference values that the network publishes for a young site.
REFERENCE_PER_DAY, REFERENCE_ANSWERED, REFERENCE_ANSWERS = 15, 0.9, 2.5
# Shares and means are rounded to this many decimals (as the overview's).
DECIMALS = 4
# The bars of the distribution of the times to first answer: (label, the
# longest time in it, in seconds; None: no bound).
BARS = [("at most 15 minutes", 15 * 60), ("15 minutes to 1 hour", HOUR),
        ("1 to 4 hours", 4 * HOUR), ("4 to 24 hours", DAY), ("1 to 7 days", WEEK),
        ("1 to 4 weeks", 4 * WEEK), ("more than 4 weeks", None)]

# The length of the lists, the kind of period of the time tables and that
# of the leaders' tables (meta.BY).
Options = collections.namedtuple("Options", "top by leaders")


def share(part, whole):
    """part / whole (whole numbers, part at least 0) rounded to DECIMALS
    decimals, half to even, by integer arithmetic, so that 2.7 and 3 agree
    (their round() differ on halves); None when whole is 0."""
    if not whole:
        return None
    scale = 10 ** DECIMALS
    quotient, rest = divmod(part * scale, whole)
    if 2 * rest > whole or (2 * rest == whole and quotient % 2):
        quotient += 1
    return quotient / scale


# -- the forum's dates: the window and the days it spans ------------------

class Span(collections.namedtuple(
        "Span", "first last kept_first kept_last undated dated scored tagged")):
    """What the report needs of a forum's dates, merged over its parts: the
    first and last question dates of the whole dump (seconds, None when no
    question has one), those of the questions kept (in the window), the
    number of the dump's questions without a date, and whether any of the
    dump's records carries a date, a score (or an acceptance) and tags:
    whether the dump was imported with its optional fields, which an empty
    window does not change."""
    __slots__ = ()

    def merge(self, other):
        def least(a, b):
            return b if a is None else a if b is None else min(a, b)

        def most(a, b):
            return b if a is None else a if b is None else max(a, b)
        return Span(least(self.first, other.first), most(self.last, other.last),
                    least(self.kept_first, other.kept_first),
                    most(self.kept_last, other.kept_last), self.undated + other.undated,
                    self.dated or other.dated, self.scored or other.scored,
                    self.tagged or other.tagged)


NO_SPAN = Span(None, None, None, None, 0, False, False, False)


def _has_score(record):
    return "accepted" in record or score_of(record) is not None


def keep(records, since=None, until=None):
    """(the questions of `records` asked in the window [since, until),
    seconds or None for no bound, the Span of `records`).  Without bounds
    every question is kept; with one, a question without a date cannot be
    placed in the window and is left out."""
    windowed = since is not None or until is not None
    kept = []
    first = last = kept_first = kept_last = None
    scored = tagged = False
    undated = 0
    for question in records:
        moment = date_of(question)
        if moment is None:
            undated += 1
        else:
            if first is None or moment < first:
                first = moment
            if last is None or moment > last:
                last = moment
        tagged = tagged or isinstance(question.get("tags"), list)
        if not scored:
            scored = _has_score(question) or any(_has_score(answer)
                                                 for answer in question["answers"])
        if windowed and (moment is None or (since is not None and moment < since) or
                         (until is not None and moment >= until)):
            continue
        kept.append(question)
        if moment is not None:
            if kept_first is None or moment < kept_first:
                kept_first = moment
            if kept_last is None or moment > kept_last:
                kept_last = moment
    return kept, Span(first, last, kept_first, kept_last, undated, first is not None, scored,
                      tagged)


def carried(records):
    """The Span of `records` as far as it says which optional fields they
    carry (a date, a score or an acceptance, tags), their dates left out:
    read until all three are found, so that a dump imported with
    --with-meta is known by its first records."""
    dated = scored = tagged = False
    for question in records:
        dated = dated or date_of(question) is not None
        tagged = tagged or isinstance(question.get("tags"), list)
        scored = scored or _has_score(question) or any(
            _has_score(answer) for answer in question["answers"])
        if dated and scored and tagged:
            break
    return Span(None, None, None, None, 0, dated, scored, tagged)


def dated_span(flags, facts_read):
    """`flags` (a Span of carried) with the dates of the questions whose
    facts are `facts_read` (every question kept, none left out)."""
    moments = [found[0] for found in facts_read if found[0] is not None]
    first = min(moments) if moments else None
    last = max(moments) if moments else None
    return flags._replace(first=first, last=last, kept_first=first, kept_last=last,
                          undated=len(facts_read) - len(moments))


def days(span, since=None, until=None):
    """(the window's first second, its end, its number of days): from
    `since` (else the day of the first question kept) to `until` (else the
    day after the last question kept), within the days of the dump's
    questions; (None, None, 0) when no question kept has a date."""
    if span.kept_first is None:
        return None, None, 0
    start = since if since is not None else span.kept_first // DAY * DAY
    end = until if until is not None else (span.kept_last // DAY + 1) * DAY
    start = max(start, span.first // DAY * DAY)
    end = min(end, (span.last // DAY + 1) * DAY)
    return start, end, max(0, -(-(end - start) // DAY))


# -- what every counter shares --------------------------------------------

def _question_facts(question):
    """(date, answers, answered as the network counts it, accepted, time to
    first answer or None, skewed, the answers' dates) of a question."""
    asked = seconds(question.get("date"))
    answers = question["answers"]
    first = None
    network = accepted = False
    dates = []
    for answer in answers:
        get = answer.get
        moment = seconds(get("date"))
        dates.append(moment)
        if moment is not None and (first is None or moment < first):
            first = moment
        if get("accepted") is True:
            network = accepted = True
        elif not network:
            score = get("score")
            network = whole_number(score) and score > 0
    if asked is None or first is None:
        return asked, len(answers), network, accepted, None, False, dates
    gap = first - asked
    return asked, len(answers), network, accepted, max(0, gap), gap < 0, dates


def facts(records):
    """What the counters read of each question of `records` (its date, its
    answers' dates, whether and when it was answered), read once for all
    of them: a list in the records' order."""
    return [_question_facts(question) for question in records]


# A response tally: [questions, with a date, with a date and an answer,
# answered, answered as the network counts it, accepted, answers, timed,
# skewed, {time: questions}].
(QUESTIONS, DATED, DATED_ANSWERED, ANSWERED, NETWORK, ACCEPTED, ANSWERS, TIMED, SKEWED,
 TIMES) = range(10)


def new_tally():
    return [0, 0, 0, 0, 0, 0, 0, 0, 0, {}]


def tally_question(tally, facts):
    asked, answers, network, accepted, gap, skewed, _ = facts
    tally[QUESTIONS] += 1
    tally[DATED] += asked is not None
    tally[DATED_ANSWERED] += asked is not None and answers > 0
    tally[ANSWERED] += answers > 0
    tally[NETWORK] += network
    tally[ACCEPTED] += accepted
    tally[ANSWERS] += answers
    if gap is not None:
        tally[TIMED] += 1
        tally[SKEWED] += skewed
        times = tally[TIMES]
        times[gap] = times.get(gap, 0) + 1


def merge_tally(tally, other):
    for field in range(TIMES):
        tally[field] += other[field]
    times = tally[TIMES]
    for gap, count in other[TIMES].items():
        times[gap] = times.get(gap, 0) + count
    return tally


def nth(histogram, rank):
    """The `rank`-th smallest (from 0) of the numbers counted in `histogram`
    ({number: how many times})."""
    seen = 0
    for value in sorted(histogram):
        seen += histogram[value]
        if rank < seen:
            return value
    raise IndexError(rank)


def lower_median(histogram, size):
    return nth(histogram, (size - 1) // 2) if size else None


def percentile_90(histogram, size):
    return nth(histogram, (9 * size + 9) // 10 - 1) if size else None


def within(histogram, longest):
    return sum(count for gap, count in histogram.items() if gap <= longest)


def figures(tally):
    """The response figures of a tally, as an ordered dict."""
    questions, times, timed, dated = tally[QUESTIONS], tally[TIMES], tally[TIMED], tally[DATED]
    return collections.OrderedDict([
        ("questions", questions),
        ("answered_share", share(tally[NETWORK], questions)),
        ("any_answer_share", share(tally[ANSWERED], questions)),
        ("accepted_share", share(tally[ACCEPTED], questions)),
        ("answers_per_question", share(tally[ANSWERS], questions)),
        ("median_first_answer", lower_median(times, timed)),
        ("p90_first_answer", percentile_90(times, timed)),
        ("within_hour_share", share(within(times, HOUR), dated)),
        ("within_day_share", share(within(times, DAY), dated)),
        ("within_week_share", share(within(times, WEEK), dated)),
    ])


class Counter(object):
    """How one kind of table is counted over a partition (count), merged
    (combine), cut to its candidates (select) and made a result (in the
    rows of the table of analyses).  `author` gives the author that a key
    belongs to, by which the cluster shares keys out among its reducers
    (None: the key itself)."""

    def __init__(self, name, count, combine, select, author=None):
        self.__name__ = name
        self.count, self.combine, self.select, self.author = count, combine, select, author

    def __call__(self, records, index, options, found=None):
        """The table of `records`, partition number `index`; `found` is
        facts(records) when it has been read already."""
        return self.count(records, index, options, facts(records) if found is None else found)

    def __repr__(self):
        return "Counter(%s)" % self.__name__


def merged(counter, tables):
    """The tables of parts merged into one (the first one changed)."""
    whole = {}
    for table in tables:
        for key, entry in table.items():
            found = whole.get(key)
            whole[key] = entry if found is None else counter.combine(found, entry)
    return whole


# -- response: overall and per period -------------------------------------

# The key of the whole window's tally in the response table (the others
# are periods).
WHOLE = "*"


def _count_response(records, index, options, found):
    table = {WHOLE: new_tally()}
    for facts in found:
        tally_question(table[WHOLE], facts)
        if facts[0] is not None:
            key = period(facts[0], options.by)
            if key not in table:
                table[key] = new_tally()
            tally_question(table[key], facts)
    return table


def _all(table, options):
    return list(table.items())


RESPONSE = Counter("response", _count_response, merge_tally, _all)


def _whole_tally(selected):
    for key, tally in selected:
        if key == WHOLE:
            return tally
    return new_tally()


def response(selected, options, span, since=None, until=None):
    """The response figures of the window: the questions per day over its
    days, the figures of its tally, the times counted and skewed, with the
    reference values."""
    tally = _whole_tally(selected)
    _, _, window_days = days(span, since, until)
    found = collections.OrderedDict([
        ("days", window_days),
        ("questions_per_day", share(tally[QUESTIONS], window_days)),
    ])
    found.update(figures(tally))
    found["dated"] = tally[DATED]
    found["timed"] = tally[TIMED]
    found["skewed"] = tally[SKEWED]
    found["reference"] = collections.OrderedDict([
        ("questions_per_day", REFERENCE_PER_DAY), ("answered_share", REFERENCE_ANSWERED),
        ("answers_per_question", REFERENCE_ANSWERS)])
    return found


def window_periods(span, options, since=None, until=None):
    """The periods of the window's days, in order (none without dates)."""
    start, end, count = days(span, since, until)
    if not count:
        return []
    return periods(period(start, options.by), period(end - 1, options.by))


def response_by_period(selected, options, span, since=None, until=None):
    """A row of figures for every period of the window's days."""
    tallies = dict((key, tally) for key, tally in selected if key != WHOLE)
    rows = []
    for name in window_periods(span, options, since, until):
        row = collections.OrderedDict([("period", name)])
        row.update(figures(tallies.get(name) or new_tally()))
        rows.append(row)
    return rows


def response_times(selected, options, span, since=None, until=None):
    """The distribution of the times to first answer of the questions with
    a date: a row per bar (from, to: its bounds in seconds, to None for no
    bound; the questions whose time is in it and their share of the
    questions with a date), then one for those without an answer and one
    for those answered at no known time (none of their answers dated)."""
    tally = _whole_tally(selected)
    times, dated = tally[TIMES], tally[DATED]
    counts = [0] * len(BARS)
    for gap, count in times.items():
        for number, (_, longest) in enumerate(BARS):
            if longest is None or gap <= longest:
                counts[number] += count
                break
    rows = []
    shortest = 0
    for (label, longest), count in zip(BARS, counts):
        rows.append(_bar(label, shortest, longest, count, dated))
        shortest = longest
    rows.append(_bar(NO_ANSWER, None, None, dated - tally[DATED_ANSWERED], dated))
    rows.append(_bar(NO_TIME, None, None, tally[DATED_ANSWERED] - tally[TIMED], dated))
    return rows


NO_ANSWER, NO_TIME = "no answer", "answered, no answer dated"


def _bar(label, shortest, longest, count, dated):
    return collections.OrderedDict([("time", label), ("from", shortest), ("to", longest),
                                    ("questions", count), ("share", share(count, dated))])


# -- questions to act on --------------------------------------------------

# The lists of the table of questions to act on.
UNANSWERED_OLDEST, UNANSWERED_TOP = "unanswered oldest", "unanswered top"
UNRESOLVED_OLDEST, UNRESOLVED_TOP = "unresolved oldest", "unresolved top"
LISTS = (UNANSWERED_OLDEST, UNANSWERED_TOP, UNRESOLVED_OLDEST, UNRESOLVED_TOP)


def oldest_order(asked, score, position):
    """The order of "oldest first": by date (questions without one last),
    then by position."""
    return (asked is None, asked or 0, position)


def top_order(asked, score, position):
    """The order of "highest scored first": by score, high to low
    (questions without one last), then oldest first."""
    return (score is None, -(score or 0)) + oldest_order(asked, score, position)


def _entry(order, question, asked, score):
    ident = question.get("id")
    return (order, question["title"], asked, score, tags_of(question) or [],
            ident if whole_number(ident) else None)


def _count_waiting(records, index, options, found):
    orders = dict((name, []) for name in LISTS)
    for number, facts in enumerate(found):
        if facts[2]:
            continue  # answered as the network counts it
        asked, score = facts[0], score_of(records[number])
        oldest = oldest_order(asked, score, index * SPAN + number)
        top = top_order(asked, score, index * SPAN + number)
        orders[UNRESOLVED_OLDEST].append((oldest, number))
        orders[UNRESOLVED_TOP].append((top, number))
        if not facts[1]:
            orders[UNANSWERED_OLDEST].append((oldest, number))
            orders[UNANSWERED_TOP].append((top, number))
    # each list cut to its length here, its entries made for those kept
    lists = {}
    for name, entries in orders.items():
        lists[name] = [_entry(order, records[number], found[number][0],
                              score_of(records[number]))
                       for order, number in heapq.nsmallest(options.top, entries)]
    return lists


def _concatenate(entries, other):
    return entries + other


def _select_waiting(table, options):
    return [(name, heapq.nsmallest(options.top, entries)) for name, entries in table.items()]


WAITING = Counter("waiting", _count_waiting, _concatenate, _select_waiting)


def waiting(name):
    """The finish of the list `name` of questions to act on: a row (title,
    date, score, tags, id) per question, in the list's order."""
    def finish(selected, options, span, since=None, until=None):
        entries = []
        for key, found in selected:
            if key == name:
                entries += found
        rows = []
        for _, title, asked, score, tags, ident in heapq.nsmallest(options.top, entries):
            rows.append(collections.OrderedDict([
                ("question", title), ("date", None if asked is None else moment_text(asked)),
                ("score", score), ("tags", tags), ("id", ident)]))
        return rows
    return finish


# -- tags -----------------------------------------------------------------

# A tag's entry: [response tally, {month (year, month): questions}, first
# position (that of its first question, and its rank among that question's
# tags)].
TALLY, MONTHS, FIRST = range(3)


def _count_tags(records, index, options, found):
    table = {}
    for number, (question, facts) in enumerate(zip(records, found)):
        tags = tags_of(question)
        if not tags:
            continue
        month = None if facts[0] is None else month_of(facts[0])
        for rank, tag in enumerate(tags):
            entry = table.get(tag)
            if entry is None:
                # the tags of one question ranked in their order
                entry = table[tag] = [new_tally(), {}, (index * SPAN + number, rank)]
            tally_question(entry[TALLY], facts)
            if month is not None:
                entry[MONTHS][month] = entry[MONTHS].get(month, 0) + 1
    return table


def _combine_tags(entry, other):
    merge_tally(entry[TALLY], other[TALLY])
    months = entry[MONTHS]
    for month, count in other[MONTHS].items():
        months[month] = months.get(month, 0) + count
    entry[FIRST] = min(entry[FIRST], other[FIRST])
    return entry


def _tag_order(item):
    return (-item[1][TALLY][QUESTIONS], item[1][FIRST])


def _select_tags(table, options):
    return heapq.nsmallest(options.top, table.items(), key=_tag_order)


TAGS = Counter("tags", _count_tags, _combine_tags, _select_tags)


def last_months(span, since=None, until=None):
    """The twelve calendar months up to the month of the window's last day,
    and the twelve before them: two sets of (year, month); None without
    dates."""
    _, end, count = days(span, since, until)
    if not count:
        return None
    year, month = month_of(end - 1)
    recent = set(add_months(year, month, -back) for back in range(12))
    before = set(add_months(year, month, -back) for back in range(12, 24))
    return recent, before


def tags(selected, options, span, since=None, until=None):
    """A row per top tag by questions (ties by first appearance): its
    figures and its questions in the window's last twelve months and in the
    twelve before."""
    entries = heapq.nsmallest(options.top, selected, key=_tag_order)
    months = last_months(span, since, until)
    rows = []
    for tag, entry in entries:
        row = collections.OrderedDict([("tag", tag)])
        row.update(figures(entry[TALLY]))
        if months is None:
            row["last_12_months"] = row["12_months_before"] = None
        else:
            row["last_12_months"] = sum(count for month, count in entry[MONTHS].items()
                                        if month in months[0])
            row["12_months_before"] = sum(count for month, count in entry[MONTHS].items()
                                          if month in months[1])
        rows.append(row)
    return rows


# -- the leaders of each period -------------------------------------------

def _count_post(table, name, author, position):
    """A post of `author` in the period `name` at `position`, counted into
    the leaders' `table`."""
    key = (name, author)
    entry = table.get(key)
    if entry is None:
        table[key] = [1, position, author]
    else:
        entry[0] += 1


def _count_askers(records, index, options, found):
    table = {}
    for number, (question, facts) in enumerate(zip(records, found)):
        if facts[0] is not None:
            _count_post(table, period(facts[0], options.leaders), question["author"],
                        index * SPAN + number)
    return table


def _count_answerers(records, index, options, found):
    table = {}
    number = 0
    for question, facts in zip(records, found):
        for answer, moment in zip(question["answers"], facts[6]):
            if moment is not None:
                _count_post(table, period(moment, options.leaders), answer["author"],
                            index * SPAN + number)
            number += 1
    return table


def _combine_counts(entry, other):
    """[posts, first position, the author as met there] of two parts."""
    first = entry if entry[1] <= other[1] else other
    return [entry[0] + other[0], first[1], first[2]]


def _select_leaders(table, options):
    """Each period's top entries (by count, then position), each with the
    author's count in the period before: the keys of an author are all in
    the same part of the table."""
    by_period = {}
    for key, entry in table.items():
        by_period.setdefault(key[0], []).append((-entry[0], entry[1], entry[2]))
    found = []
    for name, entries in by_period.items():
        before = previous_period(name)
        for negative, position, author in heapq.nsmallest(options.top, entries):
            previous = table.get((before, author))
            found.append((name, -negative, position, author, previous[0] if previous else 0))
    return found


def _author_of(key):
    return key[1]


ASKERS = Counter("askers_by_period", _count_askers, _combine_counts, _select_leaders,
                 _author_of)
ANSWERERS = Counter("answerers_by_period", _count_answerers, _combine_counts,
                    _select_leaders, _author_of)


def leaders(selected, options, span, since=None, until=None):
    """A row per period and rank: the period's top authors by posts (ties by
    their first post in the period), with their posts in the period before
    and the change."""
    by_period = {}
    for name, count, position, author, previous in selected:
        by_period.setdefault(name, []).append((-count, position, author, previous))
    rows = []
    for name in sorted(by_period):
        ranked = sorted(by_period[name])[:options.top]
        for rank, (negative, _, author, previous) in enumerate(ranked, 1):
            rows.append(collections.OrderedDict([
                ("period", name), ("rank", rank), ("user", author), ("posts", -negative),
                ("previous", previous), ("change", -negative - previous)]))
    return rows


# -- helpfulness ----------------------------------------------------------

# An answerer's entry: [answers, accepted answers, summed score, first
# position, the author as met there (equal authors, 1 and 1.0, are one)].
GIVEN, ACCEPTED_ANSWERS, SCORE, FIRST_ANSWER, AUTHOR = range(5)


def _count_helpers(records, index, options, found):
    table = {}
    number = 0
    for question in records:
        for answer in question["answers"]:
            author = answer["author"]
            entry = table.get(author)
            if entry is None:
                entry = table[author] = [0, 0, 0, index * SPAN + number, author]
            entry[GIVEN] += 1
            entry[ACCEPTED_ANSWERS] += is_accepted(answer)
            score = score_of(answer)
            if score is not None:
                entry[SCORE] += score
            number += 1
    return table


def _combine_helpers(entry, other):
    first = entry if entry[FIRST_ANSWER] <= other[FIRST_ANSWER] else other
    return [entry[GIVEN] + other[GIVEN], entry[ACCEPTED_ANSWERS] + other[ACCEPTED_ANSWERS],
            entry[SCORE] + other[SCORE], first[FIRST_ANSWER], first[AUTHOR]]


def _by_accepted(item):
    return (-item[1][ACCEPTED_ANSWERS], item[1][FIRST_ANSWER])


def _by_score(item):
    return (-item[1][SCORE], item[1][FIRST_ANSWER])


def _select_helpers(table, options):
    accepted = [item for item in table.items() if item[1][ACCEPTED_ANSWERS] > 0]
    return [("accepted", heapq.nsmallest(options.top, accepted, key=_by_accepted)),
            ("score", heapq.nsmallest(options.top, table.items(), key=_by_score))]


HELPERS = Counter("helpers", _count_helpers, _combine_helpers, _select_helpers)


def _helpful(kind, order):
    def finish(selected, options, span, since=None, until=None):
        items = [item for name, found in selected if name == kind for item in found]
        rows = []
        for _, entry in heapq.nsmallest(options.top, items, key=order):
            rows.append(collections.OrderedDict([
                ("user", entry[AUTHOR]), ("accepted", entry[ACCEPTED_ANSWERS]),
                ("score", entry[SCORE]), ("answers", entry[GIVEN])]))
        return rows
    return finish


helpful_by_accepted = _helpful("accepted", _by_accepted)
helpful_by_score = _helpful("score", _by_score)


COUNTERS = (RESPONSE, WAITING, TAGS, ASKERS, ANSWERERS, HELPERS)
BY_NAME = dict((counter.__name__, counter) for counter in COUNTERS)
