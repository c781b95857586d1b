# -*- coding: utf-8 -*-
"""get_most_common_phrases: the n-grams of the question bodies, sentence by
sentence, without punctuation words, counted and ranked."""
import gc
import json
import operator
import string

import nltk
import pytest
from nltk.util import ngrams as nltk_ngrams

from conftest import Recorder, our_entries, realdata_path
from py23 import PY3, only_py2, unicode

NAME = "forumstat.get_most_common_phrases"


def questions(*bodies):
    return [{"title": u"title %d" % i, "body": body, "author": u"someone", "answers": []}
            for i, body in enumerate(bodies)]


def ranking(counts, limit=100):
    """The ranking of (key, count) pairs given in order of first occurrence.
    A dict filled with the same keys in the same order iterates in the same
    order as the function's counting table, so ties come out alike."""
    table = {}
    for key, count in counts:
        table[key] = count
    return sorted(table.items(), key=operator.itemgetter(1), reverse=True)[:limit]


# ---- real NLTK on small texts: tokens as NLTK's tokenizer writes them, and
# the expected n-grams worked out from them by hand.

@pytest.mark.parametrize("bodies, length, expected", [
    ([], 4, []),
    # Three tokens are fewer than four words.
    ([u"Hello there."], 4, []),
    # "Alpha beta gamma delta . / Epsilon zeta eta theta": no n-gram runs
    # across the sentence end, and the one ending in "." is rejected.
    ([u"Alpha beta gamma delta", u"Epsilon zeta eta theta"], 3,
     [(u"Alpha beta gamma", 1), (u"beta gamma delta", 1),
      (u"Epsilon zeta eta", 1), (u"zeta eta theta", 1)]),
    # Every occurrence counts: twice in one sentence, once in the next.
    ([u"the cat sat on the cat sat", u"the cat sat"], 3,
     [(u"the cat sat", 3), (u"cat sat on", 1), (u"sat on the", 1), (u"on the cat", 1)]),
    # Three words and a full stop, length 2: two keys.
    ([u"Green tea rocks."], 2, [(u"Green tea", 1), (u"tea rocks", 1)]),
    # ".." is one token and passes; "," rejects both n-grams that hold it.
    ([u"one two .. three four"], 2,
     [(u"one two", 1), (u"two ..", 1), (u".. three", 1), (u"three four", 1)]),
    ([u"one two , three four"], 2, [(u"one two", 1), (u"three four", 1)]),
    # Quotation marks become `` and '', which pass; so do "'s" and
    # hyphenated words.
    ([u'He said "stop now" and left'], 2,
     [(u"He said", 1), (u"said ``", 1), (u"`` stop", 1), (u"stop now", 1),
      (u"now ''", 1), (u"'' and", 1), (u"and left", 1)]),
    ([u"It's a well-known fact"], 2,
     [(u"It 's", 1), (u"'s a", 1), (u"a well-known", 1), (u"well-known fact", 1)]),
    # Case is kept.
    ([u"Green tea is nice", u"green tea is nice"], 2,
     [(u"Green tea", 1), (u"tea is", 2), (u"is nice", 2), (u"green tea", 1)]),
    # The driver's length, with non-ASCII words.
    ([u"I like green tea with milk", u"I like green tea with crème"], 4,
     [(u"I like green tea", 2), (u"like green tea with", 2),
      (u"green tea with milk", 1), (u"green tea with crème", 1)]),
])
def test_phrases_of_real_text(forumstat, bodies, length, expected):
    result = forumstat.get_most_common_phrases(questions(*bodies), 10, length)
    assert result == ranking(expected)
    assert all(type(key) is unicode for key, _ in result)


# ---- a fake nltk: sentences given in advance, words split at blanks.

class FakeNltk(object):
    def __init__(self, sentences, log, name="nltk"):
        self.sentences = sentences
        self.log = log
        self.name = name
        self.on_word_tokenize = None

    def sent_tokenize(self, *args, **kwargs):
        self.log.append((self.name + ".sent_tokenize", args, kwargs))
        return self.sentences

    def word_tokenize(self, *args, **kwargs):
        self.log.append((self.name + ".word_tokenize", args, kwargs))
        if self.on_word_tokenize is not None:
            self.on_word_tokenize()
        return args[0].split()


