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
    shown = dict((section.key, section.value) for section in made.sections)
    assert shown["most_common_phrases"] == [(u"the valve of the", 4)]
    assert result.report == before.report and result.ids == before.ids
    assert result.report["most_common_phrases"] is phrases
    # The linked ranking's links come from the ids; the others have none.
    links = dict((section.key, section.links) for section in made.sections)
    assert links["most_answered_questions"] == {u"Pump": u"https://s/questions/7"}
    assert links["most_active_users"] == {}
    # The analyses that did not run have no value, and the report leaves
    # them out.
    assert shown["most_active_topics"] is None
    assert list(made.report()) == ["most_active_users", "most_common_phrases"]
    assert isinstance(made.heading, unicode) and made.overview["questions"] == 0
