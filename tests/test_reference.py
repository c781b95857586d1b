"""The pure-Python baseline, forumtwins/reference.py, against the native functions
(those built so far; the others are skipped until they land), on the real
dumps and on small cases: the same results, of the same types, in the same
order, and the same exceptions with the same arguments.  The baseline's own
behaviour is checked where no native function exists yet to compare with."""
import itertools
import json
import math
import random

import pytest

from conftest import realdata_path, same

from forumtwins import reference
from py23 import PY3, long

REAL_DUMPS = ["beer-forum.json", "coffee-forum.json", "quantumcomputing-forum.json"]


@pytest.fixture(scope="module")
def geodist():
    try:
        import geodist
    except ImportError:
        return None
    return geodist


def native(module, name):
    function = getattr(module, name, None) if module is not None else None
    if function is None:
        pytest.skip("%s is not built yet" % name)
    return function


ANALYSES = ["get_shortest_answer", "get_most_active_users", "get_most_active_topics",
            "get_most_helpful_user", "get_most_answered_questions", "get_most_common_phrases"]


def native_report(forumstat):
    """The native analyze_data, once the analyses it calls are built too."""
    for name in ANALYSES:
        native(forumstat, name)
    return native(forumstat, "analyze_data")


def outcome(function, *args):
    """("result", value) or ("raised", exception type, its arguments)."""
    try:
        return ("result", function(*args))
    except Exception as error:
        return ("raised", type(error), error.args)


def assert_same_outcome(native_function, args):
    expected = outcome(reference_function(native_function), *args)
    got = outcome(native_function, *args)
    assert got[0] == expected[0], (got, expected)
    if got[0] == "raised":
        assert got[1:] == expected[1:]
    else:
        assert same(got[1], expected[1]), (got[1], expected[1])


def reference_function(native_function):
    return getattr(reference, native_function.__name__)


@pytest.fixture(scope="module")
def real_data():
    loaded = {}
    for name in REAL_DUMPS:
        with open(realdata_path(name)) as f:
            loaded[name] = json.load(f)
    return loaded


# The real dumps.

REAL_CALLS = [
    ("get_most_active_users", (10,)),
    ("get_most_active_users", (2 ** 31 - 1,)),
    ("get_most_helpful_user", (10,)),
    ("get_most_helpful_user", (-3,)),
    ("get_most_answered_questions", (10,)),
    ("get_most_answered_questions", (2 ** 31 - 1,)),
    ("get_shortest_answer", ()),
    ("flatten_questions_body", ()),
    ("flatten_questions_titles", ()),
    ("get_most_common_phrases", (10, 4)),
    ("get_most_active_topics", (10,)),
]


@pytest.mark.parametrize("dump", REAL_DUMPS)
@pytest.mark.parametrize("name, extra", REAL_CALLS)
def test_real_dumps(forumstat, real_data, dump, name, extra):
    assert_same_outcome(native(forumstat, name), (real_data[dump],) + extra)


def test_real_dump_report(forumstat, real_data):
    assert_same_outcome(native_report(forumstat), (real_data["coffee-forum.json"],))


@pytest.mark.parametrize("dump", REAL_DUMPS)
def test_real_dump_loading(forumstat, dump):
    assert_same_outcome(native(forumstat, "load_json_data"), (realdata_path(dump),))


# Small cases, errors included.

def question(author="a", title="t", body="b", answers=()):
    return {"author": author, "title": title, "body": body,
            "answers": [{"author": who, "body": text} for who, text in answers]}


class Int(int):
    def __int__(self):
        return 99


class Long(long):
    def __long__(self):
        return long(99)


class Converts(object):
    def __init__(self, result):
        self.result = result

    def __int__(self):
        return self.result

    def __repr__(self):
        return "Converts(%r)" % (self.result,)


class OnlyLong(object):
    def __long__(self):
        return long(3)

    def __repr__(self):
        return "OnlyLong()"


class OldStyle:
    def __repr__(self):
        return "OldStyle()"


class OldStyleConverts:
    def __int__(self):
        return 2

    def __repr__(self):
        return "OldStyleConverts()"


