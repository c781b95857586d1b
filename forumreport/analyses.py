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
  shows of the result (None: the result itself);
- the table it makes in the report (forumreport.tables): its columns,
  `shows` (the kind of table: tables.BARS for a ranking...), the `label`
  and `values` columns that a chart draws, `empty` (the text for no rows;
  None for the kind's), `fields` (the optional record fields it needs:
  on a dump without them the table says it needs one imported with
  --with-meta) and `rows`, a function of (the value shown, a Found) giving
  the table's rows (dicts or sequences in the columns' order); see schema
  and table_rows;
- details: for a LEAST analysis, a function of the parts' candidates
  giving what the table shows beside the module's result (the shortest
  answer's question: its title and id), None for none;
- finish: for HEALTH, the function of (the counter's candidates, the
  Options, the Span of the forum's dates, the window's bounds) giving the
  result (forumtwins.health); without the `fields` it needs in the dump
  (forumtwins.health.Span) it is not counted at all.

Adding an analysis is one row here, its counting function and its test.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import sys

import forumstat

from forumtwins import health, records, text
from forumreport import merging, tables, views
from forumreport.nltkdata import PUNKT, TAGGER
from forumreport.tables import (
    BARS, DATE, DISTRIBUTION, DURATION, FIGURES, ID, LIST, NUMBER, PERIOD, RECORD, ROWS,
    SERIES, SHARE, TEXT as TEXT_COLUMN, URL, WHOLE, column)
from forumreport.values import as_text

RECORDS, TEXT, HEALTH = "records", "text", "health"
SUM, LAST, LEAST, KEYED = "sum", "last", "least", "keyed"
RANKING, ANSWER, TABLE = "ranking", "answer", "table"
PY3 = sys.version_info[0] >= 3

Analysis = collections.namedtuple("Analysis", [
    "key", "title", "unit", "counts", "kind", "function", "settings", "count", "merge",
    "shape", "place", "text", "cost", "needs", "links", "view",
    "columns", "shows", "label", "values", "empty", "fields", "rows", "details", "finish"])

# What an analysis's `rows` function is given besides the value shown:
# `ids`, {question title: id} of the titles that the ranking links (see
# backend.Result); `details`, what the analysis's `details` function gave
# (None when it has none); the report's `settings`.
Found = collections.namedtuple("Found", "ids details settings")


def _ranking_rows(ranking, found):
    return tables.ranking_rows(ranking)


def _linked_rows(ranking, found):
    """A ranking of question titles, each with the id of the last question
    of that title (whose count it shows) and, filled by the document with
    --site, its address."""
    return [(rank, key, count, found.ids.get(as_text(key)), None)
            for rank, key, count in tables.ranking_rows(ranking)]


def _shortest_rows(shortest, found):
    if shortest["length"] < 0:
        return []
    question = found.details or {}
    return [(question.get("title"), shortest["body"], shortest["length"],
             question.get("id"), None)]


def _ranking_columns(label, count, unit, missing=None):
    return (column("rank", WHOLE), column(label, TEXT_COLUMN, missing=missing),
            column(count, WHOLE, unit=unit))


def _row(key, title, unit, counts, kind, function, settings, count, merge, place,
         shape=RANKING, text=None, cost=None, needs=(), links=False, view=None,
         columns=(), shows=BARS, label=None, values=(), empty=None, fields=(),
         rows=_ranking_rows, details=None, finish=None):
    if shows == BARS and not label:
        label, values = columns[1].name, (columns[2].name,)
    return Analysis(key, title, unit, counts, kind, function, tuple(settings), count, merge,
                    shape, place, text, cost, tuple(needs), links, view, tuple(columns),
                    shows, label, tuple(values), empty, tuple(fields), rows, details, finish)


def _as_rows(value, found):
    return value


def _one_row(value, found):
    return [value]


