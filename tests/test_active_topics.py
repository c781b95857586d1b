# -*- coding: utf-8 -*-
"""get_most_active_topics: the noun-phrase chunks of the titles, counted and
ranked."""
import json
import operator
import re

import nltk
import pytest

from conftest import our_entries, realdata_path
from py23 import only_py2

NAME = "forumstat.get_most_active_topics"
FILTER = "forumstat.get_most_active_topics.lambda1"
GRAMMAR = "NP: {<JJ>?<NN.*>}"


def questions(*titles):
    return [{"title": title, "body": u"body", "author": u"someone", "answers": []}
            for title in titles]


def ranking(counts, limit=100):
    """The ranking of (key, count) pairs given in order of first occurrence
    (a dict filled in the same order iterates like the function's table)."""
    table = {}
    for key, count in counts:
        table[key] = count
    return sorted(table.items(), key=operator.itemgetter(1), reverse=True)[:limit]


# ---- real NLTK on small titles

def test_topics_of_real_titles(forumstat):
    # The titles text is " help  grinding fresh coffee beans. best coffee
    # beans for espresso. coffee beans storage. big data and big data", which
    # NLTK splits into the four titles and tags:
    #   help/NN grinding/VBG fresh/JJ coffee/NN beans/NNS ./.
    #   best/JJS coffee/NN beans/NNS for/IN espresso/NN ./.
    #   coffee/NN beans/NNS storage/NN ./.
    #   big/JJ data/NNS and/CC big/JJ data/NNS
    # An NP is one noun with at most one JJ (not JJS) before it.
    data = questions(u"[Help] grinding fresh coffee beans", u"Best coffee beans for espresso",
                     u"Coffee beans storage", u"Big data and big data")
    assert forumstat.get_most_active_topics(data, 10) == ranking([
        (u"help", 1), (u"fresh coffee", 1), (u"beans", 3), (u"coffee", 2),
        (u"espresso", 1), (u"storage", 1), (u"big data", 2)])
    assert forumstat.get_most_active_topics(data, 1) == [(u"beans", 3)]


def test_no_titles(forumstat):
    assert forumstat.get_most_active_topics([], 10) == []


# ---- a fake nltk: sentences given in advance, tokens written "word/TAG",
# chunked by NLTK's real parser.

class FakeNltk(object):
    def __init__(self, log, sentences=(), name="nltk"):
        self.log = log
        self.sentences = sentences
        self.name = name
        self.after_call = None  # called after each call, with its name

    def _record(self, function, args, kwargs):
        self.log.append((self.name + "." + function, args, kwargs))
        if self.after_call is not None:
            self.after_call(function)

    def sent_tokenize(self, *args, **kwargs):
        self._record("sent_tokenize", args, kwargs)
        return self.sentences

    def word_tokenize(self, *args, **kwargs):
        self._record("word_tokenize", args, kwargs)
        return args[0].split()

    def pos_tag(self, *args, **kwargs):
        self._record("pos_tag", args, kwargs)
        return [tuple(token.split("/")) for token in args[0]]

    def RegexpParser(self, *args, **kwargs):
        self._record("RegexpParser", args, kwargs)
        return Parser(self.log, nltk.RegexpParser(*args, **kwargs))


class Parser(object):
    def __init__(self, log, parser):
        self.log = log
        self.parser = parser

    def parse(self, *args, **kwargs):
        self.log.append(("parse", args, kwargs))
        return Parsed(self.log, self.parser.parse(*args, **kwargs))


class Parsed(object):
    trees = None  # when set, what subtrees returns instead

    def __init__(self, log, tree):
        self.log = log
        self.tree = tree

    def subtrees(self, *args, **kwargs):
        self.log.append(("subtrees", args, kwargs))
        if Parsed.trees is not None:
            return Parsed.trees
        return self.tree.subtrees(*args, **kwargs)


class Fake(object):
    pass


