# -*- coding: utf-8 -*-
"""The native text engine (forumtext, through forumreport.textengine) held
against NLTK itself: Punkt's sentence spans, nltk.word_tokenize, the word
tokenizer's rewrites, nltk.pos_tag and the report's counting of a piece, on
every sentence of the real dumps and on generated text; when it runs and
when it hands an input to NLTK."""
from __future__ import unicode_literals

import io
import json
import os
import re
import subprocess
import sys

import pytest

from conftest import REALDATA, ROOT, realdata_path
from py23 import PY2, PY3
import text_cases

DUMPS = ["beer-forum.json", "coffee-forum.json", "quantumcomputing-forum.json"]


def _load():
    from forumreport import textengine
    try:
        return textengine.load()
    except textengine.Unavailable as e:
        pytest.skip("the native text engine cannot run here: %s" % e)


@pytest.fixture(scope="module")
def forumtext():
    from bench import nltklimit
    nltklimit.lift()  # NLTK 3.10's time limit, for the whole texts of the dumps
    return _load()


@pytest.fixture(scope="module")
def nltk_side():
    """NLTK's own objects that the engine reproduces."""
    import nltk
    from nltk import tokenize
    from forumreport import pieces

    class Side(object):
        punkt = pieces.nltk_sentence_tokenizer()
        treebank = tokenize._treebank_word_tokenizer
        word_tokenize = staticmethod(nltk.word_tokenize)
        pos_tag = staticmethod(nltk.pos_tag)
    return Side


def spans(pairs):
    return [tuple(pair) for pair in pairs]


def assert_same_as_nltk(forumtext, side, text):
    """Every function of the engine against NLTK on one text; returns
    whether the word tokenizer handed the text to NLTK."""
    assert spans(forumtext.sentence_spans(text)) == spans(side.punkt.span_tokenize(text)), text
    for sentence in side.punkt.tokenize(text):
        got = forumtext.treebank_tokenize(sentence)
        if got is not None:
            assert got == side.treebank.tokenize(sentence), sentence
    tokens = side.word_tokenize(text)
    got = forumtext.word_tokenize(text)
    if got is not None:
        assert got == tokens, text
    if tokens:
        assert forumtext.pos_tag(tokens) == side.pos_tag(tokens), tokens
    return got is None


def test_the_engine_runs_with_the_project_data():
    # With the project's NLTK data (../shared/nltk_data, as make test
    # chooses it) the engine must run: the differential tests below would
    # otherwise all skip.
    if not os.path.isdir(os.path.join(os.path.dirname(ROOT), "shared", "nltk_data")):
        pytest.skip("no ../shared/nltk_data")
    from forumreport import textengine
    assert textengine.load() is not None


@pytest.mark.parametrize("dump", DUMPS)
@pytest.mark.parametrize("flatten", ["flatten_questions_titles", "flatten_questions_body"])
def test_every_sentence_of_the_real_dumps(forumtext, nltk_side, forumstat, dump, flatten):
    text = getattr(forumstat, flatten)(forumstat.load_json_data(realdata_path(dump)))
    expected = spans(nltk_side.punkt.span_tokenize(text))
    assert spans(forumtext.sentence_spans(text)) == expected
    handed_over = 0
    for start, end in expected:
        handed_over += assert_same_as_nltk(forumtext, nltk_side, text[start:end])
    # No sentence of real forum text needs NLTK.
    assert handed_over == 0


@pytest.mark.parametrize("seed", range(6))
def test_generated_text(forumtext, nltk_side, seed):
    handed_over = 0
    for text in text_cases.texts(seed, 300):
        handed_over += assert_same_as_nltk(forumtext, nltk_side, text)
    assert handed_over < 300  # most of it is the engine's own


def test_generated_text_by_hypothesis(forumtext, nltk_side):
    from hypothesis import given, settings, HealthCheck

    @settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
    @given(text_cases.strategy())
    def check(text):
        assert_same_as_nltk(forumtext, nltk_side, text)
    check()


