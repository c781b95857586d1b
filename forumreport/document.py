"""The report as a value that the formats render: its title and heading,
the overview's figures and a table per section (forumreport.tables), made
once from the backend's Result.

Every section is a tables.Table: the overview (a one-row table of its
figures), the top tags and the posts per month (from the overview's
counts), then a table per analysis of forumreport.analyses in the order of
their places.  A table that could not be made says why: its analysis
failed (with the cause), it needs record fields that the dump does not
carry (a dump imported with --with-meta), or NLTK's models were missing.

Nothing here changes the Result it is handed: a view (--words-only) makes
a new value, and the addresses of --site are made from the ids found.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections

try:
    from urllib.parse import urlsplit
except ImportError:  # Python 2
    from urlparse import urlsplit

from forumreport import analyses, overview, tables
from forumreport.values import as_text
from forumreport.tables import (
    BARS, DATE, NUMBER, OVERVIEW, PERIOD, SERIES, SHARE, TEXT, WHOLE, column)

# The overview's figures as the columns of its one row, in its order (the
# answers per question's three as answers_per_question_mean, ...).
OVERVIEW_SCHEMA = tables.schema(
    "overview", "Overview",
    "The questions and answers of the forum, their authors, and the questions "
    "without an answer.",
    [column("report_title", TEXT, "title"), column("file", TEXT), column("size", WHOLE, unit="byte"),
     column("made", DATE),
     column("questions", WHOLE, unit="question"), column("answers", WHOLE, unit="answer"),
     column("distinct_askers", WHOLE), column("distinct_answerers", WHOLE),
     column("unanswered", WHOLE, unit="question"), column("unanswered_share", SHARE),
     column("answers_per_question_mean", NUMBER),
     column("answers_per_question_median", NUMBER),
     column("answers_per_question_max", WHOLE),
     column("first_date", DATE), column("last_date", DATE),
     column("accepted", WHOLE, unit="question"), column("accepted_share", SHARE)],
    OVERVIEW)
TOP_TAGS_SCHEMA = tables.schema(
    "top_tags", "Top tags", "The tags on the most questions, and on how many each is.",
    [column("rank", WHOLE), column("tag", TEXT), column("questions", WHOLE, unit="question")],
    BARS, "tag", ["questions"], needs=["tags"])
# The periods of the posts table, by the key the overview gives it under:
# the table's key is the same ("per_month" unless the periods are others).
PERIODS = collections.OrderedDict([("per_month", "month"), ("per_quarter", "quarter"),
                                   ("per_year", "year")])


def posts_schema(key="per_month"):
    """The schema of the overview's posts table under `key` (of PERIODS)."""
    period = PERIODS[key]
    return tables.schema(
        key, "Questions and answers per %s" % period,
        "The questions asked and the answers given in each %s, from the first post "
        "to the last, %ss without posts included." % (period, period),
        [column(period, PERIOD), column("questions", WHOLE, unit="question"),
         column("answers", WHOLE, unit="answer")],
        SERIES, period, ["questions", "answers"], needs=["date"])


PER_MONTH_SCHEMA = posts_schema()


class Document(collections.namedtuple("Document",
                                      "title heading overview sections values notes")):
    """The whole report: its `title` (--title, by default the site's name
    or the dump's), its `heading` (a line naming the forum and its size),
    the `overview` (an ordered dict of figures, see overview.figures), its
    `sections` (tables.Table, in the formats' order), `values` (key: the
    value shown of each analysis that ran, in analyze_data's order; see
    report) and `notes` (lines for the user about the settings, such as
    --site on a dump without ids)."""
    __slots__ = ()

    def report(self):
        """The values of analyze_data's analyses that ran (its keys, the
        JSON's members), as an ordered dict from key to value, in its
        order."""
        return collections.OrderedDict((key, value) for key, value in self.values.items()
                                       if key in analyses.REPORT_KEYS)

    @property
    def tables(self):
        """{key: rows} of every table, in the formats' order: each a list of
        ordered dicts from column name to value (empty when the table did
        not run: see table(key).state), so that
        pandas.DataFrame(document.tables["top_tags"]) is the table."""
        return collections.OrderedDict((table.key, table.rows) for table in self.sections)

    def table(self, key):
        """The tables.Table of `key`; KeyError if there is none."""
        for table in self.sections:
            if table.key == key:
                return table
        raise KeyError(key)


