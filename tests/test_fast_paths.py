"""Plain dicts with str and unicode keys take a shorter road through the
record reads and the counting tables.  Whatever the records are, the results,
the exceptions and the number of comparisons that Python code can observe
are those of the ordinary subscript and dict operations."""
import json
import sys
import warnings

import pytest

from conftest import our_entries, run_python
from py23 import PY3, only_py2, unicode


class Dict(dict):
    pass


class Mapping(object):
    def __init__(self, **fields):
        self.fields = fields

    def __getitem__(self, key):
        return self.fields[key]


def slot_collider(text, mask=7, avoid=()):
    """A byte string whose hash lands in the same slot of an 8-slot table as
    `text` does, with a different hash."""
    n = 0
    while True:
        candidate = "k%d" % n
        if (hash(candidate) & mask) == (hash(text) & mask) and candidate not in avoid:
            return candidate
        n += 1


@pytest.mark.parametrize("make", [dict, Dict, lambda **f: Mapping(**f)])
@pytest.mark.parametrize("author", ["ann", u"ann", u"\xe5sa", None, 7, (1, 2)])
def test_record_kinds_give_the_same_ranking(forumstat, make, author):
    data = [make(author=author, title=author, answers=[make(author=author)] * 2)
            for _ in range(3)]
    assert forumstat.get_most_active_users(data, 5) == [(author, 3)]
    assert forumstat.get_most_helpful_user(data, 5) == [(author, 6)]
    assert forumstat.get_most_answered_questions(data, 5) == [(author, 2)]


def test_byte_and_unicode_keys_are_one_key(forumstat):
    data = [{"author": "bob"}, {u"author": u"bob"}, {"author": u"bob"}]
    assert forumstat.get_most_active_users(data, 5) == [("bob", 3)]
    titles = [{"title": "t", "answers": [1]}, {"title": u"t", "answers": []}]
    ranking = forumstat.get_most_answered_questions(titles, 5)
    # The later record replaces the count; the first key object stays.
    assert ranking == [("t", 0)] and type(ranking[0][0]) is str


def test_deleted_entries_are_skipped(forumstat):
    # The collider takes the key's home slot, "author" the next one; then the
    # collider is deleted and leaves a deleted entry in front of "author".
    collider = slot_collider("author")
    record = {}
    record[collider] = 1
    record[u"author"] = u"ann"
    del record[collider]
    assert forumstat.get_most_active_users([record, record], 5) == [(u"ann", 2)]


@only_py2("on 3, bytes and str never compare equal and never warn")
def test_non_ascii_byte_strings_meet_unicode_as_the_interpreter_says(forumstat):
    # "\xff" and u"\xff" share their hash; comparing them warns and finds
    # them unequal, so they are two keys.  The second record is compared in
    # the membership test and again in the store.
    data = [{"author": "\xff"}, {"author": u"\xff"}]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ranking = forumstat.get_most_active_users(data, 5)
    assert sorted((type(key).__name__, count) for key, count in ranking) == [
        ("str", 1), ("unicode", 1)]
    assert [w.category for w in caught] == [UnicodeWarning] * 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UnicodeWarning) as excinfo:
            forumstat.get_most_active_users(data, 5)
    assert our_entries(excinfo) == [("forumstat.get_most_active_users", 15)]


class Colliding(object):
    """A key with the hash of "author" that counts its comparisons."""
    comparisons = 0

    def __hash__(self):
        return hash("author")

    def __eq__(self, other):
        Colliding.comparisons += 1
        return False


def comparisons_of(read):
    Colliding.comparisons = 0
    read()
    return Colliding.comparisons


@pytest.mark.parametrize("name, reads_per_record", [
    ("get_most_active_users", 2),       # read for the test, read for the store
    ("get_most_answered_questions", 1),
])
def test_keys_whose_comparison_runs_code(forumstat, name, reads_per_record):
    record = {}
    record[Colliding()] = "first"       # stands in the probe before "author"
    record.update(author="ann", title="t", answers=[])
    per_read = comparisons_of(lambda: record["author"])
    if PY3:
        # String hashes vary from run to run on 3, and with them how often
        # the interpreter's own lookup meets the colliding key: at least once.
        assert per_read >= 1
    else:
        assert per_read == 1
    field = "author" if name == "get_most_active_users" else "title"
    per_read = comparisons_of(lambda: record[field])
    seen = comparisons_of(lambda: getattr(forumstat, name)([record], 5))
    assert seen == reads_per_record * per_read


