"""Hostile and huge input: objects that fight back while a function works on
them (mutating what is being walked, raising from __hash__, __eq__,
__int__ or an iterator, changing their hash), module names rebound to odd
objects, exit handlers that raise or suppress, very long strings and a forum
of a million records.  Each must end in the documented result or exception,
never in a crash, and load_json_data must leave no file descriptor open.
"""
from __future__ import print_function

import json
import os
import sys

import pytest

from conftest import our_entries, run_python
import signatures
from py23 import PY3, long, unicode

TESTS = os.path.dirname(os.path.abspath(__file__))

# function, its parameter names, its first line
RANKINGS = signatures.RANKINGS


class Fault(Exception):
    pass


def lines(excinfo):
    return [line for _, line in our_entries(excinfo)]


def question(author=u"a", title=u"t", answers=()):
    return {"author": author, "title": title, "body": u"b", "answers": list(answers)}


def answer(author):
    return {"author": author, "body": u"x"}


# ---------------------------------------------------------------------------
# Arguments that lose their other owners during the call.

class EmptiesOnInt(object):
    """A limit whose conversion empties the keyword dictionary of the call,
    so that nothing but the function holds what was passed by keyword."""

    def __init__(self, keywords, value):
        self.keywords, self.value = keywords, value

    def __int__(self):
        self.keywords.clear()
        return self.value

    if PY3:  # the conversion that Python 3 calls
        __index__ = __int__


class EmptiesOnRead(dict):
    """A question record that empties the keyword dictionary of the call
    when it is read."""

    keywords = None

    def __getitem__(self, key):
        if self.keywords is not None:
            self.keywords.clear()
        return dict.__getitem__(self, key)


@pytest.mark.parametrize("function, names, first_line", RANKINGS)
def test_arguments_passed_by_keyword_outlive_the_keyword_dictionary(
        forumstat, function, names, first_line):
    # f(**kw) hands the function `kw` itself.  Were the arguments borrowed
    # from it, the forum data would be freed under the walk.
    data = [question(u"a%d" % i, u"t%d" % i, [answer(u"b")]) for i in range(40)]
    expected = getattr(forumstat, function)(data, 100)
    keywords = {names[0]: list(data)}
    keywords["limit"] = EmptiesOnInt(keywords, 100)
    assert getattr(forumstat, function)(**keywords) == expected

    records = [EmptiesOnRead(q) for q in data]
    keywords = {names[0]: records, "limit": 100}
    records[0].keywords = keywords
    del records
    assert getattr(forumstat, function)(**keywords) == expected
    assert keywords == {}


# ---------------------------------------------------------------------------
# The forum data changing under the walk.  The walk follows the list as the
# list's own iterator does: by index, with the length read at every step.

class Record(dict):
    """A question record that runs `action()` when its author is first read."""

    def __init__(self, action, **fields):
        dict.__init__(self, fields)
        self.action = action

    def __getitem__(self, key):
        action, self.action = self.action, None
        if action is not None:
            action()
        return dict.__getitem__(self, key)


def walked(data):
    """What a for loop over `data` visits, running the same actions."""
    return [q["author"] for q in data]


@pytest.mark.parametrize("change", ["clear", "remove itself", "remove before", "append",
                                    "replace the rest"])
def test_forum_data_changed_during_the_pass(forumstat, change):
    def make():
        data = [question(u"first")]

        def act():
            if change == "clear":
                del data[:]
            elif change == "remove itself":
                del data[1]
            elif change == "remove before":
                del data[0]
            elif change == "append":
                data.extend(question(u"new%d" % i) for i in range(3))
            else:
                data[2:] = [question(u"other")] * 2
        data += [Record(act, author=u"middle", title=u"m", answers=[]),
                 question(u"next"), question(u"last")]
        return data

    # The records are held only by the list: one removed from it must live
    # on as long as the function still works on it.
    expected = {}
    for author in walked(make()):
        expected[author] = expected.get(author, 0) + 1
    result = forumstat.get_most_active_users(make(), 100)
    assert dict(result) == expected
    assert sorted(count for _, count in result) == sorted(expected.values())


def test_answers_changed_during_the_pass(forumstat):
    answers = [answer(u"one")]
    answers.append(Record(lambda: answers.extend([answer(u"late")] * 2), author=u"two"))
    answers.append(Record(lambda: answers.remove(answers[0]), author=u"three"))
    answers.append(answer(u"skipped"))
    data = [question(answers=[]), {"answers": answers}]
    assert dict(forumstat.get_most_helpful_user(data, 100)) == {
        u"one": 1, u"two": 1, u"three": 1, u"late": 2}