class Unhashable(object):
    __hash__ = None


MIXED = [question(None), question(7, answers=[(u"x", "zz")]), question(u"x"),
         question("x", answers=[("x", "z"), (None, "")]), question(None, title="s")]
TIES = [question("author%d" % n, title="t%d" % n, answers=[("a%d" % (n % 7), "b")] * (n % 3))
        for n in range(60)]

LIMITS = [0, 1, 2, 100, -1, -3, -100, True, False, 2 ** 31 - 1, -2 ** 31, 2 ** 31, -2 ** 31 - 1,
          long(5), 2 ** 63 - 1, 2 ** 64, -2 ** 64, 2.9, -2.9, 1e10, Int(2), Long(1), Converts(1),
          Converts(2 ** 40), Converts(1.5), Converts("1"), Converts(Int(1)), OnlyLong(),
          OldStyle(), OldStyleConverts(), "3", u"3", None, [1], float("nan"),
          float("inf")]


@pytest.mark.parametrize("name", ["get_most_active_users", "get_most_helpful_user",
                                  "get_most_answered_questions"])
@pytest.mark.parametrize("limit", LIMITS, ids=repr)
def test_limit_conversion(forumstat, name, limit):
    assert_same_outcome(native(forumstat, name), (TIES, limit))


RANKING_DATA = [
    [], MIXED, TIES, TIES[::-1], TIES * 3,
    [question(title="same", answers=[("a", "x")] * 5), question(title="same")],
    # Failures: the type and arguments of the exception must agree.
    5, None, [question(), [1]], [question(), 3], [question(), {"title": "t"}],
    [question([1])], [{"author": "a"}], [{"answers": 3, "title": "t"}],
    [{"answers": None, "title": "t"}], [{"answers": [3], "title": "t"}],
    [{"answers": [{"body": "b"}], "title": "t", "author": "a"}],
    [{"answers": [{"author": {}}], "title": "t", "author": "a"}],
    [{"answers": [], "title": Unhashable(), "author": "a"}],
    [{"title": "t", "author": "a"}],
]


@pytest.mark.parametrize("name", ["get_most_active_users", "get_most_helpful_user",
                                  "get_most_answered_questions"])
@pytest.mark.parametrize("data", RANKING_DATA, ids=lambda d: repr(d)[:40])
def test_rankings(forumstat, name, data):
    assert_same_outcome(native(forumstat, name), (data, 100))


SHORTEST_DATA = [
    [], [question()], [question(answers=[])] * 3,
    [question(body="q1", answers=[("a", "seven.."), ("b", "three"), ("c", "threE")])],
    [question(body="q1", answers=[("a", "xx")]), question(body="q2", answers=[("b", "yy")])],
    [question(answers=[("a", "long one")]), question(body="q2", answers=[("b", "")]),
     question(body="q3", answers=[("c", ""), ("d", "x")])],
    [{"answers": [{"body": "x"}]}],
    [{"answers": [{"body": "xy"}], "body": "q"}, {"answers": [{"body": "xyz"}]}],
    [question(answers=[("a", u"caf\xe9")]), question(answers=[("a", "cafe")])],
    5, [[1]], [{"body": "q"}], [{"answers": None}], [{"answers": [{"author": "a"}]}],
    [{"answers": [{"body": None}]}], [{"answers": [{"body": 3}], "body": "q"}],
]


@pytest.mark.parametrize("data", SHORTEST_DATA, ids=lambda d: repr(d)[:40])
def test_shortest_answer(forumstat, data):
    assert_same_outcome(native(forumstat, "get_shortest_answer"), (data,))


FLATTEN_DATA = [
    [], [question()], [question(title=u"caf\xe9", body=u"caf\xe9")],
    [question(title="[Solved] How to sort a dict?", body="Hello."),
     question(title="Regex [help]", body="World")],
    [question(title="A]][[b", body="x"), question(title=u"\xc9T\xc9", body=u"y")],
    5, [{"author": "a"}], [question(title=None, body=None)], [question(title=3, body=3)],
    [question(), question(title=None, body=None)],
]


