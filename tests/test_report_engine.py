"""forumstat-report's engine: the report computed by worker processes over
pieces of the texts, identical to analyze_data's (values, types, order).
The tests that take the `text_engine` fixture run with either text engine
(forumreport.textengine): NLTK, and the native engine."""
from __future__ import print_function

import os
import sys

import pytest

from conftest import ROOT, realdata_path, run_python, same
from py23 import PY3

SAMPLE = os.path.join(ROOT, "examples", "scrapping-results.json")
KEYS = ["shortest_answer", "most_active_users", "most_active_topics",
        "most_helpful_user", "most_answered_questions", "most_common_phrases"]
# A limit above any table's size: the ranking is then the whole counting
# table, in its iteration order for equal counts.
WHOLE = 10 ** 6

# Bodies and titles that put hard cases at the places where the engine may
# cut: an abbreviation before ". " (no sentence break there), a body ending
# in "...", quotes and brackets on either side of the separator, empty
# bodies and titles, numbers and initials with full stops.
TRICKY_BODIES = [
    "See e.g. the docs for details", "Ask Mr.", "Smith knows it. He said so...",
    "Then what", '"Quoted at the start." he said', "(in brackets.)", "", "",
    "Values like 3. 5 and 4. 6 stay", "U.S. rules apply. Really", "It ends with etc.",
    "Dr. Who", "'single quotes'.", "[a link](http://x.y/z.html). Next",
    "Is it? Yes! No.", "fig. 3 shows it", "He said \"Stop.\" Then left",
    "no. 5 is", "ends with a dot.", "A. B. C. initials", "vs.", "Smith",
]
TRICKY_TITLES = [
    "[Solved] How to sort a dict?", "", "Regex [help]", "Mr. Smith's question",
    "e.g. this", "The U.S. market", "", "Big data vs. small data", "[", "]",
    "Why... and how", "A title.", "(bracketed title)", "Prof. X asks",
]


def tricky_forum(rounds=12):
    """Records that cycle through the tricky texts, each round shifted, so
    that every text stands beside many others."""
    records = []
    for round_ in range(rounds):
        for n in range(len(TRICKY_BODIES)):
            body = TRICKY_BODIES[(n + round_) % len(TRICKY_BODIES)]
            title = TRICKY_TITLES[(n * 3 + round_) % len(TRICKY_TITLES)]
            records.append({"title": title, "body": body, "author": "u%d" % (n % 5),
                            "answers": [{"author": "h%d" % (round_ % 3), "body": body}]})
    return records


def reference(forumstat, data, limit=10, length=4):
    """What the module gives, by analyze_data with its own limits."""
    if (limit, length) == (10, 4):
        return forumstat.analyze_data(data)
    return {"shortest_answer": forumstat.get_shortest_answer(data),
            "most_active_users": forumstat.get_most_active_users(data, limit),
            "most_active_topics": forumstat.get_most_active_topics(data, limit),
            "most_helpful_user": forumstat.get_most_helpful_user(data, limit),
            "most_answered_questions": forumstat.get_most_answered_questions(data, limit),
            "most_common_phrases": forumstat.get_most_common_phrases(data, limit, length)}


# The text engine of engine_result: the command's default, or the one that
# the `text_engine` fixture sets.
TEXT_ENGINE = ["auto"]


@pytest.fixture(params=["nltk", "native"])
def text_engine(request):
    TEXT_ENGINE[0] = request.param
    yield request.param
    TEXT_ENGINE[0] = "auto"


def engine_result(data, jobs=3, pieces=None, progress=None, **options):
    """The local engine's Result of `data` with `jobs` and the settings
    `options` (top, ngram, words_only, text_engine)."""
    from forumreport import local
    from forumreport.settings import settings
    options.setdefault("text_engine", TEXT_ENGINE[0])
    return local.analyze(data, settings(jobs=jobs, **options), pieces=pieces,
                         progress=progress)


def engine_report(data, jobs=3, **options):
    result = engine_result(data, jobs, **options)
    assert result.failures == {}
    return result.report


def identical(forumstat, data, jobs=3, limit=10, length=4, pieces=None):
    expected = reference(forumstat, data, limit, length)
    report = engine_report(data, jobs, top=limit, ngram=length, pieces=pieces)
    return list(report) == KEYS and all(same(report[key], expected[key]) for key in KEYS)


