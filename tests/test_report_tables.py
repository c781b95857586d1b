"""The report's tables in every format: the title, the sentence under each
section, a table that failed or needs a dump imported with --with-meta,
a missing author, the shortest answer under its question's title, the
CSV's typed columns and its defence against formulas, the ids and
addresses of the questions, and the kinds of table that the formats draw
from their schemas alone."""
from __future__ import print_function

import collections
import copy
import json
import re

import pytest

from py23 import PY3, unicode
from test_report_command import KEYS, RANKINGS, SAMPLE, read_csv_rows, run_command
from test_report_overview import ENVIRONMENT, META, answer, question, write_dump

from forumreport import analyses, tables

FORMATS = ["text", "json", "csv", "html"]
SITE = "https://coffee.example"
NEEDS_META = "needs a dump imported with forumstat-import --with-meta"
# The report's own tables (the forum's health) in their order, after the
# rankings, and the reason of each on a dump without the fields they need.
HEALTH = [analysis.key for analysis in analyses.in_place_order()
          if analysis.kind == analyses.HEALTH]
HEALTH_REASONS = collections.OrderedDict(
    (analysis.key, tables.needs_reason(analysis.fields))
    for analysis in analyses.in_place_order() if analysis.kind == analyses.HEALTH)


def report(args):
    status, out, err = run_command(args, env=ENVIRONMENT)
    assert (status, err) == (0, ""), err
    return out.decode("utf-8")


def csv_dicts(out):
    """The CSV report's rows as dicts of their non-empty cells, as text."""
    rows = read_csv_rows(out.encode("utf-8"))
    header = rows[0]
    if not PY3:
        rows = [[cell.decode("utf-8") for cell in row] for row in rows]
    return header, [dict((name, value) for name, value in zip(header, row) if value)
                    for row in rows[1:]]


def json_report(out):
    return json.loads(out, object_pairs_hook=collections.OrderedDict)


# --- the title -------------------------------------------------------------

@pytest.mark.parametrize("options, title", [
    ([], "forum.json"),
    (["--site", "https://coffee.stackexchange.com/"], "coffee.stackexchange.com"),
    (["--site", SITE, "--title", u"Caf\xe9 <health>"], u"Caf\xe9 <health>"),
], ids=["the dump's name", "the site's name", "given"])
def test_the_title_in_every_format(tmpdir, options, title):
    path = write_dump(tmpdir, META)
    shown = dict((fmt, report([path, "-f", fmt] + options)) for fmt in FORMATS)
    assert shown["text"].split("\n")[:2] == [title, "%s: 5 questions, 7 answers" % path]
    assert json_report(shown["json"])["title"] == title
    assert [row["report_title"] for row in csv_dicts(shown["csv"])[1]
            if row["table"] == "overview"] == [title]
    escaped = title.replace("<", "&lt;").replace(">", "&gt;")
    assert u"<title>%s: forum report</title>" % escaped in shown["html"]
    assert u"<h1>%s</h1>" % escaped in shown["html"]


# --- what each section counts ----------------------------------------------

def test_a_sentence_under_every_section(tmpdir):
    path = write_dump(tmpdir, META)
    tables = json_report(report([path, "-f", "json"]))["tables"]
    sentences = collections.OrderedDict((key, table["counts"]) for key, table in tables.items())
    assert list(sentences) == ["overview", "top_tags", "per_month"] + KEYS[:1] + RANKINGS \
        + HEALTH
    for key, sentence in sentences.items():
        # A sentence: a capital first, a full stop last.
        assert re.match(r"[A-Z].*\.$", sentence), key
    text = report([path])
    html = report([path, "-f", "html"])
    lines = text.split("\n")
    for table in tables.values():
        # Under the title, wrapped to 78 columns.
        at, words = lines.index(table["title"]) + 1, []
        while " ".join(words) != table["counts"]:
            assert lines[at].startswith("  ") and len(lines[at]) <= 78
            words += lines[at].split()
            at += 1
        from forumreport.charts import escape
        assert u'<h2>%s</h2>\n<p class="counts">%s</p>' % (
            escape(table["title"]), escape(table["counts"])) in html
    # The phrases' sentence follows --ngram and --words-only.
    tables = json_report(report([path, "-f", "json", "--ngram", "3", "--words-only"]))["tables"]
    assert "runs of three words" in tables["most_common_phrases"]["counts"]
    assert "no letter or digit" in tables["most_common_phrases"]["counts"]