@pytest.mark.parametrize("change", ["clear", "remove itself", "replace itself"])
def test_answer_dropped_by_its_list_during_its_own_read(forumstat, change):
    # The answers before and after are plain dicts, counted without a
    # reference of the walk's own; the one read by Python code is held only
    # by the list, and must live on while its author is read and counted.
    def make():
        answers = [answer(u"one")]

        def act():
            if change == "clear":
                del answers[:]
            elif change == "remove itself":
                del answers[1]
            else:
                answers[1] = answer(u"other")
        answers += [Record(act, author=u"middle"), answer(u"last")]
        return [{"answers": answers}, question(answers=[answer(u"one")])]

    expected = {}
    for q in make():
        for a in q["answers"]:
            expected[a["author"]] = expected.get(a["author"], 0) + 1
    assert dict(forumstat.get_most_helpful_user(make(), 100)) == expected


class Sized(object):
    """An answers value whose length is taken by running `action()`."""

    def __init__(self, action, length):
        self.action, self.length = action, length

    def __len__(self):
        self.action()
        return self.length


def test_answers_length_that_empties_the_forum_data(forumstat):
    data = []
    data += [question(title=u"first", answers=[1]),
             {"title": u"second", "answers": Sized(lambda: data.__delitem__(slice(0, 9)), 5)},
             question(title=u"third")]
    assert forumstat.get_most_answered_questions(data, 10) == [(u"second", 5), (u"first", 1)]


class Length(object):
    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length


@pytest.mark.parametrize("length", [-1, 2 ** 70, 1.5])
def test_answers_whose_length_lies(forumstat, length):
    # The count is what the interpreter's own len() makes of the answers.
    data = [question(title=u"first"), {"title": u"liar", "answers": Length(length)}]
    try:
        expected = len(Length(length))
    except Exception as e:
        with pytest.raises(type(e)) as excinfo:
            forumstat.get_most_answered_questions(data, 5)
        assert str(excinfo.value) == str(e)
        assert lines(excinfo) == [61]
    else:
        assert dict(forumstat.get_most_answered_questions(data, 5)) == {
            u"first": 0, u"liar": expected}


def test_limit_conversion_runs_before_the_walk(forumstat):
    data = []

    class ClearsData(object):
        def __int__(self):
            del data[:]
            return 10

        if PY3:
            __index__ = __int__
    for function, _, _ in RANKINGS:
        data[:] = [question(u"a"), question(u"b")]
        assert getattr(forumstat, function)(data, ClearsData()) == []


# ---------------------------------------------------------------------------
# Keys that fight back.

class HashRaises(object):
    def __hash__(self):
        raise Fault("hash")


class EqRaises(object):
    def __hash__(self):
        return 1

    def __eq__(self, other):
        raise Fault("eq")


class HashSequence(object):
    """A key whose hash is the next of `hashes` each time it is taken."""

    def __init__(self, *hashes):
        self.hashes = list(hashes)

    def __hash__(self):
        return self.hashes.pop(0) if len(self.hashes) > 1 else self.hashes[0]


@pytest.mark.parametrize("function, make, line", [
    ("get_most_active_users", lambda key: [question(key)], 15),
    ("get_most_helpful_user", lambda key: [question(answers=[answer(key)])], 49),
    ("get_most_answered_questions", lambda key: [question(title=key)], 61),
])
@pytest.mark.parametrize("make_keys", [
    lambda: [HashRaises()],
    lambda: [EqRaises(), EqRaises()],
], ids=["__hash__ raises", "__eq__ raises"])
def test_keys_whose_hash_or_comparison_raises(forumstat, function, make, line, make_keys):
    data = []
    for key in make_keys():
        data += make(key)
    with pytest.raises(Fault) as excinfo:
        getattr(forumstat, function)(data, 5)
    assert lines(excinfo) == [line]


def test_key_whose_hash_changes_is_counted_under_each_hash(forumstat):
    # Hashes 1 and 1 for the first record's test and store; the second
    # record's test looks under 2 and finds nothing: a dict sees two keys.
    key = HashSequence(1, 1, 2)
    result = forumstat.get_most_active_users([question(key), question(key)], 5)
    assert result == [(key, 1), (key, 1)]


