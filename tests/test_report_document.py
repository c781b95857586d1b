"""The Document that the formats render, made from a backend's Result: a
view of a result makes a new value and leaves the Result as it was."""
from __future__ import print_function

import collections
import copy

from py23 import unicode


def forum_result(phrases):
    """A Result of two analyses, the phrases' ranking `phrases`."""
    from forumreport import backend, overview
    report = collections.OrderedDict([
        ("most_active_users", [(u"ann", 2), (u"bob", 1)]),
        ("most_answered_questions", [(u"Pump", 3), (u"Valve", 1)]),
        ("most_common_phrases", phrases)])
    return backend.Result(report, collections.OrderedDict(), (),
                          overview.of_forum([]), {u"Pump": 7}, {})


def test_words_only_leaves_the_result_as_it_was(tmpdir):
    from forumreport import document
    from forumreport.settings import Source, settings
    path = tmpdir.join("forum.json")
    path.write("[]")
    phrases = [(u"-- -- -- --", 9), (u"the valve of the", 4), (u"of the pump .", 3),
               (u"valve of the pump", 2)]
    result = forum_result(phrases)
    before = copy.deepcopy(result)
    chosen = settings(dumps=[str(path)], top=1, words_only=True, site=u"https://s")
    made = document.make(result, chosen, Source.of(chosen), now=0)
    assert made.values["most_common_phrases"] == [(u"the valve of the", 4)]
    assert result.report == before.report and result.ids == before.ids
    assert result.report["most_common_phrases"] is phrases
    # The linked ranking's addresses come from the ids.
    assert [(row["question"], row["id"], row["url"])
            for row in made.tables["most_answered_questions"]] == [
        (u"Pump", 7, u"https://s/questions/7"), (u"Valve", None, None)]
    assert made.tables["most_common_phrases"] == [
        {"rank": 1, "phrase": u"the valve of the", "count": 4}]
    # The analyses that did not run have no value, and the report leaves
    # them out; their tables say so.
    assert "most_active_topics" not in made.values
    assert made.table("most_active_topics").state == "failed"
    assert list(made.report()) == ["most_active_users", "most_answered_questions",
                                   "most_common_phrases"]
    assert isinstance(made.heading, unicode) and made.overview["questions"] == 0