@pytest.fixture
def fake(forumstat, rebind):
    """Rebinds flatten_questions_titles, nltk and get_node_content, all
    logging their calls into one list."""
    setup = Fake()
    setup.log = []
    setup.body = object()

    def flatten_questions_titles(*args, **kwargs):
        setup.log.append(("flatten", args, kwargs))
        return setup.body

    def get_node_content(*args, **kwargs):
        setup.log.append(("get_node_content", args, kwargs))
        return u" ".join(word for word, _ in args[0])

    rebind("flatten_questions_titles", flatten_questions_titles)
    rebind("get_node_content", get_node_content)
    setup.nltk = rebind("nltk", FakeNltk(setup.log))
    yield setup
    Parsed.trees = None


def test_calls_in_order(forumstat, fake):
    fake.nltk.sentences = [u"hot/JJ milk/NN is/VBZ milk/NN", u"milk/NN"]
    data = questions()

    assert forumstat.get_most_active_topics(data, 10) == ranking(
        [(u"hot milk", 1), (u"milk", 2)])
    log = fake.log
    assert [entry[0] for entry in log] == [
        "flatten", "nltk.sent_tokenize",
        "nltk.word_tokenize", "nltk.word_tokenize", "nltk.pos_tag", "nltk.pos_tag",
        "nltk.RegexpParser",
        "parse", "subtrees", "get_node_content", "get_node_content",
        "parse", "subtrees", "get_node_content"]
    assert log[0][1][0] is data and log[0][1:] == ((data,), {})
    assert log[1][1][0] is fake.body and log[1][2] == {}
    assert log[2][1:] == ((u"hot/JJ milk/NN is/VBZ milk/NN",), {})
    assert log[4][1:] == (([u"hot/JJ", u"milk/NN", u"is/VBZ", u"milk/NN"],), {})
    assert log[6][1:] == ((GRAMMAR,), {}) and type(log[6][1][0]) is str
    assert log[7][1:] == (([(u"hot", u"JJ"), (u"milk", u"NN"), (u"is", u"VBZ"),
                            (u"milk", u"NN")],), {})

    # subtrees gets only the keyword filter, a new one for every sentence.
    first, second = log[8], log[12]
    assert first[1] == () and list(first[2]) == ["filter"]
    assert second[1] == () and list(second[2]) == ["filter"]
    assert first[2]["filter"] is not second[2]["filter"]
    # get_node_content gets the chunk itself.
    chunk = log[9][1][0]
    assert isinstance(chunk, nltk.Tree) and chunk.label() == "NP"
    assert list(chunk) == [(u"hot", u"JJ"), (u"milk", u"NN")]


def test_one_parser_even_without_sentences(forumstat, fake):
    assert forumstat.get_most_active_topics([], 10) == []
    assert [entry[0] for entry in fake.log] == [
        "flatten", "nltk.sent_tokenize", "nltk.RegexpParser"]


def test_nltk_is_looked_up_at_every_use(forumstat, fake, rebind):
    # Every call to nltk rebinds it to a new fake, which names the next call.
    fake.nltk.sentences = [u"tea/NN", u"cold/JJ tea/NN"]
    fakes = [fake.nltk]

    def switch(function):
        successor = FakeNltk(fake.log, fake.nltk.sentences, "nltk%d" % len(fakes))
        successor.after_call = switch
        fakes.append(successor)
        rebind("nltk", successor)
    fake.nltk.after_call = switch

    assert forumstat.get_most_active_topics([], 10) == ranking([(u"tea", 1), (u"cold tea", 1)])
    assert [entry[0] for entry in fake.log if entry[0].startswith("nltk")] == [
        "nltk.sent_tokenize", "nltk1.word_tokenize", "nltk2.word_tokenize",
        "nltk3.pos_tag", "nltk4.pos_tag", "nltk5.RegexpParser"]


def test_get_node_content_is_looked_up_for_every_chunk(forumstat, fake, rebind):
    fake.nltk.sentences = [u"a/NN b/NN", u"c/NN"]
    calls = []

    def second(node):
        calls.append(node)
        return u"second"

    def first(node):
        rebind("get_node_content", second)
        return u"first"
    rebind("get_node_content", first)

    assert forumstat.get_most_active_topics([], 10) == ranking([(u"first", 1), (u"second", 2)])
    assert len(calls) == 2