def test_an_int_key_equal_to_the_hash(forumstat):
    # An int hashes to itself: this one shares the hash of "author" exactly.
    record = {hash("author"): "int key", "author": "ann"}
    assert forumstat.get_most_active_users([record], 5) == [("ann", 1)]


class Author(unicode):
    """A unicode subclass whose hash and comparison count their calls."""
    calls = 0

    def __hash__(self):
        Author.calls += 1
        return unicode.__hash__(self)

    def __eq__(self, other):
        Author.calls += 1
        return unicode.__eq__(self, other)


def test_counting_keys_of_subclasses_use_their_methods(forumstat):
    Author.calls = 0
    data = [{"author": Author(u"ann")}, {"author": Author(u"ann")}]
    assert forumstat.get_most_active_users(data, 5) == [(u"ann", 2)]
    # Each record: the membership test, and the store or the read-and-store
    # of the increment, each hashing the key at least once.
    assert Author.calls >= 4


def test_mutating_record_values_between_reads(forumstat):
    class Shifting(dict):
        """Gives a new author at every read."""
        def __getitem__(self, key):
            self.reads = getattr(self, "reads", 0) + 1
            return "author%d" % self.reads

    # The test reads author1 (absent), the store reads author2.
    assert forumstat.get_most_active_users([Shifting()], 5) == [("author2", 1)]


# Under another default encoding the interpreter decodes a byte-string key to
# compare it with a unicode one, so the same text may be unequal: the native
# functions run here against the pure-Python baseline, on records with
# unicode keys and on records with byte keys whose values mix str and
# unicode, as plain dicts and as a dict subclass.
OTHER_DEFAULT_ENCODING = r"""
import sys, warnings
import forumstat
from forumtwins import reference
reload(sys)
sys.setdefaultencoding(%r)

class Dict(dict):
    pass

def outcome(function, *args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = repr(function(*args))
        except Exception as e:
            result = type(e).__name__ + repr(e.args)
    return [result] + [type(w.message).__name__ for w in caught]

def forum(make, key):
    return [make({key("author"): v, key("title"): v, key("body"): v,
                  key("answers"): [make({key("author"): v, key("body"): v})]})
            for v in ("x", u"x")]

calls = [("get_most_active_users", 5), ("get_most_helpful_user", 5),
         ("get_most_answered_questions", 5), ("get_shortest_answer",),
         ("flatten_questions_body",), ("flatten_questions_titles",)]
compared = []
for make in (dict, Dict):
    for key in (str, lambda text: text.decode("ascii")):
        data = forum(make, key)
        for call in calls:
            compared.append([make.__name__, type(key("author")).__name__, call[0],
                             outcome(getattr(forumstat, call[0]), data, *call[1:]),
                             outcome(getattr(reference, call[0]), data, *call[1:])])
print(json.dumps({"subscript": outcome(lambda: {u"author": u"x"}["author"]),
                  "compared": compared}))
"""


@only_py2("3 has no default encoding to change, and str never equals bytes")
@pytest.mark.parametrize("encoding", ["utf-16", "cp037"])
def test_lookups_follow_the_default_encoding(encoding):
    status, out, err = run_python("import json\n" + OTHER_DEFAULT_ENCODING % encoding)
    assert status == 0, err
    result = json.loads(out)
    # The encoding took effect: the same text is no longer the same key.
    assert result["subscript"] == ["KeyError('author',)"]
    differing = [(record, key, name, native, baseline)
                 for record, key, name, native, baseline in result["compared"]
                 if native != baseline]
    assert differing == []


# Counting tables: while every key is an exact str, the table is kept apart
# from any dict; the first key of another type makes it the dict that the
# steps would have built by then.  What Python code can see stays that of the
# plain steps: the ranking, which key object of equal keys is kept, the order
# of ties, and every call of the keys' own methods.

from forumtwins import reference  # noqa: E402
from leakcases import Namespace  # noqa: E402


def count_calls(function, data):
    Author.calls = 0
    return function(data, 10), Author.calls


def keyed_forum(keys):
    """Records whose authors, answers' authors and titles are `keys`."""
    return [{"author": key, "title": key, "answers": [{"author": key}, {"author": "x"}]}
            for key in keys]


@pytest.mark.parametrize("name", [
    "get_most_active_users", "get_most_helpful_user", "get_most_answered_questions"])
@pytest.mark.parametrize("other", [None, 7, 1.0, True, (1, 2), "Author"],
                         ids=["None", "int", "float", "bool", "tuple", "str subclass"])