@pytest.fixture(scope="module")
def tricky():
    return tricky_forum()


# --- the pieces ------------------------------------------------------------

@pytest.mark.parametrize("text, cut, accepted", [
    (u"I saw it. Then I left.", 10, True),
    # Punkt knows "Mr." as an abbreviation: no sentence starts at "Smith".
    (u"I asked Mr. Smith today. Then", 12, False),
    (u"Call Dr. Who now. Then", 9, False),
    # After "e.g." Punkt does start a sentence at a capital.
    (u"See e.g. Python for that. Yes", 9, True),
    # Nor after this "...".
    (u"It was fine... Then it broke. ", 15, False),
    (u"He said \"stop.\" Then left", 16, True),
])
def test_a_cut_is_accepted_only_where_a_sentence_starts(text, cut, accepted):
    from forumreport import pieces
    tokenizer = pieces.sentence_tokenizer()
    whole = [text[s:e] for s, e in tokenizer.span_tokenize(text)]
    ok, sentences = pieces.split(text, 0, cut, tokenizer)
    assert ok is accepted
    # The cheap test before the cut agrees, with its text far back or not.
    longer = u"Some words before it all. " * 20 + text
    assert pieces.likely_cut(text, cut, tokenizer) is accepted
    assert pieces.likely_cut(longer, len(longer) - len(text) + cut, tokenizer) is accepted
    if accepted:
        rest = pieces.split(text, cut, len(text), tokenizer)[1]
        assert sentences + rest == whole


def test_cut_points_lie_after_a_separator_before_a_word():
    from forumreport import pieces
    text = u". ".join([u"first body", u"\"quoted\"", u"x", u"", u"(b)", u"next one",
                       u"z\u3000w"] * 20)
    points = pieces.cut_points(text, 50)
    assert points[0] == 0 and points[-1] == len(text)
    assert points == sorted(set(points)) and len(points) > 10
    for point in points[1:-1]:
        assert text[point - 2:point] == u". " and text[point].isalnum()
        # Not before a quote, a bracket or a word that a non-ASCII space ends.
        assert text[point] not in u"(\"z"


def test_few_cut_points_where_the_text_has_none():
    from forumreport import pieces
    assert pieces.cut_points(u"", 8) == [0, 0]
    assert pieces.cut_points(u"one long sentence with no separator", 8) == [0, 35]


# --- the report, identical -------------------------------------------------

@pytest.mark.parametrize("name", ["sample", "beer-forum.json", "coffee-forum.json",
                                  "quantumcomputing-forum.json"])
def test_real_dumps_give_the_whole_tables_in_order(forumstat, name, text_engine):
    """The rankings cut to a limit above the tables' sizes: every key, its
    count and the tie order, with many pieces per text."""
    data = forumstat.load_json_data(SAMPLE if name == "sample" else realdata_path(name))
    assert identical(forumstat, data, jobs=4, limit=WHOLE, pieces=64)


@pytest.mark.parametrize("jobs, pieces", [(2, None), (3, 40), (5, 400)])
def test_tricky_cuts_give_analyze_data_report(forumstat, tricky, jobs, pieces, text_engine):
    assert identical(forumstat, tricky, jobs=jobs, pieces=pieces)
    assert identical(forumstat, tricky, jobs=jobs, limit=WHOLE, pieces=pieces)


@pytest.mark.parametrize("limit, length", [(3, 4), (0, 4), (-2, 4), (WHOLE, 2), (10, 6),
                                           (WHOLE, 1), (WHOLE, 0)])
def test_limit_and_phrase_length(forumstat, tricky, limit, length, text_engine):
    assert identical(forumstat, tricky, jobs=2, limit=limit, length=length, pieces=30)


def test_a_phrase_limit_of_its_own(forumstat, tricky, text_engine):
    # --words-only: the phrases' whole ranking, for the view to cut
    report = engine_report(tricky, jobs=2, top=3, words_only=True, pieces=30)
    expected = reference(forumstat, tricky, 3)
    assert same(report["most_common_phrases"],
                forumstat.get_most_common_phrases(tricky, WHOLE, 4))
    assert len(report["most_common_phrases"]) > 3
    for key in KEYS[:-1]:
        assert same(report[key], expected[key]), key


