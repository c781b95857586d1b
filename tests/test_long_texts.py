# -*- coding: utf-8 -*-
"""The sentence split of the two language analyses on long texts.

On 3, NLTK 3.10 stops any regular-expression match that runs past its time
limit (nltk.redos.DEFAULT_TIMEOUT, the processor time of the process), and
its sentence split of a text is one such match from start to end.  There the
module hands a long text to NLTK's own sent_tokenize in pieces that end
where a sentence starts; the sentences, and so the rankings, are those of
one call on the whole text.  On 2.7 (no such limit) the text goes to NLTK
whole, as it always did.
"""
from __future__ import unicode_literals

import functools
import io
import json
import os
import random
import string
import subprocess
import sys

import nltk
import pytest
from nltk.util import ngrams as nltk_ngrams

from conftest import MODULE_DIR, ROOT, realdata_path
from py23 import PY3

only_py3 = pytest.mark.skipif(not PY3, reason="NLTK 3.4.5 on 2.7 has no time limit on its "
                                              "matches: the text goes whole to sent_tokenize")

DUMPS = ["beer-forum.json", "coffee-forum.json", "quantumcomputing-forum.json"]


@pytest.fixture
def no_limit(monkeypatch):
    """Lifts NLTK's time limit on a match (where it has one), for the
    reference computations: returns a function that sets it again."""
    if not PY3:
        return lambda seconds: None
    from nltk import redos

    monkeypatch.setattr(redos, "DEFAULT_TIMEOUT", None)
    return lambda seconds: setattr(redos, "DEFAULT_TIMEOUT", seconds)


def questions(bodies, titles=None):
    titles = titles or ["Question %d" % i for i in range(len(bodies))]
    return [{"title": title, "body": body, "author": "someone", "answers": []}
            for title, body in zip(titles, bodies)]


def real_questions():
    data = []
    for name in DUMPS:
        with io.open(realdata_path(name), encoding="utf-8") as f:
            data += json.load(f)
    return data


# Bodies whose joins give the cuts that the split must take or refuse: after
# abbreviations, initials, numbers and ellipses Punkt sees no sentence end;
# quotes and brackets after a full stop are moved to the sentence before;
# a word before white space other than ASCII, a line break, a tab, letters
# beyond ASCII, digits.
FRAGMENTS = [
    "The pump works fine.", "Is it safe?", "Wow!", "See e.g. Smith and Jones.",
    "Mr. Brown agreed.", "Dr. Who said no.", "It came from the U.S. Army.",
    "No. 5 is the best.", "J. R. R. Tolkien wrote it.", "Call at 5 p.m. Tomorrow is fine.",
    "Wait... Then go.", "He said \"stop.\" Then he left.", "(A side note.) Back now.",
    "Prices rose 3.5 per cent. 2 cups are enough.", "Caf\xe9 au lait. \xc9t\xe9 is hot.",
    "Line one.\nLine two.", "A tab.\tAfter it.", "Two spaces.  After them.",
    "A wide space.\u00a0After it.", "Ends in a full stop.", "vs. Other", "etc.",
    "Dec. 5 was cold.", "Cold brew? Yes. Hot brew! No.", "\u201cQuoted.\u201d Next one.",
    "An ideographic space.\u3000After it.", "Grind\u2014then brew. Then wait.",
    "'Single.' After.", "[Bracket.] After.", "Ask: why? Because.", "Tea... Or coffee?",
]

# A stretch in which every ". " before a letter follows an abbreviation:
# no cut is a sentence start for many pieces' lengths.
ABBREVIATIONS = "Mr. Smith met Dr. Jones and Mrs. Brown at St. Mary with Prof. Green and "


def tricky_questions(seed, count):
    """Questions whose bodies and titles are the fragments above, and one
    of the long stretch of abbreviations."""
    rng = random.Random(seed)
    texts = [" ".join(rng.choice(FRAGMENTS) for _ in range(rng.randint(1, 6)))
             for _ in range(count)]
    middle = count // 2
    texts[middle:middle] = [ABBREVIATIONS * 4000 + "the end."]
    return questions(texts, texts)


class Recorded(object):
    """An nltk for the module to call: the given sent_tokenize (NLTK's own,
    so that the module may cut the text, or another), and the steps after it
    recorded: the sentences in the order they are tokenized into words.  The
    word tokenizer gives no words and the tagger one tag, so that nothing
    else costs time."""

    events = []  # see split_calls

    def __init__(self, sent_tokenize):
        self.sentences = []
        self.sent_tokenize = sent_tokenize
        self.RegexpParser = nltk.RegexpParser

    def word_tokenize(self, sentence):
        self.sentences.append(sentence)
        self.events.append(("word_tokenize", None))
        return []

    def pos_tag(self, words):
        return [("a", "DT")]


@pytest.fixture
def recorded(forumstat, monkeypatch):
    """Rebinds the module's nltk to a Recorded one with NLTK's own
    sent_tokenize."""
    made = Recorded(nltk.sent_tokenize)
    monkeypatch.setattr(forumstat, "nltk", made)
    return made