def _health(key, title, counts, count, finish, place, columns, shows=ROWS, label=None,
            values=(), fields=("date",), rows=_as_rows, empty=None):
    """A row of the report's own analyses: its result is already its rows
    (dicts of the column names; `_one_row` for one dict)."""
    return _row(key, title, None, counts, HEALTH, None, (), count, KEYED, place, shape=TABLE,
                columns=columns, shows=shows, label=label, values=values, empty=empty,
                fields=fields, rows=rows, finish=finish)


def _by(title, period):
    return lambda settings: title % getattr(settings, period)


# The response figures of a group of questions (a period's, a tag's), as
# the columns of a table, their titles short.
FIGURE_COLUMNS = (
    column("questions", WHOLE),
    column("answered_share", SHARE, "answered"),
    column("any_answer_share", SHARE, "any answer"),
    column("accepted_share", SHARE, "accepted"),
    column("answers_per_question", NUMBER, "answers each"),
    column("median_first_answer", DURATION, "median first answer"),
    column("p90_first_answer", DURATION, "90th percentile"),
    column("within_hour_share", SHARE, "in an hour"),
    column("within_day_share", SHARE, "in a day"),
    column("within_week_share", SHARE, "in a week"))
# What the tables show for an author that the dump does not name.
AUTHOR = "(no author)"
# The same as the figures of the window, their titles whole.
WINDOW_FIGURES = (
    column("questions", WHOLE),
    column("answered_share", SHARE, "answered (accepted or upvoted)",
           reference=health.REFERENCE_ANSWERED),
    column("any_answer_share", SHARE, "with any answer"),
    column("accepted_share", SHARE, "with an accepted answer"),
    column("answers_per_question", NUMBER, "answers per question",
           reference=health.REFERENCE_ANSWERS),
    column("median_first_answer", DURATION, "median time to first answer"),
    column("p90_first_answer", DURATION, "90th percentile of it"),
    column("within_hour_share", SHARE, "answered within an hour"),
    column("within_day_share", SHARE, "answered within a day"),
    column("within_week_share", SHARE, "answered within a week"))
QUESTION_COLUMNS = (
    column("question", TEXT_COLUMN), column("date", DATE), column("score", WHOLE),
    column("tags", LIST), column("id", ID), column("url", URL, "link"))
LEADER_COLUMNS = (
    column("period", PERIOD), column("rank", WHOLE),
    column("user", TEXT_COLUMN, missing=AUTHOR),
    column("posts", WHOLE), column("previous", WHOLE, "the period before"),
    column("change", WHOLE))
HELPER_COLUMNS = (
    column("user", TEXT_COLUMN, missing=AUTHOR), column("accepted", WHOLE, "accepted answers"),
    column("score", WHOLE, "summed score"), column("answers", WHOLE))


def _phrase_title(settings):
    return views.phrase_title(settings.ngram, settings.words_only)


def _phrase_counts(settings):
    return ("The runs of %s words without punctuation that occur most often in the "
            "sentences of the question bodies%s." % (
                views.number_word(settings.ngram),
                ", leaving out those with a token that holds no letter or digit"
                if settings.words_only else ""))


