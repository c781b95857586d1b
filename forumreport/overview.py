"""The overview of a forum dump: how many questions, answers, askers and
answerers, how many questions went unanswered, and, when the records carry
them, the dates, tags and accepted answers.

All of it comes from one pass over the forum data.  The optional fields are
each question's "date" (ISO 8601, e.g. "2014-01-21T20:26:05.383Z"), "tags"
(a list of strings) and each answer's "date" and "accepted" (true or false);
a figure that needs a field is left out when no record carries it, and a
record with a value of the wrong kind is passed over for that figure.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import datetime
import os
import re
import stat
import time

from forumreport.dump import STANDARD_INPUT, TEXT_TYPES, name
from forumreport.formats import as_text

# A date the per-month figures can use: a year and a month at least.
DATE = re.compile(r"\d{4}-\d{2}")
# Shares and means are rounded to this many decimals.
DECIMALS = 4


def report_time(now=None):
    """The time the report is made, ISO 8601 in UTC to the second.
    SOURCE_DATE_EPOCH, when set, stands for the current time, so that two
    runs on the same dump can give the same bytes."""
    if now is None:
        epoch = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
        now = int(epoch) if epoch.isdigit() else time.time()
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(now))
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def _size(path):
    """The size in bytes of the dump at `path`; None for a pipe, whose size
    is not known once it has been read."""
    try:
        status = os.fstat(0) if path == STANDARD_INPUT else os.stat(path)
    except (IOError, OSError):
        return None
    return status.st_size if stat.S_ISREG(status.st_mode) else None


def _share(part, whole):
    return round(part / whole, DECIMALS) if whole else None


def _median(values):
    """The median of the sorted list `values`; None when it is empty."""
    if not values:
        return None
    middle = len(values) // 2
    if len(values) % 2:
        return values[middle]
    total = values[middle - 1] + values[middle]
    return total // 2 if total % 2 == 0 else total / 2


def _date(record):
    value = record.get("date")
    if isinstance(value, TEXT_TYPES) and DATE.match(as_text(value)):
        return as_text(value)
    return None


def _months(first, last):
    """Every month from the month of `first` to that of `last` ("YYYY-MM")."""
    year, month = int(first[:4]), int(first[5:7])
    months = []
    while "%04d-%02d" % (year, month) <= last[:7]:
        months.append("%04d-%02d" % (year, month))
        year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    return months


def ranked(counts, limit):
    """The (key, count) pairs of the ordered dict `counts`, most first, equal
    counts in the order the keys were first seen, at most `limit`."""
    return sorted(counts.items(), key=lambda item: -item[1])[:limit]


class _Tally(object):
    """The counts of one pass over the forum data."""

    def __init__(self):
        self.askers, self.answerers = set(), set()
        self.answer_counts = []
        self.dates = []
        self.per_month = collections.defaultdict(lambda: [0, 0])
        self.tags = collections.OrderedDict()
        self.tagged = self.has_accepted = False
        self.accepted = 0

    def _dated(self, record, column):
        date = _date(record)
        if date is not None:
            self.dates.append(date)
            self.per_month[date[:7]][column] += 1

    def question(self, question):
        self.askers.add(question["author"])
        answers = question["answers"]
        self.answer_counts.append(len(answers))
        self._dated(question, 0)
        tags = question.get("tags")
        if isinstance(tags, list):
            self.tagged = True
            for tag in tags:
                if isinstance(tag, TEXT_TYPES):
                    tag = as_text(tag)
                    self.tags[tag] = self.tags.get(tag, 0) + 1
        accepted = False
        for answer in answers:
            self.answerers.add(answer["author"])
            self._dated(answer, 1)
            if "accepted" in answer:
                self.has_accepted = True
                accepted = accepted or answer["accepted"] is True
        self.accepted += accepted


def summary(data, path, limit=10, now=None):
    """The overview of the forum data `data`, loaded from `path` (a file, a
    pipe, or "-" for the standard input), as an ordered dict; `limit` is the
    length of the tag ranking and `now` the time of the report (by default
    the current time, see report_time)."""
    tally = _Tally()
    for question in data:
        tally.question(question)
    counts = sorted(tally.answer_counts)
    questions, answers = len(counts), sum(counts)
    unanswered = counts.count(0)
    figures = collections.OrderedDict([
        ("file", os.path.basename(name(path))),
        ("size", _size(path)),
        ("made", report_time(now)),
        ("questions", questions),
        ("answers", answers),
        ("distinct_askers", len(tally.askers)),
        ("distinct_answerers", len(tally.answerers)),
        ("unanswered", unanswered),
        ("unanswered_share", _share(unanswered, questions)),
        ("answers_per_question", collections.OrderedDict([
            ("mean", round(answers / questions, DECIMALS) if questions else None),
            ("median", _median(counts)),
            ("max", counts[-1] if counts else None)])),
    ])
    if tally.dates:
        figures["first_date"] = min(tally.dates)
        figures["last_date"] = max(tally.dates)
    if tally.has_accepted:
        figures["accepted"] = tally.accepted
        figures["accepted_share"] = _share(tally.accepted, questions)
    if tally.tagged:
        figures["top_tags"] = [list(entry) for entry in ranked(tally.tags, limit)]
    if tally.dates:
        figures["per_month"] = [
            [month] + list(tally.per_month.get(month, (0, 0)))
            for month in _months(figures["first_date"], figures["last_date"])]
    return figures