def test_a_body_of_one_sentence_of_a_million_characters(forumstat, tricky, text_engine):
    words = " ".join("w%d" % (n % 37) for n in range(270000))
    data = tricky[:40] + [{"title": "long", "body": words, "author": "x", "answers": []}] \
        + tricky[40:80]
    assert len(words) > 10 ** 6
    assert identical(forumstat, data, jobs=3, limit=WHOLE, pieces=60)


@pytest.mark.parametrize("data", [[], [{"title": "", "body": "", "author": None,
                                        "answers": []}]])
def test_empty_texts(forumstat, data, text_engine):
    assert identical(forumstat, data, jobs=2, pieces=10)


def always(*arguments):
    return True


def test_a_cut_taken_without_its_check_changes_the_report(forumstat, tricky, monkeypatch):
    """The check is what makes the report exact: accepting every cut splits
    sentences where Punkt does not, and the tables differ."""
    from forumreport import pieces
    split = pieces.split

    def unchecked(text, start, end, tokenizer):
        return True, split(text, start, end, tokenizer)[1]
    monkeypatch.setattr(pieces, "likely_cut", always)
    monkeypatch.setattr(pieces, "split", unchecked)
    assert not identical(forumstat, tricky, jobs=3, limit=WHOLE, pieces=400)


@pytest.fixture
def joined(monkeypatch):
    """The keys of the pieces joined to the next during the test."""
    from forumreport.local import engine
    keys = []
    join = engine.Text.join

    def counted(text, start, end):
        keys.append(text.key)
        return join(text, start, end)
    monkeypatch.setattr(engine.Text, "join", counted)
    return keys


def test_cuts_that_are_no_break_are_joined_and_redone(forumstat, tricky, monkeypatch,
                                                      joined, text_engine):
    """Cut points taken without the cheap test: the workers' check rejects
    some, their pieces are joined to the next, and the report is the same."""
    from forumreport import pieces
    monkeypatch.setattr(pieces, "likely_cut", always)
    assert identical(forumstat, tricky, jobs=3, limit=WHOLE, pieces=400)
    assert set(joined) == set(["most_common_phrases", "most_active_topics"])


def test_the_cheap_cut_test_spares_the_joins(forumstat, tricky, joined, text_engine):
    assert identical(forumstat, tricky, jobs=3, limit=WHOLE, pieces=400)
    assert joined == []


def test_adding_the_pieces_in_another_order_changes_the_report(forumstat, tricky,
                                                               monkeypatch):
    """Ties rank in the table's order: the pieces must be added in text
    order, whatever order they come in."""
    from forumreport import merging, pieces
    from forumreport.local import engine
    accept = engine.Text.accept

    def backwards(text, start, end, counts):
        accept(text, start, end, counts)
        if text.added == len(text.pieces):
            # Rebuild the table from the pieces' counts, last piece first.
            found = [pieces.count(text.analysis, pieces.split(text.text, a, b, tokenizer)[1], 4)
                     for a, b, _ in text.pieces]
            text.table = {}
            for counts in reversed(found):
                merging.add(text.table, counts)
    tokenizer = pieces.sentence_tokenizer()
    monkeypatch.setattr(engine.Text, "accept", backwards)
    assert not identical(forumstat, tricky, jobs=2, limit=WHOLE, pieces=20)


HASH_SEED_CHECK = """
import sys
sys.path.insert(0, %r)
import forumstat
from conftest import same
from test_report_engine import TEXT_ENGINE, identical, tricky_forum
TEXT_ENGINE[0] = %r
data = forumstat.load_json_data(%r) + tricky_forum(4)
print(identical(forumstat, data, jobs=3, pieces=50)
      and identical(forumstat, data, jobs=2, limit=10 ** 6, pieces=80))
"""


@pytest.mark.parametrize("seed", ["0", "1", "4242"])
def test_hash_seeds(seed, text_engine):
    """String hashes, and so set orders inside NLTK and (on 2.7) the tables'
    order, change with the seed: the report stays analyze_data's."""
    here = os.path.dirname(os.path.abspath(__file__))
    code = HASH_SEED_CHECK % (here, text_engine, realdata_path("coffee-forum.json"))
    status, out, err = run_python(code, env={"PYTHONHASHSEED": seed})
    assert (status, out.strip()) == (0, "True"), err


# --- failures --------------------------------------------------------------

