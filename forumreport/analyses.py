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
  or HEALTH, a walk over the records that the report makes itself (no
  module function: forumtwins.health counts and merges it);
- function, settings: the forumstat function and the names of the settings
  it takes after the forum data (see arguments);
- count: how a part is counted: for RECORDS a function of (a partition's
  records, its number) giving its table with the first positions of its keys
  (forumtwins.records); for TEXT a function of (a piece's sentences, the
  phrase length) giving the piece's counts (forumtwins.text); for HEALTH a
  forumtwins.health.Counter, which rows may share (it is counted once);
- merge: how the parts' counts merge (SUM, LAST, LEAST; see
  forumreport.merging; KEYED for HEALTH: by key, with the counter's own
  combine and select);
- finish: for HEALTH, the function of (the counter's candidates, the
  Options, the Span of the forum's dates, the window's bounds) giving the
  result;
- requires: for HEALTH, the optional fields of the records it reads
  (DATES, SCORES, TAGS): without any in the forum (in the window), it says
  that it needs a dump imported with --with-meta instead of running;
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

from forumtwins import health, records, text
from forumreport import views
from forumreport.nltkdata import PUNKT, TAGGER

RECORDS, TEXT, HEALTH = "records", "text", "health"
SUM, LAST, LEAST, KEYED = "sum", "last", "least", "keyed"
RANKING, ANSWER, TABLE = "ranking", "answer", "table"
# The optional fields that a HEALTH row may require.
DATES, SCORES, TAGS = "dates", "scores", "tags"
PY3 = sys.version_info[0] >= 3

Analysis = collections.namedtuple("Analysis", [
    "key", "title", "unit", "counts", "kind", "function", "settings", "count", "merge",
    "shape", "place", "text", "cost", "needs", "links", "view", "finish", "requires"])


def _row(key, title, unit, counts, kind, function, settings, count, merge, place,
         shape=RANKING, text=None, cost=None, needs=(), links=False, view=None, finish=None,
         requires=()):
    return Analysis(key, title, unit, counts, kind, function, tuple(settings), count, merge,
                    shape, place, text, cost, tuple(needs), links, view, finish,
                    tuple(requires))


def _health(key, title, counts, count, finish, place, requires=(DATES,)):
    return _row(key, title, None, counts, HEALTH, None, (), count, KEYED, place,
                shape=TABLE, finish=finish, requires=requires)


def _by(title, period):
    return lambda settings: title % getattr(settings, period)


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
    # The report's own: the forum's health, on the questions of the window.
    _health("response", "Response",
            "the window's questions: per day, answered (with an accepted answer or one "
            "scored above zero, and with any answer), accepted, answers per question, "
            "and the time from a question to its first answer",
            health.RESPONSE, health.response, 6),
    _health("response_by_period", _by("Response by %s", "period"),
            "the same figures for the questions asked in each period (UTC)",
            health.RESPONSE, health.response_by_period, 7),
    _health("response_times", "Time to first answer",
            "the questions with a date by the time from the question to its "
            "earliest-dated answer",
            health.RESPONSE, health.response_times, 8),
    _health("unanswered_oldest", "Unanswered questions, oldest first",
            "the questions without an answer",
            health.WAITING, health.waiting(health.UNANSWERED_OLDEST), 9),
    _health("unanswered_top_scored", "Unanswered questions, highest scored first",
            "the questions without an answer",
            health.WAITING, health.waiting(health.UNANSWERED_TOP), 10, requires=(SCORES,)),
    _health("unresolved_oldest", "Questions without an accepted or upvoted answer, "
            "oldest first",
            "the questions without an accepted answer and without an answer scored "
            "above zero", health.WAITING, health.waiting(health.UNRESOLVED_OLDEST), 11,
            requires=(DATES, SCORES)),
    _health("unresolved_top_scored", "Questions without an accepted or upvoted answer, "
            "highest scored first",
            "the questions without an accepted answer and without an answer scored "
            "above zero", health.WAITING, health.waiting(health.UNRESOLVED_TOP), 12,
            requires=(SCORES,)),
    _health("tags", "Tags",
            "the tags with the most questions, their response figures, and their "
            "questions in the window's last twelve months against the twelve before",
            health.TAGS, health.tags, 13, requires=(TAGS,)),
    _health("askers_by_period", _by("Top askers by %s", "leaders_period"),
            "the questions each author asked in each period, against the period before",
            health.ASKERS, health.leaders, 14),
    _health("answerers_by_period", _by("Top answerers by %s", "leaders_period"),
            "the answers each author gave in each period (by the answer's date), "
            "against the period before",
            health.ANSWERERS, health.leaders, 15),
    _health("helpful_by_accepted", "Most helpful users by accepted answers",
            "the accepted answers of each author, beside the summed score of their answers",
            health.HELPERS, health.helpful_by_accepted, 16, requires=(SCORES,)),
    _health("helpful_by_score", "Most helpful users by answer score",
            "the summed score of each author's answers, beside their accepted answers",
            health.HELPERS, health.helpful_by_score, 17, requires=(SCORES,)),
]
# The analyses of analyze_data, and their keys.
MODULE_ANALYSES = [analysis for analysis in ANALYSES if analysis.kind != HEALTH]
KEYS = [analysis.key for analysis in MODULE_ANALYSES]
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
    """Whether forumstat.analyze_data computes exactly the module's
    `analyses` (those of the report's own left aside) with `settings`: all
    of them, with its own limit and phrase length."""
    module = [analysis for analysis in analyses if analysis.kind != HEALTH]
    return ([analysis.key for analysis in module] == KEYS and
            all(arguments(analysis, settings) == arguments(analysis, DEFAULTS)
                for analysis in module))


def options(settings):
    """The forumtwins.health.Options of `settings`."""
    return health.Options(settings.top, settings.period, settings.leaders_period)


def lacking(analysis, span):
    """The optional fields that `analysis` requires and that no record of
    the forum (in the window) carries, by the forumtwins.health.Span `span`:
    a tuple, empty when it can run."""
    present = {DATES: span.dated, SCORES: span.scored, TAGS: span.tagged}
    return tuple(field for field in analysis.requires if not present[field])


# The settings that analyze_data's calls take.
DEFAULTS = collections.namedtuple("Defaults", "top ngram words_only")(LIMIT, LENGTH, False)


def call(analysis, data, settings):
    """The module's own result of `analysis` on `data` with `settings`."""
    return getattr(forumstat, analysis.function)(data, *arguments(analysis, settings))
