"""The calling conventions of the keyword-capable functions: argument
binding with its messages, and the conversion of integer parameters."""
from __future__ import division

import decimal
import json

import pytest

from conftest import our_entries, run_python
import signatures
from py23 import PY3, long, only_py2, only_py3, unicode

# (function, first parameter's name, first line)
RANKINGS = [(name, parameters[0], line) for name, parameters, line in signatures.RANKINGS]

DATA = [{"author": "a", "title": "t", "answers": [{"author": "b"}]}]


def binding_cases(first):
    """(call, expected message with %s for the function name); the call gets
    the function."""
    return [
        (lambda f: f(), "%s() takes exactly 2 positional arguments (0 given)"),
        (lambda f: f(DATA), "%s() takes exactly 2 positional arguments (1 given)"),
        (lambda f: f(DATA, 1, 2), "%s() takes exactly 2 positional arguments (3 given)"),
        (lambda f: f(DATA, 1, 2, limit=3),
         "%s() takes exactly 2 positional arguments (3 given)"),
        (lambda f: f(**{first: DATA}), "%s() takes exactly 2 positional arguments (1 given)"),
        (lambda f: f(limit=1), "%s() takes exactly 2 positional arguments (0 given)"),
        # A missing parameter is reported before an unexpected keyword.
        (lambda f: f(DATA, other=1), "%s() takes exactly 2 positional arguments (1 given)"),
        (lambda f: f(other=1, limit=1), "%s() takes exactly 2 positional arguments (0 given)"),
        (lambda f: f(DATA, limit=1, other=2), "%s() got an unexpected keyword argument 'other'"),
        (lambda f: f(DATA, 1, limit=1), "%s() got multiple values for keyword argument 'limit'"),
        (lambda f: f(DATA, 1, **{first: 1}),
         "%%s() got multiple values for keyword argument '%s'" % first),
        (lambda f: f(DATA, 1, **{unicode(first): 1}),
         "%%s() got multiple values for keyword argument '%s'" % first),
        (lambda f: f(DATA, **{"limit": 1, 7: 2}), "%s() keywords must be strings"),
        # A non-ASCII keyword is shown in the default encoding, replaced
        # (on 3 that is UTF-8, which shows it as it is).
        (lambda f: f(DATA, **{"limit": 1, u"\xe9t\xe9": 2}),
         u"%s() got an unexpected keyword argument '\xe9t\xe9'" if PY3 else
         "%s() got an unexpected keyword argument '?t?'"),
    ]


@pytest.mark.parametrize("name, first, line", RANKINGS)
def test_binding_errors(forumstat, name, first, line):
    function = getattr(forumstat, name)
    for call, message in binding_cases(first):
        with pytest.raises(TypeError) as excinfo:
            call(function)
        assert str(excinfo.value) == message % name
        assert our_entries(excinfo) == [("forumstat." + name, line)]


def test_answered_questions_binds_d_not_data(forumstat):
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_answered_questions(data=DATA, limit=10)
    assert str(excinfo.value) == (
        "get_most_answered_questions() takes exactly 2 positional arguments (0 given)")


@pytest.mark.parametrize("name, first, line", RANKINGS)
def test_every_call_form_binds_the_same(forumstat, name, first, line):
    function = getattr(forumstat, name)
    expected = function(DATA, 1)
    assert expected  # one entry, whatever the function counts
    assert function(DATA, limit=1) == expected
    assert function(**{first: DATA, "limit": 1}) == expected
    assert function(limit=1, **{first: DATA}) == expected
    assert function(**{unicode(first): DATA, u"limit": 1}) == expected
    assert function(DATA, 1, **{}) == expected
    assert function(*(DATA, 1)) == expected


class Int(object):
    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result


class Long(object):
    def __init__(self, result):
        self.result = result

    def __long__(self):
        return self.result


class Classic:
    pass


# Five authors with counts 5, 4, 3, 2, 1: the length of the ranking shows the
# converted limit.
FIVE = [{"author": author} for n, author in enumerate("abcde") for _ in range(5 - n)]


@only_py2("3 converts by __index__ alone: test_limit_conversion_py3")
@pytest.mark.parametrize("limit, length", [
    (3, 3),
    (long(3), 3),
    (True, 1),
    (False, 0),
    (2.9, 2),            # truncated toward zero
    (-1.5, 4),           # -1: all but the last
    (decimal.Decimal("2.5"), 2),
    (Int(4), 4),
    (Int(long(4)), 4),
    (Long(long(1)), 1),
    (Long(2), 2),        # an int from __long__ is fine too
    (2 ** 31 - 1, 5),
    (-2 ** 31, 0),
    (-5, 0),
    (-6, 0),
])
def test_limit_conversion(forumstat, limit, length):
    ranking = forumstat.get_most_active_users(FIVE, limit)
    assert [count for _, count in ranking] == [5, 4, 3, 2, 1][:length]