# ---- the NP filter

def a_filter(forumstat, fake):
    fake.nltk.sentences = [u"x/NN"]
    forumstat.get_most_active_topics([], 10)
    return [entry for entry in fake.log if entry[0] == "subtrees"][0][2]["filter"]


def test_filter_looks_like_a_function(forumstat, fake):
    f = a_filter(forumstat, fake)
    assert f.__name__ == "lambda1"
    assert f.__qualname__ == "get_most_active_topics.<locals>.<lambda>"
    assert f.__module__ == "forumstat"
    assert f.__globals__ is forumstat.__dict__
    assert f.func_globals is forumstat.__dict__
    assert f.__doc__ is None


class Label(object):
    """A label whose equality answers with a marker of what it was given."""

    def __eq__(self, other):
        return ("compared with", other)


class Node(object):
    def __init__(self, label):
        self._label = label

    def label(self, *args, **kwargs):
        assert args == () and kwargs == {}
        if isinstance(self._label, Exception):
            raise self._label
        return self._label


@pytest.mark.parametrize("label, expected", [
    ("NP", True),
    ("VP", False),
    (u"NP", True),
    # The comparison's result, as it comes.
    (Label(), ("compared with", "NP")),
])
def test_filter_compares_the_label(forumstat, fake, label, expected):
    result = a_filter(forumstat, fake)(Node(label))
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("call, message", [
    (lambda f: f(), "lambda1() takes exactly one argument (0 given)"),
    (lambda f: f(Node("NP"), Node("NP")), "lambda1() takes exactly one argument (2 given)"),
    (lambda f: f(x=Node("NP")), "lambda1() takes no keyword arguments"),
    (lambda f: f(Node("NP"), x=1), "lambda1() takes no keyword arguments"),
])
def test_filter_takes_one_positional_argument(forumstat, fake, call, message):
    f = a_filter(forumstat, fake)
    with pytest.raises(TypeError) as excinfo:
        call(f)
    assert str(excinfo.value) == message
    assert our_entries(excinfo) == []
    assert f(Node("NP"), **{}) is True


@pytest.mark.parametrize("node, error", [
    (object(), AttributeError),
    (Node(KeyError("no label")), KeyError),
])
def test_filter_failure(forumstat, fake, node, error):
    with pytest.raises(error) as excinfo:
        a_filter(forumstat, fake)(node)
    assert our_entries(excinfo) == [(FILTER, 35)]


def test_filter_failure_inside_subtrees(forumstat, fake, monkeypatch):
    fake.nltk.sentences = [u"x/NN"]
    monkeypatch.setattr(Parsed, "subtrees", lambda self, filter: [
        node for node in [object()] if filter(node)])
    with pytest.raises(AttributeError) as excinfo:
        forumstat.get_most_active_topics([], 10)
    assert our_entries(excinfo) == [(NAME, 35), (FILTER, 35)]


# ---- failures

def delete_nltk_after(function):
    def setup(fake, rebind):
        def after(name):
            if name == function:
                rebind.delete("nltk")
        fake.nltk.after_call = after
    return setup


@pytest.mark.parametrize("setup, name, line", [
    (lambda fake, rebind: rebind.delete("flatten_questions_titles"),
     "flatten_questions_titles", 26),
    (lambda fake, rebind: rebind.delete("nltk"), "nltk", 27),
    (delete_nltk_after("sent_tokenize"), "nltk", 28),
    # Deleted after the last sentence is tokenized, or tagged.
    (delete_nltk_after("word_tokenize"), "nltk", 29),
    (delete_nltk_after("pos_tag"), "nltk", 31),
    (lambda fake, rebind: rebind.delete("get_node_content"), "get_node_content", 37),
    (lambda fake, rebind: rebind.delete("operator"), "operator", 42),
])
def test_unbound_names(forumstat, fake, rebind, setup, name, line):
    fake.nltk.sentences = [u"x/NN"]
    setup(fake, rebind)
    with pytest.raises(NameError) as excinfo:
        forumstat.get_most_active_topics([], 10)
    assert str(excinfo.value) == "name '%s' is not defined" % name
    assert our_entries(excinfo) == [(NAME, line)]


