"""analyze_data: the six analyses, in order, looked up by name at call time,
and the report they fill."""

import pytest

from conftest import Recorder, our_entries, realdata_path
from py23 import builtins as __builtin__

ROWS = [
    ("shortest_answer", "get_shortest_answer", 125, ()),
    ("most_active_users", "get_most_active_users", 126, (10,)),
    ("most_active_topics", "get_most_active_topics", 127, (10,)),
    ("most_helpful_user", "get_most_helpful_user", 128, (10,)),
    ("most_answered_questions", "get_most_answered_questions", 129, (10,)),
    ("most_common_phrases", "get_most_common_phrases", 130, (10, 4)),
]


@pytest.fixture
def analyses(rebind):
    """Every analysis replaced by a recorder that logs its call."""
    log = []
    recorders = {}

    def recorder(name):
        result = object()

        def call(*args, **kwargs):
            log.append(name)
            return result
        recording = Recorder(side_effect=call)
        recording.result = result
        return recording

    for _, name, _, _ in ROWS:
        recorders[name] = rebind(name, recorder(name))
    return log, recorders


def test_calls_the_analyses_in_order(forumstat, analyses):
    log, recorders = analyses
    d = object()
    report = forumstat.analyze_data(d)
    assert log == [name for _, name, _, _ in ROWS]
    assert type(report) is dict and len(report) == 6
    for key, name, _, constants in ROWS:
        (args, kwargs), = recorders[name].calls
        assert args[0] is d and args[1:] == constants and kwargs == {}
        assert all(type(value) is int for value in args[1:])
        # Each value is the object the analysis returned.
        assert report[key] is recorders[name].result
    assert all(type(key) is str for key in report)


@pytest.mark.parametrize("failing", range(6))
def test_a_failing_row_ends_the_call(forumstat, analyses, rebind, failing):
    log, _ = analyses
    key, name, line, _ = ROWS[failing]

    def fail(*args):
        log.append(name)
        raise LookupError(name)

    rebind(name, fail)
    with pytest.raises(LookupError) as excinfo:
        forumstat.analyze_data([])
    assert excinfo.value.args == (name,)
    assert our_entries(excinfo) == [("forumstat.analyze_data", line)]
    # The rows after the failing one do not run.
    assert log == [n for _, n, _, _ in ROWS[:failing + 1]]


@pytest.mark.parametrize("row", ROWS)
def test_an_unbound_analysis(forumstat, analyses, rebind, row):
    key, name, line, _ = row
    rebind.delete(name)
    with pytest.raises(NameError) as excinfo:
        forumstat.analyze_data([])
    assert str(excinfo.value) == "name '%s' is not defined" % name
    assert our_entries(excinfo) == [("forumstat.analyze_data", line)]


def test_an_analysis_found_among_the_builtins(forumstat, analyses, rebind):
    rebind.delete("get_most_common_phrases")
    rebind("get_most_common_phrases", lambda d, limit, length: (limit, length),
           module=__builtin__)
    assert forumstat.analyze_data([])["most_common_phrases"] == (10, 4)


# With the real analyses.

def test_empty_forum_data(forumstat):
    report = forumstat.analyze_data([])
    assert report == {
        "shortest_answer": {"body": "", "length": -1},
        "most_active_users": [],
        "most_active_topics": [],
        "most_helpful_user": [],
        "most_answered_questions": [],
        "most_common_phrases": [],
    }


def test_records_without_titles_fail_in_the_topics_row(forumstat, rebind):
    calls = []
    for name in ("get_most_helpful_user", "get_most_answered_questions",
                 "get_most_common_phrases"):
        rebind(name, Recorder(result=[]))
        calls.append(getattr(forumstat, name))
    data = [{"author": "a", "body": "b", "answers": [{"author": "c", "body": "d"}]}]
    with pytest.raises(KeyError) as excinfo:
        forumstat.analyze_data(data)
    assert excinfo.value.args == ("title",)
    assert [name for name, _ in our_entries(excinfo)] == [
        "forumstat.analyze_data", "forumstat.get_most_active_topics",
        "forumstat.flatten_questions_titles"]
    assert our_entries(excinfo)[0] == ("forumstat.analyze_data", 127)
    # Rows 4 to 6 never ran.
    assert all(recorder.calls == [] for recorder in calls)


def test_a_one_shot_iterator_is_used_up_by_the_first_row(forumstat):
    data = iter([{"title": "Big data", "body": "One two three four five.",
                  "author": "a", "answers": [{"author": "b", "body": "yes"}]}])
    report = forumstat.analyze_data(data)
    assert report["shortest_answer"]["body"] == "yes"
    for key in ("most_active_users", "most_active_topics", "most_helpful_user",
                "most_answered_questions", "most_common_phrases"):
        assert report[key] == []


def test_real_dump(forumstat):
    data = forumstat.load_json_data(realdata_path("coffee-forum.json"))
    report = forumstat.analyze_data(data)
    assert sorted(report) == sorted(key for key, _, _, _ in ROWS)
    # Each row is what its analysis gives on its own.
    for key, name, _, constants in ROWS:
        assert report[key] == getattr(forumstat, name)(data, *constants)
    assert len(report["most_common_phrases"]) == 10
    shortest = report["shortest_answer"]
    assert shortest["length"] == min(len(a["body"]) for q in data for a in q["answers"])
