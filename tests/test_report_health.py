"""The report's health analyses (response, questions to act on, tags,
leaders by period, helpfulness) and the window they count: the dates read,
the rules on small forums worked out by hand, and the counted and merged
results held to the plain whole-forum twins on the real dumps imported with
--with-meta and on generated forums, in any number of partitions and
reducers."""
from __future__ import division, print_function

import calendar

import pytest
from hypothesis import given, settings as hypothesis_settings, HealthCheck
import hypothesis.strategies as st

from conftest import same
from health_forums import (HEALTH_KEYS, HEALTH_ROWS, bounds, expected, forums, in_parts)
from importer import SITES, read_json, run_import, site_arguments

from forumreport import local, walks
from forumreport.settings import settings as make_settings
from forumtwins import health, meta, whole


def utc(*fields):
    return calendar.timegm(fields + (0,) * (6 - len(fields)))


# -- dates ----------------------------------------------------------------

@pytest.mark.parametrize("text, seconds", [
    ("2014-01-21T20:26:05.383Z", utc(2014, 1, 21, 20, 26, 5)),
    ("2014-01-21T20:26:05Z", utc(2014, 1, 21, 20, 26, 5)),
    ("2014-01-21T20:26:05", utc(2014, 1, 21, 20, 26, 5)),
    ("2014-01-21 20:26", utc(2014, 1, 21, 20, 26)),
    ("2014-01-21", utc(2014, 1, 21)),
    ("2014-01-21T05:00:00+05:30", utc(2014, 1, 20, 23, 30)),
    ("2014-01-21T20:00:00-0800", utc(2014, 1, 22, 4)),
    ("2016-02-29T00:00:00Z", utc(2016, 2, 29)),
    ("1969-12-31T23:59:59.999Z", -1),
    ("2015-02-29", None),            # no such day
    ("2015-13-01", None),
    ("2015-03", None),               # a month cannot be placed in a day
    ("2015-01-01T24:00:00Z", None),
    ("2015-06-30T23:59:60Z", None),  # no leap seconds
    ("2015-01-01T10:00:00+24:00", None),
    ("0000-01-01", None),
    ("2015-01-01T10:00:00z", None),
    (" 2015-01-01", None),
    (u"\u0662\u0660\u0661\u0665-01-01", None),  # digits of another script
    ("", None), (None, None), (20150101, None), (["2015-01-01"], None),
])
def test_dates_are_read_as_whole_seconds_utc(text, seconds):
    assert meta.seconds(text) == seconds
    assert whole.moment(text) == seconds


@pytest.mark.parametrize("moment, by, name, before, after", [
    (utc(2015, 1, 31, 23, 59, 59), "month", "2015-01", "2014-12", "2015-02"),
    (utc(2015, 12, 1), "month", "2015-12", "2015-11", "2016-01"),
    (utc(2015, 3, 31), "quarter", "2015-Q1", "2014-Q4", "2015-Q2"),
    (utc(2015, 10, 1), "quarter", "2015-Q4", "2015-Q3", "2016-Q1"),
    (utc(2000, 6, 1), "year", "2000", "1999", "2001"),
    (-1, "month", "1969-12", "1969-11", "1970-01"),
])
def test_periods_are_utc_calendar_periods(moment, by, name, before, after):
    assert meta.period(moment, by) == whole.period(moment, by) == name
    assert (meta.previous_period(name), meta.next_period(name)) == (before, after)
    assert meta.period(meta.period_start(name), by) == name
    assert meta.period(meta.period_start(name) - 1, by) == before


# -- the rules on forums worked out by hand -------------------------------

def question(date=None, answers=(), score=None, tags=None, title="q", author="ann", **more):
    record = {"title": title, "body": "b", "author": author,
              "answers": [dict(answer) for answer in answers]}
    if date is not None:
        record["date"] = date
    if score is not None:
        record["score"] = score
    if tags is not None:
        record["tags"] = tags
    record.update(more)
    return record


def answer(date=None, score=None, accepted=None, author="bob"):
    record = {"author": author, "body": "a"}
    for field, value in (("date", date), ("score", score), ("accepted", accepted)):
        if value is not None:
            record[field] = value
    return record


def at(day, seconds=0):
    """2015-01-<day> plus `seconds`, as the importer writes dates."""
    moment = utc(2015, 1, day) + seconds
    return meta.moment_text(moment).replace("Z", ".000Z")


