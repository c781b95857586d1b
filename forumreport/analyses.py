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
  shows of the result (None: the result itself);
- the table it makes in the report (forumreport.tables): its columns,
  `shows` (the kind of table: tables.BARS for a ranking...), the `label`
  and `values` columns that a chart draws, `empty` (the text for no rows;
  None for the kind's), `fields` (the optional record fields it needs:
  on a dump without them the table says it needs one imported with
  --with-meta) and `rows`, a function of (the value shown, a Found) giving
  the table's rows (dicts or sequences in the columns' order); see spec
  and table_rows;
- details: for a LEAST analysis, a function of the parts' candidates
  giving what the table shows beside the module's result (the shortest
  answer's question: its title and id), None for none.

Adding an analysis is one row here, its counting function and its test.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import sys

import forumstat

from forumtwins import records, text
from forumreport import merging, tables, views
from forumreport.nltkdata import PUNKT, TAGGER
from forumreport.tables import BARS, ID, RECORD, TEXT as TEXT_COLUMN, URL, WHOLE, column
from forumreport.values import as_text

RECORDS, TEXT = "records", "text"
SUM, LAST, LEAST = "sum", "last", "least"
RANKING, ANSWER = "ranking", "answer"
PY3 = sys.version_info[0] >= 3

Analysis = collections.namedtuple("Analysis", [
    "key", "title", "unit", "counts", "kind", "function", "settings", "count", "merge",
    "shape", "place", "text", "cost", "needs", "links", "view",
    "columns", "shows", "label", "values", "empty", "fields", "rows", "details"])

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
         rows=_ranking_rows, details=None):
    if shows == BARS and not label:
        label, values = columns[1].name, (columns[2].name,)
    return Analysis(key, title, unit, counts, kind, function, tuple(settings), count, merge,
                    shape, place, text, cost, tuple(needs), links, view, tuple(columns),
                    shows, label, tuple(values), empty, tuple(fields), rows, details)


def _phrase_title(settings):
    return views.phrase_title(settings.ngram, settings.words_only)


def _phrase_counts(settings):
    return ("The runs of %s words without punctuation that occur most often in the "
            "sentences of the question bodies%s." % (
                views.number_word(settings.ngram),
                ", leaving out those with a token that holds no letter or digit"
                if settings.words_only else ""))


AUTHOR = "(no author)"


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


def spec(analysis, settings):
    """The tables.Spec of the table that `analysis` makes with `settings`."""
    return tables.spec(analysis.key, title(analysis, settings), counts(analysis, settings),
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