EDGES = [
    "",
    " ",
    "\n\n\n",
    ".",
    "...",
    ". . . . .",
    "''''''",
    "``''``",
    "\"\"\"",
    "Hello.",
    "Hello.\n",
    "Hello. \t ",
    "a.b.c. d",
    "Mr. Smith went to Washington. He said 'hi'.",
    "\"It should be part of the previous sentence.\" \"(And the same with this one.)\"",
    "(How does it deal with this parenthesis?)  \"It should be part of the previous sentence.\"",
    "I cannot gimme gonna gotta lemme wanna d'ye mor'n more'n 'tis 'twas it.",
    "WANNA\u00a0go? CANNOT! 'TIS.",
    "acting!!! I said so?! Yes...no.",
    "e.g. this, i.e. that. U.S. government. J. R. R. Tolkien.",
    "3. 1,000.5 -2 ,5 .5 2024 19th",
    "a -- b --- c ---- d",
    "x,y x, y x:y x: y x:",
    "It's John's; they're; I'll; we've; can't; N'T 'S 'M 'D.",
    "end with quote.'",
    "end with quotes.''",
    "\u00abguillemets\u00bb \u201ccurly\u201d \u2018single\u2019 \u201elow\u201c",
    "dashes \u2012 \u2013 \u2014 \u2015 here.",
    "\u017fome long s 's \u017f",
    "\u0130stanbul \u0131s big.",
    "\u212aelvin and \u03a3\u039f\u03a3. \u0391\u03a3 \u03c2",
    "tab\there\x1cfile\x1dgroup\x1erecord\x1funit\x85next\u2028line",
    "digits \u0663\u0664 \u0967 \uff13 \U0001d7d1 \u00b2 \u216b.",
    "emoji \U0001f600. Next.",
    text_cases.long_token(20000),
    "word " * 2000 + ".",
    "." * 5000 + " x",
    "(" * 300 + "a" + ")" * 300 + ".",
]


@pytest.mark.parametrize("text", EDGES, ids=[str(i) for i in range(len(EDGES))])
def test_edge_cases(forumtext, nltk_side, text):
    assert_same_as_nltk(forumtext, nltk_side, text)


def nltk_feature_order(tagger, tokens):
    """The features of each token NLTK's tagger scores, in the order its
    predict() adds their weights (its feature dict's order)."""
    context = tagger.START + [tagger.normalize(word) for word in tokens] + tagger.END
    prev, prev2 = tagger.START
    orders = []
    for i, word in enumerate(tokens):
        tag = tagger.tagdict.get(word)
        if not tag:
            features = tagger._get_features(i, word, context, prev, prev2)
            orders.append(list(features))
            tag, _ = tagger.model.predict(features)
        prev2, prev = prev, tag
    return orders


def test_the_summation_order_is_nltks(forumtext, nltk_side, forumstat):
    # On 2.7 the order of a dict of 14 features follows the string hash:
    # the engine computes each token's, and sums in that order.
    from forumreport import textengine
    tagger = textengine._tagger()
    text = forumstat.flatten_questions_titles(
        forumstat.load_json_data(realdata_path("beer-forum.json")))
    compared = 0
    for sentence in nltk_side.punkt.tokenize(text):
        tokens = nltk_side.word_tokenize(sentence)
        got = forumtext.feature_order(tokens)
        assert got == nltk_feature_order(tagger, tokens)
        compared += len(got)
    assert compared > 1000


# Run in a fresh interpreter with another hash secret: the tags and the
# summation order, which on 2.7 move with the secret, against NLTK's.
HASH_SEED_SCRIPT = r"""
import json, sys
sys.path[:0] = [%(module_dir)r, %(root)r]
import forumstat, nltk
from forumreport import textengine, pieces
forumtext = textengine.load()
tagger = textengine._tagger()
sys.path.insert(0, %(tests)r)
from test_textengine import nltk_feature_order
text = forumstat.flatten_questions_titles(forumstat.load_json_data(%(dump)r))
tags = orders = 0
for sentence in pieces.nltk_sentence_tokenizer().tokenize(text):
    tokens = nltk.word_tokenize(sentence)
    tags += forumtext.pos_tag(tokens) != nltk.pos_tag(tokens)
    orders += [list(r) for r in forumtext.feature_order(tokens)] != nltk_feature_order(tagger, tokens)
print(json.dumps([tags, orders]))
"""