def computed(data, **values):
    """Every analysis of the report's own on `data`, computed by the local
    engine (in one part) and in 5 parts by 3 reducers, which must agree."""
    settings = make_settings(**values)
    result = local.analyze(data, settings, HEALTH_ROWS)
    assert result.failures == {}
    parted = in_parts(data, settings, 5, 3)
    assert sorted(parted[0]) == sorted(result.report) and parted[1] == {}
    assert all(same(parted[0][key], result.report[key]) for key in parted[0])
    return result.report


# Times to first answer of 10, 20, ... 100 seconds, then 3600, 3601: the
# lower median of 12 is the 6th (60 s); the nearest-rank 90th percentile
# the 11th (3600 s).
TIMED = [question(at(1), [answer(at(1, gap), score=1)]) for gap in range(10, 101, 10)] + [
    question(at(2), [answer(at(2, 3600))]), question(at(2), [answer(at(2, 3601))])]


def test_median_and_90th_percentile_by_the_stated_rules():
    response = computed(TIMED)["response"]
    assert (response["median_first_answer"], response["p90_first_answer"]) == (60, 3600)
    # within an hour: at most 3600 s
    assert response["within_hour_share"] == round(11 / 12, 4)
    assert response["timed"] == 12 and response["answered_share"] == round(10 / 12, 4)
    odd = computed(TIMED[:9])["response"]
    assert (odd["median_first_answer"], odd["p90_first_answer"]) == (50, 90)


def test_time_to_first_answer_is_to_the_earliest_dated_answer():
    forum = [
        # answers out of order, one without a date: the earliest dated is 30 s
        question(at(3), [answer(at(3, 500)), answer(), answer(at(3, 30))]),
        # an answer dated before its question (clock skew, a merged
        # question): counted as 0 s, and as skewed
        question(at(4, 100), [answer(at(4, 40)), answer(at(4, 900))]),
        # no answer dated: answered at no known time
        question(at(5), [answer(), answer(date="soon")]),
        # no date: not timed, and not in any period
        question(None, [answer(at(5, 10))]),
        question(at(6)),
    ]
    report = computed(forum)
    response = report["response"]
    assert (response["questions"], response["dated"], response["timed"],
            response["skewed"]) == (5, 4, 2, 1)
    assert (response["median_first_answer"], response["p90_first_answer"]) == (0, 30)
    times = dict((row["time"], row["questions"]) for row in report["response_times"])
    assert times["at most 15 minutes"] == 2
    assert times["no answer"] == 1 and times["answered, no answer dated"] == 1
    assert sum(row["questions"] for row in report["response_times"]) == response["dated"]
    assert [row["questions"] for row in report["response_by_period"]] == [4]


@pytest.mark.parametrize("answers, network, any_answer, accepted", [
    ([], False, False, False),
    ([answer(score=0)], False, True, False),
    ([answer(score=-2), answer(score=1)], True, True, False),
    ([answer(score=0, accepted=True)], True, True, True),
    ([answer(score=True), answer(score=1.5), answer(accepted="true")], False, True, False),
])
def test_answered_as_the_network_counts_it(answers, network, any_answer, accepted):
    response = computed([question(at(1), answers, score=0)])["response"]
    assert response["answered_share"] == float(network)
    assert response["any_answer_share"] == float(any_answer)
    assert response["accepted_share"] == float(accepted)


@pytest.mark.parametrize("since, until, days", [
    (None, None, 10),                     # the 1st to the 10th
    ("2015-01-03", None, 8),
    (None, "2015-01-05", 4),
    ("2014-12-01", "2015-03-01", 10),    # no day before or after the dump's
    ("2015-01-02", "2015-01-03", 1),
])
def test_questions_per_day_over_the_window_days(since, until, days):
    forum = [question(at(day, 3600 * day)) for day in range(1, 11)]
    response = computed(forum, since=since, until=until)["response"]
    assert response["days"] == days
    assert response["questions_per_day"] == round(response["questions"] / days, 4)


def test_questions_without_a_date_are_left_out_of_a_window_only():
    forum = [question(at(1)), question(None), question("2015-01"), question(at(2))]
    assert computed(forum)["response"]["questions"] == 4
    windowed = computed(forum, since="2015-01-01")["response"]
    assert (windowed["questions"], windowed["dated"]) == (2, 2)
    kept, span = local.windowed(forum, make_settings(until="2016-01-01"))
    assert kept == [forum[0], forum[3]] and span.undated == 2