@pytest.fixture
def split_calls(monkeypatch):
    """Records in Recorded.events each text that NLTK's sent_tokenize hands
    to its Punkt tokenizer (the one its cache keeps, which the module's
    calls reach)."""
    if PY3:
        from nltk.tokenize import _get_punkt_tokenizer
        tokenizer = _get_punkt_tokenizer("english")
    else:
        tokenizer = nltk.data.load("tokenizers/punkt/english.pickle")
    tokenize = tokenizer.tokenize

    def recording(text, *args, **kwargs):
        Recorded.events.append(("sent_tokenize", text))
        return tokenize(text, *args, **kwargs)

    monkeypatch.setattr(tokenizer, "tokenize", recording)
    monkeypatch.setattr(Recorded, "events", [])
    return Recorded.events


def pieces(events):
    return [text for name, text in events if name == "sent_tokenize"]


@only_py3
@pytest.mark.parametrize("analysis, flatten", [
    ("get_most_common_phrases", "flatten_questions_body"),
    ("get_most_active_topics", "flatten_questions_titles"),
])
@pytest.mark.parametrize("make", ["real dumps", "tricky"])
def test_long_texts_are_split_as_one_call_splits_them(forumstat, recorded, no_limit,
                                                      split_calls, analysis, flatten, make):
    if make == "real dumps":
        data = real_questions()
        if analysis == "get_most_active_topics":
            data = data * 3  # the titles of the three dumps are 82,000 characters
    else:
        data = tricky_questions(seed=len(analysis), count=2500)
    text = getattr(forumstat, flatten)(data)
    expected = nltk.sent_tokenize(text)
    no_limit(5.0)
    del split_calls[:]
    args = (data, 10, 4) if analysis == "get_most_common_phrases" else (data, 10)
    assert getattr(forumstat, analysis)(*args) == []
    assert recorded.sentences == expected
    calls = len(pieces(split_calls))
    assert calls > 1
    # All of the split comes before the first sentence's words.
    assert [name for name, _ in split_calls] == (["sent_tokenize"] * calls
                                                 + ["word_tokenize"] * len(expected))


def nltk_phrases(text, length):
    """get_most_common_phrases' steps in Python, on one text."""
    counts = {}
    for sentence in nltk.sent_tokenize(text):
        for gram in nltk_ngrams(nltk.word_tokenize(sentence), length):
            if all(word not in string.punctuation for word in gram):
                key = " ".join(gram)
                counts[key] = counts.get(key, 0) + 1
    return sorted(counts.items(), key=lambda item: item[1], reverse=True)


# A body whose sentence split, handed whole, runs long: Punkt reads the
# 150,000 brackets as one word before the full stop, and splits the text
# around that full stop into 150,000 tokens to decide whether a sentence
# ends there, while its match waits for the next full stop.  On pieces, the
# piece that ends just after that full stop holds no later one.  (On the
# machine this was written on, 0.9 s whole against 0.1 s for the longest
# single match, under a limit of 0.25 s.)
PARENTHESES = ["(" * 150000, "Next one is here", "Then the last one is there."]
SHORT_LIMIT = 0.25
# One word of a million brackets: Punkt's split of it runs past the short limit.
MILLION_BRACKETS = ["(" * 1000000, "Next one is here"]


@only_py3
def test_a_text_over_nltks_limit_when_whole_gives_nltks_phrases(forumstat, no_limit):
    data = questions(PARENTHESES)
    text = forumstat.flatten_questions_body(data)
    expected = nltk_phrases(text, 3)
    assert expected == [("Next one is", 1), ("one is here", 1), ("Then the last", 1),
                        ("the last one", 1), ("last one is", 1), ("one is there", 1)]
    no_limit(SHORT_LIMIT)
    with pytest.raises(TimeoutError):
        nltk.sent_tokenize(text)
    assert forumstat.get_most_common_phrases(data, 10, 3) == expected


@pytest.mark.parametrize("long_text", [False, True])
def test_what_is_not_nltks_sent_tokenize_gets_the_whole_text(forumstat, monkeypatch,
                                                              split_calls, long_text):
    """A short text, and any other function (here a wrapper of NLTK's own
    made with functools.wraps), are called once with the text itself; so is
    every text on 2.7."""
    texts = [" ".join(FRAGMENTS)] * (300 if long_text else 3)
    data = questions(texts)
    text = forumstat.flatten_questions_body(data)
    monkeypatch.setattr(forumstat, "flatten_questions_body", lambda d: text)

    @functools.wraps(nltk.sent_tokenize)
    def wrapper(text):
        return nltk.sent_tokenize(text)

    for function in (wrapper, nltk.sent_tokenize):
        del split_calls[:]
        monkeypatch.setattr(forumstat, "nltk", Recorded(function))
        forumstat.get_most_common_phrases(data, 10, 4)
        given = pieces(split_calls)
        if function is nltk.sent_tokenize and long_text and PY3:
            assert len(given) > 1
        else:
            assert len(given) == 1 and given[0] is text