@pytest.mark.parametrize("seed", ["1", "4242", "random"])
def test_tags_under_other_hash_secrets(forumtext, seed):
    from conftest import MODULE_DIR
    script = HASH_SEED_SCRIPT % {"module_dir": MODULE_DIR, "root": ROOT,
                                 "tests": os.path.dirname(os.path.abspath(__file__)),
                                 "dump": realdata_path("coffee-forum.json")}
    env = dict(os.environ, PYTHONHASHSEED=seed)
    out = subprocess.check_output([sys.executable, "-c", script], env=env, cwd=ROOT)
    assert json.loads(out.decode("ascii").strip().splitlines()[-1]) == [0, 0]


@pytest.fixture
def own_model(forumtext):
    """Loads a model of the test's own into the engine (and an NLTK tagger
    with it), and the real one back afterwards."""
    from nltk.tag.perceptron import PerceptronTagger
    from forumreport import textengine

    def load(weights, tagdict, classes):
        tagger = PerceptronTagger(load=False)
        tagger.model.weights, tagger.tagdict = weights, tagdict
        tagger.classes = tagger.model.classes = set(classes)
        forumtext.load_tagger(weights, tagdict, tagger.classes)
        return tagger
    yield load
    textengine._loaded = None
    textengine.load()


def test_ties_go_to_the_larger_label(own_model, forumtext):
    tagger = own_model({"bias": {"A": 1.0, "B": 1.0}, "i word lone": {"A": -1.0, "B": -1.0}},
                       {"known": "A"}, ["A", "B", "C"])
    for tokens in (["other"], ["lone"], ["known", "other"]):
        assert forumtext.pos_tag(tokens) == tagger.tag(tokens)
    assert [tag for _, tag in forumtext.pos_tag(["other", "lone", "known"])] == ["B", "C", "A"]


def test_the_order_of_the_sum_decides_exact_ties(own_model, forumtext):
    # A's score is 0.1 + 0.2 + 0.3 in some order: 0.6 exactly when 0.2 and
    # 0.3 come first (a tie with B's 0.6, which the larger label wins),
    # else 0.6000000000000001 (A wins).  The order is the feature dict's.
    words = ["%s%s" % (first, rest) for first in "bcdfghjklmnpqrstvwxz"
             for rest in ("ark", "ot")]
    weights = {"bias": {"B": 0.6}}
    for word in words:
        weights["i suffix " + word[-3:]] = {"A": 0.1}
        weights["i word " + word] = {"A": 0.2}
        weights["i pref1 " + word[0]] = {"A": 0.3}
    tagger = own_model(weights, {}, ["A", "B"])
    tags = []
    for word in words:
        got = forumtext.pos_tag([word])
        assert got == tagger.tag([word]), word
        tags.append(got[0][1])
    if PY2:
        # 2.7's slot order puts the three first in various orders.
        assert set(tags) == set(["A", "B"])


def test_a_model_the_engine_cannot_hold_exactly(forumtext, own_model):
    with pytest.raises(ValueError):
        forumtext.load_tagger({"i word caf\u00e9": {"A": 1.0}}, {}, ["A"])
    with pytest.raises(ValueError):
        forumtext.load_tagger({"bias": {"A": 1}}, {}, ["A"])
    with pytest.raises(ValueError):
        forumtext.load_tagger({}, {}, ["\u00c4"])


# Characters that a case-insensitive rule of the word tokenizer takes for
# an ASCII letter (under one engine or the other): the engine hands the
# sentences that hold one to NLTK.
FOLDING = ["\u017f", "\u0130", "\u212a"]


