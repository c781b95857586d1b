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
import time

from forumtwins import records as record_counters
from forumtwins.records import SPAN
from forumreport.values import TEXT_TYPES, as_text, is_id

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


def _share(part, whole):
    return round(part / whole, DECIMALS) if whole else None


def _median(histogram, size):
    """The median of the `size` numbers counted in `histogram` ({number: how
    many times}); None when there are none."""
    if not size:
        return None
    wanted = [(size - 1) // 2, size // 2]
    found = []
    seen = 0
    for value in sorted(histogram):
        seen += histogram[value]
        while wanted and wanted[0] < seen:
            found.append(value)
            wanted.pop(0)
        if not wanted:
            break
    total = found[0] + found[1]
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


# What a backend gives for the overview: the forum's Tally, its numbers of
# distinct (askers, answerers) and its ranking of tags, cut to --top.
Counts = collections.namedtuple("Counts", "tally distinct top_tags")
# The counting tables that the overview reads besides the tally, counted per
# partition as the record analyses' are: the distinct askers and answerers
# are their numbers of keys.
AUTHORS = (record_counters.askers, record_counters.answerers)


def tags_of(question):
    """The question's tags as text (those of another kind passed over), or
    None when it carries no list of tags."""
    tags = question.get("tags")
    if not isinstance(tags, list):
        return None
    return [as_text(tag) for tag in tags if isinstance(tag, TEXT_TYPES)]


class Tally(object):
    """The figures of the overview that add up across any parts of a forum
    (see merge): the numbers of questions and answers, a histogram of the
    answers per question, the first and last dates and the posts per month,
    the accepted answers.  Its size does not grow with the forum's; the
    distinct authors and the tags are counted apart (see summary)."""

    def __init__(self):
        self.questions = self.answers = self.accepted = 0
        self.histogram = {}
        self.first = self.last = None
        self.per_month = {}
        self.tagged = self.has_accepted = self.identified = self.scored = False

    def _dated(self, record, column):
        date = _date(record)
        if date is not None:
            if self.first is None or date < self.first:
                self.first = date
            if self.last is None or date > self.last:
                self.last = date
            self.per_month.setdefault(date[:7], [0, 0])[column] += 1

    def question(self, question):
        answers = question["answers"]
        self.questions += 1
        self.answers += len(answers)
        self.histogram[len(answers)] = self.histogram.get(len(answers), 0) + 1
        self._dated(question, 0)
        self.tagged = self.tagged or isinstance(question.get("tags"), list)
        self.identified = self.identified or is_id(question.get("id"))
        self.scored = self.scored or is_id(question.get("score"))
        accepted = False
        for answer in answers:
            self._dated(answer, 1)
            self.scored = self.scored or is_id(answer.get("score"))
            if "accepted" in answer:
                self.has_accepted = True
                accepted = accepted or answer["accepted"] is True
        self.accepted += accepted

    def merge(self, other):
        """Adds the tally of another part of the forum to this one."""
        self.questions += other.questions
        self.answers += other.answers
        self.accepted += other.accepted
        for number, times in other.histogram.items():
            self.histogram[number] = self.histogram.get(number, 0) + times
        for date in (other.first, other.last):
            if date is not None:
                self.first = date if self.first is None else min(self.first, date)
                self.last = date if self.last is None else max(self.last, date)
        for month, posts in other.per_month.items():
            mine = self.per_month.setdefault(month, [0, 0])
            mine[0] += posts[0]
            mine[1] += posts[1]
        self.tagged = self.tagged or other.tagged
        self.has_accepted = self.has_accepted or other.has_accepted
        self.identified = self.identified or other.identified
        self.scored = self.scored or other.scored
        return self

    def fields(self):
        """The optional fields (tables.FIELDS) that some record of the
        forum carries, as the figures read them: a date, a list of tags, an
        "accepted" key, a question's id, a whole-number score."""
        present = {"date": self.first is not None, "tags": self.tagged,
                   "accepted": self.has_accepted, "id": self.identified,
                   "score": self.scored}
        return frozenset(field for field, found in present.items() if found)


def tags(records, index):
    """The table of the tags of partition number `index`: {tag: [tag,
    questions, first position]}, a tag's position the rank of its first
    question among the partition's tags (see forumtwins.records)."""
    table = {}
    for question in records:
        for tag in tags_of(question) or ():
            if tag in table:
                table[tag][1] += 1
            else:
                table[tag] = [tag, 1, index * SPAN + len(table)]
    return table


def tally(records):
    """The Tally of `records`."""
    found = Tally()
    for question in records:
        found.question(question)
    return found


def of_forum(data, limit=10):
    """The Counts of the whole forum `data`, counted as one partition; `limit`
    is the length of the tag ranking."""
    ranked = sorted(tags(data, 0).values(), key=lambda entry: (-entry[1], entry[2]))
    return Counts(tally(data), tuple(len(table(data, 0)) for table in AUTHORS),
                  [(tag, count) for tag, count, _ in ranked[:limit]])


def summary(data, file_name, size, limit=10, now=None):
    """The overview of the forum data `data` (see figures)."""
    return figures(of_forum(data, limit), file_name, size, now)


def figures(counts, file_name, size, now=None, window=(None, None), by="month"):
    """The overview of a forum from its `counts` (Counts), as an ordered
    dict: its dump's `file_name` and `size` in bytes (None when not known),
    the time of the report `now` (by default the current time, see
    report_time), the window (since, until: the dates of --since and
    --until, each left out when None) and its figures, the posts of every
    month ("per_month"), or of every quarter or year with `by`
    ("per_quarter", "per_year")."""
    tally = counts.tally
    questions, answers = tally.questions, tally.answers
    unanswered = tally.histogram.get(0, 0)
    result = collections.OrderedDict([
        ("file", file_name),
        ("size", size),
        ("made", report_time(now)),
    ])
    for name, day in zip(("since", "until"), window):
        if day is not None:
            result[name] = day
    result.update([
        ("questions", questions),
        ("answers", answers),
        ("distinct_askers", counts.distinct[0]),
        ("distinct_answerers", counts.distinct[1]),
        ("unanswered", unanswered),
        ("unanswered_share", _share(unanswered, questions)),
        ("answers_per_question", collections.OrderedDict([
            ("mean", round(answers / questions, DECIMALS) if questions else None),
            ("median", _median(tally.histogram, questions)),
            ("max", max(tally.histogram) if questions else None)])),
    ])
    if tally.first is not None:
        result["first_date"] = tally.first
        result["last_date"] = tally.last
    if tally.has_accepted:
        result["accepted"] = tally.accepted
        result["accepted_share"] = _share(tally.accepted, questions)
    if tally.tagged:
        result["top_tags"] = [list(entry) for entry in counts.top_tags]
    if tally.first is not None:
        months = [[month] + list(tally.per_month.get(month, (0, 0)))
                  for month in _months(result["first_date"], result["last_date"])]
        result["per_%s" % by] = months if by == "month" else _by_period(months, by)
    return result


def _by_period(months, by):
    """The [month, questions, answers] rows of `months` added up by quarter
    ("2015-Q1") or year ("2015")."""
    found = []
    for month, questions, answers in months:
        name = month[:4] if by == "year" else "%s-Q%d" % (month[:4], (int(month[5:7]) + 2) // 3)
        if found and found[-1][0] == name:
            found[-1][1] += questions
            found[-1][2] += answers
        else:
            found.append([name, questions, answers])
    return found
