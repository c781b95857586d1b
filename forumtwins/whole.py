"""The report's health analyses over the whole forum, in the plainest
Python: the twins that the tests hold the counted and merged ones
(forumtwins.health) to.

Nothing here is shared with forumtwins.health but the constants (the
labels, the reference values, the rounding): the dates are read with
datetime, the times sorted and indexed, the rankings made with a stable sort
of the keys in their order of first appearance.  The rules are those
forumtwins.health states.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import datetime
import decimal
import re
import sys

from forumtwins.health import (BARS, DECIMALS, HOUR, NO_ANSWER, NO_TIME, REFERENCE_ANSWERED,
                               REFERENCE_ANSWERS, REFERENCE_PER_DAY, WEEK)

DAY = 86400
EPOCH = datetime.datetime(1970, 1, 1)
if sys.version_info[0] == 2:
    _TEXT, _INTEGERS = (unicode, bytes), (int, long)  # noqa: F821
else:
    _TEXT, _INTEGERS = (str, bytes), (int,)

_FORM = re.compile(r"([0-9]{4})-([0-9]{2})-([0-9]{2})"
                   r"(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.[0-9]+)?)?)?"
                   r"(?:Z|([+-])([0-9]{2}):?([0-9]{2}))?\Z")


def moment(value):
    """A date as whole seconds since 1970 UTC, by datetime; None for no date."""
    if isinstance(value, bytes) and not isinstance(value, type("")):
        try:
            value = value.decode("ascii")
        except UnicodeDecodeError:
            return None
    if not isinstance(value, _TEXT):
        return None
    found = _FORM.match(value)
    if not found:
        return None
    parts = [int(part) if part is not None and part not in "+-" else part
             for part in found.groups()]
    year, month, day, hour, minute, second, sign, zone_hours, zone_minutes = parts
    try:
        local = datetime.datetime(year, month, day, hour or 0, minute or 0, second or 0)
    except ValueError:
        return None
    if sign is not None and (zone_hours > 23 or zone_minutes > 59):
        return None
    delta = local - EPOCH
    total = delta.days * DAY + delta.seconds
    if sign is not None:
        offset = zone_hours * 3600 + zone_minutes * 60
        total = total - offset if sign == "+" else total + offset
    return total


def utc(seconds):
    return EPOCH + datetime.timedelta(seconds=seconds)


def period(seconds, by):
    when = utc(seconds)
    if by == "month":
        return "%04d-%02d" % (when.year, when.month)
    if by == "quarter":
        return "%04d-Q%d" % (when.year, (when.month - 1) // 3 + 1)
    return "%04d" % when.year


def _all_periods(first, last, by):
    """The periods from the one of second `first` to that of `last`."""
    found = []
    day = utc(first).date().replace(day=1)
    while True:
        name = period((datetime.datetime(day.year, day.month, 1) - EPOCH).days * DAY, by)
        if not found or found[-1] != name:
            found.append(name)
        if name == period(last, by):
            return found
        day = (day + datetime.timedelta(days=32)).replace(day=1)


def score(record):
    value = record.get("score")
    return value if isinstance(value, _INTEGERS) and not isinstance(value, bool) else None


def tags(question):
    value = question.get("tags")
    if not isinstance(value, list):
        return None
    found = []
    for tag in value:
        if isinstance(tag, bytes) and not isinstance(tag, type("")):
            tag = tag.decode("utf-8", "replace")
        if isinstance(tag, _TEXT) and tag not in found:
            found.append(tag)
    return found


def rounded(part, whole):
    """part / whole to DECIMALS decimals, half to even, by decimal
    arithmetic."""
    if not whole:
        return None
    exact = decimal.Decimal(part) / decimal.Decimal(whole)
    return float(exact.quantize(decimal.Decimal(1).scaleb(-DECIMALS), decimal.ROUND_HALF_EVEN))


def in_window(data, since=None, until=None):
    """The questions of `data` asked in [since, until)."""
    if since is None and until is None:
        return list(data)
    return [q for q in data if moment(q.get("date")) is not None and
            (since is None or moment(q.get("date")) >= since) and
            (until is None or moment(q.get("date")) < until)]


def window_days(data, since=None, until=None):
    """(start, end, days) of the window: see forumtwins.health.days."""
    kept = [moment(q.get("date")) for q in in_window(data, since, until)]
    kept = [when for when in kept if when is not None]
    every = [moment(q.get("date")) for q in data]
    every = [when for when in every if when is not None]
    if not kept:
        return None, None, 0
    start = since if since is not None else min(kept) // DAY * DAY
    end = until if until is not None else (max(kept) // DAY + 1) * DAY
    start = max(start, min(every) // DAY * DAY)
    end = min(end, (max(every) // DAY + 1) * DAY)
    return start, end, max(0, (end - start + DAY - 1) // DAY)


def first_answer(question):
    """(time to first answer or None, skewed) of a question."""
    asked = moment(question.get("date"))
    dates = [moment(answer.get("date")) for answer in question["answers"]]
    dates = [when for when in dates if when is not None]
    if asked is None or not dates:
        return None, False
    return max(0, min(dates) - asked), min(dates) < asked


def network_answered(question):
    return any(answer.get("accepted") is True or (score(answer) or 0) > 0
               for answer in question["answers"])


def accepted(question):
    return any(answer.get("accepted") is True for answer in question["answers"])


def figures(questions):
    """The response figures of a list of questions."""
    count = len(questions)
    times = sorted(first_answer(q)[0] for q in questions if first_answer(q)[0] is not None)
    dated = len([q for q in questions if moment(q.get("date")) is not None])
    median = times[(len(times) - 1) // 2] if times else None
    p90 = times[-(-9 * len(times) // 10) - 1] if times else None
    return collections.OrderedDict([
        ("questions", count),
        ("answered_share", rounded(len([q for q in questions if network_answered(q)]), count)),
        ("any_answer_share", rounded(len([q for q in questions if q["answers"]]), count)),
        ("accepted_share", rounded(len([q for q in questions if accepted(q)]), count)),
        ("answers_per_question", rounded(sum(len(q["answers"]) for q in questions), count)),
        ("median_first_answer", median),
        ("p90_first_answer", p90),
        ("within_hour_share", rounded(len([t for t in times if t <= HOUR]), dated)),
        ("within_day_share", rounded(len([t for t in times if t <= DAY]), dated)),
        ("within_week_share", rounded(len([t for t in times if t <= WEEK]), dated)),
    ])


def response(data, top=10, by="month", since=None, until=None):
    questions = in_window(data, since, until)
    _, _, days = window_days(data, since, until)
    found = collections.OrderedDict([("days", days),
                                     ("questions_per_day", rounded(len(questions), days))])
    found.update(figures(questions))
    found["dated"] = len([q for q in questions if moment(q.get("date")) is not None])
    found["timed"] = len([q for q in questions if first_answer(q)[0] is not None])
    found["skewed"] = len([q for q in questions if first_answer(q)[1]])
    found["reference"] = collections.OrderedDict([
        ("questions_per_day", REFERENCE_PER_DAY), ("answered_share", REFERENCE_ANSWERED),
        ("answers_per_question", REFERENCE_ANSWERS)])
    return found


def response_by_period(data, top=10, by="month", since=None, until=None):
    questions = in_window(data, since, until)
    start, end, days = window_days(data, since, until)
    if not days:
        return []
    rows = []
    for name in _all_periods(start, end - 1, by):
        row = collections.OrderedDict([("period", name)])
        row.update(figures([q for q in questions if moment(q.get("date")) is not None and
                            period(moment(q.get("date")), by) == name]))
        rows.append(row)
    return rows


def response_times(data, top=10, by="month", since=None, until=None):
    questions = [q for q in in_window(data, since, until)
                 if moment(q.get("date")) is not None]
    times = [first_answer(q)[0] for q in questions]
    rows = []
    shortest = 0
    for label, longest in BARS:
        count = len([t for t in times if t is not None and t > shortest - (shortest == 0) and
                     (longest is None or t <= longest)])
        rows.append(collections.OrderedDict([
            ("time", label), ("from", shortest), ("to", longest), ("questions", count),
            ("share", rounded(count, len(questions)))]))
        shortest = longest
    for label, count in [
            (NO_ANSWER, len([q for q in questions if not q["answers"]])),
            (NO_TIME, len([q for q, t in zip(questions, times) if q["answers"] and t is None]))]:
        rows.append(collections.OrderedDict([
            ("time", label), ("from", None), ("to", None), ("questions", count),
            ("share", rounded(count, len(questions)))]))
    return rows


def _waiting(data, top, since, until, unanswered, order):
    questions = [(n, q) for n, q in enumerate(in_window(data, since, until))
                 if not network_answered(q) and (not unanswered or not q["answers"])]

    def oldest(item):
        when = moment(item[1].get("date"))
        return (when is None, when or 0, item[0])

    def top_scored(item):
        value = score(item[1])
        return (value is None, -(value or 0)) + oldest(item)
    questions.sort(key=oldest if order == "oldest" else top_scored)
    rows = []
    for _, q in questions[:top]:
        when = moment(q.get("date"))
        ident = q.get("id")
        rows.append(collections.OrderedDict([
            ("question", q["title"]),
            ("date", None if when is None else "%04d-%02d-%02dT%02d:%02d:%02dZ" % (
                utc(when).year, utc(when).month, utc(when).day, utc(when).hour,
                utc(when).minute, utc(when).second)),
            ("score", score(q)), ("tags", tags(q) or []),
            ("id", ident if isinstance(ident, _INTEGERS) and not isinstance(ident, bool)
             else None)]))
    return rows


def unanswered_oldest(data, top=10, by="month", since=None, until=None):
    return _waiting(data, top, since, until, True, "oldest")


def unanswered_top_scored(data, top=10, by="month", since=None, until=None):
    return _waiting(data, top, since, until, True, "top")


def unresolved_oldest(data, top=10, by="month", since=None, until=None):
    return _waiting(data, top, since, until, False, "oldest")


def unresolved_top_scored(data, top=10, by="month", since=None, until=None):
    return _waiting(data, top, since, until, False, "top")


def top_tags(data, top=10, by="month", since=None, until=None):
    questions = in_window(data, since, until)
    order = []
    for q in questions:
        for tag in tags(q) or ():
            if tag not in order:
                order.append(tag)
    with_tag = dict((tag, [q for q in questions if tag in (tags(q) or ())]) for tag in order)
    ranked = sorted(order, key=lambda tag: -len(with_tag[tag]))[:top]
    _, end, days = window_days(data, since, until)
    rows = []
    for tag in ranked:
        row = collections.OrderedDict([("tag", tag)])
        row.update(figures(with_tag[tag]))
        if not days:
            row["last_12_months"] = row["12_months_before"] = None
        else:
            last = utc(end - 1)
            months = [(q_when.year - last.year) * 12 + q_when.month - last.month
                      for q_when in (utc(moment(q.get("date"))) for q in with_tag[tag]
                                     if moment(q.get("date")) is not None)]
            row["last_12_months"] = len([back for back in months if -12 < back <= 0])
            row["12_months_before"] = len([back for back in months if -24 < back <= -12])
        rows.append(row)
    return rows


def _leaders(posts, top, by):
    """posts: (date, author) in the forum's order."""
    order = collections.OrderedDict()
    for when, author in posts:
        if when is None:
            continue
        name = period(when, by)
        counts = order.setdefault(name, collections.OrderedDict())
        counts[author] = counts.get(author, 0) + 1
    rows = []
    for name in sorted(order):
        when = datetime.datetime.strptime(name[:4], "%Y")
        if by == "month":
            month = int(name[5:7])
            before = "%04d-%02d" % ((when.year - 1, 12) if month == 1 else
                                    (when.year, month - 1))
        elif by == "quarter":
            quarter = int(name[6])
            before = "%04d-Q%d" % ((when.year - 1, 4) if quarter == 1 else
                                   (when.year, quarter - 1))
        else:
            before = "%04d" % (when.year - 1)
        earlier = order.get(before, {})
        ranked = sorted(order[name].items(), key=lambda item: -item[1])[:top]
        for rank, (author, count) in enumerate(ranked, 1):
            previous = earlier.get(author, 0)
            rows.append(collections.OrderedDict([
                ("period", name), ("rank", rank), ("user", author), ("posts", count),
                ("previous", previous), ("change", count - previous)]))
    return rows


def askers_by_period(data, top=10, by="month", since=None, until=None):
    return _leaders([(moment(q.get("date")), q["author"])
                     for q in in_window(data, since, until)], top, by)


def answerers_by_period(data, top=10, by="month", since=None, until=None):
    return _leaders([(moment(a.get("date")), a["author"])
                     for q in in_window(data, since, until) for a in q["answers"]], top, by)


def _helpers(data, since, until):
    found = collections.OrderedDict()
    for q in in_window(data, since, until):
        for a in q["answers"]:
            entry = found.setdefault(a["author"], collections.OrderedDict([
                ("user", a["author"]), ("accepted", 0), ("score", 0), ("answers", 0)]))
            entry["accepted"] += a.get("accepted") is True
            entry["score"] += score(a) or 0
            entry["answers"] += 1
    return list(found.values())


def helpful_by_accepted(data, top=10, by="month", since=None, until=None):
    return sorted([entry for entry in _helpers(data, since, until) if entry["accepted"]],
                  key=lambda entry: -entry["accepted"])[:top]


def helpful_by_score(data, top=10, by="month", since=None, until=None):
    return sorted(_helpers(data, since, until), key=lambda entry: -entry["score"])[:top]
