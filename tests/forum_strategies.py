"""Hypothesis strategies for the property-based checks: forum data as the
JSON decoder makes it and as careless callers make it, limits, chunk nodes
and coordinates.

The values lean towards what the functions meet in practice (dicts of
strings, lists of records, small limits) and let the odd case through now
and then: missing keys, records and answers of the wrong type, byte strings
beside unicode ones, values that cannot be hashed or measured, numbers
outside every range."""
from decimal import Decimal
from fractions import Fraction

import hypothesis.strategies as st
import nltk
from py23 import unicode, long

# The fields of question and answer records that the analyses read.
FIELDS = ["title", "body", "author", "answers"]

# Text leaning towards what matters here: brackets (replaced in titles),
# full stops (the record separator), upper case (lower-cased in titles) and
# letters beyond ASCII, in the Latin-1 range (whose code points hash as the
# equal bytes do) and beyond.
_LETTERS = u"[]. aZ\xe9\xc9\u0130\u2603\U0001f600"
texts = st.text(alphabet=st.one_of(st.sampled_from(_LETTERS), st.characters()), max_size=8)
byte_strings = st.one_of(st.binary(max_size=8),
                         st.text(alphabet=u"[]. aZ", max_size=8).map(lambda t: t.encode("ascii")))
strings = st.one_of(texts, byte_strings)

scalars = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), strings)

# Any JSON-like value: scalars, and lists and dicts of them, nested.
json_values = st.recursive(
    scalars,
    lambda children: st.one_of(st.lists(children, max_size=3),
                               st.dictionaries(strings, children, max_size=3)),
    max_leaves=4)


def mostly(usual, *unusual, **options):
    """`usual` most of the time, `weight` times as often as all of
    `unusual` together (3 unless given), each of those equally often.
    (`one_of` would not do: it picks among the distinct branches evenly.)
    The choice shrinks towards `usual`."""
    weight = options.pop("weight", 3)
    choices = [usual] * (weight * len(unusual)) + list(unusual)
    return st.sampled_from(choices).flatmap(lambda chosen: chosen)


# Authors and titles repeat across records, so that the counting tables
# count, replace and tie.  Equal keys of different types ("x" and u"x", 1,
# 1.0 and True) make one entry; u"caf\xe9" and "caf\xe9" have the same hash
# without being equal, and comparing them issues a UnicodeWarning.  Titles
# are lower-cased and joined, so they are mostly text; authors are only
# counted.
_FEW_NAMES = [u"alice", "alice", u"bob", None, 1]
_TEXT_NAMES = _FEW_NAMES[:3] + [u"caf\xe9", "caf\xe9", u"caf\xe9".encode("utf-8"), u"", "",
                               u"[Solved] Help", "Regex [HELP]"]
_OTHER_NAMES = _FEW_NAMES[3:] + [True, False, 0, 1.0, 2 ** 70, float("nan")]
# Since one odd record fails a whole call, the odd values are rare.
authors = mostly(mostly(st.sampled_from(_FEW_NAMES), st.sampled_from(_TEXT_NAMES + _OTHER_NAMES),
                        scalars, weight=2),
                 json_values, weight=30)
titles = mostly(mostly(st.sampled_from(_FEW_NAMES[:3]), st.sampled_from(_TEXT_NAMES), strings,
                       weight=2),
                st.sampled_from(_OTHER_NAMES), json_values, weight=15)

bodies = mostly(strings, json_values, weight=30)

# Keys other than the fields, ignored by the analyses, but present in the
# dicts that are searched: among them ints whose hash is that of a field
# name, so that the lookup of that field meets a key that is not a string.
# Their values are never read.
_COLLIDING = [hash(field) for field in FIELDS]
extra_keys = mostly(strings, st.sampled_from(_COLLIDING + [long(h) for h in _COLLIDING]))
extras = mostly(st.just([]), st.lists(st.tuples(extra_keys, st.none()), min_size=1, max_size=3),
                weight=1)


@st.composite
def records(draw, fields):
    """A dict with the fields of `fields` (a list of (field, strategy)), now
    and then one of them missing, all under their unicode names (as decoded
    from JSON), all under their byte names, or each under either; mixed with
    other keys in any order, and now and then with keys deleted on the way,
    so that the dict holds dummy slots where a lookup passes by."""
    missing = draw(mostly(st.none(), st.sampled_from([field for field, _ in fields]),
                          weight=15))
    form = draw(st.sampled_from([unicode, str, None]))
    present = [((form or draw(st.sampled_from([unicode, str])))(field), draw(strategy))
               for field, strategy in fields if field != missing]
    others = draw(extras)
    entries = present + others
    if others:
        entries = draw(st.permutations(entries))
    record = dict(entries)
    if others:
        for key, _ in draw(st.lists(st.sampled_from(others), max_size=2)):
            record.pop(key, None)
    if draw(mostly(st.just(False), st.just(True), weight=7)) and present:
        # A field deleted, then stored again under the other form of its
        # name.
        key, _ = draw(st.sampled_from(present))
        if key in record:
            record[unicode(key) if isinstance(key, str) else str(key)] = record.pop(key)
    return record