def test_key_whose_hash_changes_before_the_increment(forumstat):
    # Found under 1 by the second record's test, looked up under 2 to be
    # incremented: the count's lookup fails as `names[key] += 1` would.
    key = HashSequence(1, 1, 1, 2)
    with pytest.raises(KeyError) as excinfo:
        forumstat.get_most_active_users([question(key), question(key)], 5)
    assert excinfo.value.args == (key,)
    assert lines(excinfo) == [18]


# ---------------------------------------------------------------------------
# Iterators and integer conversions.

def halfway(items):
    for item in items:
        yield item
    raise Fault("halfway")


@pytest.mark.parametrize("function, data, line", [
    ("get_most_active_users", lambda: halfway([question()] * 3), 14),
    ("get_most_helpful_user", lambda: halfway([question()] * 3), 47),
    ("get_most_helpful_user",
     lambda: [question(), {"answers": halfway([answer(u"a")] * 2)}], 48),
    ("get_most_answered_questions", lambda: halfway([question()] * 3), 60),
])
def test_iterators_that_raise_halfway(forumstat, function, data, line):
    with pytest.raises(Fault) as excinfo:
        getattr(forumstat, function)(data(), 5)
    assert lines(excinfo) == [line]


def test_answers_given_as_a_generator(forumstat):
    data = [question(), {"title": u"g", "answers": (answer(u"a%d" % (i % 2)) for i in range(5))}]
    assert dict(forumstat.get_most_helpful_user(data, 5)) == {u"a0": 3, u"a1": 2}
    data[1]["answers"] = (a for a in [])
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_answered_questions(data, 5)
    assert str(excinfo.value) == "object of type 'generator' has no len()"
    assert lines(excinfo) == [61]


class Converts(object):
    def __init__(self, result):
        self.result = result

    def __int__(self):
        if isinstance(self.result, Exception):
            # A new instance each time: on 3 an instance raised again would
            # carry the traceback of its earlier raises too.
            raise type(self.result)(*self.result.args)
        return self.result

    if PY3:
        __index__ = __int__


class IntSubclass(int):
    pass


TOO_LARGE_PY3 = "Python int too large to convert to C int"
NOT_INDEX_PY3 = "'float' object cannot be interpreted as an integer"


@pytest.mark.parametrize("limit, error, message", [
    (Converts(2 ** 31), OverflowError, "value too large to convert to int"),
    (Converts(-2 ** 31 - 1), OverflowError, "value too large to convert to int"),
    (Converts(2 ** 200), OverflowError, "Python int too large to convert to C long"),
    (Converts(1.0), TypeError, "__int__ returned non-int (type float)"),
    (Converts(u"3"), TypeError, "__int__ returned non-int (type unicode)"),
    (Converts(None), TypeError, "__int__ returned non-int (type NoneType)"),
    (Converts(Fault("int")), Fault, "int"),
    (10 ** 30, OverflowError, "Python int too large to convert to C long"),
    (1e300, OverflowError, "Python int too large to convert to C long"),
    (float("inf"), OverflowError, "cannot convert float infinity to integer"),
    (float("nan"), ValueError, "cannot convert float NaN to integer"),
] if not PY3 else [
    (Converts(2 ** 31), OverflowError, TOO_LARGE_PY3),
    (Converts(-2 ** 31 - 1), OverflowError, TOO_LARGE_PY3),
    (Converts(2 ** 200), OverflowError, TOO_LARGE_PY3),
    (Converts(1.0), TypeError, "__index__ returned non-int (type float)"),
    (Converts(u"3"), TypeError, "__index__ returned non-int (type str)"),
    (Converts(None), TypeError, "__index__ returned non-int (type NoneType)"),
    (Converts(Fault("int")), Fault, "int"),
    (10 ** 30, OverflowError, TOO_LARGE_PY3),
    (1e300, TypeError, NOT_INDEX_PY3),
    (float("inf"), TypeError, NOT_INDEX_PY3),
    (float("nan"), TypeError, NOT_INDEX_PY3),
])
@pytest.mark.parametrize("function, names, first_line", RANKINGS)
def test_limits_whose_conversion_fights_back(forumstat, function, names, first_line,
                                             limit, error, message):
    untouched = halfway([question()])
    with pytest.raises(error) as excinfo:
        getattr(forumstat, function)(untouched, limit)
    assert str(excinfo.value) == message
    assert lines(excinfo) == [first_line]
    assert next(untouched) == question()  # the data were not read