@pytest.fixture
def fake(forumstat, rebind):
    """Rebinds flatten_questions_body and nltk; returns a function that sets
    the sentences and gives the call log."""
    log = []
    body = object()

    def flatten_questions_body(*args, **kwargs):
        log.append(("flatten", args, kwargs))
        return body
    rebind("flatten_questions_body", flatten_questions_body)
    fake_nltk = rebind("nltk", FakeNltk([], log))

    class Fake(object):
        pass
    setup = Fake()
    setup.log = log
    setup.body = body
    setup.nltk = fake_nltk
    return setup


def test_calls_in_order(forumstat, fake, rebind):
    fake.nltk.sentences = [u"a b c", u"d e"]

    def ngrams(*args, **kwargs):
        fake.log.append(("ngrams", args, kwargs))
        return nltk_ngrams(*args)
    rebind("ngrams", ngrams)
    data = questions(u"ignored")

    assert forumstat.get_most_common_phrases(data, 10, 2) == ranking(
        [(u"a b", 1), (u"b c", 1), (u"d e", 1)])
    assert [entry[0] for entry in fake.log] == [
        "flatten", "nltk.sent_tokenize",
        "nltk.word_tokenize", "ngrams", "nltk.word_tokenize", "ngrams"]
    assert fake.log[0][1][0] is data and fake.log[0][1:] == ((data,), {})
    assert fake.log[1][1][0] is fake.body and fake.log[1][2] == {}
    assert fake.log[2][1:] == ((u"a b c",), {})
    assert fake.log[3][1:] == (([u"a", u"b", u"c"], 2), {})
    assert type(fake.log[3][1][1]) is int


def test_nltk_and_ngrams_are_looked_up_for_every_sentence(forumstat, fake, rebind):
    fake.nltk.sentences = [u"a b", u"c d"]
    second_nltk = FakeNltk([], fake.log, "second")
    second_ngrams = Recorder(result=[(u"x", u"y")])

    def switch():
        rebind("nltk", second_nltk)
        rebind("ngrams", second_ngrams)
    fake.nltk.on_word_tokenize = switch

    assert forumstat.get_most_common_phrases([], 10, 2) == [(u"x y", 2)]
    assert [entry[0] for entry in fake.log] == [
        "flatten", "nltk.sent_tokenize", "nltk.word_tokenize", "second.word_tokenize"]
    # The first sentence already went to the second ngrams: it is looked up
    # after word_tokenize.
    assert second_ngrams.calls == [(([u"a", u"b"], 2), {}), (([u"c", u"d"], 2), {})]


class Punctuation(object):
    """A string.punctuation that records the words tested against it."""

    def __init__(self, tested, on_test=None):
        self.tested = tested
        self.on_test = on_test

    def __contains__(self, word):
        self.tested.append(word)
        if self.on_test is not None:
            self.on_test()
        return word in string.punctuation


class FakeString(object):
    def __init__(self, punctuation, reads):
        self._punctuation = punctuation
        self.reads = reads

    @property
    def punctuation(self):
        self.reads.append(self)
        return self._punctuation


def test_filter_stops_at_the_first_punctuation_word(forumstat, fake, rebind):
    fake.nltk.sentences = [u"a b . c d"]
    tested, reads = [], []
    fake_string = rebind("string", FakeString(Punctuation(tested), reads))

    assert forumstat.get_most_common_phrases([], 10, 5) == []
    assert tested == [u"a", u"b", u"."]
    assert reads == [fake_string] * 3


class Everything(Punctuation):
    """A string.punctuation that holds every word."""

    def __contains__(self, word):
        self.tested.append(word)
        return True


def test_string_is_looked_up_for_every_word(forumstat, fake, rebind):
    fake.nltk.sentences = [u"a b"]
    reads = []
    second = FakeString(Everything([]), reads)
    first = rebind("string", FakeString(
        Punctuation([], on_test=lambda: rebind("string", second)), reads))

    assert forumstat.get_most_common_phrases([], 10, 2) == []
    assert first._punctuation.tested == [u"a"]
    assert second._punctuation.tested == [u"b"]
    assert reads == [first, second]


@pytest.mark.parametrize("grams, expected", [
    # An empty n-gram passes (no word is tested) and is counted under "".
    ([()], [("", 1)]),
    # A list is as good as a tuple; byte strings give a byte-string key.
    ([["a", "b"], ("a", "b")], [("a b", 2)]),
    # One unicode word makes the key unicode.
    ([("a", u"b")], [(u"a b", 1)]),
])
def test_keys_are_the_words_joined(forumstat, fake, rebind, grams, expected):
    fake.nltk.sentences = [u"whatever"]
    rebind("ngrams", Recorder(result=grams))
    result = forumstat.get_most_common_phrases([], 10, 2)
    assert result == expected
    assert [type(key) for key, _ in result] == [type(key) for key, _ in expected]