def test_a_failing_analysis_leaves_the_others(forumstat, tricky, monkeypatch):
    """An exception in the workers' counting fails that analysis alone."""
    def broken(node):
        raise ValueError("no content")
    monkeypatch.setattr(forumstat, "get_node_content", broken)
    expected = dict((key, value) for key, value in engine_result(tricky, jobs=1).report.items())
    result = engine_result(tricky, jobs=3, pieces=20)
    report, failures = result.report, result.failures
    assert dict(failures) == {"most_active_topics": "ValueError: no content"}
    assert list(report) == [key for key in KEYS if key != "most_active_topics"]
    assert all(same(report[key], expected[key]) for key in report)


def test_a_failing_flattening_fails_its_analysis(forumstat, text_engine):
    data = [{"title": None, "body": "Fine. Body.", "author": "a", "answers": []}]
    result = engine_result(data, jobs=2)
    report, failures = result.report, result.failures
    assert list(failures) == ["most_active_topics"]
    assert failures["most_active_topics"].startswith("AttributeError")
    assert same(report["most_common_phrases"], forumstat.get_most_common_phrases(data, 10, 4))


def test_a_model_that_does_not_load_fails_the_text_analyses(tricky, monkeypatch, text_engine):
    from forumreport import pieces

    def missing():
        raise LookupError("Resource punkt not found.")
    monkeypatch.setattr(pieces, "sentence_tokenizer", missing)
    result = engine_result(tricky, jobs=2)
    report, failures = result.report, result.failures
    assert dict(failures) == dict((key, "LookupError: Resource punkt not found.")
                                  for key in ["most_active_topics", "most_common_phrases"])
    assert list(report) == ["shortest_answer", "most_active_users", "most_helpful_user",
                            "most_answered_questions"]


@pytest.mark.skipif(not PY3, reason="NLTK 3.4.5 on 2.7 has no time limit on a match")
def test_nltk_time_limit_fails_the_text_analyses(tricky, monkeypatch):
    from nltk import redos
    monkeypatch.setattr(redos, "DEFAULT_TIMEOUT", 1e-9)
    result = engine_result(tricky, jobs=2, pieces=4)
    report, failures = result.report, result.failures
    assert sorted(failures) == ["most_active_topics", "most_common_phrases"]
    assert all(cause.startswith("TimeoutError") for cause in failures.values())
    assert len(report) == 4


def test_one_job_reports_the_others_when_analyze_data_fails(forumstat, tricky, monkeypatch):
    def broken(node):
        raise ValueError("no content")
    monkeypatch.setattr(forumstat, "get_node_content", broken)
    from forumreport import local
    events = []
    result = engine_result(tricky, jobs=1, progress=lambda *e: events.append(e))
    report, failures = result.report, result.failures
    assert dict(failures) == {"most_active_topics": "ValueError: no content"}
    assert len(report) == 5
    assert events[-1] == (local.ALL, 1, 1, "most_active_topics failed, the other 5 ran")


def test_progress_counts_the_pieces(forumstat, tricky, text_engine):
    """Each analysis reports its pieces done out of the total, ending done;
    NLTK's functions are never replaced."""
    import nltk
    before = dict((name, getattr(nltk, name)) for name in
                  ["sent_tokenize", "word_tokenize", "pos_tag", "RegexpParser"])
    events = []
    engine_report(tricky, jobs=2, pieces=200, progress=lambda *e: events.append(e))
    for key in KEYS:
        mine = [e for e in events if e[0] == key]
        assert mine[0][3] == "running" and mine[-1][3] == "done"
        assert mine[-1][1] == mine[-1][2] and all(e[1] <= e[2] for e in mine)
    phrases = [e for e in events if e[0] == "most_common_phrases"]
    assert phrases[-1][2] > 10
    assert dict((name, getattr(nltk, name)) for name in before) == before


def test_usable_cores_follow_the_affinity():
    from forumreport.backend import usable_cores
    if not hasattr(os, "sched_getaffinity"):
        pytest.skip("no sched_getaffinity on this Python")
    assert usable_cores() == len(os.sched_getaffinity(0))
    status, out, _ = run_python(
        "import os, sys; sys.path.insert(0, %r); os.sched_setaffinity(0, {0});"
        "from forumreport.backend import usable_cores; print(usable_cores())" % ROOT)
    assert (status, out.strip()) == (0, "1")