@pytest.mark.parametrize("character", FOLDING)
def test_a_folding_character_goes_to_nltk(forumtext, nltk_side, character):
    from forumreport import textengine
    assert textengine.classify(character) == [textengine.classify(character)[0] |
                                              textengine.CASE_FOLDS]
    sentence = "I can%snot say 'ti%s, d'ye %see." % (character, character, character)
    assert forumtext.treebank_tokenize(sentence) is None
    assert forumtext.word_tokenize(sentence) is None
    # The counting still gives NLTK's counts, asking NLTK for the tokens.
    for key in ("most_common_phrases", "most_active_topics"):
        text = "Fine words here. " + sentence + " More fine words here."
        assert count_natively(key, text) == count_by_nltk(key, text)


def test_no_ascii_character_folds():
    from forumreport import textengine
    assert not any(classes & textengine.CASE_FOLDS
                   for classes in textengine.classify("".join(map(chr_, range(128)))))


chr_ = chr if PY3 else unichr  # noqa: F821


PHRASES, TOPICS = "most_common_phrases", "most_active_topics"


def count_natively(key, text, length=4, start=0, end=None):
    from forumreport import analyses, pieces, textengine
    assert textengine.start("native")
    try:
        return textengine.count_piece(analyses.BY_KEY[key], text, start,
                                      len(text) if end is None else end,
                                      pieces.sentence_tokenizer(), length)
    finally:
        textengine.stop()


def count_by_nltk(key, text, length=4, start=0, end=None):
    from forumreport import analyses, pieces, textengine
    textengine.stop()
    accepted, counts = textengine.count_piece(analyses.BY_KEY[key], text, start,
                                              len(text) if end is None else end,
                                              pieces.sentence_tokenizer(), length)
    return accepted, counts and (list(counts[0]), list(counts[1]))


def listed(outcome):
    accepted, counts = outcome
    return accepted, counts and (list(counts[0]), list(counts[1]))


@pytest.mark.parametrize("dump", DUMPS)
@pytest.mark.parametrize("key, length", [(PHRASES, 1), (PHRASES, 2), (PHRASES, 4),
                                         (PHRASES, 7), (TOPICS, 4)])
def test_the_counts_of_a_whole_text(forumtext, forumstat, dump, key, length):
    from forumreport import analyses, pieces
    text = pieces.text_of(analyses.BY_KEY[key], forumstat.load_json_data(realdata_path(dump)))
    got = listed(count_natively(key, text, length))
    assert got == count_by_nltk(key, text, length)
    keys, counts = got[1]
    assert all(type(k) is type("") for k in keys) and all(type(n) is int for n in counts)


def test_the_cut_of_a_piece(forumtext, forumstat):
    # A piece is accepted only when a sentence starts at its end, and then
    # counts the sentences before it: as pieces.split decides.
    from forumreport import analyses, pieces
    text = pieces.text_of(analyses.BY_KEY[PHRASES],
                          forumstat.load_json_data(realdata_path("coffee-forum.json")))
    points = pieces.cut_points(text, 12)
    tried = set()
    for start, end in zip(points, points[1:]):
        for cut in (end, end + 3, text.find(" ", end + 1) % (len(text) + 1)):
            got = listed(count_natively(PHRASES, text, 4, start, cut))
            tried.add(got[0])
            assert got == count_by_nltk(PHRASES, text, 4, start, cut)
    assert tried == set([True, False])


@pytest.mark.skipif(PY3, reason="3 has no byte strings for text")
def test_a_byte_string_text_is_nltks(forumtext):
    text = str("A plain byte string. It is counted by NLTK. It is counted by NLTK.")
    expected = count_by_nltk(PHRASES, text)
    assert listed(count_natively(PHRASES, text)) == expected
    assert type(expected[1][0][0]) is str


def outcome(count, *arguments):
    try:
        return listed(count(*arguments))
    except Exception as e:
        return type(e)


def test_phrases_of_no_words_are_nltks(forumtext):
    # nltk's ngrams decides what phrases of 0 words (or -1) are (on 3 it
    # raises).
    text = "Some words here. And more words."
    for length in (0, -1):
        assert outcome(count_natively, PHRASES, text, length) == \
            outcome(count_by_nltk, PHRASES, text, length)


@pytest.fixture
def engine_state():
    """textengine's state, put back as it was after the test."""
    from forumreport import textengine
    saved = textengine._native, textengine._loaded
    yield textengine
    textengine._native, textengine._loaded = saved