def test_a_table_of_str_keys_meets_another_key(forumstat, name, other):
    if other == "Author":
        other = Author(u"a")
    keys = [u"a", u"b", u"a", other, u"b", u"c", other, u"a", u"d", 1]
    data = keyed_forum(keys)
    result, calls = count_calls(getattr(forumstat, name), data)
    expected, expected_calls = count_calls(getattr(reference, name), data)
    assert result == expected
    # The key object kept is the first one stored, of its own type.
    assert [type(key) for key, _ in result] == [type(key) for key, _ in expected]
    assert calls == expected_calls


def test_many_distinct_str_keys(forumstat):
    # Beyond the sizes at which the table grows by four, and then by two.
    data = [{"author": u"user%d" % (n % 150000)} for n in range(200000)]
    data += [{"author": u"user%d" % n} for n in (149999, 7, 149999)]
    ranking = forumstat.get_most_active_users(data, 4)
    assert ranking == reference.get_most_active_users(data, 4)
    assert sorted(ranking[:2]) == [(u"user149999", 3), (u"user7", 3)]


class LikeItemgetter(object):
    """A class of Python that calls itself operator.itemgetter: it ranks the
    lowest count first."""
    def __init__(self, index):
        self.index = index

    def __call__(self, entry):
        return -entry[self.index]


LikeItemgetter.__name__ = "operator.itemgetter"


@pytest.mark.parametrize("getter", [
    LikeItemgetter,
    type("operator.itemgetter", (LikeItemgetter,), {}),
    lambda index: LikeItemgetter(index),
], ids=["class named like it", "class made by type()", "function"])
def test_a_ranking_rule_of_python_code_is_followed(forumstat, rebind, getter):
    data = keyed_forum([u"a", u"a", u"a", u"b", u"c", u"c"])
    rebind("operator", Namespace(itemgetter=getter))
    assert forumstat.get_most_active_users(data, 5) == [(u"b", 1), (u"c", 2), (u"a", 3)]


def test_the_interpreters_itemgetter_from_another_name(forumstat, rebind):
    import operator
    rebind("operator", Namespace(itemgetter=operator.itemgetter))
    data = keyed_forum([u"b", u"a", u"a"])
    assert forumstat.get_most_active_users(data, 5) == [(u"a", 2), (u"b", 1)]


def test_a_sorted_replaced_before_start_up_is_the_one_used():
    code = (
        "import __builtin__\n"
        "sorted_before, active = __builtin__.sorted, []\n"
        "def sorted(*args, **kwargs):\n"
        "    if not active:\n"
        "        return sorted_before(*args, **kwargs)\n"
        "    print('sorted', sorted_before(args[0]), kwargs['reverse'])\n"
        "    return ['replaced']\n"
        "__builtin__.sorted = sorted\n"
        "import forumstat\n"
        "active.append(True)\n"
        "print(forumstat.get_most_active_users(\n"
        "    [{'author': u'b'}, {'author': u'a'}, {'author': u'a'}], 5))\n")
    status, out, err = run_python(code)
    assert status == 0, err
    assert out.splitlines() == ["sorted %r True" % [(u"a", 2), (u"b", 1)], "['replaced']"]


class StrKey(unicode):
    """A str subclass key: a dict holding one is not a dict of str keys."""
    comparisons = 0

    def __hash__(self):
        return unicode.__hash__(self)

    def __eq__(self, other):
        StrKey.comparisons += 1
        return unicode.__eq__(self, other)


@pytest.mark.parametrize("name, reads", [
    ("get_most_active_users", 2), ("get_most_answered_questions", 1)])
def test_records_with_a_key_of_a_str_subclass(forumstat, name, reads):
    field = "author" if name == "get_most_active_users" else "title"
    record = {StrKey(field): u"ann", "answers": [], "author" if field == "title" else "title": u"t"}
    counts = []
    for module in (forumstat, reference):
        StrKey.comparisons = 0
        assert getattr(module, name)([record, record], 5) == [(u"ann", 2) if reads == 2
                                                              else (u"ann", 0)]
        counts.append(StrKey.comparisons)
    # Each read of the field compares its text with that key once.
    assert counts == [2 * reads, 2 * reads]


def test_records_of_other_key_objects_after_decoded_ones(forumstat):
    # The walk reads the decoded records by their own shared key object; a
    # record built apart holds key objects of its own, and one lacks the key.
    decoded = json.loads('[{"author": "a", "title": "t", "answers": []}]')
    built = {"".join(["au", "thor"]): u"b", "title": u"u", "answers": []}
    data = decoded * 3 + [built, built] + decoded
    assert forumstat.get_most_active_users(data, 5) == [(u"a", 4), (u"b", 2)]
    with pytest.raises(KeyError) as excinfo:
        forumstat.get_most_active_users(data + [{"title": u"x"}], 5)
    assert excinfo.value.args == ("author",)