@pytest.mark.parametrize("limit, expected", [
    (Converts(IntSubclass(1)), 1),
    (Converts(True), 1),
    (Converts(2 ** 31 - 1), 3),
    (Converts(-2 ** 31), 0),
    (Converts(-long(1)), 2),
])
def test_limits_converted_to_odd_integers(forumstat, limit, expected):
    data = [question(u"a")] * 3 + [question(u"b")] * 2 + [question(u"c")]
    assert len(forumstat.get_most_active_users(data, limit)) == expected


class Recursing(object):
    """A record whose every read calls `function` on a forum of itself."""

    def __init__(self, function):
        self.function = function

    def __getitem__(self, key):
        return self.function([self], 1)


@pytest.mark.parametrize("function, _, first_line", RANKINGS)
def test_recursion_through_the_functions_ends_in_runtime_error(
        forumstat, function, _, first_line):
    with pytest.raises(RuntimeError) as excinfo:
        getattr(forumstat, function)([Recursing(getattr(forumstat, function))], 1)
    assert "maximum recursion depth exceeded" in str(excinfo.value)


# ---------------------------------------------------------------------------
# Module names rebound to odd objects.

class Namespace(object):
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


class Incomparable(object):
    def __lt__(self, other):
        raise Fault("compared")
    __gt__ = __le__ = __ge__ = __eq__ = __ne__ = __mul__ = __rmul__ = __lt__


def raise_fault(*args):
    raise Fault("called")


@pytest.mark.parametrize("operator, error", [
    (Namespace(), AttributeError),
    (Namespace(itemgetter=raise_fault), Fault),
    (Namespace(itemgetter=lambda i: 5), TypeError),
    (Namespace(itemgetter=lambda i: raise_fault), Fault),
    (Namespace(itemgetter=lambda i: lambda entry: Incomparable()), Fault),
], ids=["no itemgetter", "itemgetter raises", "key not callable", "key raises",
        "keys incomparable"])
@pytest.mark.parametrize("function, line", [
    ("get_most_active_users", 19),
    ("get_most_helpful_user", 54),
    ("get_most_answered_questions", 62),
])
def test_operator_rebound_to_odd_objects(forumstat, rebind, function, line, operator, error):
    rebind("operator", operator)
    data = [question(u"a", u"t", [answer(u"x")]), question(u"b", u"u", [answer(u"y")])]
    with pytest.raises(error) as excinfo:
        getattr(forumstat, function)(data, 5)
    assert lines(excinfo) == [line]


def test_operator_whose_key_ranks_by_something_else(forumstat, rebind):
    # A key function that ranks every entry equal keeps the table's order.
    rebind("operator", Namespace(itemgetter=lambda i: lambda entry: 0))
    data = [question(u"a")] + [question(u"b")] * 3
    table = {}
    for q in data:
        table[q["author"]] = table.get(q["author"], 0) + 1
    assert forumstat.get_most_active_users(data, 5) == list(table.items())


@pytest.fixture
def dump(write_json):
    return write_json([question(u"a", answers=[answer(u"b")])])


def test_json_load_returning_odd_objects(forumstat, rebind, dump):
    rebind("json", Namespace(load=lambda stream: stream))
    stream = forumstat.load_json_data(dump)
    assert stream.closed and stream.name == dump
    marker = object()
    rebind("json", Namespace(load=lambda stream: (stream.close(), marker)[1]))
    assert forumstat.load_json_data(dump) is marker


def test_json_load_that_loads_again(forumstat, rebind, dump, write_json):
    # load_json_data called from inside itself, the inner call failing.
    bad = write_json(text=u"[")
    real = forumstat.json
    inner = []

    def load(stream):
        if not inner:
            inner.append(None)
            with pytest.raises(ValueError) as excinfo:
                forumstat.load_json_data(bad)
            inner[0] = lines(excinfo)
        return real.load(stream)
    rebind("json", Namespace(load=load))
    with open(dump) as f:
        expected = json.load(f)
    assert forumstat.load_json_data(dump) == expected
    assert inner == [[120, 121]]


def test_json_load_raising_from_c_code(forumstat, rebind, dump):
    # The interpreter sets this KeyError without making its instance.
    rebind("json", Namespace(load={}.__getitem__))
    with pytest.raises(KeyError) as excinfo:
        forumstat.load_json_data(dump)
    assert type(excinfo.value) is KeyError
    assert excinfo.value.args[0].name == dump
    assert lines(excinfo) == [120, 121]