def unavailable_because(textengine, monkeypatch, patch):
    patch(monkeypatch)
    with pytest.raises(textengine.Unavailable) as raised:
        textengine.check()
    with pytest.raises(textengine.Unavailable):
        textengine.start("native")
    assert textengine.start("auto") is False and not textengine.native()
    return str(raised.value)


def test_another_nltk_release(engine_state, monkeypatch):
    import nltk
    message = unavailable_because(
        engine_state, monkeypatch, lambda m: m.setattr(nltk, "__version__", "3.9.1"))
    assert "NLTK 3.9.1" in message and engine_state.NLTK_RELEASE in message


def test_another_model_file(engine_state, monkeypatch):
    name = sorted(engine_state.MODEL_DIGESTS)[-1]
    message = unavailable_because(
        engine_state, monkeypatch,
        lambda m: m.setitem(engine_state.MODEL_DIGESTS, name, "0" * 64))
    assert name in message


def test_a_missing_model_file(engine_state, monkeypatch):
    name = "taggers/nowhere/none.pickle"
    message = unavailable_because(
        engine_state, monkeypatch,
        lambda m: m.setitem(engine_state.MODEL_DIGESTS, name, "0" * 64))
    assert name in message


def test_the_engine_not_built(engine_state, monkeypatch):
    message = unavailable_because(
        engine_state, monkeypatch, lambda m: m.setitem(sys.modules, "forumtext", None))
    assert "not built" in message


@pytest.mark.skipif(PY2, reason="2.7's NLTK runs no `regex`")
def test_another_regex_release(engine_state, monkeypatch):
    import regex
    message = unavailable_because(
        engine_state, monkeypatch, lambda m: m.setattr(regex, "__version__", "2020.1.1"))
    assert "2020.1.1" in message and all(r in message for r in engine_state.REGEX_RELEASES)


def test_the_modes(engine_state, forumtext):
    assert engine_state.start("native") is True and engine_state.native()
    assert engine_state.start("auto") is True and engine_state.native()
    assert engine_state.start("nltk") is False and not engine_state.native()
    with pytest.raises(ValueError):
        engine_state.start("fast")


def all_characters():
    return "".join(chr_(c) for c in range(0x110000) if not 0xD800 <= c < 0xE000)


def members(pattern, text):
    return set(match.start() for match in pattern.finditer(text))


def test_one_class_serves_the_patterns_that_share_it():
    # Each class of the engine stands for several of NLTK's patterns,
    # compiled with different flags (the word tokenizer's \s with re.U and
    # without, Punkt's with re.VERBOSE, its realignment's with
    # re.MULTILINE): on every code point they must agree, and agree with
    # the one pattern the classifier runs.
    text = all_characters()
    if PY3:
        import regex
        groups = [
            [regex.compile(r"\s", flags) for flags in (0, re.U, re.U | re.VERBOSE, re.MULTILINE)],
            [regex.compile(r"\d", flags) for flags in (0, re.U)],
            [regex.compile(r"\w", flags) for flags in (0, re.U)],
        ]
    else:
        groups = [
            [re.compile(r"\s", flags) for flags in (0, re.MULTILINE)],
            [re.compile(r"\s", flags) for flags in (re.U, re.U | re.VERBOSE)],
        ]
    for group in groups:
        found = [members(pattern, text) for pattern in group]
        assert all(f == found[0] for f in found[1:])


def test_the_interpreters_whitespace_holds_every_pattern_space():
    # The sentence split's rstrip() and the tokens' split() use str.isspace:
    # every space of the patterns is one, so that an rstrip never stops
    # inside a run of pattern spaces.
    from forumreport import textengine
    text = all_characters()
    classes, _ = textengine._patterns()
    spaces = set(i for i, c in enumerate(text) if c.isspace())
    for bit, pattern in classes:
        if bit & (textengine.TOKENIZER_SPACE | textengine.PUNKT_SPACE |
                  textengine.REALIGN_SPACE | textengine.FINAL_PERIOD_SPACE):
            assert members(pattern, text) <= spaces


