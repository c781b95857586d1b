"""The window (--since, --until) and --by on both backends and on the
command line: the module's six analyses of a window are analyze_data of its
questions, the report's own analyses those of the twins, every analysis
counts the same questions; a window on a dump without dates is refused."""
from __future__ import print_function

import json
import shutil
import tempfile

import hypothesis.strategies as st
import pytest
from hypothesis import HealthCheck, given, settings as hypothesis_settings

from conftest import same
from health_forums import HEALTH_KEYS, bounds, expected, forums
from importer import run_import, site_arguments
from partitioned import write_partitions
from py23 import PY3
from test_report_cluster import client, watchdog  # noqa: F401 (fixtures)
from test_report_command import run_command
from test_report_engine import KEYS, reference

from forumreport import analyses, local
from forumreport.settings import settings as make_settings
from forumtwins import meta, whole


@pytest.fixture(scope="module")
def coffee(tmpdir_factory):
    """The coffee site imported with --with-meta: (its path, its data)."""
    out = str(tmpdir_factory.mktemp("coffee").join("coffee-meta.json"))
    status, err = run_import(site_arguments("coffee", False) + ["--with-meta", "-o", out])
    assert status == 0, err
    import forumstat
    return out, forumstat.load_json_data(out)


# Windows of the coffee site (2015-01-27 to 2015-03-07), with other
# settings, so that the module's analyses run with and without their own
# limits.
WINDOWS = [dict(since="2015-02-01"),
           dict(until="2015-02-10", top=3, ngram=3, by="year"),
           dict(since="2015-02-15", until="2015-03-01", words_only=True, by="quarter")]


def check_result(forumstat, data, settings, result):
    """`result` is the window's: analyze_data (or the module's calls) on the
    questions asked in it, the twins' figures, the overview of them."""
    kept = whole.in_window(data, *settings.window)
    assert 0 < len(kept) < len(data)
    assert result.failures == {} and result.lacking == {}
    wanted = reference(forumstat, kept, analyses.limit(analyses.BY_KEY["most_active_users"],
                                                       settings), settings.ngram)
    for key in KEYS:
        if key != "most_common_phrases" or not settings.words_only:
            assert same(result.report[key], wanted[key]), key
    twins = expected(data, settings)
    for key in HEALTH_KEYS:
        assert same(result.report[key], twins[key]), key
    assert result.overview.tally.questions == len(kept)
    assert result.report["response"]["questions"] == len(kept)


@pytest.mark.parametrize("text_engine", ["auto", "nltk"])
@pytest.mark.parametrize("jobs", [1, 3])
@pytest.mark.parametrize("values", WINDOWS)
def test_the_local_engine_counts_the_window(forumstat, coffee, jobs, values, text_engine,
                                            monkeypatch):
    from forumreport import walks
    # in this process the report's own analyses are counted in steps of
    # this many questions; by the engine's workers in parts of at least
    # this many, one part to a worker
    monkeypatch.setattr(walks, "STEP", 17)
    monkeypatch.setattr(local, "HEALTH_PART", 17)
    settings = make_settings(jobs=jobs, text_engine=text_engine, **values)
    check_result(forumstat, coffee[1], settings, local.analyze(coffee[1], settings))


def test_the_engine_counts_them_in_its_workers_and_says_when_one_part_fails(coffee,
                                                                           monkeypatch):
    from forumreport import walks
    real = walks.Tables.count

    def boom(tables, index, start, end):
        if index == 1:
            raise RuntimeError("boom")
        return real(tables, index, start, end)
    # the workers are forked from this process: the second part fails there
    monkeypatch.setattr(walks.Tables, "count", boom)
    monkeypatch.setattr(local, "HEALTH_PART", 17)
    result = local.analyze(coffee[1], make_settings(jobs=3))
    assert set(result.failures) == set(HEALTH_KEYS)
    assert all(cause == "RuntimeError: boom" for cause in result.failures.values())
    assert set(result.report) == set(KEYS)


class Sent(object):
    """The engine's workers, as far as handing out tasks goes."""

    def __init__(self):
        self.sent = []

    def send(self, index, task):
        self.sent.append((index, task[0]))