# ---------------------------------------------------------------------------
# Exit handlers that raise or suppress (stand-ins for open's file objects,
# in a fresh interpreter: tests/openers.py), with the descriptors counted.

EXIT_HANDLERS = r"""
import json, os, sys, traceback
sys.path.insert(0, %(tests)r)
import openers
from openers import *
fs = openers.start()
good, bad = %(good)r, %(bad)r

def descriptors():
    return len(os.listdir("/proc/self/fd"))

def attempt(standin):
    # A frame that catches an exception puts the handled exception that it
    # found back when it returns: what load_json_data left, if it did not
    # restore the caller's.
    try:
        return {"returned": repr(fs.load_json_data(Opening(lambda: standin)))}
    except Exception as e:
        return {"raised": type(e).__name__, "message": str(e),
                "lines": [line for _, line, name, _ in traceback.extract_tb(sys.exc_info()[2])
                          if name == "forumstat.load_json_data"]}

def run(make):
    before = descriptors()
    standin = make()
    try:
        raise LookupError("handled by the caller")
    except LookupError:
        result = attempt(standin)
        result["handled after"] = repr(sys.exc_info()[1])
    result["open descriptors"] = descriptors() - before
    result["entered"] = getattr(standin, "entered", None)
    result["exits"] = [[type(a).__name__ for a in arguments] + [repr(handled[1])]
                       for arguments, handled in getattr(standin, "exits", [])]
    return result

print(json.dumps({
%(cases)s
}))
"""

def exception_repr(name, message):
    return ("%s(%r)" if PY3 else "%s(%r,)") % (name, message)


# The decoding error of "[1, 2", and the caller's handled exception, as each
# interpreter's json module and repr show them.
if PY3:
    BAD_ERROR, BAD_MESSAGE = "JSONDecodeError", "Expecting ',' delimiter: line 1 column 6 (char 5)"
else:
    BAD_ERROR, BAD_MESSAGE = "ValueError", "Expecting object: line 1 column 5 (char 4)"
BAD = exception_repr(BAD_ERROR, BAD_MESSAGE)
CALLERS = exception_repr("LookupError", "handled by the caller")

EXIT_CASES = [
    # name, stand-in, what the call gives back
    ("suppressed", "Managed(bad, returns=True)", {
        "returned": "None",
        "exits": [["type", BAD_ERROR, "traceback", BAD]]}),
    ("true after success", "Managed(good, returns=True)", {
        "returned": "[1]", "exits": [["NoneType"] * 3 + [CALLERS]]}),
    ("raises after the error", "Managed(bad, raises=True)", {
        "raised": "ExitFailed", "message": "exit", "lines": [120],
        "exits": [["type", BAD_ERROR, "traceback", BAD]]}),
    ("raises after success", "Managed(good, raises=True)", {
        "raised": "ExitFailed", "message": "exit", "lines": [120],
        "exits": [["NoneType"] * 3 + [CALLERS]]}),
    ("truth test raises", "Managed(bad, returns=Truthless())", {
        "raised": "ExitFailed", "message": "truth test", "lines": [120]}),
    ("passes the error on", "Managed(bad)", {
        "raised": BAD_ERROR, "message": BAD_MESSAGE, "lines": [120, 121]}),
    ("enter raises", "EnterFails(good)", {
        "raised": "ExitFailed", "message": "enter", "lines": [120], "exits": []}),
    ("no __enter__", "WithoutEnter()", {
        "raised": "AttributeError", "message": "__enter__", "lines": [120], "exits": []}),
    ("no __exit__", "WithoutExit()", {
        "raised": "AttributeError", "message": "__exit__", "lines": [120], "entered": 0}),
]
if not PY3:  # Python 3 has no old-style classes
    EXIT_CASES.append(("old-style", "OldStyle(bad, returns=True)", {"returned": "None"}))


@pytest.fixture(scope="module")
def exit_handlers(tmpdir_factory):
    folder = tmpdir_factory.mktemp("exits")
    good, bad = folder.join("good.json"), folder.join("bad.json")
    good.write("[1]")
    bad.write("[1, 2")
    cases = ",\n".join("%r: run(lambda: %s)" % (name, standin)
                        for name, standin, _ in EXIT_CASES)
    status, out, err = run_python(EXIT_HANDLERS % {
        "tests": TESTS, "good": str(good), "bad": str(bad), "cases": cases})
    assert status == 0, err
    return json.loads(out)


