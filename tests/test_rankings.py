"""The three counting rankings and the ranking rule they share."""
import collections
import operator

import pytest

from conftest import Recorder, our_entries, realdata_path
from py23 import only_py3, unicode


def question(author="a", title="t", answers=()):
    return {"author": author, "title": title,
            "answers": [{"author": who, "body": "x"} for who in answers]}


def test_most_active_users(forumstat):
    data = [question("ann"), question("bob"), question("ann"), question("ann")]
    assert forumstat.get_most_active_users(data, 5) == [("ann", 3), ("bob", 1)]


def test_asking_and_answering_are_counted_apart(forumstat):
    data = [question("ann", answers=["bob"]),
            question("bob", answers=["ann", "bob", "bob"]),
            question("cid", answers=["bob"])]
    assert forumstat.get_most_active_users(data, 5)[0][1] == 1
    assert dict(forumstat.get_most_helpful_user(data, 5)) == {"bob": 4, "ann": 1}


def test_the_last_equal_title_decides_the_count(forumstat):
    data = [question(title="same", answers="abcde"),
            question(title="other", answers="abc"),
            question(title="same", answers="ab")]
    assert forumstat.get_most_answered_questions(data, 5) == [("other", 3), ("same", 2)]


def test_unanswered_questions(forumstat):
    data = [question(title="lonely"), question(title="asked", answers="a")]
    assert forumstat.get_most_answered_questions(data, 5) == [("asked", 1), ("lonely", 0)]
    assert forumstat.get_most_helpful_user(data, 5) == [("a", 1)]


def test_keys_are_the_values_as_read(forumstat):
    data = [question(None), question(7), question(u"x"), question("x"), question(None)]
    ranking = forumstat.get_most_active_users(data, 5)
    assert dict(ranking) == {None: 2, 7: 1, u"x": 2}
    # Equal keys are one key: the first one stored stays.
    assert [type(key) for key, _ in ranking if key == "x"] == [unicode]


def expected_order(table):
    """Equal counts keep the counting dict's iteration order."""
    return sorted(table.items(), key=operator.itemgetter(1), reverse=True)


def test_ties_keep_the_counting_dicts_order(forumstat):
    authors = ["author%d" % n for n in range(40)]
    data = [question(author) for author in authors] + [question(authors[7])]
    table = {}
    for author in authors:
        table[author] = table.get(author, 0) + 1
    table[authors[7]] += 1
    ranking = forumstat.get_most_active_users(data, 100)
    assert ranking == expected_order(table)
    assert ranking[0] == (authors[7], 2)
    assert forumstat.get_most_active_users(data, 100) == ranking


@only_py3
@pytest.mark.parametrize("function, make", [
    ("get_most_active_users", lambda who: question(who)),
    ("get_most_helpful_user", lambda who: question(u"q", answers=[who])),
    ("get_most_answered_questions", lambda who: question(u"q", title=who)),
])
def test_ties_rank_in_order_of_first_appearance(forumstat, function, make):
    # Python 3's dicts keep insertion order: equal counts come out in the
    # order the keys first appeared, whatever their hashes.
    keys = [u"k%d" % n for n in (31, 4, 17, 0, 99, 8, 56, 2, 73, 12)]
    ranking = getattr(forumstat, function)([make(key) for key in keys], 100)
    assert [key for key, _ in ranking] == keys


COUNTS = [question(author) for n, author in enumerate("abcd") for _ in range(4 - n)]


@pytest.mark.parametrize("limit, expected", [
    (0, []),
    (2, [("a", 4), ("b", 3)]),
    (4, [("a", 4), ("b", 3), ("c", 2), ("d", 1)]),
    (2 ** 31 - 1, [("a", 4), ("b", 3), ("c", 2), ("d", 1)]),
    (-1, [("a", 4), ("b", 3), ("c", 2)]),
    (-3, [("a", 4)]),
    (-4, []),
    (-2 ** 31, []),
])
def test_limit_cuts_like_a_slice(forumstat, limit, expected):
    assert forumstat.get_most_active_users(COUNTS, limit) == expected


@pytest.mark.parametrize("name", [
    "get_most_active_users", "get_most_helpful_user", "get_most_answered_questions"])
def test_empty_data(forumstat, name):
    assert getattr(forumstat, name)([], 10) == []


def test_any_iterable_of_mappings(forumstat):
    class Record(object):
        def __init__(self, author):
            self.author = author

        def __getitem__(self, key):
            assert key == "author" and type(key) is str
            return self.author

    records = (Record(a) for a in "aba")
    assert forumstat.get_most_active_users(records, 5) == [("a", 2), ("b", 1)]


class Counting(dict):
    """A record that counts how often each key is read, in order."""
    reads = None

    def __getitem__(self, key):
        Counting.reads.append(key)
        return dict.__getitem__(self, key)


@pytest.fixture
def reads():
    Counting.reads = []
    return Counting.reads


def counted(author="a", title="t", answers=()):
    return Counting(author=author, title=title,
                    answers=[Counting(author=who) for who in answers])


@pytest.mark.parametrize("name, data, expected", [
    # The author is read for the test and again for the store.
    ("get_most_active_users", [counted("a"), counted("a")], ["author"] * 4),
    ("get_most_helpful_user", [counted(answers="ab"), counted(answers="")],
     ["answers", "author", "author", "author", "author", "answers"]),
    # "answers" before "title", once each.
    ("get_most_answered_questions", [counted(), counted()],
     ["answers", "title", "answers", "title"]),
])
def test_fields_read(forumstat, reads, name, data, expected):
    getattr(forumstat, name)(data, 5)
    assert reads == expected


