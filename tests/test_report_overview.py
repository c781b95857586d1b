"""forumstat-report's overview in each format, the fields that some dumps
carry (dates, tags, ids, accepted answers), and the settings --top, --ngram,
--words-only, --site, --version."""
from __future__ import print_function

import codecs
import collections
import csv
import io
import json
import os
import re
import time

import pytest

from conftest import ROOT
from py23 import PY3
from test_report_command import KEYS, REPORT_TIME, SAMPLE, as_json_values, run_command

LONG_TITLE = ("Why does my grinder make coffee that tastes bitter when the beans "
              "are fresh and the water is at ninety degrees?")


def question(author, title, answers, **fields):
    record = {"author": author, "title": title, "body": "Is %s good?" % title,
              "answers": answers}
    record.update(fields)
    return record


def answer(author, **fields):
    record = {"author": author, "body": "Yes, by %s." % author}
    record.update(fields)
    return record


# Five questions by three askers (one of them null), seven answers by four
# answerers, two questions unanswered: answers per question 3, 2, 2, 0, 0.
PLAIN = [
    question("ann", "Grinders", [answer("bob"), answer("cy"), answer("bob")]),
    question("bob", LONG_TITLE, [answer("ann"), answer(None)]),
    question("ann", "Water", [answer("cy"), answer("cy")]),
    question(None, "Milk", []),
    question("ann", "Cups", []),
]

# The same forum with the fields: dates over three months (February without
# posts), tags, ids, and accepted answers on two questions.
META = [
    question("ann", "Grinders", [
        answer("bob", id=11, date="2014-01-21T21:00:00.1Z", accepted=False),
        answer("cy", id=12, date="2014-03-02T08:00:00Z", accepted=True),
        answer("bob", id=13, date="2014-03-03T08:00:00Z", accepted=False)],
        id=1, date="2014-01-21T20:26:05.383Z", tags=["grinder", "taste"], score=3),
    question("bob", LONG_TITLE, [
        answer("ann", id=14, date="2014-01-22T10:00:00Z", accepted=True),
        answer(None, id=15, date="2014-01-23T10:00:00Z", accepted=False)],
        id=2, date="2014-01-22T09:00:00Z", tags=["taste"], score=0),
    question("ann", "Water", [
        answer("cy", id=16, date="2014-03-05T10:00:00Z", accepted=False),
        answer("cy", id=17, date="2014-03-06T10:00:00Z", accepted=False)],
        id=3, date="2014-03-04T09:00:00Z", tags=["water", "taste"], score=1),
    question(None, "Milk", [], id=4, date="2014-03-09T09:00:00Z", tags=[], score=0),
    question("ann", "Cups", [], id=5, date="2014-03-10T09:00:00Z", tags=["cups"], score=2),
]

FIGURES = collections.OrderedDict([
    ("questions", 5), ("answers", 7), ("distinct_askers", 3), ("distinct_answerers", 4),
    ("unanswered", 2), ("unanswered_share", 0.4),
    ("answers_per_question", {"mean": 1.4, "median": 2, "max": 3}),
])
META_FIGURES = dict(
    first_date="2014-01-21T20:26:05.383Z", last_date="2014-03-10T09:00:00Z",
    accepted=2, accepted_share=0.4,
    top_tags=[["taste", 3], ["grinder", 1], ["water", 1], ["cups", 1]],
    per_month=[["2014-01", 2, 3], ["2014-02", 0, 0], ["2014-03", 3, 4]])
MADE = "2026-12-24T21:46:40Z"
ENVIRONMENT = {"SOURCE_DATE_EPOCH": REPORT_TIME}


def write_dump(tmpdir, records, name="forum.json"):
    path = tmpdir.join(name)
    path.write_binary(json.dumps(records).encode("utf-8"))
    return str(path)


def run_json(args):
    status, out, err = run_command(args, env=ENVIRONMENT)
    assert (status, err) == (0, "")
    return json.loads(out.decode("utf-8"), object_pairs_hook=collections.OrderedDict)


@pytest.mark.parametrize("records, extra", [(PLAIN, {}), (META, META_FIGURES)],
                         ids=["without the fields", "with the fields"])
def test_overview_figures(tmpdir, records, extra):
    path = write_dump(tmpdir, records)
    overview = run_json([path, "-f", "json"])["overview"]
    assert list(overview)[:3] == ["file", "size", "made"]
    assert (overview["file"], overview["size"], overview["made"]) == (
        "forum.json", os.path.getsize(path), MADE)
    expected = dict(FIGURES, **extra)
    assert dict((key, overview[key]) for key in list(overview)[3:]) == expected


def test_overview_of_an_empty_forum_and_an_even_median(tmpdir):
    from forumreport import overview
    empty = overview.summary([], "forum.json", None, now=0)
    assert (empty["questions"], empty["unanswered_share"], empty["made"]) == (
        0, None, "1970-01-01T00:00:00Z")
    assert empty["answers_per_question"] == {"mean": None, "median": None, "max": None}
    assert "per_month" not in empty and "top_tags" not in empty
    two = overview.summary(PLAIN[:2], "forum.json", None)
    assert two["answers_per_question"] == {"mean": 2.5, "median": 2.5, "max": 3}


