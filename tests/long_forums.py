"""Forum data long enough for the native walks to prefetch ahead of the
records (src/forumstat/records/prefetch.h), with records on the way that
take other paths: records and answers lists of other types, records that
change the lists being walked when they are read, and records that fail.

Each maker returns new data at each call, as decoded JSON would be (unicode
keys and texts), so that a walk that changes its data can be run again: new
question records and lists, sharing the texts and the answer records that no
maker changes.  When LOG is a list, the records of the classes below log
each read in it, with their tag.
"""
import os
import re

from conftest import ROOT
from py23 import PY3


def _minimum(name):
    with open(os.path.join(ROOT, "src", "forumstat", "records", "prefetch.h")) as f:
        return int(re.search(r"\b%s = (\d+);" % name, f.read()).group(1))


# Longer than the lists from which either kind of walk looks ahead, by more
# than the distance it looks ahead.
LONG = max(_minimum("kFieldLookaheadMinimum"), _minimum("kNestedLookaheadMinimum")) + 300

LOG = None


class Halfway(Exception):
    pass


def answers_of(i):
    return [{u"author": u"user %d" % ((i + j) % 13), u"body": u"a" * ((i * 7 + j) % 23 + 1)}
            for j in range(i % 4)]


def question(i):
    return {u"title": u"title %d" % (i % 97), u"body": u"body %d" % i,
            u"author": u"user %d" % (i % 41), u"answers": answers_of(i)}


_made = []


def questions(count=LONG, start=0):
    """Questions `start` to `start + count` of one long forum: new dicts
    and answers lists, the same texts and answer records at each call."""
    if len(_made) < start + count:
        _made.extend(question(i) for i in range(len(_made), start + count))
    return [dict(q, answers=list(q[u"answers"])) for q in _made[start:start + count]]


def log(tag, key):
    if LOG is not None:
        LOG.append((tag, key))


class Logged(dict):
    """A dict record of a subclass, whose reads could run code."""

    def __init__(self, tag, *args, **kwargs):
        dict.__init__(self, *args, **kwargs)
        self.tag = tag

    def __getitem__(self, key):
        log(self.tag, key)
        return dict.__getitem__(self, key)


class Mapping(object):
    """A record that is no dict at all."""

    def __init__(self, tag, fields):
        self.tag, self.fields = tag, fields

    def __getitem__(self, key):
        log(self.tag, key)
        return self.fields[key]


class Mutating(Logged):
    """A record that runs `then()` at its first read, before the read."""

    def __init__(self, tag, fields, then):
        Logged.__init__(self, tag, fields)
        self.then = then

    def __getitem__(self, key):
        then, self.then = self.then, None  # once, and no cycle left behind
        if then is not None:
            then()
        return Logged.__getitem__(self, key)


class Failing(Logged):
    """A record whose every read raises."""

    def __getitem__(self, key):
        log(self.tag, key)
        raise Halfway("read %s" % key)


class AnswerList(list):
    pass