@pytest.mark.parametrize("limit, expected", [
    (0, []),
    (2, [(u"a b", 3), (u"b c", 2)]),
    (100, [(u"a b", 3), (u"b c", 2), (u"c d", 1)]),
    (-1, [(u"a b", 3), (u"b c", 2)]),
    (-3, []),
    # A float is truncated on 2.7; Python 3 converts by __index__ alone
    # (its TypeError: tests/test_calling.py).
    pytest.param(2.9, [(u"a b", 3), (u"b c", 2)], marks=only_py2("3 refuses a float limit")),
    (True, [(u"a b", 3)]),
])
def test_limit_cuts_the_ranking(forumstat, fake, limit, expected):
    fake.nltk.sentences = [u"a b c d", u"a b c", u"a b"]
    assert forumstat.get_most_common_phrases([], limit, 2) == expected


# Each interpreter's messages (tests/test_calling.py has them all).
NOT_AN_INTEGER = ("'%s' object cannot be interpreted as an integer" if PY3
                  else "an integer is required")
TOO_LARGE = ("Python int too large to convert to C int" if PY3
             else "value too large to convert to int")


@pytest.mark.parametrize("limit, length, error, message", [
    ("ten", 4, TypeError, NOT_AN_INTEGER.replace("%s", "str")),
    (10, None, TypeError, NOT_AN_INTEGER.replace("%s", "NoneType")),
    (10, 2 ** 31, OverflowError, TOO_LARGE),
    # Both bad: limit is converted first.
    (2 ** 31, "four", OverflowError, TOO_LARGE),
])
def test_conversion_fails_before_anything_else(forumstat, fake, limit, length, error, message):
    with pytest.raises(error) as excinfo:
        forumstat.get_most_common_phrases([], limit, length)
    assert str(excinfo.value) == message
    assert our_entries(excinfo) == [(NAME, 84)]
    assert fake.log == []


def test_binding(forumstat, fake):
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_common_phrases([], 10)
    assert str(excinfo.value) == (
        "get_most_common_phrases() takes exactly 3 positional arguments (2 given)")
    assert our_entries(excinfo) == [(NAME, 84)]
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_common_phrases([], 10, 4, data=[])
    assert str(excinfo.value) == (
        "get_most_common_phrases() got an unexpected keyword argument 'data'")
    assert fake.log == []
    fake.nltk.sentences = [u"a b"]
    assert forumstat.get_most_common_phrases(length=2, limit=1, d=[]) == [(u"a b", 1)]


def unbind_nltk_after_sent_tokenize(fake, rebind):
    fake.nltk.sent_tokenize = lambda body: rebind.delete("nltk") or [u"a b"]


def unbind_after_first_word(name):
    def setup(fake, rebind):
        rebind("string", FakeString(Punctuation(
            [], on_test=lambda: rebind.delete(name)), []))
    return setup


@pytest.mark.parametrize("setup, name, entries", [
    (lambda fake, rebind: rebind.delete("flatten_questions_body"),
     "flatten_questions_body", [(NAME, 85)]),
    (lambda fake, rebind: rebind.delete("nltk"), "nltk", [(NAME, 87)]),
    (unbind_nltk_after_sent_tokenize, "nltk", [(NAME, 88)]),
    (lambda fake, rebind: rebind.delete("ngrams"), "ngrams", [(NAME, 89)]),
    # The word after the first is tested without `string`.
    (unbind_after_first_word("string"), "string", [(NAME, 90), ("genexpr", 90)]),
    (lambda fake, rebind: rebind.delete("operator"), "operator", [(NAME, 97)]),
])
def test_unbound_names(forumstat, fake, rebind, setup, name, entries):
    fake.nltk.sentences = [u"a b"]
    setup(fake, rebind)
    with pytest.raises(NameError) as excinfo:
        forumstat.get_most_common_phrases([], 10, 2)
    assert str(excinfo.value) == "name '%s' is not defined" % name
    assert our_entries(excinfo) == entries


def test_names_found_among_the_builtins(forumstat, fake, rebind):
    from py23 import builtins as __builtin__
    fake.nltk.sentences = [u"a b"]
    rebind("ngrams", forumstat.ngrams, module=__builtin__)
    rebind.delete("ngrams")
    assert forumstat.get_most_common_phrases([], 10, 2) == [(u"a b", 1)]