# --- a table that did not run ----------------------------------------------

@pytest.fixture(scope="module")
def failed_document(forumstat):
    """The Document of a forum whose titles make the topics fail, computed
    by workers that really fail (a title that is a number)."""
    from forumreport import document, local
    from forumreport.settings import Source, settings
    data = [{"title": 1, "body": "Is it good? Yes.", "author": "a",
             "answers": [{"author": "b", "body": "Yes."}]}]
    chosen = settings(dumps=[SAMPLE], jobs=2)
    result = local.analyze(data, chosen)
    assert list(result.failures) == ["most_active_topics"]
    return document.make(result, chosen, Source.of(chosen), now=0)


def rendered(made, fmt):
    from forumreport import cli
    return cli._render(made, fmt)


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_failed_analysis_says_why_in_every_format(failed_document, fmt):
    cause = failed_document.table("most_active_topics").reason
    assert cause.startswith("failed: AttributeError: ")
    out = rendered(failed_document, fmt)
    if fmt == "text":
        assert re.search(r"\nMost active topics\n(  .*\n)+  \(%s\)\n" % re.escape(cause), out)
    elif fmt == "json":
        table = json_report(out)["tables"]["most_active_topics"]
        assert (table["state"], table["reason"], table["rows"]) == ("failed", cause, [])
        # analyze_data's members leave it out, as before.
        assert "most_active_topics" not in json_report(out)
    elif fmt == "csv":
        assert [row for row in csv_dicts(out)[1] if row["table"] == "most_active_topics"] \
            == [{"table": "most_active_topics", "note": cause}]
    else:
        from forumreport.charts import escape
        assert u'<p class="empty failed">%s</p>' % escape(cause) in out
    # The others ran.
    assert failed_document.table("most_active_users").rows == [
        {"rank": 1, "user": u"a", "questions": 1}]


@pytest.mark.parametrize("fmt", FORMATS)
def test_tables_that_need_the_optional_fields(tmpdir, fmt):
    plain = write_dump(tmpdir, [question(record["author"], record["title"], [
        answer(reply["author"]) for reply in record["answers"]]) for record in META],
        "plain.json")
    out = report([plain, "-f", fmt])
    reasons = collections.OrderedDict([("top_tags", NEEDS_META + ": this one has no tags"),
                                       ("per_month", NEEDS_META + ": this one has no dates")])
    reasons.update(HEALTH_REASONS)
    if fmt == "text":
        for title, key in [("Top tags", "top_tags"),
                           ("Questions and answers per month", "per_month")]:
            assert re.search(r"\n%s\n(  .*\n)+  \(%s\)\n" % (title, reasons[key]), out)
    elif fmt == "json":
        tables = json_report(out)["tables"]
        assert dict((key, (table["state"], table["reason"])) for key, table in tables.items()
                    if table["state"] != "ran") == dict(
            (key, ("needs_meta", reason)) for key, reason in reasons.items())
    elif fmt == "csv":
        assert [(row["table"], row["note"]) for row in csv_dicts(out)[1] if "note" in row] \
            == list(reasons.items())
    else:
        for reason in reasons.values():
            assert u'<p class="empty needs_meta">%s</p>' % reason in out
    # With the fields, they ran.
    assert NEEDS_META not in report([write_dump(tmpdir, META), "-f", fmt])


@pytest.mark.parametrize("records, present", [
    ([], []),
    ([question("a", "T", [])], []),
    ([question("a", "T", [answer("b", date="2014-01-02")])], ["date"]),
    ([question("a", "T", [], tags=["x"], id=3)], ["id", "tags"]),
    ([question("a", "T", [answer("b", accepted=False, score=-2)])], ["accepted", "score"]),
    # Values that the figures pass over do not count.
    ([question("a", "T", [answer("b", score=1.5)], id=True, date="soon", tags="x")], []),
], ids=["none", "plain", "an answer's date", "tags and id", "accepted and score",
        "of the wrong kind"])