class Record(object):
    pass


def widened(extra):
    """A decoded record with `extra` more keys: a table whose index holds
    one-, two- or four-byte entries."""
    def make():
        record = json.loads('{"author": "w", "title": "tw", "body": "bw", "answers": []}')
        for i in range(extra):
            record["x%d" % i] = i
        return record
    return make


def field_readded():
    record = json.loads('{"author": "r", "title": "tr", "body": "br", "answers": []}')
    del record["author"]
    record["title"] = u"tr2"
    record["author"] = u"r"
    return record


def behind_a_slot_collider():
    record = {slot_collider("author", avoid=("title", "body", "answers")): 0}
    record.update(json.loads('{"author": "c", "title": "tc", "body": "bc", "answers": []}'))
    return record


def instance_dict():
    record = Record()
    record.author, record.title, record.body, record.answers = u"i", u"ti", u"bi", []
    return record.__dict__  # an exact dict whose values lie apart from its keys


def other_key_objects():
    return {"".join(["au", "thor"]): u"o", "".join(["ti", "tle"]): u"to",
            "".join(["bo", "dy"]): u"bo", "".join(["ans", "wers"]): []}


# On 3.11 to 3.13 the record reads first walk the record's own table for the
# decoded records' key object; every other record, or a probe that meets
# another key of the same hash, is read by the interpreter's lookup.
@pytest.mark.parametrize("name", [
    "get_most_active_users", "get_most_helpful_user", "get_most_answered_questions",
    "get_shortest_answer"])
@pytest.mark.parametrize("make", [
    widened(0), widened(300), widened(40000), field_readded, behind_a_slot_collider,
    instance_dict, other_key_objects,
], ids=["decoded", "300 keys", "40,000 keys", "field re-added", "slot collider",
        "instance dict", "other key objects"])
def test_records_read_from_their_own_table(forumstat, name, make):
    decoded = json.loads('[{"author": "a", "title": "t", "body": "bbb", "answers": '
                         '[{"author": "x", "body": "yy"}]}]')
    special = make()
    special["answers"] = [{"author": special["author"], "body": special["body"]}]
    data = decoded * 2 + [special, special] + decoded
    extra = () if name == "get_shortest_answer" else (10,)
    assert getattr(forumstat, name)(data, *extra) == getattr(reference, name)(data, *extra)
    if name == "get_most_active_users":
        assert forumstat.get_most_active_users(data, 10) == [(u"a", 3), (special["author"], 2)]


# A walk reads a field first at the entry where the record before held it;
# records of one decoding that hold it elsewhere, hold fewer entries, or had
# it deleted and stored again are read at their own entry.
SHIFTING_FIELDS = (
    '[{"title": "t1", "body": "b1", "author": "a", "answers": [{"body": "y", "author": "x"}]},'
    ' {"author": "b", "title": "t2", "answers": [{"author": "x", "body": "yy"}], "body": "b2"},'
    ' {"answers": [{"author": "z", "body": "yyy"}], "body": "b3", "title": "t3", "author": "a"},'
    ' {"title": "t4", "body": "b4", "answers": [], "author": "c"},'
    ' {"author": "d", "title": "t5", "body": "b5", "answers": [{"body": "w", "author": "v"}]},'
    ' {"title": "t6", "body": "b6", "author": "a", "answers": [{"body": "v", "author": "x"}]}]')


@pytest.mark.parametrize("name", [
    "get_most_active_users", "get_most_helpful_user", "get_most_answered_questions",
    "get_shortest_answer"])
def test_records_that_hold_a_field_at_other_entries(forumstat, name):
    data = json.loads(SHIFTING_FIELDS)
    moved = data[4]
    del moved["author"], moved["answers"][0]["body"]
    moved["author"], moved["answers"][0]["body"] = u"e", u"w"
    extra = () if name == "get_shortest_answer" else (10,)
    for records in (data, data[::-1], data[:3] + data[4:]):
        assert (getattr(forumstat, name)(records, *extra) ==
                getattr(reference, name)(records, *extra))
    if name == "get_most_active_users":
        # (2.7 ranks ties in its dict's order.)
        assert sorted(forumstat.get_most_active_users(data, 10)) == [
            (u"a", 3), (u"b", 1), (u"c", 1), (u"e", 1)]