def test_the_time_of_the_report(monkeypatch):
    from forumreport.overview import report_time
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    before = report_time(time.time() - 1)
    made = report_time()
    assert before < made <= report_time(time.time() + 1)
    assert re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", made)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "86400")
    assert report_time() == "1970-01-02T00:00:00Z"


def test_fields_of_the_wrong_kind_are_passed_over(tmpdir):
    from forumreport import overview
    records = [question("a", "T", [answer("b", date=7, accepted="yes")],
                        date="yesterday", tags="coffee")]
    figures = overview.summary(records, "forum.json", None)
    # An "accepted" key makes the share known, but only true counts.
    assert (figures["accepted"], figures["accepted_share"]) == (0, 0.0)
    assert "first_date" not in figures and "per_month" not in figures
    assert "top_tags" not in figures


def test_top_limits_the_tags(tmpdir):
    overview = run_json([write_dump(tmpdir, META), "-f", "json", "--top", "2"])["overview"]
    assert overview["top_tags"] == [["taste", 3], ["grinder", 1]]


def test_json_overview_beside_the_six(tmpdir):
    """The overview is a member of its own, first; the six after it are
    written as without it, byte for byte."""
    from forumreport import formats
    import forumstat
    status, out, err = run_command([SAMPLE, "-f", "json"], env=ENVIRONMENT)
    document = out.decode("utf-8")
    report = json.loads(document, object_pairs_hook=collections.OrderedDict)
    assert list(report) == ["overview"] + KEYS + ["title", "tables"]
    expected = forumstat.analyze_data(forumstat.load_json_data(SAMPLE))
    overview = re.match(r'\{\n  "overview": \{\n.*?\n  \},\n', document, re.S).group(0)
    six = formats.json_text(collections.OrderedDict((key, expected[key]) for key in KEYS))
    # Then the new members, the title and the tables.
    assert ("{\n" + document[len(overview):]).startswith(six[:-len("\n}\n")] + ",\n"
                                                        '  "title": ')
    assert list(report)[-2:] == ["title", "tables"]


def read_csv(out):
    assert out.startswith(codecs.BOM_UTF8)
    text = out[len(codecs.BOM_UTF8):]
    return list(csv.reader(io.StringIO(text.decode("utf-8"), newline="") if PY3
                           else io.BytesIO(text)))


def test_csv_overview_rows(tmpdir):
    status, out, err = run_command([write_dump(tmpdir, META), "-f", "csv"], env=ENVIRONMENT)
    assert (status, err) == (0, "")
    rows = read_csv(out)
    header = rows[0]
    tables = [row[0] for row in rows[1:]]
    # The overview's row first, then its tables, then the shortest answer
    # and the rankings.
    assert tables[:1 + 4 + 3 + 1] == ["overview"] + ["top_tags"] * 4 + ["per_month"] * 3 \
        + ["shortest_answer"]

    def cells(name):
        return [dict((key, value) for key, value in zip(header, row) if value)
                for row in rows[1:] if row[0] == name]
    assert cells("overview") == [{
        "table": "overview", "report_title": "forum.json", "file": "forum.json",
        "size": str(os.path.getsize(str(tmpdir.join("forum.json")))),
        "made": MADE, "questions": "5", "answers": "7", "distinct_askers": "3",
        "distinct_answerers": "4", "unanswered": "2", "unanswered_share": "0.4",
        "answers_per_question_mean": "1.4", "answers_per_question_median": "2",
        "answers_per_question_max": "3", "first_date": META_FIGURES["first_date"],
        "last_date": META_FIGURES["last_date"], "accepted": "2", "accepted_share": "0.4"}]
    assert cells("top_tags") == [
        {"table": "top_tags", "rank": str(rank), "tag": tag, "questions": str(count)}
        for rank, (tag, count) in enumerate([("taste", 3), ("grinder", 1), ("water", 1),
                                             ("cups", 1)], 1)]
    assert cells("per_month") == [
        {"table": "per_month", "month": month, "questions": questions, "answers": answers}
        for month, questions, answers in [("2014-01", "2", "3"), ("2014-02", "0", "0"),
                                          ("2014-03", "3", "4")]]
    # The ids of the dump's questions beside their titles.
    assert dict((row["question"], row["id"]) for row in cells("most_answered_questions")) \
        == {"Grinders": "1", LONG_TITLE: "2", "Water": "3", "Milk": "4", "Cups": "5"}
    assert [(row["question"], row["id"]) for row in cells("shortest_answer")] == [
        ("Grinders", "1")]