def test_the_optional_fields_a_forum_carries(records, present):
    from forumreport import overview
    assert sorted(overview.tally(records).fields()) == present
    # In parts as in one.
    whole = overview.Tally()
    for record in records:
        whole.merge(overview.tally([record]))
    assert sorted(whole.fields()) == present


# --- a missing author, the shortest answer, ids and addresses ---------------

NULLS = [question(None, "Pumps", [answer(None, body="A long answer here."),
                                  answer("bo", body="Short.")], id=40),
         question("cy", "Valves", [answer("bo", body="Another answer.")], id=41)]


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_missing_author_is_shown_the_same_way(tmpdir, fmt):
    out = report([write_dump(tmpdir, NULLS), "-f", fmt])
    if fmt == "text":
        assert re.search(r"\n   \d\. \(no author\) +1 question\n", out)
        assert "null" not in out and "(none)" not in out
    elif fmt == "json":
        document = json_report(out)
        assert [None, 1] in document["most_active_users"]
        assert [(row["user"], row["questions"]) for row in
                document["tables"]["most_active_users"]["rows"]
                if row["user"] is None] == [(None, 1)]
    elif fmt == "csv":
        users = [row for row in csv_dicts(out)[1] if row["table"] == "most_helpful_user"]
        assert {"table": "most_helpful_user", "rank": "2", "answers": "1"} in users
    else:
        assert '<span class="label" title="(no author)">(no author)</span>' in out
        assert "null" not in out


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_the_shortest_answer_under_its_question_title(tmpdir, fmt, jobs):
    out = report([write_dump(tmpdir, NULLS), "-f", fmt, "--site", SITE, "-j", jobs])
    link = SITE + "/questions/40"
    if fmt == "text":
        assert (u"\n  question: Pumps\n  answer:   Short.\n  length:   6 characters\n"
                u"  link:     %s\n" % link) in out
        # Not its question's body.
        assert "Is Pumps good?" not in out
    elif fmt == "json":
        document = json_report(out)
        # analyze_data's value as it is, the question's body included.
        assert document["shortest_answer"] == {
            "question": "Is Pumps good?", "body": "Short.", "length": 6}
        assert document["tables"]["shortest_answer"]["rows"] == [
            {"question": "Pumps", "answer": "Short.", "length": 6, "id": 40, "url": link}]
    elif fmt == "csv":
        assert [row for row in csv_dicts(out)[1] if row["table"] == "shortest_answer"] == [
            {"table": "shortest_answer", "question": "Pumps", "answer": "Short.",
             "length": "6", "id": "40", "url": link}]
    else:
        assert (u'<dt>Question</dt><dd class="question"><a href="%s">Pumps</a></dd>\n'
                u'<dt>Answer</dt><dd class="answer">Short.</dd>\n'
                u'<dt>Length</dt><dd class="length">6 characters</dd>' % link) in out


def test_ids_and_addresses_of_the_questions(tmpdir):
    path = write_dump(tmpdir, NULLS)
    for options, addresses in [([], False), (["--site", SITE + "/"], True)]:
        rows = json_report(report([path, "-f", "json"] + options))["tables"][
            "most_answered_questions"]["rows"]
        assert [(row["question"], row["id"], row["url"]) for row in rows] == [
            ("Pumps", 40, SITE + "/questions/40" if addresses else None),
            ("Valves", 41, SITE + "/questions/41" if addresses else None)]
        cells = [(row["question"], row["id"], row.get("url")) for row in csv_dicts(
            report([path, "-f", "csv"] + options))[1]
            if row["table"] == "most_answered_questions"]
        assert cells == [(title, unicode(number), url) for title, number, url in [
            (row["question"], row["id"], row["url"]) for row in rows]]


def test_site_on_a_dump_without_ids_warns(tmpdir):
    plain = write_dump(tmpdir, [dict((key, value) for key, value in record.items()
                                     if key != "id") for record in NULLS])
    status, out, err = run_command([plain, "--site", SITE], env=ENVIRONMENT)
    assert status == 0
    assert err == ("forumstat-report: --site links nothing: the questions of %s carry no "
                   "\"id\" (a dump made by forumstat-import has them)\n" % plain)
    # With ids, or without --site, nothing is said.
    assert run_command([write_dump(tmpdir, NULLS, "ids.json"), "--site", SITE],
                       env=ENVIRONMENT)[2] == ""
    assert run_command([plain], env=ENVIRONMENT)[2] == ""