def run_report(args, tmpdir, name):
    """forumstat-report ARGS -o OUT under NLTK's short limit: (exit status,
    the report's bytes, standard error)."""
    out = str(tmpdir.join(name))
    code = ("import sys; from nltk import redos; redos.DEFAULT_TIMEOUT = %r; "
            "from forumreport.cli import main; sys.argv[0] = 'forumstat-report'; "
            "sys.exit(main())" % SHORT_LIMIT)
    # NLTK's patterns hold the characters of a set in their text (their
    # order, and so its messages, change with the hash seed): one seed for all.
    environment = dict(os.environ, SOURCE_DATE_EPOCH="1798148800", PYTHONHASHSEED="0")
    environment["PYTHONPATH"] = os.pathsep.join(
        [MODULE_DIR, ROOT] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep)
                              if p])
    process = subprocess.Popen([sys.executable, "-c", code] + args + ["-o", out],
                               cwd=MODULE_DIR, env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    _, err = process.communicate()
    report = b""
    if os.path.exists(out):
        with open(out, "rb") as f:
            report = f.read()
    return process.returncode, report, err.decode("utf-8")


@only_py3
@pytest.mark.parametrize("engine", ["nltk", "native"])
def test_every_job_count_reports_the_same_on_a_text_over_the_limit(forumstat, tmpdir,
                                                                   write_json, no_limit, engine):
    """With NLTK (one job: the module's split in pieces) and with the native
    text engine."""
    data = questions(PARENTHESES)
    expected = nltk_phrases(forumstat.flatten_questions_body(data), 4)[:10]
    path = write_json(data)
    runs = [run_report([path, "-f", "json", "-j", jobs, "--text-engine", engine], tmpdir,
                       "report-%s.json" % jobs)
            for jobs in ("1", "2")]
    assert runs[0] == runs[1]
    status, report, err = runs[0]
    assert (status, err) == (0, "")
    phrases = json.loads(report.decode("utf-8"))["most_common_phrases"]
    assert phrases == [list(pair) for pair in expected]


@only_py3
def test_every_job_count_fails_alike_where_one_match_is_over_the_limit(tmpdir, write_json):
    """A million brackets before a full stop: Punkt's word split of that one
    decision's context runs past the limit on any piece, and the phrases
    fail with NLTK's TimeoutError whatever the number of jobs."""
    path = write_json(questions(MILLION_BRACKETS))
    runs = [run_report([path, "-f", "json", "-j", jobs, "--text-engine", "nltk"], tmpdir,
                       "report-%s.json" % jobs)
            for jobs in ("1", "2")]
    assert runs[0] == runs[1]
    status, report, err = runs[0]
    assert status == 1
    assert err.startswith("forumstat-report: the analysis most_common_phrases failed: "
                          "TimeoutError: regular-expression match exceeded its %ss time limit"
                          % SHORT_LIMIT)
    assert "most_common_phrases" not in json.loads(report.decode("utf-8"))


@only_py3
def test_the_native_text_engine_counts_where_nltk_is_over_the_limit(forumstat, tmpdir,
                                                                     write_json, no_limit):
    """The same text with the native text engine, which has no time limit:
    every number of jobs reports NLTK's phrases of it without the limit."""
    data = questions(MILLION_BRACKETS)
    expected = nltk_phrases(forumstat.flatten_questions_body(data), 4)[:10]
    assert expected == [("Next one is here", 1)]
    path = write_json(data)
    runs = [run_report([path, "-f", "json", "-j", jobs, "--text-engine", "native"], tmpdir,
                       "report-%s.json" % jobs)
            for jobs in ("1", "2")]
    assert runs[0] == runs[1]
    status, report, err = runs[0]
    assert (status, err) == (0, "")
    phrases = json.loads(report.decode("utf-8"))["most_common_phrases"]
    assert phrases == [list(pair) for pair in expected]


@only_py3
@pytest.mark.parametrize("changed", [
    lambda sentences: tuple(sentences),
    lambda sentences: [sentence.upper() for sentence in sentences],
], ids=["a tuple", "sentences not in the text"])
def test_a_split_unlike_nltks_hands_the_whole_text_over(forumstat, recorded, split_calls,
                                                        monkeypatch, changed):
    """Where what comes back from a piece is not such a list of sentences
    of it (NLTK's own Punkt tokenizer replaced here), the result is that of
    one call on the whole text."""
    from nltk.tokenize import _get_punkt_tokenizer
    tokenizer = _get_punkt_tokenizer("english")
    tokenize = tokenizer.tokenize
    monkeypatch.setattr(tokenizer, "tokenize", lambda text: changed(tokenize(text)))
    data = real_questions()
    text = forumstat.flatten_questions_body(data)
    forumstat.get_most_common_phrases(data, 10, 4)
    assert recorded.sentences == list(changed(tokenize(text)))
    assert pieces(split_calls)[-1] is text