class Unhashable(object):
    __hash__ = None


class NoLength(object):
    def __iter__(self):
        return iter([])


# (function, data, exception, line)
FAILURES = [
    ("get_most_active_users", 5, TypeError, 14),
    ("get_most_active_users", [question(), [1]], TypeError, 15),
    ("get_most_active_users", [question(), 3], TypeError, 15),
    ("get_most_active_users", [question(), {"title": "t"}], KeyError, 15),
    ("get_most_active_users", [question([1])], TypeError, 15),
    ("get_most_helpful_user", None, TypeError, 47),
    ("get_most_helpful_user", [["x"]], TypeError, 48),
    ("get_most_helpful_user", [{"author": "a"}], KeyError, 48),
    ("get_most_helpful_user", [{"answers": 3}], TypeError, 48),
    ("get_most_helpful_user", [{"answers": [3]}], TypeError, 49),
    ("get_most_helpful_user", [{"answers": [{"body": "b"}]}], KeyError, 49),
    ("get_most_helpful_user", [{"answers": [{"author": {}}]}], TypeError, 49),
    ("get_most_answered_questions", 1.5, TypeError, 60),
    ("get_most_answered_questions", ["text"], TypeError, 61),
    ("get_most_answered_questions", [{"title": "t"}], KeyError, 61),
    ("get_most_answered_questions", [{"answers": None, "title": "t"}], TypeError, 61),
    ("get_most_answered_questions", [{"answers": NoLength(), "title": "t"}], TypeError, 61),
    ("get_most_answered_questions", [{"answers": []}], KeyError, 61),
    ("get_most_answered_questions", [{"answers": [], "title": Unhashable()}], TypeError, 61),
]


@pytest.mark.parametrize("name, data, error, line", FAILURES)
def test_failures(forumstat, name, data, error, line):
    with pytest.raises(error) as excinfo:
        getattr(forumstat, name)(data, 10)
    assert our_entries(excinfo) == [("forumstat." + name, line)]


@pytest.mark.parametrize("name, record, key", [
    ("get_most_active_users", {"title": "t", "answers": []}, "author"),
    ("get_most_helpful_user", {"title": "t"}, "answers"),
    # "answers" is read before "title".
    ("get_most_answered_questions", {"author": "a"}, "answers"),
])
def test_missing_key_error_carries_the_byte_string_key(forumstat, name, record, key):
    with pytest.raises(KeyError) as excinfo:
        getattr(forumstat, name)([question(), record, question()], 10)
    assert excinfo.value.args == (key,)
    assert type(excinfo.value.args[0]) is str


RANK_LINES = [("get_most_active_users", 19), ("get_most_helpful_user", 54),
              ("get_most_answered_questions", 62)]
DATA = [question("a", "t", "bc")]


@pytest.mark.parametrize("name, line", RANK_LINES)
def test_operator_unbound(forumstat, rebind, name, line):
    rebind.delete("operator")
    with pytest.raises(NameError) as excinfo:
        getattr(forumstat, name)(DATA, 10)
    assert str(excinfo.value) == "name 'operator' is not defined"
    assert our_entries(excinfo) == [("forumstat." + name, line)]


@pytest.mark.parametrize("name, line", RANK_LINES)
def test_operator_without_itemgetter(forumstat, rebind, name, line):
    rebind("operator", object())
    with pytest.raises(AttributeError) as excinfo:
        getattr(forumstat, name)(DATA, 10)
    assert our_entries(excinfo) == [("forumstat." + name, line)]


@pytest.mark.parametrize("name, line", RANK_LINES)
def test_operator_is_looked_up_on_every_call(forumstat, rebind, name, line):
    fake = rebind("operator", type("FakeOperator", (), {})())
    fake.itemgetter = Recorder(side_effect=operator.itemgetter)
    function = getattr(forumstat, name)
    function(DATA, 10)
    function(DATA, 10)
    assert fake.itemgetter.calls == [((1,), {})] * 2


def test_operator_found_among_the_builtins(forumstat, rebind):
    from py23 import builtins as __builtin__
    rebind.delete("operator")
    rebind("operator", operator, module=__builtin__)
    assert forumstat.get_most_active_users(DATA, 10) == [("a", 1)]


def test_a_failing_record_stops_the_pass(forumstat):
    seen = []

    def records():
        for record in [question("a"), {"title": "no author"}, question("b")]:
            seen.append(record)
            yield record

    with pytest.raises(KeyError):
        forumstat.get_most_active_users(records(), 10)
    assert len(seen) == 2


@pytest.mark.parametrize("dump", ["beer-forum.json", "coffee-forum.json",
                                  "quantumcomputing-forum.json"])
def test_real_dumps(forumstat, dump):
    data = forumstat.load_json_data(realdata_path(dump))
    asked = collections.Counter(q["author"] for q in data)
    answered = collections.Counter(a["author"] for q in data for a in q["answers"])
    titles = dict((q["title"], len(q["answers"])) for q in data)
    for name, counts in [("get_most_active_users", asked),
                         ("get_most_helpful_user", answered),
                         ("get_most_answered_questions", titles)]:
        ranking = getattr(forumstat, name)(data, 10)
        assert len(ranking) == 10
        assert all(counts[key] == count for key, count in ranking)
        ranked = [count for _, count in ranking]
        # The ten highest counts, highest first.
        assert ranked == sorted(counts.values(), reverse=True)[:10]
        assert getattr(forumstat, name)(data, -1) == expected_order(counts)[:-1]