def test_plurals(tmpdir):
    one = [question("ann", "Only", [answer("bob", body="x", date="2014-01-02T00:00:00Z",
                                           accepted=True)],
                    date="2014-01-01T00:00:00Z", tags=["t"])]
    text = report([write_dump(tmpdir, one)])
    for line in ["\n%s: 1 question, 1 answer\n" % tmpdir.join("forum.json"),
                 "  with an accepted answer: 1 question (100.0%)\n",
                 "\n  2014-01      1 question       1 answer\n",
                 "  length:   1 character\n",
                 "   1. ann     1 question\n", "   1. t     1 question\n"]:
        assert line in text
    html = report([write_dump(tmpdir, one), "-f", "html"])
    assert "<small>1 question has one</small>" in html
    assert "<title>2014-01: 1 question, 1 answer</title>" in html


# --- the CSV: typed columns, and no formulas ---------------------------------

# A column's values as the CSV writes them, by type.
CELLS = {
    "whole": r"-?\d+", "id": r"\d+", "number": r"-?\d+(\.\d+)?(e-?\d+)?",
    "share": r"(0|1)(\.\d+)?(e-?\d+)?", "duration": r"\d+(\.\d+)?",
    "date": r"\d{4}-\d\d(-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)?", "period": r"\d{4}(-\d\d|-Q\d)?",
    "url": r"https?://\S+", "bool": r"true|false", "text": r"(?s).*", "list": r"(?s).*",
}


@pytest.mark.parametrize("dump, options", [
    ("meta", ["--site", SITE]), ("plain", []), ("sample", ["--top", "3"])])
def test_each_csv_column_holds_one_type(tmpdir, dump, options):
    path = {"meta": lambda: write_dump(tmpdir, META), "plain": lambda: write_dump(tmpdir, NULLS),
            "sample": lambda: SAMPLE}[dump]()
    types = {"table": "text", "note": "text"}
    for table in json_report(report([path, "-f", "json"] + options))["tables"].values():
        for found in table["columns"]:
            assert types.setdefault(found["name"], found["type"]) == found["type"]
    header, rows = csv_dicts(report([path, "-f", "csv"] + options))
    assert sorted(header) == sorted(types)
    seen = set()
    for row in rows:
        for name, value in row.items():
            assert re.match(CELLS[types[name]] + "$", value), (name, value)
            seen.add(types[name])
    # The dumps give numbers, shares, dates and addresses as such.
    assert {"whole", "share", "number", "text"} <= seen
    if dump == "meta":
        assert {"date", "period", "url", "id"} <= seen


# Text from the forum that a spreadsheet would run as a formula.
FORMULAS = [u"=HYPERLINK(\"http://x\",\"y\")", u"+1+2", u"-3", u"@SUM(A1)", u"\tTab",
            u"\rReturn"]


def test_csv_cells_never_start_a_formula(tmpdir):
    """Authors, titles, tags and answers that start like a formula are
    written after a single quote; the numbers (counts) are numbers, and the
    JSON keeps the forum's text as it is."""
    forum = [question(text, text, [answer(text, body=text, id=50 + number)],
                      id=number + 1, tags=[text], date="2014-01-01T00:00:00Z")
             for number, text in enumerate(FORMULAS)]
    path = write_dump(tmpdir, forum)
    header, rows = csv_dicts(report([path, "-f", "csv", "--top", "20"]))
    cells = [value for row in rows for value in row.values()]
    assert not [value for value in cells if value.startswith(("=", "+", "-", "@", "\t", "\r"))]
    for key, column in [("most_active_users", "user"), ("most_helpful_user", "user"),
                        ("most_answered_questions", "question"), ("top_tags", "tag")]:
        assert sorted(row[column] for row in rows if row["table"] == key) == sorted(
            u"'" + text for text in FORMULAS), key
    # Numbers are not text: a count stays a number.
    assert set(row["questions"] for row in rows if row["table"] == "top_tags") == {u"1"}
    document = json_report(report([path, "-f", "json", "--top", "20"]))
    assert sorted(user for user, _ in document["most_active_users"]) == sorted(FORMULAS)
    assert sorted(row["user"] for row in document["tables"]["most_active_users"]["rows"]) \
        == sorted(FORMULAS)