def test_questions_to_act_on_in_their_orders():
    forum = [
        question(at(5), score=3, title="new, upvoted"),
        question(at(1), [answer(score=0)], score=1, title="old, answered at 0"),
        question(at(2), score=None, title="no score"),
        question(at(3), [answer(score=2)], score=9, title="resolved"),
        question(at(4), score=3, title="older, upvoted", tags=["x", "x", 5, "y"], id=77),
        question(None, score=5, title="no date"),
    ]
    report = computed(forum)

    def titles(key):
        return [row["question"] for row in report[key]]
    assert titles("unanswered_oldest") == ["no score", "older, upvoted", "new, upvoted",
                                           "no date"]
    assert titles("unanswered_top_scored") == ["no date", "older, upvoted", "new, upvoted",
                                               "no score"]
    assert titles("unresolved_oldest") == ["old, answered at 0", "no score",
                                           "older, upvoted", "new, upvoted", "no date"]
    row = report["unanswered_oldest"][1]
    assert (row["date"], row["score"], row["tags"], row["id"]) == (
        "2015-01-04T00:00:00Z", 3, ["x", "y"], 77)
    assert len(computed(forum, top=2)["unresolved_top_scored"]) == 2


def test_tags_with_the_twelve_month_comparison():
    def on(year, month):
        return "%04d-%02d-15T00:00:00Z" % (year, month)
    forum = ([question(on(2015, 12), tags=["a", "b"])] +
             [question(on(2015, 1), tags=["b"])] * 2 +      # the last twelve months
             [question(on(2014, 12), tags=["b", "a"])] +    # the twelve before
             [question(on(2013, 12), tags=["c"])] * 3)     # before both
    rows = computed(forum)["tags"]
    assert [(row["tag"], row["questions"], row["last_12_months"], row["12_months_before"])
            for row in rows] == [("b", 4, 3, 1), ("c", 3, 0, 0), ("a", 2, 1, 1)]
    # the window's last day is the day before --until; a tie goes to the
    # tag met first, within a question in its order
    rows = computed(forum, until="2015-01-01")["tags"]
    assert [(row["tag"], row["last_12_months"], row["12_months_before"])
            for row in rows] == [("c", 0, 3), ("b", 1, 0), ("a", 1, 0)]


def test_leaders_of_each_period_against_the_period_before():
    forum = [question(at(1), author="ann"), question(at(2), author="bob"),
             question(at(3), author="bob"),
             question("2015-02-01", author="ann"), question("2015-02-02", author="cy"),
             question("2015-02-03", author=1), question("2015-02-04", author=True)]
    rows = computed(forum, top=2, by="month")["askers_by_period"]
    assert [(row["period"], row["rank"], row["user"], row["posts"], row["previous"],
             row["change"]) for row in rows] == [
        ("2015-01", 1, "bob", 2, 0, 2), ("2015-01", 2, "ann", 1, 0, 1),
        # 1 and True are one author, shown as first met; ann before cy on a
        # tie, by her first question in the month
        ("2015-02", 1, 1, 2, 0, 2), ("2015-02", 2, "ann", 1, 1, 0)]
    quarters = computed(forum, by="quarter")["askers_by_period"]
    assert [row["period"] for row in quarters] == ["2015-Q1"] * 4
    # by default the leaders are those of each year, the time tables by month
    report = computed(forum)
    assert [(row["period"], row["user"], row["posts"])
            for row in report["askers_by_period"]] == [
        ("2015", "ann", 2), ("2015", "bob", 2), ("2015", 1, 2), ("2015", "cy", 1)]
    assert [row["period"] for row in report["response_by_period"]] == ["2015-01", "2015-02"]


def test_helpfulness_by_accepted_answers_and_by_score():
    forum = [question(at(1), [answer(score=5, author="ann"), answer(score=7, author="bob",
                                                                     accepted=True)]),
             question(at(2), [answer(score=-1, author="cy", accepted=True),
                              answer(score=3, author="ann")])]
    report = computed(forum)
    assert [(row["user"], row["accepted"], row["score"], row["answers"])
            for row in report["helpful_by_accepted"]] == [("bob", 1, 7, 1), ("cy", 1, -1, 1)]
    assert [row["user"] for row in report["helpful_by_score"]] == ["ann", "bob", "cy"]