@only_py2("3's rules and messages: test_limit_conversion_errors_py3")
@pytest.mark.parametrize("limit, error, message", [
    (2 ** 31, OverflowError, "value too large to convert to int"),
    (-2 ** 31 - 1, OverflowError, "value too large to convert to int"),
    (2 ** 63 - 1, OverflowError, "value too large to convert to int"),
    (2 ** 64, OverflowError, "Python int too large to convert to C long"),
    (-2 ** 70, OverflowError, "Python int too large to convert to C long"),
    (1e10, OverflowError, "value too large to convert to int"),
    (Int(2 ** 40), OverflowError, "value too large to convert to int"),
    (Int("3"), TypeError, "__int__ returned non-int (type str)"),
    (Int(3.0), TypeError, "__int__ returned non-int (type float)"),
    (Long(None), TypeError, "__long__ returned non-long (type NoneType)"),
    (None, TypeError, "an integer is required"),
    ("3", TypeError, "an integer is required"),
    (u"3", TypeError, "an integer is required"),
    ([3], TypeError, "an integer is required"),
    (float("nan"), ValueError, "cannot convert float NaN to integer"),
    (float("inf"), OverflowError, "cannot convert float infinity to integer"),
    (Classic(), AttributeError, "Classic instance has no attribute '__trunc__'"),
])
@pytest.mark.parametrize("name, first, line", RANKINGS)
def test_limit_conversion_errors(forumstat, name, first, line, limit, error, message):
    consumed = []

    def records():
        consumed.append(True)
        yield {"author": "a", "title": "t", "answers": []}

    with pytest.raises(error) as excinfo:
        getattr(forumstat, name)(records(), limit)
    assert str(excinfo.value) == message
    assert our_entries(excinfo) == [("forumstat." + name, line)]
    # The limit is converted before the forum data is touched.
    assert consumed == []


class Index(object):
    def __init__(self, result):
        self.result = result

    def __index__(self):
        return self.result


class IntOnly(int):
    """An int whose own conversions say otherwise: its value counts."""
    def __index__(self):
        return 0

    def __int__(self):
        return 0


@only_py3
@pytest.mark.parametrize("limit, length", [
    (3, 3),
    (True, 1),
    (False, 0),
    (Index(4), 4),
    (Index(True), 1),
    (IntOnly(2), 2),
    (2 ** 31 - 1, 5),
    (-2 ** 31, 0),
    (-5, 0),
    (-6, 0),
])
def test_limit_conversion_py3(forumstat, limit, length):
    ranking = forumstat.get_most_active_users(FIVE, limit)
    assert [count for _, count in ranking] == [5, 4, 3, 2, 1][:length]


