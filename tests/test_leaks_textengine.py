# -*- coding: utf-8 -*-
"""No reference leaks in the native text engine (forumtext): each of its
functions, on its paths that succeed, that hand an input to NLTK and that
fail, leaves the interpreter's reference count and its number of live
objects as it found them (tests/leakcheck.py; `make leaks`)."""
from __future__ import unicode_literals

import pytest

import leakcheck
from conftest import realdata_path
from leakcases import needs_debug
from py23 import PY3

pytestmark = pytest.mark.serial

SENTENCE = "He said \"it's\" (cannot) -- 'tis Mr. Smith's... e.g. U.S. ok?! \u00abx\u00bb."
FOLDING = "I can\u017fnot say it."  # handed to NLTK


@pytest.fixture(scope="module")
def engine():
    from forumreport import analyses, pieces, textengine
    try:
        forumtext = textengine.load()
    except textengine.Unavailable as e:
        pytest.skip("the native text engine cannot run here: %s" % e)
    import forumstat
    import nltk
    text = pieces.text_of(analyses.BY_KEY["most_common_phrases"],
                          forumstat.load_json_data(realdata_path("coffee-forum.json"))[:40])
    tokens = nltk.word_tokenize(SENTENCE)
    yield forumtext, textengine, text, tokens
    textengine._loaded = None
    textengine.load()


TABLE = {"a": 1}


def filled_table(forumtext, sentences, count):
    import nltk
    table = forumtext.table()
    forumtext.merge_packed(table, *count("phrases", sentences, 4, nltk.word_tokenize))
    forumtext.merge_lists(table, ["a", "b"], [1, 2])
    return table


def raising(*arguments):
    raise ValueError("no tokens")


def cases(forumtext, textengine, text, tokens):
    import nltk
    from forumreport import pieces
    tagger = textengine._tagger()
    punkt = pieces.nltk_sentence_tokenizer()._params
    count = forumtext.count_sentences
    expecting = leakcheck.expecting
    sentences = [text[start:end] for start, end in forumtext.sentence_spans(text)]
    return [
        ("treebank", lambda: forumtext.treebank_tokenize(SENTENCE)),
        ("treebank handing over", lambda: forumtext.treebank_tokenize(FOLDING)),
        ("treebank of no text", expecting(TypeError, forumtext.treebank_tokenize, 5)),
        ("word_tokenize", lambda: forumtext.word_tokenize(SENTENCE)),
        ("word_tokenize handing over", lambda: forumtext.word_tokenize(FOLDING)),
        ("sentence spans", lambda: forumtext.sentence_spans(text)),
        ("pos_tag", lambda: forumtext.pos_tag(tokens)),
        ("pos_tag of no list", lambda: forumtext.pos_tag(tuple(tokens))),
        ("pos_tag of a token that is no text", lambda: forumtext.pos_tag(tokens + [5])),
        ("feature order", lambda: forumtext.feature_order(tokens)),
        ("phrases", lambda: count("phrases", sentences, 4, nltk.word_tokenize)),
        ("topics", lambda: count("topics", sentences, 4, textengine._topics_of)),
        ("phrases through NLTK", lambda: count("phrases", [FOLDING], 2, nltk.word_tokenize)),
        ("topics through NLTK", lambda: count("topics", [FOLDING], 4, textengine._topics_of)),
        ("a sentence that is no text", lambda: count("phrases", [b"x"], 2, raising)),
        ("no list", lambda: count("phrases", tuple(sentences), 2, raising)),
        ("a fallback that raises",
         expecting(ValueError, count, "phrases", [FOLDING], 2, raising)),
        ("a fallback that gives no list",
         lambda: count("phrases", [FOLDING], 2, lambda sentence: None)),
        ("an unknown kind", expecting(ValueError, count, "words", sentences, 4, raising)),
        ("arguments missing", expecting(TypeError, count, "phrases", sentences)),
        ("unpacking", lambda: forumtext.unpack(*count("phrases", sentences, 4,
                                                       nltk.word_tokenize))),
        ("unpacking what is no piece's counts",
         expecting(ValueError, forumtext.unpack, b"a\nb", b"", 2)),
        ("adding to a table", lambda: forumtext.add(dict(TABLE), ["a", "b", "c"], [1, 2, 3])),
        ("adding to a table that is no dict",
         expecting(TypeError, forumtext.add, [], ["a"], [1])),
        ("adding a count that does not add",
         expecting(TypeError, forumtext.add, dict(TABLE), ["a"], [None])),
        ("a table", lambda: forumtext.table_dict(filled_table(forumtext, sentences, count))),
        ("a table refusing a piece", expecting(ValueError, forumtext.merge_packed,
                                                forumtext.table(), b"a", b"", 0)),
        ("a table refusing a list",
         lambda: forumtext.merge_lists(forumtext.table(), [b"x" if PY3 else 5], [1])),
        ("the tagger loaded again",
         lambda: forumtext.load_tagger(tagger.model.weights, tagger.tagdict, tagger.classes)),
        ("Punkt loaded again",
         lambda: forumtext.load_punkt(punkt.abbrev_types, punkt.collocations,
                                      punkt.sent_starters, punkt.ortho_context)),
    ]


@needs_debug
def test_no_reference_leaks(engine):
    leaking = []
    for name, call in cases(*engine):
        measurement = leakcheck.measure(call)
        if not measurement.settled:
            leaking.append((name, measurement))
    assert leaking == []


@needs_debug
def test_no_leaks_where_loading_fails(engine):
    forumtext, textengine, _, _ = engine
    tagger = textengine._tagger()
    rows = [
        ("a model with a weight that is no float",
         leakcheck.expecting(ValueError, forumtext.load_tagger, {"bias": {"A": 1}}, {}, ["A"])),
        ("a model with a label that is no text",
         leakcheck.expecting(ValueError, forumtext.load_tagger, {}, {}, ["A", 3])),
        ("Punkt's parameters with no text",
         leakcheck.expecting(ValueError, forumtext.load_punkt, ["ok", 3], [], [], {})),
        ("a collocation that is no pair",
         leakcheck.expecting(ValueError, forumtext.load_punkt, [], ["ab"], [], {})),
    ]
    try:
        leaking = [(name, m) for name, m in ((n, leakcheck.measure(c)) for n, c in rows)
                   if not m.settled]
    finally:
        textengine._loaded = None
        textengine.load()
    assert leaking == []
    assert forumtext.pos_tag(["fine"]) is not None


@needs_debug
def test_no_leaks_where_the_classifier_fails(engine):
    forumtext, textengine, _, _ = engine

    def classifier(characters):
        if "\u4e00" in characters:
            raise ValueError("no classes")
        if "\u4e01" in characters:
            return [0]  # one integer too few or too many
        return textengine.classify(characters)
    forumtext.load(textengine.NLTK_RELEASE, classifier)
    try:
        rows = [
            ("the classifier raises",
             leakcheck.expecting(ValueError, forumtext.treebank_tokenize, "a \u4e00 b")),
            ("the classifier's answer is not one a character",
             leakcheck.expecting(TypeError, forumtext.sentence_spans, "a \u4e01\u4e02 b")),
        ]
        leaking = [(name, m) for name, m in ((n, leakcheck.measure(c)) for n, c in rows)
                   if not m.settled]
    finally:
        forumtext.load(textengine.NLTK_RELEASE, textengine.classify)
    assert leaking == []
