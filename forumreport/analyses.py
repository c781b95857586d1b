"""The analyses of the report, one row each: every other file reads them
from here.

A row says what the analysis is called and counts, how the module computes
it, and how the report computes it in parts:

- key: its key in the report (analyze_data's);
- title, unit: its heading in the formats (a function of the Settings when
  it depends on them) and what one of its counts counts;
- counts: a sentence saying what it counts;
- kind: RECORDS, a walk over the records, or TEXT, an analysis of a text
  that the module flattens from the records (`text`: the function that does);
- function, settings: the forumstat function and the names of the settings
  it takes after the forum data (see arguments);
- count: how a part is counted: for RECORDS a function of (a partition's
  records, its number) giving its table with the first positions of its keys
  (forumtwins.records); for TEXT a function of (a piece's sentences, the
  phrase length) giving the piece's counts (forumtwins.text);
- merge: how the parts' counts merge (SUM, LAST, LEAST; see
  forumreport.merging);
- shape: RANKING, a list of (key, count), or ANSWER, the shortest-answer
  record;
- place: its place among the tables of the formats (the report keeps the
  table's order, which is analyze_data's);
- cost: for TEXT, the cost of a character of its text against one of the
  bodies (the titles are tagged as well, and 2.7's tagger is slower;
  docs/performance.md says how it was measured);
- needs: the NLTK models it loads (forumreport.nltkdata);
- links: whether its keys are question titles, linked to their posts
  with --site;
- view: a function of (its result, the Settings) giving what the report
  shows of the result (None: the result itself).

Adding an analysis is one row here, its counting function and its test.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import sys

import forumstat

from forumtwins import records, text
from forumreport import views
from forumreport.nltkdata import PUNKT, TAGGER

RECORDS, TEXT = "records", "text"
SUM, LAST, LEAST = "sum", "last", "least"
RANKING, ANSWER = "ranking", "answer"
PY3 = sys.version_info[0] >= 3

Analysis = collections.namedtuple("Analysis", [
    "key", "title", "unit", "counts", "kind", "function", "settings", "count", "merge",
    "shape", "place", "text", "cost", "needs", "links", "view"])


def _row(key, title, unit, counts, kind, function, settings, count, merge, place,
         shape=RANKING, text=None, cost=None, needs=(), links=False, view=None):
    return Analysis(key, title, unit, counts, kind, function, tuple(settings), count, merge,
                    shape, place, text, cost, tuple(needs), links, view)


def _phrase_title(settings):
    return views.phrase_title(settings.ngram, settings.words_only)


# In analyze_data's order, which the report keeps.
ANALYSES = [
    _row("shortest_answer", "Shortest answer", "character",
         "the answer with the fewest characters, and its question",
         RECORDS, "get_shortest_answer", (), records.shortest, LEAST, 0, shape=ANSWER),
    _row("most_active_users", "Most active users", "question",
         "the questions each author asked",
         RECORDS, "get_most_active_users", ("limit",), records.askers, SUM, 1),
    _row("most_active_topics", "Most active topics", "time",
         "the noun phrases of the titles (an adjective or none, then a noun)",
         TEXT, "get_most_active_topics", ("limit",), text.count_topics, SUM, 4,
         text="flatten_questions_titles", cost=5.2 if PY3 else 9.5, needs=(PUNKT, TAGGER)),
    _row("most_helpful_user", "Most helpful users", "answer",
         "the answers each author gave",
         RECORDS, "get_most_helpful_user", ("limit",), records.answerers, SUM, 2),
    _row("most_answered_questions", "Most answered questions", "answer",
         "the answers of each question title (of the last question with that title)",
         RECORDS, "get_most_answered_questions", ("limit",), records.answered, LAST, 3,
         links=True),
    _row("most_common_phrases", _phrase_title, "time",
         "the runs of --ngram words without punctuation in the sentences of the bodies",
         TEXT, "get_most_common_phrases", ("view_limit", "length"), text.count_phrases,
         SUM, 5, text="flatten_questions_body", cost=1.0, needs=(PUNKT,),
         view=views.words_only_view),
]
KEYS = [analysis.key for analysis in ANALYSES]
BY_KEY = dict((analysis.key, analysis) for analysis in ANALYSES)
# analyze_data's limit and phrase length.
LIMIT, LENGTH = 10, 4


def of_kind(kind, analyses=ANALYSES):
    """The `analyses` of `kind` (RECORDS or TEXT), in the table's order."""
    return [analysis for analysis in analyses if analysis.kind == kind]


def costliest_first(analyses):
    """The text `analyses`, the costliest to count first."""
    return sorted(of_kind(TEXT, analyses), key=lambda analysis: -analysis.cost)


def in_place_order(analyses=ANALYSES):
    """The `analyses` in the order of the formats' tables."""
    return sorted(analyses, key=lambda analysis: analysis.place)


def title(analysis, settings):
    """The heading of `analysis` in a report made with `settings`."""
    return analysis.title(settings) if callable(analysis.title) else analysis.title


def arguments(analysis, settings):
    """The arguments that follow the forum data in the module's call of
    `analysis` with `settings` (a Settings, or anything with its top, ngram
    and words_only): "limit" is the length of the ranking (--top); "length"
    the number of words of a phrase (--ngram); "view_limit" the limit of a
    ranking that a view cuts afterwards (the whole ranking with
    --words-only, else --top)."""
    values = {"limit": settings.top, "length": settings.ngram,
              "view_limit": views.FULL if settings.words_only else settings.top}
    return tuple(values[name] for name in analysis.settings)


def limit(analysis, settings):
    """The length of the ranking that `analysis` computes (its first
    argument; every ranking's first setting is its limit)."""
    return arguments(analysis, settings)[0]


def is_analyze_data(analyses, settings):
    """Whether forumstat.analyze_data computes exactly the `analyses` with
    `settings`: all of them, with its own limit and phrase length."""
    return ([analysis.key for analysis in analyses] == KEYS and
            all(arguments(analysis, settings) == arguments(analysis, DEFAULTS)
                for analysis in analyses))


# The settings that analyze_data's calls take.
DEFAULTS = collections.namedtuple("Defaults", "top ngram words_only")(LIMIT, LENGTH, False)


def call(analysis, data, settings):
    """The module's own result of `analysis` on `data` with `settings`."""
    return getattr(forumstat, analysis.function)(data, *arguments(analysis, settings))