@pytest.mark.parametrize("name", ["flatten_questions_body", "flatten_questions_titles"])
@pytest.mark.parametrize("data", FLATTEN_DATA, ids=lambda d: repr(d)[:40])
def test_flattening(forumstat, name, data):
    assert_same_outcome(native(forumstat, name), (data,))


@pytest.mark.parametrize("node", [
    [], [("big", "JJ")], [("big", "JJ"), (u"data", "NNS")], ["ab", "cd"],
    [()], [3], [(None, "NN")], [("a", "NN"), (2, "NN")], 5,
], ids=repr)
def test_node_content(forumstat, node):
    assert_same_outcome(native(forumstat, "get_node_content"), (node,))


TEXTS = [
    [],
    [question(title="Big data tools", body="Dogs chase cats.")],
    [question(title="Which red wine goes with fish?",
              body="I would like to know. I would like to know more about it!")],
    [question(title="[Solved] cheap espresso machine", body=u"It's a caf\xe9 -- is it? Yes..."),
     question(title="Good beer, bad beer", body="One two three four five six seven.")],
]


@pytest.mark.parametrize("data", TEXTS, ids=lambda d: repr(d)[:40])
@pytest.mark.parametrize("limit, length", [(10, 4), (10, 2), (2, 1), (-1, 2), (10, 0),
                                           (10, -1), ("x", 2), (2, None)])
def test_common_phrases(forumstat, data, limit, length):
    assert_same_outcome(native(forumstat, "get_most_common_phrases"), (data, limit, length))


@pytest.mark.parametrize("data", TEXTS + [[{"body": "x"}]], ids=lambda d: repr(d)[:40])
@pytest.mark.parametrize("limit", [10, 1, 0, -1, 2.9, None])
def test_active_topics(forumstat, data, limit):
    assert_same_outcome(native(forumstat, "get_most_active_topics"), (data, limit))


@pytest.mark.parametrize("data", [[], TEXTS[2] + TEXTS[3], [{"answers": []}]],
                         ids=lambda d: repr(d)[:40])
def test_report(forumstat, data):
    assert_same_outcome(native_report(forumstat), (data,))


@pytest.mark.parametrize("text", [
    "[]", '{"a": [1, 2.5, null, true]}', u'[{"title": "caf\xe9"}]', "", "[1,", "nul",
], ids=repr)
def test_loading(forumstat, write_json, text):
    assert_same_outcome(native(forumstat, "load_json_data"), (write_json(text=text),))


def test_loading_failures(forumstat, tmpdir):
    load = native(forumstat, "load_json_data")
    # On 3, `open` takes an int for a file descriptor (one the block would
    # close): a float stands for the number there.
    for argument in [str(tmpdir.join("absent.json")), str(tmpdir), None, 3.5 if PY3 else 3]:
        assert_same_outcome(load, (argument,))


class Record(dict):
    """A record that logs each key read from it."""
    log = None

    def __getitem__(self, key):
        Record.log.append(key)
        return dict.__getitem__(self, key)


def logged(author, body, answers):
    return Record(author=author, title="t" + author, body=body,
                  answers=[Record(author=who, body=text) for who, text in answers])


@pytest.mark.parametrize("name, extra", [
    ("get_most_active_users", (5,)), ("get_most_helpful_user", (5,)),
    ("get_most_answered_questions", (5,)), ("get_shortest_answer", ()),
    ("flatten_questions_body", ()), ("flatten_questions_titles", ()),
])
def test_same_reads_of_the_records(forumstat, name, extra):
    function = native(forumstat, name)
    data = [logged("a", "q1", [("b", "long"), ("a", "xy")]), logged("a", "q2", []),
            logged("c", "q3", [("b", "z"), ("c", "zz")])]
    logs = []
    for implementation in (function, getattr(reference, name)):
        Record.log = []
        implementation(data, *extra)
        logs.append(Record.log)
    assert logs[0] == logs[1]


# The baseline's own behaviour, where there is no native function yet to
# compare it with.