# In analyze_data's order, which the report keeps.
ANALYSES = [
    _row("shortest_answer", "Shortest answer", "character",
         "The answer with the fewest characters (the first of them in the dump), "
         "under the title of its question.",
         RECORDS, "get_shortest_answer", (), records.shortest, LEAST, 0, shape=ANSWER,
         columns=(column("question", TEXT_COLUMN), column("answer", TEXT_COLUMN),
                  column("length", WHOLE, unit="character"), column("id", ID),
                  column("url", URL, "link")),
         shows=RECORD, empty="no question has an answer", rows=_shortest_rows,
         details=merging.shortest_question),
    _row("most_active_users", "Most active users", "question",
         "The authors who asked the most questions, and how many each asked.",
         RECORDS, "get_most_active_users", ("limit",), records.askers, SUM, 1,
         columns=_ranking_columns("user", "questions", "question", AUTHOR)),
    _row("most_active_topics", "Most active topics", "time",
         "The noun phrases of the question titles (an adjective or none, then a noun) "
         "that occur most often.",
         TEXT, "get_most_active_topics", ("limit",), text.count_topics, SUM, 4,
         text="flatten_questions_titles", cost=5.2 if PY3 else 9.5, needs=(PUNKT, TAGGER),
         columns=_ranking_columns("topic", "count", "time")),
    _row("most_helpful_user", "Most helpful users", "answer",
         "The authors who gave the most answers, and how many each gave.",
         RECORDS, "get_most_helpful_user", ("limit",), records.answerers, SUM, 2,
         columns=_ranking_columns("user", "answers", "answer", AUTHOR)),
    _row("most_answered_questions", "Most answered questions", "answer",
         "The question titles with the most answers (of two questions with one title, "
         "the answers of the later).",
         RECORDS, "get_most_answered_questions", ("limit",), records.answered, LAST, 3,
         links=True,
         columns=_ranking_columns("question", "answers", "answer")
         + (column("id", ID), column("url", URL, "link")),
         rows=_linked_rows),
    _row("most_common_phrases", _phrase_title, "time", _phrase_counts,
         TEXT, "get_most_common_phrases", ("view_limit", "length"), text.count_phrases,
         SUM, 5, text="flatten_questions_body", cost=1.0, needs=(PUNKT,),
         view=views.words_only_view,
         columns=_ranking_columns("phrase", "count", "time")),
    # The report's own: the forum's health, on the questions of the window.
    _health("response", "Response",
            "The window's questions: how many a day, how many were answered (with an "
            "accepted answer or one scored above zero, and with any answer), accepted, "
            "answers per question, and the time from a question to its first answer, "
            "beside the values the network publishes for young sites.",
            health.RESPONSE, health.response, 6,
            (column("days", WHOLE),
             column("questions_per_day", NUMBER, "questions per day",
                    reference=health.REFERENCE_PER_DAY),
             ) + WINDOW_FIGURES + (column("dated", WHOLE, "questions with a date"),
               column("timed", WHOLE, "answered at a known time", unit="question"),
               column("skewed", WHOLE, "first answer dated before the question",
                      unit="question")),
            shows=FIGURES, rows=_one_row),
    _health("response_by_period", _by("Response by %s", "period"),
            "The same figures for the questions asked in each period (UTC), periods "
            "without questions included.",
            health.RESPONSE, health.response_by_period, 7,
            (column("period", PERIOD),) + FIGURE_COLUMNS),
    _health("response_times", "Time to first answer",
            "The questions with a date by the time from the question to its earliest-dated "
            "answer, then those without an answer and those answered at no known time.",
            health.RESPONSE, health.response_times, 8,
            (column("time", TEXT_COLUMN), column("from", DURATION), column("to", DURATION),
             column("questions", WHOLE, unit="question"), column("share", SHARE)),
            shows=DISTRIBUTION, label="time", values=("questions",)),
    _health("unanswered_oldest", "Unanswered questions, oldest first",
            "The questions without an answer, the oldest first.",
            health.WAITING, health.waiting(health.UNANSWERED_OLDEST), 9, QUESTION_COLUMNS,
            empty="every question has an answer"),
    _health("unanswered_top_scored", "Unanswered questions, highest scored first",
            "The questions without an answer, the highest scored first.",
            health.WAITING, health.waiting(health.UNANSWERED_TOP), 10, QUESTION_COLUMNS,
            fields=("score",), empty="every question has an answer"),
    _health("unresolved_oldest", "Questions without an accepted or upvoted answer, "
            "oldest first",
            "The questions without an accepted answer and without an answer scored above "
            "zero, the oldest first.",
            health.WAITING, health.waiting(health.UNRESOLVED_OLDEST), 11, QUESTION_COLUMNS,
            fields=("date", "score"), empty="every question has such an answer"),
    _health("unresolved_top_scored", "Questions without an accepted or upvoted answer, "
            "highest scored first",
            "The questions without an accepted answer and without an answer scored above "
            "zero, the highest scored first.",
            health.WAITING, health.waiting(health.UNRESOLVED_TOP), 12, QUESTION_COLUMNS,
            fields=("score",), empty="every question has such an answer"),
    _health("tags", "Tags",
            "The tags on the most questions, their response figures, and their questions "
            "in the window's last twelve months against the twelve before.",
            health.TAGS, health.tags, 13,
            (column("tag", TEXT_COLUMN), FIGURE_COLUMNS[0], FIGURE_COLUMNS[1],
             FIGURE_COLUMNS[3]) + FIGURE_COLUMNS[5:]
            + (column("last_12_months", WHOLE, "last 12 months"),
               column("12_months_before", WHOLE, "12 months before")),
            fields=("tags",)),
    _health("askers_by_period", _by("Top askers by %s", "leaders_period"),
            "The authors who asked the most questions in each period, with their questions "
            "in the period before.",
            health.ASKERS, health.leaders, 14, LEADER_COLUMNS),
    _health("answerers_by_period", _by("Top answerers by %s", "leaders_period"),
            "The authors who gave the most answers in each period (by the answer's date), "
            "with their answers in the period before.",
            health.ANSWERERS, health.leaders, 15, LEADER_COLUMNS),
    _health("helpful_by_accepted", "Most helpful users by accepted answers",
            "The authors with the most accepted answers, beside the summed score of their "
            "answers and how many they gave.",
            health.HELPERS, health.helpful_by_accepted, 16, HELPER_COLUMNS,
            fields=("score",)),
    _health("helpful_by_score", "Most helpful users by answer score",
            "The authors whose answers have the highest summed score, beside their "
            "accepted answers and how many they gave.",
            health.HELPERS, health.helpful_by_score, 17, HELPER_COLUMNS, fields=("score",)),
]
KEYS = [analysis.key for analysis in ANALYSES]
# The keys of analyze_data's report, which the JSON report keeps as its
# members, their values as the module gives them (the other analyses are
# in its tables only).
REPORT_KEYS = ["shortest_answer", "most_active_users", "most_active_topics",
               "most_helpful_user", "most_answered_questions", "most_common_phrases"]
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