@pytest.mark.parametrize("name", ["word_tokenize", "pos_tag", "RegexpParser"])
def test_a_rebound_nltk_function(engine_state, monkeypatch, name):
    import nltk
    message = unavailable_because(
        engine_state, monkeypatch,
        lambda m: m.setattr(nltk, name, lambda *a, **k: getattr(nltk.tokenize, name)))
    assert "nltk.%s is rebound" % name in message


def test_a_rebound_node_content(engine_state, monkeypatch, forumstat):
    message = unavailable_because(
        engine_state, monkeypatch,
        lambda m: m.setattr(forumstat, "get_node_content", lambda node: "x"))
    assert "forumstat.get_node_content is rebound" in message


def native_report(data, jobs, pieces=None, limit=10, length=4, text_engine="native"):
    from forumreport import local
    from forumreport.settings import settings
    result = local.analyze(data, settings(jobs=jobs, top=limit, ngram=length,
                                          text_engine=text_engine), pieces=pieces)
    assert result.failures == {}
    return result.report


def same_report(forumstat, report, expected):
    from conftest import same
    from test_report_engine import KEYS
    return list(report) == KEYS and all(same(report[key], expected[key]) for key in KEYS)


@pytest.mark.parametrize("limit, length", [(10, 4), (10 ** 6, 4), (10 ** 6, 1), (3, 6)])
def test_one_job_counts_the_texts_here(forumtext, forumstat, limit, length, monkeypatch):
    # With one job and the native engine the text analyses are counted in
    # this process, whole: no worker, and analyze_data's report.
    from test_report_engine import reference, tricky_forum
    from forumreport.local import workers

    def no_worker(*arguments):
        raise AssertionError("a worker was forked")
    monkeypatch.setattr(workers.Workers, "__init__", no_worker)
    for data in (tricky_forum(), forumstat.load_json_data(realdata_path("beer-forum.json"))):
        assert same_report(forumstat, native_report(data, 1, limit=limit, length=length),
                           reference(forumstat, data, limit, length))


@pytest.fixture
def no_nltk_match_on_text(monkeypatch):
    """NLTK 3.10 runs every match of its patterns under its time limit
    (nltk/redos.py): during the test, any match in a worker process, or on
    a string longer than a resource name in this one, stops at once as the
    limit would stop it."""
    from nltk import redos
    parent = os.getpid()

    def guarded(method):
        def run(self, *arguments, **keywords):
            if os.getpid() != parent or any(
                    isinstance(a, str) and len(a) > 256 for a in arguments):
                raise TimeoutError("a match on forum text")
            return method(self, *arguments, **keywords)
        return run
    for name in ("search", "match", "fullmatch", "findall", "split", "sub", "subn", "finditer"):
        monkeypatch.setattr(redos.TimedPattern, name, guarded(getattr(redos.TimedPattern, name)))


@pytest.mark.skipif(PY2, reason="NLTK 3.4.5 on 2.7 has no time limit on a match")
@pytest.mark.parametrize("jobs, pieces", [(1, None), (2, None), (3, 64)])
@pytest.mark.parametrize("text_engine", ["native", "auto"])
def test_no_nltk_match_runs_on_forum_text(forumtext, forumstat, jobs, pieces, text_engine,
                                          request):
    from forumreport import local
    from forumreport.settings import settings
    data = forumstat.load_json_data(realdata_path("quantumcomputing-forum.json"))
    expected = forumstat.analyze_data(data)
    request.getfixturevalue("no_nltk_match_on_text")
    assert same_report(forumstat, native_report(data, jobs, pieces, text_engine=text_engine),
                       expected)
    # NLTK's own counting does run its patterns there.
    result = local.analyze(data, settings(jobs=jobs, text_engine="nltk"), pieces=pieces)
    assert sorted(result.failures) == ["most_active_topics", "most_common_phrases"]