@pytest.mark.parametrize("kind, value, cell", [
    ("whole", -3, "-3"), ("text", u"-3", u"'-3"), ("number", 2.5, "2.5"),
    ("number", 1e-05, "1e-05"), ("share", 0.4, "0.4"), ("duration", 5400, "5400"),
    ("list", [u"=a", u"b"], u"'=a b"), ("list", [u"a", u"=b"], u"a =b"),
    ("bool", False, "false"), ("date", u"2014-01-21T20:26:05.383Z", u"2014-01-21T20:26:05.383Z"),
    ("text", None, ""), ("whole", None, ""), ("text", u"a=1", u"a=1"),
])
def test_csv_cells_by_type(kind, value, cell):
    from forumreport import formats, tables
    assert formats.csv_cell(tables.column("x", kind), value) == cell


# --- every kind of table, from its schema alone ---------------------------------

HOSTILE = u"<script>alert('x')</script>"


@pytest.fixture(scope="module")
def kinds_document():
    """A Document of one table of each kind with the value types the
    formats know, of the kind that new analyses make."""
    from forumreport import document, overview, tables
    from forumreport.tables import column
    made = document.Document(
        u"Kinds", u"forum.json: 2 questions, 1 answer",
        overview.summary([], "forum.json", 10, now=0), (), {}, ())
    figures = tables.schema(
        "response", "Response", "How fast questions are answered.",
        [column("median_first_answer", tables.DURATION, "median time to a first answer"),
         column("answered_share", tables.SHARE, "answered", reference=0.9),
         column("questions_per_day", tables.NUMBER, "questions per day", reference=15)],
        tables.FIGURES)
    rows = tables.schema(
        "to_act_on", "Questions to act on", "The oldest questions without an answer.",
        [column("question", tables.TEXT), column("date", tables.DATE),
         column("score", tables.WHOLE), column("tags", tables.LIST),
         column("closed", tables.BOOL), column("id", tables.ID),
         column("url", tables.URL, "link")],
        tables.ROWS, empty="every question has an answer")
    distribution = tables.schema(
        "first_answer", "Time to a first answer", "The questions by the time to their "
        "first answer.", [column("within", tables.TEXT), column("questions", tables.WHOLE,
                                                                   unit="question")],
        tables.DISTRIBUTION, "within", ["questions"])
    by_period = tables.schema(
        "by_quarter", "Response by quarter", "The questions of each quarter.",
        [column("quarter", tables.PERIOD), column("questions", tables.WHOLE, unit="question"),
         column("answered_share", tables.SHARE, "answered"),
         column("median_first_answer", tables.DURATION, "median")],
        tables.SERIES, "quarter", ["questions"])
    sections = (
        tables.ran(figures, [(5400, 0.5, 1.25)]),
        tables.ran(by_period, [(u"2014-Q1", 1200, 0.5, 90), (u"2014-Q2", 1, None, None)]),
        tables.fill_urls(tables.ran(rows, [
            (HOSTILE, u"2014-01-21T20:26:05.383Z", -2, [u"tea", u"=cups"], False, 7, None),
            (u"Second", u"2015-03-01T00:00:00Z", 4, [], True, None, None)]), SITE),
        tables.ran(distribution, [(u"an hour", 3), (u"a day", 0), (u"a week", 1)]),
        tables.ran(rows._replace(key="none_left"), []),
    )
    return made._replace(sections=sections)