def lists_of(elements, min_size, max_size):
    """Lists of `elements`, now and then the same as a tuple (which is
    iterated through the iterator protocol, not as a list)."""
    made = st.lists(elements, min_size=min_size, max_size=max_size)
    return mostly(made, made.map(tuple))


answer_records = records([("author", authors), ("body", bodies)])

# A question's answers: a list of answer records, now and then with one that
# is not a dict, now and then not a list (a string, a dict, a number...).
answer_lists = mostly(lists_of(mostly(answer_records, json_values, weight=40), 0, 3),
                      json_values, weight=30)

question_records = records([("title", titles), ("body", bodies), ("author", authors),
                            ("answers", answer_lists)])

# Larger forums of well-formed records, as a dump gives them: the counting
# tables grow past their first sizes, many counts tie, and the limits cut
# the rankings short.
_USERS = [u"user%d" % n for n in range(12)] + ["user%d" % n for n in range(8)] + [
    u"\xe9l\xe8ve", u"\u738b", None]
_WORDS = st.sampled_from([u"", u"Tea", u"tea", u"[Solved] tea?", u"caf\xe9", u"\u738b [x]",
                          "Tea", "cups", "[help]"])
_plain_answers = st.fixed_dictionaries({u"author": st.sampled_from(_USERS), u"body": _WORDS})
_plain_questions = st.fixed_dictionaries({
    u"title": _WORDS, u"body": _WORDS, u"author": st.sampled_from(_USERS),
    u"answers": st.lists(_plain_answers, max_size=4)})
plain_forums = st.lists(_plain_questions, min_size=8, max_size=30)

# The forum data: a list of question records, now and then with a record
# that is not a dict; now and then a larger plain forum, an empty one, or
# not a list at all.
forum_data = mostly(lists_of(mostly(question_records, json_values, weight=40), 1, 6),
                    plain_forums, st.just([]), json_values, weight=2)

# Integer parameters: usually small ints, also negative; then the edges of
# the 32-bit and 64-bit ranges, unbounded ints, and objects that convert to
# an int (or fail to) in their own ways.
_EDGES = [2 ** 31 - 1, -2 ** 31, 2 ** 31, -2 ** 31 - 1, 2 ** 63 - 1, -2 ** 63, 2 ** 63,
          -2 ** 63 - 1, 2 ** 64, long(3), -long(3)]
_NOT_INTS = [None, "3", u"3", [1], (), {}, 3j, Fraction(7, 2), bytearray(b"3"),
             Decimal("NaN"), Decimal("Infinity"), Decimal("-2.5")]
limits = mostly(st.integers(-8, 8),
                mostly(st.sampled_from(_EDGES),
                       st.integers(), st.booleans(), st.floats(),
                       st.decimals(min_value=-10 ** 12, max_value=10 ** 12), st.fractions(),
                       st.sampled_from(_NOT_INTS), weight=1),
                weight=1)

# Chunk nodes: (word, tag) pairs as the chunk parser gives them, in a list,
# a tuple or an NLTK tree; now and then elements that index differently
# (strings, lists, dicts keyed by something equal to 0) or not at all.
words = mostly(strings, scalars)
_ZERO_KEYS = [0, 0.0, False, long(0), u"0"]
node_elements = mostly(
    st.tuples(words, st.sampled_from(["NN", "JJ", u"NNS"])),
    st.lists(words, max_size=2), strings,
    st.dictionaries(st.sampled_from(_ZERO_KEYS), words, max_size=2),
    st.just(()), scalars)
nodes = mostly(
    st.lists(node_elements, max_size=5),
    st.lists(node_elements, max_size=5).map(tuple),
    st.lists(node_elements, max_size=5).map(lambda elements: nltk.Tree("NP", elements)),
    json_values)

# Coordinates: usually degrees in a plausible range, then any float (huge,
# tiny, infinite, NaN), ints of any size (beyond a double's range too),
# bools, objects that convert to a float, and now and then one that does
# not.
_SPECIAL = [0, 90, -90, 180, -180, 540, -0.0, 1e308, -1e308, 5e-324, 2 ** 1024, -2 ** 1024,
            float("inf"), float("-inf"), float("nan"), Decimal("12.5"), Decimal("sNaN"),
            Fraction(1, 3)]
_NOT_NUMBERS = [None, "1", u"1.5", [], 1j, bytearray(b"2")]
coordinates = mostly(st.floats(-400, 400),
                     st.floats(), st.integers(-600, 600), st.integers(), st.booleans(),
                     st.sampled_from(_SPECIAL), st.sampled_from(_NOT_NUMBERS))

# Two points, now and then the same point twice: rounding can put the sum
# under the arc cosine just past 1 there.
points = st.one_of(st.tuples(coordinates, coordinates, coordinates, coordinates),
                   st.tuples(coordinates, coordinates).map(lambda point: point + point))