# A type written in C that Python code makes through ctypes, from the
# interpreter's own type-making call: the name "operator.itemgetter" makes its
# `__name__` "itemgetter" and its `__module__` "operator"; it inherits how its
# instances are made and called from `base`.  Only the identity of the type
# object that the `operator` module held at start-up tells it from the
# interpreter's itemgetter.
C_HEAP_TYPE = r"""
import ctypes, types

class TypeSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("function", ctypes.c_void_p)]

class TypeSpec(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("basicsize", ctypes.c_int),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_uint),
                ("slots", ctypes.POINTER(TypeSlot))]

def c_heap_type(name, base, immutable):
    flags = 1 << 18 | (1 << 8 if immutable else 0)  # default, immutable
    type_spec = TypeSpec(name.encode("ascii"), 0, 0, flags, (TypeSlot * 1)())
    make = ctypes.pythonapi.PyType_FromModuleAndSpec
    make.restype = ctypes.py_object
    make.argtypes = [ctypes.py_object, ctypes.POINTER(TypeSpec), ctypes.py_object]
    return make(types.ModuleType("operator"), ctypes.byref(type_spec), (base,))
"""

only_with_c_heap_types = pytest.mark.skipif(
    sys.version_info < (3, 10),
    reason="Python code can make a C heap type of a module, marked immutable, "
           "from Python 3.10 on")


@only_with_c_heap_types
@pytest.mark.parametrize("immutable", [False, True], ids=["mutable", "immutable"])
def test_a_c_type_named_like_itemgetter_is_called(forumstat, rebind, immutable):
    made = {}
    exec(C_HEAP_TYPE, made)
    getter = made["c_heap_type"]("operator.itemgetter", LikeItemgetter, immutable)
    assert (getter.__module__, getter.__name__) == ("operator", "itemgetter")
    data = keyed_forum([u"a", u"a", u"a", u"b", u"c", u"c"])
    rebind("operator", Namespace(itemgetter=getter))
    assert forumstat.get_most_active_users(data, 5) == [(u"b", 1), (u"c", 2), (u"a", 3)]


# Before start-up: the `operator` module's itemgetter replaced by such a
# type, or `operator` imported as a module of a subclass that reports every
# attribute read but the import system's.  Start-up reads nothing of either,
# and the rankings call what the steps find.
BEFORE_START_UP = C_HEAP_TYPE + r"""
import operator, sys
class LikeItemgetter(object):
    def __init__(self, index):
        self.index = index
    def __call__(self, entry):
        return -entry[self.index]

data = [{"author": key} for key in ("a", "a", "b")]
if sys.argv[-1] == "replaced":
    operator.itemgetter = c_heap_type("operator.itemgetter", LikeItemgetter, False)
    import forumstat
else:
    import json, nltk, nltk.util, re, string  # their own reads of operator done
    class Reporting(types.ModuleType):
        def __getattribute__(self, name):
            if not name.startswith("__"):  # the import system reads __spec__
                print("read", name)
            return getattr(operator, name)
    sys.modules["operator"] = Reporting("operator")
    import forumstat
    print("started")
print(forumstat.get_most_active_users(data, 5))
"""


@only_with_c_heap_types
@pytest.mark.parametrize("case, expected", [
    ("replaced", ["[('b', 1), ('a', 2)]"]),
    ("reporting", ["started", "read itemgetter", "[('a', 2), ('b', 1)]"]),
])
def test_what_operator_holds_at_start_up(case, expected):
    status, out, err = run_python("import sys; sys.argv.append(%r)\n" % case + BEFORE_START_UP)
    assert status == 0, err
    assert out.splitlines() == expected


# A table that met another key is a dict; with the interpreter's sorted and
# itemgetter its counts are ranked as the sort would rank them, and a ranking
# rule of Python code is followed on it as well.
@pytest.mark.parametrize("limit", [0, 2, 5, 100, -1, -4, -100])
@pytest.mark.parametrize("getter", [None, LikeItemgetter], ids=["interpreter's", "python"])
def test_rankings_of_a_table_that_met_another_key(forumstat, rebind, limit, getter):
    keys = [u"a", u"b", u"b", None, u"c", (1, 2), u"a", None, u"d", 1.5, u"e", u"c"]
    if getter is not None:
        for module in (forumstat, reference):
            rebind("operator", Namespace(itemgetter=getter), module=module)
    for name in ("get_most_active_users", "get_most_helpful_user",
                 "get_most_answered_questions"):
        data = keyed_forum(keys)
        assert getattr(forumstat, name)(data, limit) == getattr(reference, name)(data, limit)