def test_kinds_in_the_text(kinds_document):
    from forumreport import formats
    text = formats.text(kinds_document)
    assert text.startswith(u"Kinds\nforum.json: 2 questions, 1 answer\n\nResponse\n"
                           u"  How fast questions are answered.\n"
                           u"  median time to a first answer: 1.5 hours\n"
                           u"  answered:                      50.0% (reference 90.0%)\n"
                           u"  questions per day:             1.25 (reference 15)\n\n")
    # A plain table: the titles, then a line per row, numbers on the right;
    # neither ids nor addresses (the page links them).
    assert (u"\n  question                     date        score  tags       closed  link\n"
            u"  %s  2014-01-21     -2  tea =cups  no      %s/questions/7\n"
            u"  Second                       2015-03-01      4             yes     -\n"
            % (HOSTILE, SITE)) in text
    assert u"\n  an hour     3 questions\n  a day       0 questions\n" in text
    # A series with more columns than its chart draws: the whole table.
    assert (u"\n  quarter  questions  answered     median\n"
            u"  2014-Q1       1200     50.0%  2 minutes\n"
            u"  2014-Q2          1         -          -\n") in text
    assert u"\nQuestions to act on\n  The oldest questions without an answer.\n" \
        u"  (every question has an answer)\n" in text


def test_kinds_in_the_json_and_the_csv(kinds_document):
    from forumreport import formats
    tables = json_report(formats.to_json(kinds_document))["tables"]
    assert tables["response"]["rows"] == [
        {"median_first_answer": 5400, "answered_share": 0.5, "questions_per_day": 1.25}]
    assert [column["reference"] for column in tables["response"]["columns"]] == [None, 0.9, 15]
    assert tables["to_act_on"]["rows"][0] == {
        "question": HOSTILE, "date": "2014-01-21T20:26:05.383Z", "score": -2,
        "tags": ["tea", "=cups"], "closed": False, "id": 7, "url": SITE + "/questions/7"}
    assert tables["none_left"]["rows"] == [] and tables["none_left"]["state"] == "ran"
    header, rows = csv_dicts(formats.to_csv(kinds_document))
    assert [row["table"] for row in rows] == ["response"] + ["by_quarter"] * 2 \
        + ["to_act_on"] * 2 + ["first_answer"] * 3
    assert rows[3] == {"table": "to_act_on", "question": HOSTILE, "date":
                       "2014-01-21T20:26:05.383Z", "score": "-2", "tags": "tea =cups",
                       "closed": "false", "id": "7", "url": SITE + "/questions/7"}
    assert rows[0] == {"table": "response", "median_first_answer": "5400",
                       "answered_share": "0.5", "questions_per_day": "1.25"}


def test_kinds_in_the_page(kinds_document):
    from forumreport import htmlpage
    from forumreport.charts import escape
    page = htmlpage.html(kinds_document)
    assert "<script" not in page
    assert ('<div class="card"><dt>Answered</dt><dd>50.0%<small>reference 90.0%</small>'
            '</dd></div>') in page
    assert ('<tr><td class="text"><a href="%s/questions/7">%s</a></td>'
            '<td class="text">2014-01-21</td><td class="number">-2</td>'
            '<td class="text">tea =cups</td><td class="text">no</td></tr>'
            % (SITE, escape(HOSTILE))) in page
    # A series: its line, and every column in the table under it.
    assert ('<tr><th>quarter</th><th>questions</th><th>answered</th><th>median</th></tr>\n'
            '<tr><th>2014-Q1</th><td>1,200</td><td>50.0%</td><td>2 minutes</td></tr>\n'
            '<tr><th>2014-Q2</th><td>1</td><td>-</td><td>-</td></tr>') in page
    assert page.count('<path class="line s') == 1
    # A distribution is drawn as bars in its own order, not as a ranking.
    assert re.search(r'<figure class="chart bars" id="chart-first_answer">\n<ul>\n'
                     r'(<li>.*</li>\n){3}</ul>', page)
    assert '<p class="empty">every question has an answer</p>' in page