def test_a_pieces_counts_pickled_and_unpacked(forumtext, forumstat):
    # A worker sends its piece's counts packed; unpickled they are packed
    # still, and unpack as the lists that NLTK's counting gives.
    import pickle
    from forumreport import analyses, backend, pieces, textengine
    analysis = analyses.BY_KEY[TOPICS]
    text = pieces.text_of(analysis, forumstat.load_json_data(realdata_path("beer-forum.json")))
    assert textengine.start("native")
    try:
        counts = pieces.count(analysis, pieces.split(text, 0, len(text),
                                                     pieces.sentence_tokenizer())[1], 4)
    finally:
        textengine.stop()
    assert isinstance(counts, textengine.Packed)
    sent = pickle.loads(backend.pickled(counts))
    assert isinstance(sent, textengine.Packed) and len(backend.pickled(counts)) < len(
        backend.pickled(sent.lists()))
    assert listed((True, sent.lists())) == count_by_nltk(TOPICS, text)
    keys, numbers = sent
    assert (keys, numbers) == sent.lists()
    assert listed((True, forumtext.unpack(b"", b"", 0))) == (True, ([], []))
    assert forumtext.unpack(b"a\nb\n", b"\x01\x81\x01", 2) == (["a", "b"], [1, 129])
    for keys, counts, n in [(b"a\nb\n", b"\1", 1), (b"a", b"\1", 1), (b"\xff\n", b"\1", 1),
                            (b"a\n", b"\x81", 1), (b"a\n", b"\1\1", 1), (b"a\n", b"", 1)]:
        with pytest.raises(ValueError):
            forumtext.unpack(keys, counts, n)


@pytest.mark.parametrize("counts", [
    (["a", "b", "a"], [1, 2, 3]),
    (["b", "c"], [10 ** 30, 1]),      # a long sum
    (["c", "d", "e"], [1, 1]),        # zip stops at the shorter
    ([], []),
])
def test_adding_counts_as_merging_add_does(forumtext, counts):
    from forumreport import merging
    start = {"b": 5, "x": 1}
    expected, got = dict(start), dict(start)
    merging.add(expected, counts)
    forumtext.add(got, *counts)
    assert list(got.items()) == list(expected.items())
    assert [type(v) for v in got.values()] == [type(v) for v in expected.values()]


def test_a_table_adds_pieces_as_merging_add_does(forumtext, forumstat):
    # The pieces' counts, packed or as lists, added up in forumtext, give
    # the dict that merging.add gives: the same items in the same order.
    from forumreport import analyses, merging, pieces, textengine
    analysis = analyses.BY_KEY[PHRASES]
    text = pieces.text_of(analysis, forumstat.load_json_data(realdata_path("coffee-forum.json")))
    points = pieces.cut_points(text, 8)
    table, expected = textengine.Table(), {}
    assert textengine.start("native")
    try:
        for n, (start, end) in enumerate(zip(points, points[1:])):
            accepted, sentences = pieces.split(text, start, end, pieces.sentence_tokenizer())
            assert accepted
            counts = pieces.count(analysis, sentences, 2)
            table.add(counts if n % 2 else counts.lists())
            merging.add(expected, counts.lists())
    finally:
        textengine.stop()
    got = table.dict()
    assert list(got.items()) == list(expected.items()) and len(got) > 1000
    assert textengine.table_dict(got) is got


def test_a_table_of_keys_that_are_not_text(forumtext):
    # 2.7's byte-string keys, or counts that are no ints, stay as they are:
    # the table goes on as a dict from there.
    from forumreport import merging, textengine
    parts = [(["a", "b"], [1, 2]), ([str("b"), str("c")], [3, 1]), (["a", "d"], [1, 1])]
    if PY3:
        parts[1] = (["b", "c"], [3, 1.5])
    table, expected = textengine.Table(), {}
    for counts in parts:
        table.add(counts)
        merging.add(expected, counts)
    got = table.dict()
    assert list(got.items()) == list(expected.items())
    assert [type(k) for k in got] == [type(k) for k in expected]
    assert [type(v) for v in got.values()] == [type(v) for v in expected.values()]