@pytest.mark.parametrize("name, standin, expected", EXIT_CASES,
                         ids=[case[0] for case in EXIT_CASES])
def test_exit_handlers_that_raise_or_suppress(exit_handlers, name, standin, expected):
    result = exit_handlers[name]
    for key, value in expected.items():
        assert result[key] == value, key
    # The caller's handled exception is back, and no descriptor stays open.
    assert result["handled after"] == CALLERS
    assert result["open descriptors"] == 0


# ---------------------------------------------------------------------------
# Descriptors on the paths of the real `open`.

def descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("content, rebound, error", [
    (u"[{\"author\": \"a\"}]", None, None),
    (u"[{\"author\": ", None, ValueError),
    (u"", None, ValueError),
    (u"[" * 100000 + u"]" * 100000, None, RuntimeError),
    (u"[]", "unbound", NameError),
    (u"[]", Namespace(), AttributeError),
    (u"[]", Namespace(load=raise_fault), Fault),
    (u"[]", Namespace(load=lambda stream: iter(stream)), None),
], ids=["valid", "invalid", "empty", "too deep", "json unbound", "json without load",
        "json.load raises", "json.load keeps an iterator"])
def test_no_descriptor_stays_open(forumstat, rebind, write_json, content, rebound, error):
    path = write_json(text=content)
    if rebound == "unbound":
        rebind.delete("json")
    elif rebound is not None:
        rebind("json", rebound)
    before = descriptors()
    if error is None:
        forumstat.load_json_data(path)
    else:
        with pytest.raises(error) as excinfo:
            forumstat.load_json_data(path)
        assert lines(excinfo) == [120, 121]
    assert descriptors() == before


@pytest.mark.parametrize("argument, error", [
    ("/nonexistent/forum.json", IOError),
    (".", IOError),
    (None, TypeError),
    (u"\0", ValueError if PY3 else TypeError),  # 3: "embedded null byte"
])
def test_no_descriptor_when_open_fails(forumstat, argument, error):
    before = descriptors()
    with pytest.raises(error) as excinfo:
        forumstat.load_json_data(argument)
    assert lines(excinfo) == [120]
    assert descriptors() == before


# ---------------------------------------------------------------------------
# Huge input.

LONG = 10 ** 7


def test_very_long_strings(forumstat, write_json):
    author = u"\u00e9" * LONG
    title = u"t" * LONG + u"\U0001f600"
    data = [question(author, title, [answer(author)] * 2)] * 3
    assert forumstat.get_most_active_users(data, 1) == [(author, 3)]
    assert forumstat.get_most_helpful_user(data, 1) == [(author, 6)]
    assert forumstat.get_most_answered_questions(data, 1) == [(title, 2)]
    loaded = forumstat.load_json_data(write_json(data[:1]))
    assert loaded[0]["author"] == author and loaded[0]["title"] == title


MILLION = 10 ** 6


# 3's debug collector walks its whole lists on every collection, which makes
# this test take minutes there (loading and sorting a million dicts).  It runs
# on 2.7's debug interpreter (make leaks), and on 3 in make test and under
# both sanitizers.
@pytest.mark.skipif(PY3 and hasattr(sys, "gettotalrefcount"),
                    reason="minutes under 3's debug interpreter; runs on 2.7's")
def test_a_million_records(forumstat, tmpdir):
    path = str(tmpdir.join("million.json"))
    with open(path, "w") as f:
        f.write("[")
        f.write(",".join('{"author":"u%d","title":"t%d","answers":[%s]}'
                         % (i % 1000, i, ",".join(['{"author":"h"}'] * (i % 3)))
                         for i in range(MILLION)))
        f.write("]")
    data = forumstat.load_json_data(path)
    assert len(data) == MILLION
    active = forumstat.get_most_active_users(data, 2000)
    assert len(active) == 1000 and set(count for _, count in active) == {1000}
    assert forumstat.get_most_helpful_user(data, 5) == [(u"h", MILLION - 1)]
    answered = forumstat.get_most_answered_questions(data, MILLION)
    counts = [count for _, count in answered]
    assert counts == sorted(counts, reverse=True)
    assert dict(answered) == dict((u"t%d" % i, i % 3) for i in range(MILLION))
    top = forumstat.get_most_answered_questions(data, -MILLION + 3)
    assert top == answered[:3] and [count for _, count in top] == [2, 2, 2]