def test_a_series_of_quarters_on_the_page():
    from forumreport import charts
    rows = [("%d-Q%d" % (2010 + n // 4, n % 4 + 1), [n, 2 * n, None]) for n in range(40)]
    chart = charts.series_chart("by_quarter", "Posts", "quarter",
                                [("questions", "question"), ("answers", "answer"),
                                 ("votes", None)], rows)
    assert chart.count('<path class="line s') == 3
    # Labelled by year past 36 periods, at each year's first quarter.
    years = re.search(r'<div class="years" aria-hidden="true">(.*?)</div>', chart).group(1)
    assert re.findall(r'<span(?: class="minor")? style="--at:([\d.]+)%">(\d+)</span>', years) \
        == [("%.3f" % (10 * n), "%d" % (2010 + n)) for n in range(10)]
    assert "<title>2010-Q2: 1 question, 2 answers, 0</title>" in chart


def test_a_table_schema_is_checked():
    from forumreport import tables
    from forumreport.tables import column
    good = [column("tag", tables.TEXT), column("questions", tables.WHOLE)]
    for wrong in [
            lambda: tables.schema("t", "T", "C.", good, tables.BARS, "tag", ["answers"]),
            lambda: tables.schema("t", "T", "C.", good, tables.SERIES),
            lambda: tables.schema("t", "T", "C.", good + good[:1], tables.ROWS),
            lambda: tables.schema("t", "T", "C.", good, "pie"),
            lambda: tables.schema("t", "T", "C.", good, tables.ROWS, needs=["votes"]),
            lambda: column("x", "money")]:
        with pytest.raises(ValueError):
            wrong()
    schema = tables.schema("t", "T", "C.", good, tables.ROWS)
    with pytest.raises(ValueError):
        tables.ran(schema, [(u"a", u"many")])
    with pytest.raises(ValueError):
        tables.ran(schema, [(u"a",)])
    assert tables.ran(schema, [{"tag": 3}]).rows == [{"tag": u"3", "questions": None}]


def test_one_type_per_csv_column_across_tables(kinds_document):
    from forumreport import formats, tables
    clash = tables.ran(tables.schema("other", "Other", "C.", [
        tables.column("score", tables.TEXT)], tables.ROWS), [])
    made = kinds_document._replace(sections=kinds_document.sections + (clash,))
    with pytest.raises(ValueError) as raised:
        formats.to_csv(made)
    assert "score" in "%s" % raised.value


# --- the same from Python -----------------------------------------------------

def test_report_from_python(forumstat, tmpdir):
    import forumreport
    path = write_dump(tmpdir, META)
    from_path = forumreport.report(path, top=3, site=SITE)
    from_data = forumreport.report(forumstat.load_json_data(path), top=3, site=SITE, jobs=2)
    command = json_report(report([path, "-f", "json", "--top", "3", "--site", SITE]))
    for made in (from_path, from_data):
        tables = made.tables
        assert list(tables) == list(command["tables"])
        for key, rows in tables.items():
            if key == "overview":
                continue
            assert json.loads(json.dumps(rows)) == command["tables"][key]["rows"], key
            # Rows with named fields, the columns' names in order.
            assert all(list(row) == made.table(key).schema.names for row in rows)
        ranking = made.report()["most_active_users"]
        assert ranking[0] == (u"ann", 3) and set(ranking[1:]) == {(None, 1), (u"bob", 1)}
    assert from_path.overview["file"] == "forum.json" and from_data.overview["file"] \
        == "forum data"
    assert from_data.title == "coffee.example"
    try:
        import pandas
    except ImportError:
        return
    frame = pandas.DataFrame(from_path.tables["top_tags"])
    assert list(frame.columns) == ["rank", "tag", "questions"]
    assert frame["questions"].tolist() == [3, 1, 1]


@pytest.mark.parametrize("forum, settings, error", [
    ([{"title": "no author"}], {}, "DumpError"),
    ("absent.json", {}, "DumpError"),
    ([], {"format": "csv"}, TypeError),
    ([], {"colour": "red"}, TypeError),
    ([], {"dask_workers": 2}, "CannotRun"),
])
def test_report_from_python_refuses(forumstat, forum, settings, error):
    import forumreport
    from forumreport import backend, dump
    error = {"DumpError": dump.DumpError, "CannotRun": backend.CannotRun}.get(error, error)
    with pytest.raises(error):
        forumreport.report(forum, **settings)


def test_report_from_python_leaves_the_data_as_it_was(forumstat):
    import forumreport
    data = forumstat.load_json_data(SAMPLE)
    before = copy.deepcopy(data)
    made = forumreport.report(data)
    assert data == before
    assert made.tables["most_helpful_user"][0]["rank"] == 1