def test_shortest_answer_takes_the_first_of_the_shortest():
    data = [question(body="Q1", answers=[("a", "1234567"), ("b", "abc")]),
            question(body="Q2", answers=[("c", "xyz"), ("d", "")]),
            question(body="Q3", answers=[("e", ""), ("f", "k")])]
    assert reference.get_shortest_answer(data[:1]) == {
        "question": "Q1", "body": "abc", "length": 3}
    result = reference.get_shortest_answer(data)
    assert list(result.items()) == list({"question": "Q2", "body": "", "length": 0}.items())
    assert reference.get_shortest_answer([]) == {"body": "", "length": -1}
    # The question's body is read only for an answer taken.
    assert reference.get_shortest_answer([{"answers": [{"body": "long"}], "body": "q"},
                                          {"answers": [{"body": "longer"}]}])["length"] == 4


def test_flattening_joins_and_cleans():
    data = [question(title="[Solved] How to sort a dict?", body="Hello."),
            question(title="Regex [help]", body="World")]
    assert reference.flatten_questions_titles(data) == " solved  how to sort a dict?. regex  help "
    assert reference.flatten_questions_body(data) == "Hello.. World"
    body = u"caf\xe9 only"
    assert reference.flatten_questions_body([question(body=body)]) is body
    assert reference.get_node_content([("big", "JJ"), ("data", "NNS")]) == "big data"


def test_common_phrases_stay_within_sentences_and_skip_punctuation():
    data = [question(body="Dogs chase cats. Dogs chase cats... fast?")]
    assert dict(reference.get_most_common_phrases(data, 10, 2)) == {
        u"Dogs chase": 2, u"chase cats": 2, u"cats ...": 1, u"... fast": 1}


def test_report_keys():
    report = reference.analyze_data(TEXTS[2])
    assert sorted(report) == sorted([
        "shortest_answer", "most_active_users", "most_active_topics",
        "most_helpful_user", "most_answered_questions", "most_common_phrases"])


# great_circle.

POINTS = [(0, 0, 0, 0), (0, 90, 0, -90), (0, 0, 180, 0), (10, -78, 10, -78),
          (-33.5, -87, -33.5, -87), (12, 45, 12, 45), (0, 100, 540, 0), (1, 2, 3, 4),
          (1.5, True, long(2) ** 70, -0.0), (float("inf"), 0, 0, 0), (0, float("nan"), 0, 0),
          ("1", 0, 0, 0), (0, 0, 0, None), (0, 0, 0, 10 ** 400)]


def test_great_circle_values():
    assert reference.great_circle(0, 0, 0, 0) == 0.0
    assert reference.great_circle(0, 90, 0, -90) == 12428.14053760122
    assert reference.great_circle(0, 0, 180, 0) == 12428.14053760122
    assert reference.great_circle(2, 4, 1, 3) == reference.great_circle(2.0, 4.0, 1.0, 3.0)
    # Rounding puts the sum one unit above 1 here: clamped, not a domain error.
    assert reference.great_circle(10, -78, 10, -78) == 0.0
    assert 5.8e-05 < reference.great_circle(-33.5, -87, -33.5, -87) < 6.0e-05
    assert math.isnan(reference.great_circle(0, float("nan"), 0, 0))
    with pytest.raises(ValueError):
        reference.great_circle(float("inf"), 0, 0, 0)


def test_great_circle_converts_before_using_math(monkeypatch):
    monkeypatch.delattr(reference, "math")
    with pytest.raises(TypeError) as excinfo:
        reference.great_circle(0, 0, "1", 0)
    assert str(excinfo.value) == ("must be real number, not str" if PY3
                                  else "a float is required")
    with pytest.raises(NameError):
        reference.great_circle(0, 0, 1, 0)


@pytest.mark.parametrize("point", POINTS, ids=repr)
def test_great_circle_against_native(geodist, point):
    assert_same_outcome(native(geodist, "great_circle"), point)


def test_great_circle_random_points(geodist):
    function = native(geodist, "great_circle")
    rng = random.Random(7)
    for _ in range(2000):
        point = [rng.uniform(-400, 400) for _ in range(4)]
        assert_same_outcome(function, point)
    for lon, lat in itertools.product([-180, -1.5, 0, 77], range(-90, 91, 3)):
        assert_same_outcome(function, (lon, lat, lon, lat))
