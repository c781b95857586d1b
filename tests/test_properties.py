"""Property-based checks: the native functions against the pure-Python
baseline, forumtwins/reference.py, on random forum data, limits, chunk nodes and
coordinates (strategies in forum_strategies.py).  For every example both
give equal results of equal types, in the same order (the items of dicts
too), or raise the same exception type with the same arguments, and issue
the same warnings.  Traceback entries differ by design and are not compared.

The examples are derandomized (the "ci" profile, the default), so every run
checks the same ones, within a fixed budget per property and no deadline.
For a longer, random search, choose the "thorough" profile:

    HYPOTHESIS_PROFILE=thorough make test
    HYPOTHESIS_PROFILE=thorough scripts/with-nltk-data.sh \
        .venv/bin/python -m pytest tests/test_properties.py --hypothesis-show-statistics

It runs ten times as many examples, new ones each time, and keeps failing
examples in .hypothesis/ to try them first on the next run; the statistics
show how often each function returned and how often it raised what.
"""
import os
import warnings

import pytest
from hypothesis import HealthCheck, event, given, settings
import hypothesis.strategies as st

import forum_strategies as fs
from conftest import same

from forumtwins import reference

_RELAXED = [HealthCheck.too_slow, HealthCheck.data_too_large]
settings.register_profile("ci", derandomize=True, deadline=None, print_blob=True,
                          suppress_health_check=_RELAXED)
settings.register_profile("thorough", deadline=None, print_blob=True,
                          suppress_health_check=_RELAXED)
PROFILE = os.environ.get("HYPOTHESIS_PROFILE", "ci")
settings.load_profile(PROFILE)
_SCALE = {"thorough": 10}.get(PROFILE, 1)


def examples(count):
    """The example budget of one property: `count`, scaled by the profile."""
    return settings(max_examples=count * _SCALE)


@pytest.fixture(scope="module")
def geodist():
    import geodist
    return geodist


def outcome(function, args, kwargs):
    """What a call gives: ("result", value) or ("raised", exception type,
    its arguments), and the (category, message) of every warning issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ("result", function(*args, **kwargs))
        except Exception as error:
            result = ("raised", type(error), error.args)
    return result, [(w.category, str(w.message)) for w in caught]


def assert_agree(native_function, args, kwargs=None):
    """The native function and its baseline give the same outcome."""
    kwargs = kwargs or {}
    name = native_function.__name__
    got, got_warnings = outcome(native_function, args, kwargs)
    expected, expected_warnings = outcome(getattr(reference, name), args, kwargs)
    event("%s: %s" % (name, got[0] if got[0] == "result" else "raised " + got[1].__name__))
    assert same(got, expected), (name, got, expected)
    assert got_warnings == expected_warnings, name


def call_form(names, values, form):
    """(args, kwargs) for a call with `values` for the parameters `names`:
    all by position, all by keyword, or the first by position and the rest
    by keyword."""
    split = {"positional": len(names), "keywords": 0, "mixed": 1}[form]
    return tuple(values[:split]), dict(zip(names[split:], values[split:]))


call_forms = st.sampled_from(["positional", "keywords", "mixed"])


# Making a forum costs far more than analysing it, so each forum made goes
# through several functions.

@examples(300)
@given(data=fs.forum_data, limit=fs.limits, form=call_forms)
def test_rankings_agree(forumstat, data, limit, form):
    for name, first in [("get_most_active_users", "data"), ("get_most_helpful_user", "data"),
                        ("get_most_answered_questions", "d")]:
        args, kwargs = call_form([first, "limit"], [data, limit], form)
        assert_agree(getattr(forumstat, name), args, kwargs)


@examples(300)
@given(data=fs.forum_data)
def test_shortest_answer_and_flattening_agree(forumstat, data):
    for name in ["get_shortest_answer", "flatten_questions_body", "flatten_questions_titles"]:
        assert_agree(getattr(forumstat, name), (data,))


@examples(300)
@given(node=fs.nodes)
def test_node_content_agrees(forumstat, node):
    assert_agree(forumstat.get_node_content, (node,))


@examples(500)
@given(point=fs.points, form=call_forms)
def test_great_circle_agrees(geodist, point, form):
    args, kwargs = call_form(["lon1", "lat1", "lon2", "lat2"], list(point), form)
    assert_agree(geodist.great_circle, args, kwargs)