def mixed():
    """Exact dicts among records of other kinds, at the start, in the
    middle and at the end, where the lookahead runs past the list."""
    data = questions()
    for at in (3, LONG // 2, LONG - 2):
        data[at] = Logged(at, data[at])
        data[at + 1] = Mapping(at + 1, data[at + 1])
        # Keys of the other string type: byte strings on 2.7 (3 has one).
        data[at - 1] = dict((key if PY3 else key.encode("ascii"), value)
                            for key, value in data[at - 1].items())
    for at in range(10, LONG, 97):
        record = data[at]
        kind = at % 6
        if kind == 0:
            record[u"answers"] = tuple(record[u"answers"])
        elif kind == 1:
            record[u"answers"] = AnswerList(record[u"answers"] + answers_of(at + 1))
        elif kind == 2:
            record[u"answers"] = [Logged((at, j), a) for j, a in enumerate(record[u"answers"])]
        elif kind == 3:
            # A table of its own, and a deleted entry in it.
            record.update((u"extra %d" % n, n) for n in range(12))
            del record[u"extra 3"]
        elif kind == 4:
            record[u"author"] = None if at % 4 else at
            record[u"answers"] = [dict(a, author=a[u"author"].encode("ascii"))
                                  for a in record[u"answers"]]
        else:
            record[u"title"] = record[u"title"].encode("ascii")
            record[u"body"] = u"b" * (at % 5)
    return data


def mutating_at(at, change):
    """The long forum with record `at` running change(data, at) when read."""
    data = questions()
    data[at] = Mutating(at, data[at], lambda: change(data, at))
    return data


def answer_mutating_at(at, change):
    """The long forum with an answer of record `at` running change(data, at)
    when read."""
    data = questions()
    answers = data[at][u"answers"] = answers_of(at) + answers_of(at + 2)
    answers[0] = Mutating((at, 0), answers[0], lambda: change(data, at))
    return data


def replace_ahead(data, at):
    data[at + 1:at + 40] = questions(39, start=LONG)


def truncate(data, at):
    del data[at + 1:len(data) - 3]


def clear(data, at):
    del data[:]


def extend(data, at):
    data.extend(questions(3000, start=LONG))


def rebuild_tables_ahead(data, at):
    for record in data[at + 1:at + 30]:
        record.update((u"extra %d" % n, n) for n in range(20))


def replace_answers_ahead(data, at):
    for record in data[at + 1:at + 30]:
        record[u"answers"] = answers_of(at + 3) + answers_of(at + 1)
    del data[at][u"answers"][1:]  # the answers being walked


# (id, maker): data that every walk goes through to its end, or to the
# failure of the same record as the pure-Python walk.
LONG_FORUMS = [
    ("exact dicts only", questions),
    ("mixed records", mixed),
    ("records replaced ahead", lambda: mutating_at(LONG // 3, replace_ahead)),
    ("list truncated", lambda: mutating_at(LONG // 3, truncate)),
    ("list cleared", lambda: mutating_at(LONG // 3, clear)),
    ("list extended", lambda: mutating_at(LONG - 5, extend)),
    ("tables rebuilt ahead", lambda: mutating_at(LONG // 3, rebuild_tables_ahead)),
    ("answers replaced ahead", lambda: answer_mutating_at(LONG // 3 + 1, replace_answers_ahead)),
]


def failing_at(at, record):
    data = questions()
    data[at] = record
    return data


def failing_answer_at(at):
    data = questions()
    data[at][u"answers"] = answers_of(at + 1) + [Failing((at, "a"))]
    return data


# (id, maker, what it makes fail, the exception): "question" for a question
# record that every walk reads, "answer" for an answer record that only the
# walks over answers read.
FAILING_FORUMS = [
    ("failing record", lambda: failing_at(LONG // 2, Failing(LONG // 2)), "question", Halfway),
    ("record without the field", lambda: failing_at(LONG - 4, {}), "question", KeyError),
    ("record not subscriptable", lambda: failing_at(LONG // 3, 5), "question", TypeError),
    ("failing answer", lambda: failing_answer_at(LONG // 2), "answer", Halfway),
]

# The long forums of the leak checks: those whose changes free records, lists
# and tables that the hints have looked at.
LEAK_FORUMS = ["mixed records", "records replaced ahead", "list truncated",
               "answers replaced ahead"]


def leak_rows(question_line, answer_line=None):
    """Rows for leakcases.data_cases: (path, maker, exception, line), the
    lines being those of a failing question record and of a failing answer
    record (None for a walk that reads no answers)."""
    rows = [("long: " + name, make, None, None)
            for name, make in LONG_FORUMS if name in LEAK_FORUMS]
    for name, make, part, raises in FAILING_FORUMS:
        line = question_line if part == "question" else answer_line
        rows.append(("long: " + name, make, raises if line else None, line))
    return rows
