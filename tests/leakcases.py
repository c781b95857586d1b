"""The machinery of the leak checks (test_leaks*.py): cases, the objects that
their failure rows pass, generators of the rows that every function of one
calling form shares, and the check that runs one case.

A case first runs once and must take the path it names (its result, or its
exception with our traceback entries at the given lines); then it is
measured (leakcheck.py).  Functions that a build of the modules lacks are
skipped, so that tables may name functions that arrive later.
"""
import importlib
import io
import json

import pytest

import leakcheck
from conftest import our_entries, realdata_path
from py23 import PY3, unicode, long

needs_debug = pytest.mark.skipif(
    not leakcheck.AVAILABLE,
    reason="reference counts need the debug interpreter (make leaks)")


class Case(object):
    """One path of one function: `function` is its qualified name, or its
    bare name in forumstat.  `call(function, files)` runs the path once,
    given the function object and the `files` fixture.  `raises` and
    `lines` name a failure row: the exception and our traceback entries,
    outermost first (see `entries`).  `prepare(rebind)` rebinds module
    attributes for the case."""

    def __init__(self, function, path, call, raises=None, lines=(), prepare=None):
        self.qualname = function if "." in function else "forumstat." + function
        self.id = "%s: %s" % (function, path)
        self.call = call
        self.raises = raises
        self.lines = list(lines)
        self.prepare = prepare

    def function(self):
        """The function object, or a skip when this build lacks it."""
        module, name = self.qualname.rsplit(".", 1)
        try:
            found = getattr(importlib.import_module(module), name, None)
        except ImportError:
            found = None
        if found is None:
            pytest.skip("%s is not in this build" % self.qualname)
        return found

    def entries(self):
        """Our traceback entries: an int stands for an entry of this
        function at that line, a pair for another (name, line)."""
        return [(self.qualname, line) if isinstance(line, int) else tuple(line)
                for line in self.lines]


# ---------------------------------------------------------------------------
# Objects for the failure rows.

class Halfway(Exception):
    pass


def halfway(items):
    """A generator that yields `items`, then raises."""
    for item in items:
        yield item
    raise Halfway("halfway")


class IntReturns(object):
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IntRaises(object):
    def __int__(self):
        raise Halfway("__int__")


class LongReturns(object):
    def __init__(self, value):
        self.value = value

    def __long__(self):
        return self.value


class IndexReturns(object):
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexRaises(object):
    def __index__(self):
        raise Halfway("__index__")


class HashRaises(object):
    def __hash__(self):
        raise Halfway("__hash__")


class EqRaises(object):
    """Equal hashes, and comparing two of them raises."""

    def __hash__(self):
        return 7

    def __eq__(self, other):
        raise Halfway("__eq__")


class FailsOnRead(object):
    """A record that gives `value` for `key` the first `good` times it is
    read, then raises."""

    def __init__(self, key, value, good):
        self.key, self.value, self.good = key, value, good

    def __getitem__(self, key):
        if key == self.key:
            if self.good == 0:
                raise Halfway("read %s" % key)
            self.good -= 1
        return self.value


class Cycling(object):
    """A record that gives the next of `values` each time `key` is read."""

    def __init__(self, key, values):
        self.key, self.values, self.reads = key, values, 0

    def __getitem__(self, key):
        self.reads += 1
        return self.values[self.reads % len(self.values)]


class Namespace(object):
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


class FloatReturns(object):
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class FloatRaises(object):
    def __float__(self):
        raise Halfway("__float__")


class EmptiesKeywords(object):
    """A number argument whose conversion empties the keyword dictionary
    that the call was made with, so that the values bound by keyword have no
    owner but the function."""

    def __init__(self, keywords, value):
        self.keywords = keywords
        self.value = value

    def __int__(self):
        self.keywords.clear()
        return self.value

    # Python 3 converts integer parameters by __index__ alone.
    __float__ = __index__ = __int__


def raise_halfway(*args, **kwargs):
    raise Halfway("called")


def forum(size=30):
    return [{"title": u"title %d" % (i % 17), "body": u"body %d" % i,
             "author": u"user %d" % (i % 7),
             "answers": [{"author": u"user %d" % ((i + j) % 5), "body": u"a" * j}
                         for j in range(i % 4)]}
            for i in range(size)]


FORUM = forum()

_loaded = {}


def coffee_forum():
    if "coffee" not in _loaded:
        with io.open(realdata_path("coffee-forum.json"), encoding="utf-8") as f:
            _loaded["coffee"] = json.load(f)
    return _loaded["coffee"]


# ---------------------------------------------------------------------------
# Argument binding and the conversion of number parameters, the same for
# every keyword-capable function.

BAD_INTEGERS = [
    ("None", None, TypeError),
    ("text", "10", TypeError),
    ("2**31", 2 ** 31, OverflowError),
    ("-2**31-1", -2 ** 31 - 1, OverflowError),
    ("2**64", 2 ** 64, OverflowError),
]
BAD_DOUBLES = [
    ("None", None, TypeError),
    ("text", "1.5", TypeError),
    ("2**2000", 2 ** 2000, OverflowError),
    ("__float__ returns text", FloatReturns("1.5"), TypeError),
    ("__float__ raises", FloatRaises(), Halfway),
]
GOOD_DOUBLES = [
    ("an int", 3),
    ("a long", long(3)),
    ("a bool", True),
    ("nan", float("nan")),
    ("__float__", FloatReturns(1.5)),
]