def test_the_asides_parts_go_one_to_a_worker_at_a_time():
    from forumreport.local import engine
    from forumreport.local.workers import ASIDE
    tasks = [(ASIDE, 0, 0), (ASIDE, 1, 0), (ASIDE, 2, 0)] + [("text", n, n + 1)
                                                            for n in range(6)]
    busy, workers = {0: [], 1: []}, Sent()
    engine._hand_out(workers, busy, tasks, {0: "text", 1: "text"})
    assert workers.sent == [(0, ASIDE), (0, "text"), (1, ASIDE), (1, "text")]
    busy[0].pop(0)  # the first worker's part is done: it takes the last one
    engine._hand_out(workers, busy, tasks, {0: "text", 1: "text"})
    assert workers.sent[4:] == [(0, ASIDE)] and len(tasks) == 4


# -- the cluster ----------------------------------------------------------

needs_dask = pytest.mark.skipif(not PY3, reason="Dask has no release for Python 2.7")


@needs_dask
@pytest.mark.parametrize("values", WINDOWS)
def test_the_cluster_counts_the_window(forumstat, coffee, client, watchdog, tmpdir, values):
    from forumreport import cluster
    settings = make_settings(site="https://coffee.stackexchange.com", **values)
    paths = write_partitions(str(tmpdir), coffee[1], 23)
    result = cluster.analyze(client, paths, settings)
    check_result(forumstat, coffee[1], settings, result)
    # the links of the ranked titles are those of the window's questions
    kept = local.links(whole.in_window(coffee[1], *settings.window))
    ranked = set(title for title, _ in result.report["most_answered_questions"])
    assert set(result.ids) == ranked and ranked <= set(kept)
    assert all(kept[title] == number for title, number in result.ids.items())


@needs_dask
def test_the_cluster_refuses_a_window_without_dates(client, watchdog, tmpdir):
    from forumreport import backend, cluster
    data = [{"title": "t", "body": "b", "author": "a", "answers": []}] * 3
    paths = write_partitions(str(tmpdir), data, 2)
    with pytest.raises(backend.CannotRun) as caught:
        cluster.analyze(client, paths, make_settings(until="2015-01-01"), name="parts")
    assert "--until" in str(caught.value) and "--with-meta" in str(caught.value)


# -- the command ----------------------------------------------------------

def test_a_window_on_a_dump_without_dates_exits_2(write_json):
    path = write_json([{"title": "t", "body": "b", "author": "a", "answers": [],
                        "date": "2015-03"}])
    status, out, err = run_command([path, "--since", "2015-01-01", "--until", "2016-01", "-q"])
    assert (status, out) == (2, b"")
    assert "--since and --until" in err and "forumstat-import --with-meta" in err


@pytest.mark.parametrize("options, message", [
    (["--since", "2015-13"], "expected a date, YYYY-MM-DD, or a month, YYYY-MM"),
    (["--until", "2015-02-30"], "expected a date"),
    (["--since", "15-01-01"], "expected a date"),
    (["--since", "2015-02-01", "--until", "2015-02"], "is not after --since"),
    (["--by", "week"], "invalid choice"),
])
def test_bad_window_options_exit_2(write_json, options, message):
    path = write_json([])
    status, out, err = run_command([path, "-q"] + options)
    assert (status, out) == (2, b"") and message in err


def test_questions_without_a_date_are_left_out_and_said(write_json):
    dated = {"title": "t", "body": "b", "author": "a", "answers": [],
             "date": "2015-01-05T10:00:00Z", "score": 1}
    undated = dict(dated, date=None)
    path = write_json([dated, undated, dict(dated, date="soon"), dict(dated, title="u")])
    status, out, err = run_command([path, "--since", "2015-01", "-f", "json", "-q", "-j", "1"])
    assert status in (0, 1), err  # 1 without NLTK's models here
    assert "2 questions without a date left out of the window" in err
    report = json.loads(out.decode("utf-8"))
    assert report["overview"]["questions"] == 2
    assert rows(report, "response")[0]["questions"] == 2
    assert [row["period"] for row in rows(report, "response_by_period")] == ["2015-01"]