def test_not_iterable(forumstat, fake):
    fake.nltk.sentences = 5
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_active_topics([], 10)
    assert str(excinfo.value) == "'int' object is not iterable"
    assert our_entries(excinfo) == [(NAME, 28)]

    fake.nltk.sentences = [u"x/NN"]
    Parsed.trees = 5
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_active_topics([], 10)
    assert str(excinfo.value) == "'int' object is not iterable"
    assert our_entries(excinfo) == [(NAME, 36)]


def test_callee_errors_arrive_unchanged(forumstat, fake):
    failure = LookupError("Resource averaged_perceptron_tagger not found.")

    def pos_tag(words):
        raise failure
    fake.nltk.sentences = [u"x/NN"]
    fake.nltk.pos_tag = pos_tag
    with pytest.raises(LookupError) as excinfo:
        forumstat.get_most_active_topics([], 10)
    assert excinfo.value is failure
    assert our_entries(excinfo) == [(NAME, 29)]
    assert excinfo.traceback[-1].name == "pos_tag"


@pytest.mark.parametrize("limit, expected", [
    (0, []),
    (2, [(u"tea", 3), (u"milk", 2)]),
    (100, [(u"tea", 3), (u"milk", 2), (u"cup", 1)]),
    (-1, [(u"tea", 3), (u"milk", 2)]),
    (-3, []),
    # A float is truncated on 2.7; Python 3 converts by __index__ alone
    # (its TypeError: tests/test_calling.py).
    pytest.param(2.9, [(u"tea", 3), (u"milk", 2)], marks=only_py2("3 refuses a float limit")),
])
def test_limit_cuts_the_ranking(forumstat, fake, limit, expected):
    fake.nltk.sentences = [u"tea/NN milk/NN tea/NN", u"cup/NN tea/NN milk/NN"]
    assert forumstat.get_most_active_topics([], limit) == expected


@pytest.mark.parametrize("limit, error", [
    ("ten", TypeError),
    (None, TypeError),
    (-2 ** 31 - 1, OverflowError),
])
def test_limit_is_converted_first(forumstat, fake, limit, error):
    with pytest.raises(error) as excinfo:
        forumstat.get_most_active_topics(iter([]), limit)
    assert our_entries(excinfo) == [(NAME, 25)]
    assert fake.log == []


def test_binding(forumstat, fake):
    with pytest.raises(TypeError) as excinfo:
        forumstat.get_most_active_topics(d=[], limit=1)
    assert str(excinfo.value) == (
        "get_most_active_topics() takes exactly 2 positional arguments (0 given)")
    assert our_entries(excinfo) == [(NAME, 25)]
    assert fake.log == []
    fake.nltk.sentences = [u"tea/NN"]
    assert forumstat.get_most_active_topics(limit=1, data=[]) == [(u"tea", 1)]


# ---- a real forum dump

@pytest.fixture(scope="module")
def coffee():
    with open(realdata_path("coffee-forum.json")) as f:
        return json.load(f)


def test_real_dump(forumstat, coffee):
    """Every count against a plain computation with the same NLTK calls."""
    text = u". ".join(re.sub(r"(\[|\])", " ", q["title"].lower()) for q in coffee)
    parser = nltk.RegexpParser(GRAMMAR)
    counts = {}
    for sentence in nltk.sent_tokenize(text):
        tagged = nltk.pos_tag(nltk.word_tokenize(sentence))
        for tree in parser.parse(tagged).subtrees(filter=lambda t: t.label() == "NP"):
            key = u" ".join(word for word, _ in tree)
            counts[key] = counts.get(key, 0) + 1

    result = forumstat.get_most_active_topics(coffee, 10 ** 6)
    assert dict(result) == counts
    assert len(result) == len(counts)
    assert [count for _, count in result] == sorted(counts.values(), reverse=True)
    assert result[0][1] > 1