def test_text_overview(tmpdir):
    status, out, err = run_command([write_dump(tmpdir, META)], env=ENVIRONMENT)
    assert (status, err) == (0, "")
    text = out.decode("utf-8")
    overview = text[text.index("\nOverview\n"):text.index("\nShortest answer\n")]
    # The top tags and the months after the overview's figures, each under
    # the sentence saying what it counts.
    assert re.search(r"\nTop tags\n  The tags .*\n   1\. taste       3 questions\n", overview)
    assert re.search(r"\nQuestions and answers per month\n  The questions .*\n(  .*\n)*"
                     r"  2014-01      2 questions      3 answers\n"
                     r"  2014-02      0 questions      0 answers\n", overview)
    assert re.search(r"\n  dump: {20}forum\.json, 1\.\d kB\n", overview)
    for line in ["  made:                    2026-12-24 21:46 UTC",
                 "  distinct answerers:      4",
                 "  unanswered questions:    2 (40.0%)",
                 "  answers per question:    mean 1.40, median 2, maximum 3",
                 "  dates:                   2014-01-21 to 2014-03-10",
                 "  with an accepted answer: 2 questions (40.0%)"]:
        assert line in overview


@pytest.mark.parametrize("size, shown", [
    (0, "0 bytes"), (1, "1 byte"), (999, "999 bytes"), (1000, "1.0 kB"), (1695, "1.7 kB"),
    (999960, "1.0 MB"), (2562566, "2.6 MB"), (7 * 10 ** 12, "7000.0 GB")])
def test_sizes_as_people_read_them(size, shown):
    from forumreport.formats import size_text
    assert size_text(size) == shown


@pytest.mark.parametrize("top, ngram, jobs", [("3", "2", "1"), ("1", "6", "2"),
                                              ("25", "4", "2")])
def test_top_and_ngram_are_the_module_arguments(forumstat, top, ngram, jobs):
    data = forumstat.load_json_data(SAMPLE)
    report = run_json([SAMPLE, "-f", "json", "--top", top, "--ngram", ngram, "-j", jobs])
    limit, length = int(top), int(ngram)
    expected = {
        "shortest_answer": forumstat.get_shortest_answer(data),
        "most_active_users": forumstat.get_most_active_users(data, limit),
        "most_active_topics": forumstat.get_most_active_topics(data, limit),
        "most_helpful_user": forumstat.get_most_helpful_user(data, limit),
        "most_answered_questions": forumstat.get_most_answered_questions(data, limit),
        "most_common_phrases": forumstat.get_most_common_phrases(data, limit, length),
    }
    for key in ("overview", "title", "tables"):
        del report[key]
    assert report == as_json_values(expected)


NOISY = [question("a%d" % n, "Diagram %d" % n, [], body=body) for n, body in enumerate([
    "Here is my circuit: -- -- -- -- -- -- and it fails. I do n't know why it fails.",
    "Again -- -- -- -- -- -- here. I do n't know why it fails.",
    "A third -- -- -- -- diagram: | | | | and ( ) ( ) ( ) ( ).",
    "I do n't know why it fails today. It fails at 10 K or so.",
])]


@pytest.mark.parametrize("top", ["2", "10"])
def test_words_only_is_a_filter_of_the_full_ranking(forumstat, tmpdir, top):
    path = write_dump(tmpdir, NOISY)
    data = forumstat.load_json_data(path)
    full = forumstat.get_most_common_phrases(data, 2 ** 31 - 1, 4)
    assert any("--" in phrase for phrase, _ in full[:2])
    kept = [[phrase, count] for phrase, count in full
            if all(re.search(r"[^\W_]", token, re.U) for token in phrase.split(" "))]
    report = run_json([path, "-f", "json", "--words-only", "--top", top])
    assert report["most_common_phrases"] == kept[:int(top)]
    # The dashes are gone; "I do n't know" and its like, three times each,
    # come first.
    assert kept[0][1] == 3 and len(kept) < len(full)
    # The other rankings are not touched.
    assert report["most_active_users"] == as_json_values(
        forumstat.get_most_active_users(data, int(top)))


def test_words_only_and_ngram_in_the_text_title(tmpdir):
    path = write_dump(tmpdir, NOISY)
    status, out, err = run_command([path, "--words-only", "--ngram", "3"])
    assert (status, err) == (0, "")
    assert "\nMost common three-word phrases (words only)\n" in out.decode("utf-8")


def test_version_and_help():
    from forumreport import __version__
    with open(os.path.join(ROOT, "setup.py")) as f:
        assert 'version="%s"' % __version__ in f.read()
    status, out, err = run_command(["--version"])
    assert (status, err) == (0, "")
    assert re.match(r"forumstat-report %s \(Python \d+\.\d+\.\d+\)\n$"
                    % re.escape(__version__), out.decode("utf-8"))
    status, out, err = run_command(["--help"])
    text = out.decode("utf-8")
    epilogue = text[text.index("examples:"):]
    for form in ["-f json", "-f csv", "-f html"]:
        assert form in epilogue
    assert "--top N" in text and "--words-only" in text


@pytest.mark.parametrize("args, says", [
    (["--top", "0"], "argument --top: expected a whole number from 1"),
    (["--ngram", "x"], "argument --ngram: expected a whole number from 1"),
    (["--top", str(2 ** 31)], "argument --top: expected a whole number from 1"),
    (["--site", "coffee.example"], "argument --site: expected the site's address"),
])
def test_bad_settings(args, says):
    status, out, err = run_command([SAMPLE] + args)
    assert (status, out) == (2, b"") and says in err