if PY3:
    # Python 3's conversions: integers by __index__ alone (a float, or an
    # object with only __int__, is refused); floats by __float__, else by
    # __index__.
    BAD_INTEGERS += [
        ("a float", 2.9, TypeError),
        ("__int__ only", IntReturns(3), TypeError),
        ("__index__ returns a float", IndexReturns(1.5), TypeError),
        ("__index__ returns 2**80", IndexReturns(2 ** 80), OverflowError),
        ("__index__ raises", IndexRaises(), Halfway),
    ]
    GOOD_INTEGERS = [
        ("a bool", True),
        ("__index__", IndexReturns(3)),
    ]
    BAD_DOUBLES += [
        ("__index__ returns 2**2000", IndexReturns(2 ** 2000), OverflowError),
        ("__index__ raises", IndexRaises(), Halfway),
    ]
    GOOD_DOUBLES += [
        ("__index__", IndexReturns(3)),
    ]
else:
    BAD_INTEGERS += [
        ("__int__ returns a float", IntReturns(1.5), TypeError),
        ("__int__ returns 2**80", IntReturns(2 ** 80), OverflowError),
        ("__int__ raises", IntRaises(), Halfway),
        ("__long__ returns text", LongReturns("1"), TypeError),
    ]
    GOOD_INTEGERS = [
        ("a float", 2.9),
        ("a bool", True),
        ("__int__", IntReturns(3)),
        ("__long__", LongReturns(long(3))),
    ]

# The kinds of converted parameters: (valid values, rejected values).
CONVERSIONS = {
    "int": (GOOD_INTEGERS, BAD_INTEGERS),
    "double": (GOOD_DOUBLES, BAD_DOUBLES),
}


def keyword_cases(function, parameters, first_line):
    """`parameters`: (name, a valid value, the kind of its conversion or
    None) for each parameter, in order."""
    names = [name for name, _, _ in parameters]
    values = [value for _, value, _ in parameters]

    def calling(*args, **kwargs):
        return lambda f, files: f(*args, **kwargs)

    def failing(path, call, raises=TypeError):
        return Case(function, path, call, raises, [first_line])

    def emptied(f, files):
        keywords = dict(zip(names, [list(v) if isinstance(v, list) else v
                                    for v in values]))
        for name, _, kind in parameters:
            if kind is not None:
                keywords[name] = EmptiesKeywords(keywords, keywords[name])
        return f(**keywords)

    yield Case(function, "by position", calling(*values))
    yield Case(function, "by keyword", calling(**dict(zip(names, values))))
    yield Case(function, "by unicode keyword",
               calling(**dict(zip(map(unicode, names), values))))
    yield Case(function, "keyword dictionary emptied during the call", emptied)
    yield failing("too few", calling(*values[:-1]))
    yield failing("too many", calling(*values + [1]))
    yield failing("missing keyword", calling(*values[:-1], bogus=1))
    yield failing("unexpected keyword", calling(*values, bogus=1))
    yield failing("repeated keyword", calling(*values, **{names[0]: values[0]}))
    yield failing("keyword not a string", lambda f, files: f(*values, **{1: 1}))
    for i, (name, _, kind) in enumerate(parameters):
        if kind is None:
            continue
        good, bad = CONVERSIONS[kind]
        for label, value in good:
            args = values[:i] + [value] + values[i + 1:]
            yield Case(function, "%s %s" % (name, label), calling(*args))
        for label, value, raises in bad:
            args = values[:i] + [value] + values[i + 1:]
            yield failing("%s %s" % (name, label), calling(*args), raises)


def one_argument_cases(function, argument):
    """The calls that the interpreter rejects before a one-argument function
    runs: no entry of ours."""
    for path, call in [
        ("no argument", lambda f, files: f()),
        ("two arguments", lambda f, files: f(argument, argument)),
        ("a keyword", lambda f, files: f(x=argument)),
    ]:
        yield Case(function, path, call, TypeError, [])


def data_cases(function, rows, extra=(3,)):
    """`rows`: (path, make the forum data, exception, line or list of our
    entries (Case.entries)).  The function is called with the data and then
    `extra`."""
    for path, make, raises, line in rows:
        lines = [] if raises is None else line if isinstance(line, list) else [line]
        yield Case(function, path,
                   lambda f, files, make=make: f(make(), *extra), raises, lines)


def rebinding_cases(function, rows, call):
    """`rows`: (path, prepare(rebind), exception, lines)."""
    for path, prepare, raises, lines in rows:
        yield Case(function, path, call, raises, lines, prepare)


def operator_rows(line):
    return [
        ("operator unbound", lambda rebind: rebind.delete("operator"), NameError, [line]),
        ("operator without itemgetter",
         lambda rebind: rebind("operator", Namespace()), AttributeError, [line]),
        ("itemgetter raises",
         lambda rebind: rebind("operator", Namespace(itemgetter=raise_halfway)),
         Halfway, [line]),
        ("key function raises",
         lambda rebind: rebind("operator", Namespace(itemgetter=lambda i: raise_halfway)),
         Halfway, [line]),
        ("key function not callable",
         lambda rebind: rebind("operator", Namespace(itemgetter=lambda i: 5)),
         TypeError, [line]),
        ("key function of Python",
         lambda rebind: rebind("operator", Namespace(itemgetter=lambda i: lambda e: e[i])),
         None, []),
    ]


def check(case, rebind, files):
    """Runs `case` once, checks that it took its path, then measures it."""
    function = case.function()
    if case.prepare is not None:
        case.prepare(rebind)
    if case.raises is None:
        case.call(function, files)
        call = lambda: case.call(function, files)
    else:
        with pytest.raises(case.raises) as excinfo:
            case.call(function, files)
        module = case.qualname.split(".")[0]
        assert our_entries(excinfo, prefix=module) == case.entries()
        call = leakcheck.expecting(case.raises, case.call, function, files)
    measurement = leakcheck.measure(call)
    assert measurement.settled, measurement