def test_a_dump_without_the_optional_fields_lacks_them_and_fails_nothing():
    forum = [question(None, [answer()])]
    result = local.analyze(forum, make_settings(), HEALTH_ROWS)
    assert result.report == {} and result.failures == {}
    assert dict(result.lacking)["response"] == ("date",)
    assert dict(result.lacking)["helpful_by_score"] == ("score",)
    assert dict(result.lacking)["tags"] == ("tags",)
    # an empty window of a dump with dates still runs
    empty = local.analyze([question(at(1), score=1, tags=[])],
                          make_settings(since="2016-01-01"), HEALTH_ROWS)
    assert empty.lacking == {} and empty.report["response"]["questions"] == 0
    assert empty.report["response_by_period"] == [] and empty.report["tags"] == []


def test_a_record_that_cannot_be_counted_fails_its_analyses_alone():
    # (the dump's check refuses such an author before any analysis runs)
    forum = [question(at(1), [answer(at(2), score=1, author=["a list"])])]
    settings = make_settings()
    results, failures, lacking = {}, {}, {}
    walks.whole(forum, HEALTH_ROWS, settings, health.keep(forum)[1], results, failures,
                lacking)
    assert set(failures) == {"answerers_by_period", "helpful_by_accepted",
                             "helpful_by_score"}
    assert "unhashable" in failures["helpful_by_score"]
    assert results["response"]["questions"] == 1
    assert in_parts(forum, settings, 2, 2)[1] == failures


# -- the real dumps, and generated forums ---------------------------------

@pytest.fixture(scope="session")
def meta_dumps(tmpdir_factory):
    """The three real sites imported with --with-meta: {site: data}."""
    found = {}
    for site, users, _ in SITES:
        out = str(tmpdir_factory.mktemp(site).join("meta.json"))
        status, err = run_import(site_arguments(site, users) + ["--with-meta", "-o", out])
        assert status == 0, err
        found[site] = read_json(out)
    return found


WINDOWS = [dict(), dict(since="2015-02-01"), dict(until="2016-03", by="quarter"),
           dict(since="2018-04-01", until="2018-07-01", by="year", top=3),
           dict(top=1, by="year"), dict(top=25)]


@pytest.mark.parametrize("site", [site for site, _, _ in SITES])
@pytest.mark.parametrize("values", WINDOWS)
def test_real_dumps_equal_the_twins(meta_dumps, site, values):
    data = meta_dumps[site]
    settings = make_settings(**values)
    wanted = expected(data, settings)
    result = local.analyze(data, settings, HEALTH_ROWS)
    assert result.failures == {} and result.lacking == {}
    for key in HEALTH_KEYS:
        assert same(result.report[key], wanted[key]), key
    for parts, reducers in [(1, 1), (7, 4), (60, 3)]:
        results, failures, lacking = in_parts(data, settings, parts, reducers, seed=parts)
        assert failures == {} and lacking == {}
        for key in HEALTH_KEYS:
            assert same(results[key], wanted[key]), (key, parts, reducers)


@hypothesis_settings(max_examples=150, deadline=None,
                     suppress_health_check=[HealthCheck.too_slow])
@given(forums, bounds, bounds, st.sampled_from([None, "month", "quarter", "year"]),
       st.integers(1, 4), st.integers(1, 6), st.integers(1, 4), st.integers(0, 9))
def test_generated_forums_equal_the_twins(data, since, until, by, top, parts, reducers, seed):
    if since is not None and until is not None and until <= since:
        until = None
    settings = make_settings(since=since, until=until, by=by, top=top)
    if since is not None or until is not None:
        if all(meta.date_of(q) is None for q in data):
            return  # the command refuses such a window (tested apart)
    wanted = expected(data, settings)
    results, failures, lacking = in_parts(data, settings, parts, reducers, seed)
    assert failures == {}
    for key in HEALTH_KEYS:
        if key not in lacking:
            assert same(results[key], wanted[key]), key


@pytest.mark.parametrize("part, total, shown", [
    (1, 32, 0.0312),       # 0.03125: a half, to even (2.7's round() gives 0.0313)
    (3, 32, 0.0938),       # 0.09375
    (1, 3, 0.3333), (2, 3, 0.6667), (0, 7, 0.0), (7, 7, 1.0), (2468, 1000, 2.468),
    (5, 0, None),
])
def test_shares_are_rounded_alike_on_both_interpreters(part, total, shown):
    assert health.share(part, total) == whole.rounded(part, total) == shown
    if shown is not None:
        assert repr(health.share(part, total)) == repr(shown)