@pytest.mark.parametrize("fmt", ["text", "html"])
def test_the_leaders_and_helpers_show_a_missing_author_as_the_rankings_do(write_json, fmt):
    answer = {"body": "b", "author": None, "date": "2015-01-05T11:00:00Z", "score": 2,
              "accepted": True}
    question = {"title": "t", "body": "b", "author": None, "date": "2015-01-05T10:00:00Z",
                "score": 1, "answers": [answer]}
    status, out, err = run_command([write_json([question]), "-f", fmt, "-q", "-j", "1"])
    assert status in (0, 1), err  # 1 without NLTK's models here
    out = out.decode("utf-8")
    # the askers, the answerers and the two helpfulness tables
    sections = out.split("Top askers by")[1]
    assert sections.count("(no author)") == 4
    assert "<td class=\"text\">-</td>" not in sections and "\n  2015     1  -" not in sections


def test_by_names_the_period_of_the_time_tables(coffee):
    status, out, err = run_command([coffee[0], "--by", "quarter", "-f", "json", "-q",
                                    "-j", "2"])
    assert status == 0, err
    report = json.loads(out.decode("utf-8"))
    assert [row["period"] for row in rows(report, "response_by_period")] == ["2015-Q1"]
    assert set(row["period"] for row in rows(report, "askers_by_period")) == {"2015-Q1"}
    # the overview's posts by quarter are its months added up
    months = json.loads(run_command([coffee[0], "-f", "json", "-q", "-j", "2"])[1].decode(
        "utf-8"))["overview"]["per_month"]
    assert "per_month" not in report["overview"]
    assert report["overview"]["per_quarter"] == [
        ["2015-Q1", sum(m[1] for m in months), sum(m[2] for m in months)]]


def rows(report, key):
    """The rows of the table `key` of a JSON report."""
    return report["tables"][key]["rows"]


def test_the_overview_names_the_window(coffee):
    status, out, err = run_command([coffee[0], "--since", "2015-02", "-f", "json", "-q"])
    assert status == 0, err
    overview = json.loads(out.decode("utf-8"))["overview"]
    assert (overview["since"], "until" in overview) == ("2015-02-01", False)
    assert overview["first_date"] >= "2015-02-01"


@pytest.mark.parametrize("fmt, shown", [
    ("text", "asked from 2015-02-01, before 2015-03-01"),
    ("html", "questions asked from 2015-02-01, before 2015-03-01 &middot;"),
])
def test_the_window_is_named_where_a_reader_sees_the_report(coffee, fmt, shown):
    # a shared page must say which questions its figures are of
    status, out, err = run_command([coffee[0], "--since", "2015-02", "--until", "2015-03",
                                    "-f", fmt, "-q", "-j", "1"])
    assert status in (0, 1), err  # 1 without NLTK's models here
    head = out.decode("utf-8").split("Overview")[0]
    assert shown in head


@needs_dask
@hypothesis_settings(max_examples=6, deadline=None,
                     suppress_health_check=list(HealthCheck))
@given(forums, bounds, st.integers(1, 5), st.sampled_from(["month", "year"]))
def test_the_cluster_on_generated_forums_equals_the_twins(client, data, since, size, by):
    from forumreport import cluster
    if since is not None and all(meta.date_of(q) is None for q in data):
        since = None
    settings = make_settings(since=since, by=by, top=3)
    folder = tempfile.mkdtemp()
    try:
        result = cluster.analyze(client, write_partitions(folder, data, size), settings,
                                 [row for row in analyses.ANALYSES
                                  if row.kind == analyses.HEALTH])
    finally:
        shutil.rmtree(folder)
    assert result.failures == {}
    twins = expected(data, settings)
    for key in HEALTH_KEYS:
        if key not in result.lacking:
            assert same(result.report[key], twins[key]), key


def test_the_window_from_python(forumstat, coffee):
    import forumreport
    from forumreport import backend
    made = forumreport.report(coffee[0], since="2015-02", by="quarter")
    kept = whole.in_window(coffee[1], *make_settings(since="2015-02-01").window)
    assert made.overview["questions"] == len(kept)
    assert made.overview["since"] == "2015-02-01"
    assert [row["period"] for row in made.tables["response_by_period"]] == ["2015-Q1"]
    assert made.table("per_quarter").rows[0]["quarter"] == "2015-Q1"
    for values, message in [(dict(since="2015-13"), "since: expected a date"),
                            (dict(by="week"), "by: expected one of"),
                            (dict(since="2015-03", until="2015-02"), "is not after")]:
        with pytest.raises(backend.CannotRun) as caught:
            forumreport.report(coffee[1], **values)
        assert message in str(caught.value)