# ---------------------------------------------------------------------------
# The text analyses, the shortest answer and geodist (where this build has
# them): NLTK, string and math rebound to objects that fight back, data
# changed during the walk.

def function_of(module, name):
    import importlib
    try:
        found = getattr(importlib.import_module(module), name, None)
    except ImportError:
        found = None
    if found is None:
        pytest.skip("%s.%s is not in this build" % (module, name))
    return found


class LabelRaises(object):
    """A parse tree whose subtrees hand the NP filter a subtree whose label()
    raises, as NLTK's Tree.subtrees(filter) does."""

    def subtrees(self, filter):
        yield self if filter(self) else None

    def label(self):
        raise Fault("label")


def fake_nltk(**replaced):
    import nltk
    functions = dict((name, getattr(nltk, name)) for name in
                     ("sent_tokenize", "word_tokenize", "pos_tag", "RegexpParser"))
    functions.update(replaced)
    return Namespace(**functions)


def test_label_that_raises_inside_the_np_filter(forumstat, rebind):
    topics = function_of("forumstat", "get_most_active_topics")
    parser = Namespace(parse=lambda sentence: LabelRaises())
    rebind("nltk", fake_nltk(RegexpParser=lambda grammar: parser))
    with pytest.raises(Fault) as excinfo:
        topics([question(title=u"big data")], 5)
    assert our_entries(excinfo) == [("forumstat.get_most_active_topics", 36),
                                    ("forumstat.get_most_active_topics.lambda1", 35)]


def test_sentences_that_raise_halfway(forumstat, rebind):
    topics = function_of("forumstat", "get_most_active_topics")
    rebind("nltk", fake_nltk(sent_tokenize=lambda text: halfway([u"big data"])))
    with pytest.raises(Fault) as excinfo:
        topics([question(title=u"big data")], 5)
    assert lines(excinfo) == [28]


def test_punctuation_that_is_not_a_string(forumstat, rebind):
    phrases = function_of("forumstat", "get_most_common_phrases")
    rebind("string", Namespace(punctuation=None))
    with pytest.raises(TypeError) as excinfo:
        phrases([{"body": u"one two three"}], 5, 2)
    assert str(excinfo.value) == "argument of type 'NoneType' is not iterable"
    assert our_entries(excinfo) == [("forumstat.get_most_common_phrases", 90),
                                    ("genexpr", 90)]


def test_n_grams_that_cannot_be_walked_twice(forumstat, rebind):
    # The filter walks each n-gram to its end, so the join finds it empty:
    # what the same Python code makes of one-shot n-grams.
    phrases = function_of("forumstat", "get_most_common_phrases")
    rebind("ngrams", lambda words, n: (iter(words[i:i + n]) for i in range(len(words) - n + 1)))
    assert phrases([{"body": u"one two three"}], 5, 2) == [(u"", 2)]


def test_answer_body_whose_length_empties_the_forum_data(forumstat):
    shortest = function_of("forumstat", "get_shortest_answer")
    data = []
    body = Sized(lambda: data.__delitem__(slice(0, 9)), 2)
    data += [{"body": u"question", "answers": [{"body": u"a long answer"}, {"body": body}]},
             {"body": u"later", "answers": [{"body": u""}]}]
    # The current question lives on; the later one is gone with the list.
    assert shortest(data) == {"question": u"question", "body": body, "length": 2}


@pytest.mark.parametrize("math_module, error, line", [
    (Namespace(pi="3.14"), TypeError, 7),
    (Namespace(pi=3.14, acos=abs, cos=lambda x: Incomparable(), sin=abs), Fault, 12),
    (Namespace(pi=3.14, acos=abs, cos=abs, sin=lambda x: None), TypeError, 13),
], ids=["pi a string", "cos returns an object whose product raises", "sin returns None"])
def test_math_rebound_to_odd_objects(rebind, math_module, error, line):
    great_circle = function_of("geodist", "great_circle")
    import geodist
    rebind("math", math_module, module=geodist)
    with pytest.raises(error) as excinfo:
        great_circle(0.5, 45.0, 10.0, -40.0)
    assert our_entries(excinfo, prefix="geodist") == [("geodist.great_circle", line)]