def test_a_table_refuses_what_is_no_pieces_counts(forumtext):
    table = forumtext.table()
    forumtext.merge_packed(table, b"a\n", b"\1", 1)
    for keys, counts, n in [(b"a\nb\n", b"\0", 1), (b"\xc3\n", b"\0", 1)]:
        with pytest.raises(ValueError):
            forumtext.merge_packed(table, keys, counts, n)
    with pytest.raises(TypeError):
        forumtext.merge_packed("no table", b"a\n", b"\0", 1)
    assert forumtext.table_dict(table) == {"a": 1}


def test_no_load_while_a_call_is_counting(forumtext):
    # The classifier is Python code: while it runs, another thread (here
    # the classifier itself) may call the engine; loading then is refused,
    # and the call under way finishes as it would.
    from forumreport import textengine
    attempts = []

    def classifier(characters):
        try:
            forumtext.load(textengine.NLTK_RELEASE, textengine.classify)
        except RuntimeError as e:
            attempts.append(str(e))
        return textengine.classify(characters)
    forumtext.load(textengine.NLTK_RELEASE, classifier)
    try:
        assert forumtext.treebank_tokenize("caf\u00e9 cr\u00e8me.") == ["caf\u00e9", "cr\u00e8me", "."]
        assert forumtext.pos_tag(["\u00fcber", "alles"]) is not None
    finally:
        forumtext.load(textengine.NLTK_RELEASE, textengine.classify)
    assert attempts and all("cannot load while it is counting" in a for a in attempts)


@pytest.mark.parametrize("dump", ["coffee-forum.json", "quantumcomputing-forum.json"])
def test_the_command_gives_the_same_bytes_with_either_engine(tmpdir, dump):
    from test_report_command import run_command
    outputs = []
    for engine in ("nltk", "native", "auto"):
        for jobs in ("1", "3"):
            out = str(tmpdir.join("report-%s-%s.json" % (engine, jobs)))
            status, stdout, err = run_command([realdata_path(dump), "-f", "json", "-j", jobs,
                                               "--text-engine", engine, "-o", out])
            assert (status, stdout, err) == (0, b"", "")
            with io.open(out, "rb") as f:
                outputs.append(f.read())
    assert outputs[1:] == outputs[:1] * 5


# The command with the engine made unavailable in its own process.
UNAVAILABLE = r"""
import sys
sys.modules["forumtext"] = None
from forumreport import cli
sys.exit(cli.main(sys.argv[1:]))
"""


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_native_stops_the_command_where_it_cannot_run(tmpdir, jobs):
    from test_report_command import command_env
    out = str(tmpdir.join("report.json"))
    runs = {}
    for engine in ("native", "auto", "nltk"):
        process = subprocess.Popen(
            [sys.executable, "-c", UNAVAILABLE, realdata_path("coffee-forum.json"), "-f",
             "json", "-j", jobs, "--text-engine", engine, "-o", out],
            env=command_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, err = process.communicate()
        runs[engine] = process.returncode, err.decode("utf-8")
    assert runs["native"] == (2, "forumstat-report: --text-engine native cannot run: the "
                                 "native text engine is not built (%s)\n" % (
                                     "No module named forumtext" if PY2 else
                                     "import of forumtext halted; None in sys.modules"))
    assert runs["auto"] == runs["nltk"] == (0, "")
    assert os.path.exists(out)


def test_the_option_and_its_values():
    from test_report_command import run_command
    status, _, err = run_command([realdata_path("coffee-forum.json"), "--text-engine", "fast"])
    assert status == 2 and "--text-engine" in err and "'fast'" in err
    status, out, _ = run_command(["--help"])
    assert status == 0 and b"--text-engine {auto,native,nltk}" in out


def test_a_cluster_worker_says_why_native_cannot_run(engine_state, monkeypatch):
    from forumreport.cluster import tasks
    monkeypatch.setitem(sys.modules, "forumtext", None)
    assert "not built" in tasks.prepare("native")
    assert tasks.prepare("auto") is None and not engine_state.native()
    monkeypatch.delitem(sys.modules, "forumtext")
    assert tasks.prepare("native") is None and engine_state.native()
    del tasks._TOKENIZER[:]