class Opaque(object):
    """Passes the punctuation test of a fake string but cannot be joined."""


@pytest.mark.parametrize("sentences, grams, message, entries", [
    (5, None, "'int' object is not iterable", [(NAME, 87)]),
    ([u"a"], 5, "'int' object is not iterable", [(NAME, 89)]),
    # The n-gram is iterated inside the filter.
    ([u"a"], [5], "'int' object is not iterable", [(NAME, 90), ("genexpr", 90)]),
    ([u"a"], [(1, 2)], "'in <string>' requires string as left operand, not int",
     [(NAME, 90), ("genexpr", 90)]),
])
def test_type_errors(forumstat, fake, rebind, sentences, grams, message, entries):
    fake.nltk.sentences = sentences
    if grams is not None:
        rebind("ngrams", Recorder(result=grams))
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_common_phrases([], 10, 2)
    assert str(excinfo.value) == message
    assert our_entries(excinfo) == entries


def test_a_word_that_cannot_be_joined(forumstat, fake, rebind):
    fake.nltk.sentences = [u"a"]
    rebind("ngrams", Recorder(result=[(u"a", Opaque())]))
    rebind("string", FakeString(frozenset(), []))
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_common_phrases([], 10, 2)
    # The interpreter's own join: "expected string" (2.7), "expected str
    # instance" (3).
    assert ("expected str instance" if PY3 else "expected string") in str(excinfo.value)
    assert our_entries(excinfo) == [(NAME, 91)]


def test_callee_errors_arrive_unchanged(forumstat, fake):
    failure = LookupError("Resource punkt not found.")

    def word_tokenize(sentence):
        raise failure
    fake.nltk.sentences = [u"a b"]
    fake.nltk.word_tokenize = word_tokenize
    with pytest.raises(LookupError) as excinfo:
        forumstat.get_most_common_phrases([], 10, 2)
    assert excinfo.value is failure
    assert our_entries(excinfo) == [(NAME, 88)]
    assert excinfo.traceback[-1].name == "word_tokenize"


def test_the_filter_cannot_be_reentered(forumstat, fake, rebind):
    # A generator that is running refuses to be advanced from within its
    # own step; the filter, reached through gc, does the same.
    fake.nltk.sentences = [u"a b"]
    seen = []

    def reenter():
        for obj in gc.get_objects():
            if type(obj).__name__ == "punctuation_filter":
                with pytest.raises(ValueError) as excinfo:
                    next(obj)
                seen.append(str(excinfo.value))
    rebind("string", FakeString(Punctuation([], on_test=reenter), []))
    assert forumstat.get_most_common_phrases([], 10, 2) == [(u"a b", 1)]
    assert seen == ["generator already executing"] * 2


# ---- a real forum dump

@pytest.fixture(scope="module")
def coffee():
    with open(realdata_path("coffee-forum.json")) as f:
        return json.load(f)


def test_real_dump(forumstat, coffee):
    """Every count against a plain computation with the same NLTK calls."""
    counts = {}
    for sentence in nltk.sent_tokenize(u". ".join(q["body"] for q in coffee)):
        for gram in nltk_ngrams(nltk.word_tokenize(sentence), 4):
            if all(word not in string.punctuation for word in gram):
                key = u" ".join(gram)
                counts[key] = counts.get(key, 0) + 1

    result = forumstat.get_most_common_phrases(coffee, 10 ** 6, 4)
    assert dict(result) == counts
    assert len(result) == len(counts)
    assert [count for _, count in result] == sorted(counts.values(), reverse=True)
    assert result[0][1] > 1


@pytest.mark.skipif(not PY3, reason="NLTK 3.4.5 on 2.7 has no time limit on its matches")
def test_nltks_time_limit_on_a_match_arrives_as_its_timeout(forumstat, monkeypatch):
    # NLTK 3.10 limits each regular-expression match (5 s by default); a
    # long text is split in pieces that each take a small part of it
    # (test_long_texts.py), but a match that runs past the limit all the same
    # fails the analysis.  Here the limit is made too short for any text.
    redos = pytest.importorskip("nltk.redos")
    monkeypatch.setattr(redos, "DEFAULT_TIMEOUT", 1e-9)
    data = [{"body": u"The first sentence. The second one! And a third?"}] * 50
    with pytest.raises(TimeoutError) as excinfo:
        forumstat.get_most_common_phrases(data, 10, 4)
    assert our_entries(excinfo) == [(NAME, 87)]