# Python 3's own conversion to a C int: by __index__ only, so floats, Decimal
# and objects with only __int__ fail; its message for every value outside the
# 32-bit range.
@only_py3
@pytest.mark.parametrize("limit, error, message", [
    (2 ** 31, OverflowError, "Python int too large to convert to C int"),
    (-2 ** 31 - 1, OverflowError, "Python int too large to convert to C int"),
    (2 ** 63 - 1, OverflowError, "Python int too large to convert to C int"),
    (2 ** 64, OverflowError, "Python int too large to convert to C int"),
    (-2 ** 70, OverflowError, "Python int too large to convert to C int"),
    (Index(2 ** 40), OverflowError, "Python int too large to convert to C int"),
    (Index("3"), TypeError, "__index__ returned non-int (type str)"),
    (Index(3.0), TypeError, "__index__ returned non-int (type float)"),
    (2.9, TypeError, "'float' object cannot be interpreted as an integer"),
    (1e10, TypeError, "'float' object cannot be interpreted as an integer"),
    (decimal.Decimal("2.5"), TypeError,
     "'decimal.Decimal' object cannot be interpreted as an integer"),
    (Int(4), TypeError, "'Int' object cannot be interpreted as an integer"),
    (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
    ("3", TypeError, "'str' object cannot be interpreted as an integer"),
    (b"3", TypeError, "'bytes' object cannot be interpreted as an integer"),
    ([3], TypeError, "'list' object cannot be interpreted as an integer"),
    (float("nan"), TypeError, "'float' object cannot be interpreted as an integer"),
])
@pytest.mark.parametrize("name, first, line", RANKINGS)
def test_limit_conversion_errors_py3(forumstat, name, first, line, limit, error, message):
    test_limit_conversion_errors(forumstat, name, first, line, limit, error, message)


def test_binding_fails_before_conversion(forumstat):
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_active_users(DATA, None, other=1)
    assert "unexpected keyword argument 'other'" in str(excinfo.value)


# Keyword binding under another default encoding (2.7): the interpreter
# decodes a byte string with it to compare it with a unicode one, so the same
# text may be unequal (UTF-16, EBCDIC) and a byte and a unicode keyword of
# one text may be two keys of the keyword dictionary.  The binder's three
# steps (common/binding.h) written in plain Python, with the interpreter's
# own dict lookup and ==, are held against both modules' binding, on keyword
# names of both string types, matching and not.
PLAIN_BINDING = r"""
import json, sys, warnings
import forumstat, geodist
from forumtwins import reference
reload(sys)
sys.setdefaultencoding(%r)

def shown(key):
    # As a C string: a unicode keyword in the default encoding, replaced.
    if isinstance(key, unicode):
        key = key.encode(sys.getdefaultencoding(), "replace")
    return key.split(b"\0")[0]

def plain_bind(function, names, args, kwds):
    n = len(names)
    def count_error(given):
        return TypeError("%%s() takes exactly %%d positional argument%%s (%%d given)"
                         %% (function, n, "" if n == 1 else "s", given))
    if len(args) > n:
        raise count_error(len(args))
    values = list(args) + [None] * (n - len(args))
    for i in range(len(args), n):
        if names[i] not in kwds:
            raise count_error(i)
        values[i] = kwds[names[i]]
    if len(kwds) > n - len(args):
        for key, value in kwds.items():
            if not isinstance(key, basestring):
                raise TypeError("%%s() keywords must be strings" %% function)
            filled = [i for i in range(len(args), n) if key == names[i]]
            if filled:
                values[filled[0]] = value
                continue
            if [i for i in range(len(args)) if key == names[i]]:
                raise TypeError("%%s() got multiple values for keyword argument '%%s'"
                                %% (function, shown(key)))
            raise TypeError("%%s() got an unexpected keyword argument '%%s'"
                            %% (function, shown(key)[:200]))
    return values

def outcome(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = repr(call())
        except Exception as e:
            result = type(e).__name__ + repr(e.args)
    return [result] + [type(w.message).__name__ for w in caught]

DATA = [{u"author": u"a"}, {u"author": u"b"}]
FUNCTIONS = [
    (forumstat.get_most_active_users, reference.get_most_active_users,
     "get_most_active_users", ["data", "limit"], [DATA, 5]),
    (geodist.great_circle, reference.great_circle,
     "great_circle", ["lon1", "lat1", "lon2", "lat2"], [1.0, 2.0, 3.0, 4.0]),
]
def texts(name):
    return [name, name.decode("ascii")]

compared = []
for native, steps, function, names, values in FUNCTIONS:
    n = len(names)
    cases = []
    for positional in range(n + 1):
        rest = names[positional:]
        # the remaining parameters by keyword, each as bytes or as unicode
        for spelling in range(2 ** len(rest)):
            cases.append((positional, [(texts(name)[spelling >> i & 1], values[positional + i])
                                       for i, name in enumerate(rest)]))
        for name in names:  # one more keyword: a filled name, of either type
            for key in texts(name):
                cases.append((positional, [(k, values[positional + i])
                                           for i, k in enumerate(rest)] + [(key, 0)]))
        for key in texts("other"):  # and one naming no parameter
            cases.append((positional, [(k, values[positional + i])
                                       for i, k in enumerate(rest)] + [(key, 0)]))
    # both types of one name at once: two keys under this encoding or one
    for name in names:
        cases.append((n - 1, [(name, values[-1]), (name.decode("ascii"), values[-1])]))
    for positional, items in cases:
        args = tuple(values[:positional])
        kwds = dict(items)
        def plain():
            bound = plain_bind(function, names, args, kwds)
            return steps(*bound)
        compared.append([function, positional, repr(items),
                         outcome(lambda: native(*args, **kwds)), outcome(plain)])
print(json.dumps(compared))
"""


@only_py2("3 has no default encoding to change, and str never equals bytes")
@pytest.mark.parametrize("encoding", ["utf-16", "cp037", "latin-1", "ascii"])
def test_keyword_binding_follows_the_default_encoding(encoding):
    status, out, err = run_python("import json\n" + PLAIN_BINDING % encoding)
    assert status == 0, err
    compared = json.loads(out)
    assert len(compared) > 50
    differing = [case for case in compared if case[3] != case[4]]
    assert differing == []