# ---------------------------------------------------------------------------
# Threads and deep chains of punctuation filters, each in its own process.
# NLTK stands aside there: its tokenizers are plain splits, and the heap stays
# small, which keeps gc.get_referrers quick.

SPLITTING_NLTK = r"""
import sys, types
nltk = types.ModuleType("nltk")
nltk.util = types.ModuleType("nltk.util")
nltk.sent_tokenize = lambda text: text.split(". ")
nltk.word_tokenize = lambda sentence: sentence.split()
nltk.util.ngrams = lambda words, n: [tuple(words[i:i + n]) for i in range(len(words) - n + 1)]
sys.modules.update({"nltk": nltk, "nltk.util": nltk.util})
import forumstat
"""

# The first thread's first phrase analysis lets a collection run a weakref
# callback that waits, with the interpreter lock released, while a second
# thread runs its own first phrase analysis.
FIRST_ANALYSES_AT_ONCE = SPLITTING_NLTK + r"""
import gc, json, threading, weakref
data = [{"body": u"one two three four five. one two three four five"}]
real_ngrams = forumstat.ngrams
callback_ran = threading.Event()
second_done = threading.Event()
results = {}

class Cycle(object):
    pass

def wait_for_the_second(ref):
    gc.set_threshold(700, 10, 10)
    callback_ran.set()
    second_done.wait(60)

def ngrams(words, n):
    grams = iter(real_ngrams(words, n))
    if threading.current_thread().name == "first" and "weakref" not in results:
        cycle = Cycle()
        cycle.me = cycle
        results["weakref"] = weakref.ref(cycle, wait_for_the_second)
        del cycle
        gc.set_threshold(1)   # collects at the next allocation of a tracked object
    return grams

def analyse(name):
    results[name] = forumstat.get_most_common_phrases(data, 10, 4)

def second():
    callback_ran.wait(60)
    try:
        analyse("second")
    finally:
        second_done.set()

forumstat.ngrams = ngrams
threads = [threading.Thread(target=analyse, args=("first",), name="first"),
           threading.Thread(target=second)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
forumstat.ngrams = real_ngrams
alone = forumstat.get_most_common_phrases(data, 10, 4)
print(json.dumps({"callback ran": callback_ran.is_set(), "alone": alone,
                  "first": results.get("first"), "second": results.get("second")}))
"""


def test_two_threads_in_their_first_phrase_analysis_at_once():
    # The debug interpreter aborts when a filter type is readied by both.
    status, out, err = run_python(FIRST_ANALYSES_AT_ONCE)
    assert status == 0, err
    result = json.loads(out)
    assert result["callback ran"]
    assert result["alone"] == [[u"one two three four", 2], [u"two three four five", 2]]
    assert result["first"] == result["second"] == result["alone"]


# Every n-gram's words are a punctuation mark, which stops `all`, and then
# the filter made for the n-gram before: the filters stay alive, each one's
# word iterator the one below.  The top of the chain is then driven on a
# thread with a small stack, under a small recursion limit.
FILTER_CHAIN = SPLITTING_NLTK + r"""
import gc, itertools, json, threading, traceback
DEPTH, STACK, LIMIT = 3000, 256 * 1024, 100
filters = []

class Phrase(object):
    def __iter__(self):
        made = [o for o in gc.get_referrers(self)
                if type(o).__name__ == "punctuation_filter"]
        below = filters[-1] if filters else iter(())
        filters.extend(made)
        return itertools.chain(["."], below)

forumstat.ngrams = lambda words, n: [Phrase() for _ in range(DEPTH)]
forumstat.get_most_common_phrases([{"body": u"a b"}], 1, 4)
result = {"filters": len(filters)}

def drive():
    try:
        result["value"] = next(filters[-1], None)
    except RuntimeError as e:
        result["error"] = str(e)
        result["entries"] = sorted(set(
            (name, line) for _, line, name, _ in traceback.extract_tb(sys.exc_info()[2])
            if name != "drive"))

sys.setrecursionlimit(LIMIT)
threading.stack_size(STACK)
thread = threading.Thread(target=drive)
thread.start()
thread.join()
print(json.dumps(result))
"""


def test_a_deep_chain_of_filters_ends_in_runtime_error():
    status, out, err = run_python(FILTER_CHAIN)
    assert status == 0, err
    result = json.loads(out)
    assert result["filters"] == 3000
    assert result["error"].startswith("maximum recursion depth exceeded")
    assert result["entries"] == [["genexpr", 90]]