def make(result, settings, source, now=None):
    """The Document of the backend's `result` for the forum `source` and the
    report's `settings`; `now` is the time the report was made (by default
    the current time, see overview.report_time)."""
    figures = overview.figures(result.overview, source.file_name(), source.size(), now,
                               (settings.since, settings.until), settings.period)
    present = result.overview.tally.fields()
    if result.span is not None:
        # the dump's fields, whatever the window keeps
        present = present | analyses.present(result.span)
    heading = "%s: %s, %s" % (source.name(), tables.plural(figures["questions"], "question"),
                              tables.plural(figures["answers"], "answer"))
    if settings.since is not None or settings.until is not None:
        heading += ", asked %s" % tables.window_text(settings.since, settings.until)
    title = report_title(settings, source)
    # the periods of --by, whether or not the dump has the dates to count them
    posts = "per_%s" % settings.period
    sections = [tables.ran(OVERVIEW_SCHEMA, [overview_row(title, figures)]),
                _table(TOP_TAGS_SCHEMA, present, lambda: tables.ranking_rows(
                    figures.get("top_tags", []))),
                _table(posts_schema(posts), present, lambda: figures.get(posts, []))]
    values = collections.OrderedDict()
    for analysis in analyses.ANALYSES:
        value = result.report.get(analysis.key)
        if value is not None and analysis.view is not None:
            value = analysis.view(value, settings)
        if value is not None:
            values[analysis.key] = value
    for analysis in analyses.in_place_order():
        sections.append(analysis_table(analysis, result, values.get(analysis.key),
                                       settings, present))
    sections = [tables.fill_urls(table, settings.site) for table in sections]
    notes = []
    if settings.site and "id" not in present:
        notes.append("--site links nothing: the questions of %s carry no \"id\" (a dump "
                     "made by forumstat-import has them)" % source.name())
    return Document(title, heading, figures, tuple(sections), values, tuple(notes))


def _table(schema, present, rows):
    missing = [field for field in schema.needs if field not in present]
    if missing:
        return tables.not_run(schema, tables.NEEDS_META, tables.needs_reason(missing))
    return tables.ran(schema, rows())


def analysis_table(analysis, result, value, settings, present):
    """The tables.Table of `analysis` from the backend's `result` and the
    `value` shown (None when it did not run), with `settings`, on a forum
    whose records carry the optional fields `present`."""
    schema = analyses.schema(analysis, settings)
    missing = [field for field in schema.needs if field not in present]
    if missing:
        return tables.not_run(schema, tables.NEEDS_META, tables.needs_reason(missing))
    if analysis.key in result.lacking:
        return tables.not_run(schema, tables.NEEDS_META,
                              tables.needs_reason(result.lacking[analysis.key]))
    if analysis.key in result.failures:
        return tables.not_run(schema, tables.FAILED, "failed: %s" % result.failures[analysis.key])
    if analysis.key in result.skipped:
        return tables.not_run(schema, tables.NO_MODEL,
                              "not run: an NLTK model that it needs was not found (it "
                              "needs %s)" % " and ".join(model for model, _ in analysis.needs))
    if value is None:
        return tables.not_run(schema, tables.FAILED, "not run")
    found = analyses.Found(result.ids, result.details.get(analysis.key), settings)
    return tables.ran(schema, analyses.table_rows(analysis, value, found))


def overview_row(title, figures):
    """The overview's figures as the row of OVERVIEW_SCHEMA."""
    row = {"report_title": title}
    for key, value in figures.items():
        if key in PERIODS:
            continue
        if key == "answers_per_question":
            for name, figure in value.items():
                row["%s_%s" % (key, name)] = figure
        else:
            row[key] = value
    return row


def report_title(settings, source):
    """The report's title: --title; else the name of the site of --site
    (its host); else the dump's file name."""
    if settings.title:
        return as_text(settings.title)
    if settings.site:
        host = urlsplit(settings.site).hostname
        if host:
            return host
    return source.file_name()


def addresses(ids, site):
    """Question title -> address of its post on `site`, from {title: id}."""
    return dict((title, tables.post_address(site, number)) for title, number in ids.items())