def counts(analysis, settings):
    """The sentence saying what `analysis` counts, with `settings`."""
    return analysis.counts(settings) if callable(analysis.counts) else analysis.counts


def schema(analysis, settings):
    """The tables.Schema of the table that `analysis` makes with `settings`."""
    return tables.schema(analysis.key, title(analysis, settings), counts(analysis, settings),
                       analysis.columns, analysis.shows, analysis.label, analysis.values,
                       analysis.empty, analysis.fields)


def table_rows(analysis, value, found):
    """The rows of the table of `analysis` from the `value` shown (its
    result, or its view's) and `found` (a Found)."""
    return analysis.rows(value, found)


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
    return ([analysis.key for analysis in module] == REPORT_KEYS and
            all(arguments(analysis, settings) == arguments(analysis, DEFAULTS)
                for analysis in module))


def options(settings):
    """The forumtwins.health.Options of `settings`."""
    return health.Options(settings.top, settings.period, settings.leaders_period)


def present(span):
    """The optional fields (tables.FIELDS) that the dump carries, by the
    forumtwins.health.Span `span` of its records (all of them, whatever the
    window keeps): a date, a score or an acceptance, tags."""
    return set(field for field, there in (("date", span.dated), ("score", span.scored),
                                          ("tags", span.tagged)) if there)


def lacking(analysis, span):
    """The optional fields that `analysis` needs and that no record of the
    dump carries, by its Span: a tuple, empty when it can run."""
    found = present(span)
    return tuple(field for field in analysis.fields if field not in found)


# The settings that analyze_data's calls take.
DEFAULTS = collections.namedtuple("Defaults", "top ngram words_only")(LIMIT, LENGTH, False)


def call(analysis, data, settings):
    """The module's own result of `analysis` on `data` with `settings`."""
    return getattr(forumstat, analysis.function)(data, *arguments(analysis, settings))
