"""The report (a forumreport.document.Document) as text tables, JSON or
CSV; each writer returns the whole document as one unicode string, the
overview first.  The HTML page is forumreport.htmlpage's.

Each writer renders any table (forumreport.tables) by its schema: its kind
says how it is laid out, its columns' types how each value is written.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import csv
import io
import json
import sys
import textwrap

from forumreport import tables
from forumreport.tables import (
    BARS, BOOL, DATE, DISTRIBUTION, DURATION, FIGURES, ID, LIST, NUMBER, NUMBERS,
    OVERVIEW, RECORD, SERIES, SHARE, URL, WHOLE)
from forumreport.values import TEXT, as_text

WIDTH = 64
# The sentence under a title is wrapped to this many columns.
SENTENCE_WIDTH = 78
# The first and last columns of the CSV table, besides those of the tables.
CSV_TABLE, CSV_NOTE = "table", "note"
BOM = "\ufeff"
# A CSV cell of text that starts with one of these is written after a single
# quote: spreadsheets take such a cell for a formula (or, after a tab or a
# carriage return, may), which text from the forum must never be.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def shorten(text, width=WIDTH, missing="-"):
    if text is None:
        return missing
    text = " ".join(as_text(text).split())
    return text if len(text) <= width else text[:width - 3] + "..."


def size_text(size):
    """A file size in bytes as people read it: 980 bytes, 45.2 kB, 2.6 MB;
    None, a size not known, as "size unknown"."""
    if size is None:
        return "size unknown"
    if size < 1000:
        return tables.plural(size, "byte")
    for unit in ("kB", "MB", "GB"):
        size /= 1000
        if round(size, 1) < 1000 or unit == "GB":
            return "%.1f %s" % (size, unit)


def percent(share):
    return "-" if share is None else "%.1f%%" % (100 * share)


def number(value):
    """A count or a mean: whole numbers as they are, others to two decimals."""
    if value is None:
        return "-"
    if value == int(value):
        return "%d" % value
    return "%.2f" % value


def duration_text(seconds):
    """A duration in seconds as people read it: 45 seconds, 12 minutes,
    3.7 hours (up to two days), 2.5 days."""
    if seconds is None:
        return "-"
    if seconds < 60:
        return tables.plural(int(round(seconds)), "second")
    if seconds < 3600:
        return tables.plural(int(round(seconds / 60)), "minute")
    if seconds < 2 * 86400:
        return "%.1f hours" % (seconds / 3600)
    return "%.1f days" % (seconds / 86400)


def made_text(made):
    """The report's time, "2026-12-24T21:50:07Z", as "2026-12-24 21:50 UTC"."""
    return "%s %s UTC" % (made[:10], made[11:16])


def shown(found, value):
    """The value of the column `found` as the text and the page show it:
    counts with their unit ("7 characters"), shares as percentages, dates
    as their day, durations in words, text on one line (not cut), no value
    as the column's `missing` text or "-"."""
    if value is None:
        return found.missing or "-"
    kind = found.type
    if kind in (WHOLE, ID):
        return tables.plural(value, found.unit) if found.unit else "%d" % value
    if kind == NUMBER:
        return number(value)
    if kind == SHARE:
        return percent(value)
    if kind == DURATION:
        return duration_text(value)
    if kind == DATE:
        return as_text(value)[:10]
    if kind == LIST:
        return " ".join(as_text(item) for item in value)
    if kind == BOOL:
        return "yes" if value else "no"
    return " ".join(as_text(value).split())


def reference_text(found):
    """The reference value of the column `found`, as shown beside it."""
    return "reference %s" % shown(found._replace(unit=None), found.reference)


def overview_lines(overview):
    """The overview as (label, value) pairs of text, in the order shown."""
    per_question = overview["answers_per_question"]
    lines = [
        ("dump", "%s, %s" % (overview["file"], size_text(overview["size"]))),
        ("made", made_text(overview["made"])),
        ("questions", number(overview["questions"])),
        ("answers", number(overview["answers"])),
        ("distinct askers", number(overview["distinct_askers"])),
        ("distinct answerers", number(overview["distinct_answerers"])),
        ("unanswered questions", "%d (%s)" % (overview["unanswered"],
                                              percent(overview["unanswered_share"]))),
        ("answers per question", "mean %s, median %s, maximum %s" % tuple(
            number(per_question[key]) for key in ("mean", "median", "max"))),
    ]
    if "first_date" in overview:
        lines.append(("dates", "%s to %s" % (overview["first_date"][:10],
                                             overview["last_date"][:10])))
    if "accepted" in overview:
        lines.append(("with an accepted answer", "%s (%s)" % (
            tables.plural(overview["accepted"], "question"),
            percent(overview["accepted_share"]))))
    return lines


def _pairs(lines, pairs):
    width = max(len(label) for label, _ in pairs) + 1
    for label, value in pairs:
        lines.append("  %-*s %s" % (width, label + ":", value))


def _bars(lines, table):
    schema = table.schema
    counted = schema.column(schema.values[0])
    labels = [shorten(row[schema.label], missing=schema.column(schema.label).missing or "-")
              for row in table.rows]
    width = max(len(label) for label in labels)
    ranked = "rank" in schema.names
    for label, row in zip(labels, table.rows):
        count = row[counted.name]
        value = "%5s" % ("-" if count is None else number(count))
        if counted.unit and count is not None:
            value += " " + (counted.unit if count == 1 else tables.plural_of(counted.unit))
        place = "%2d. " % row["rank"] if ranked and row["rank"] is not None else ""
        lines.append(("  %s%-*s %s" % (place, width, label, value)).rstrip())


def _series(lines, table):
    """A period a line with its counts, or, when the table has more columns
    than the chart draws, the whole table."""
    schema = table.schema
    counted = [schema.column(name) for name in schema.values]
    if [found for found in _shown_columns(table) if found.name != schema.label
            and found.name not in schema.values]:
        _rows(lines, table)
        return
    for row in table.rows:
        parts = ["  %s" % shorten(row[schema.label])]
        for at, found in enumerate(counted):
            value = row[found.name]
            text = "%6s" % ("-" if value is None else number(value))
            if found.unit:
                unit = found.unit if value == 1 else tables.plural_of(found.unit)
                if at < len(counted) - 1:
                    unit = unit.ljust(len(tables.plural_of(found.unit)))
                text += " " + unit
            parts.append(text)
        lines.append(" ".join(parts))


def _figures(lines, table):
    visible = [found for found in table.columns if found.type != ID]
    for row in table.rows:
        pairs = []
        for found in visible:
            value = row[found.name]
            if found.type == URL and value is None:
                continue
            text = shorten(shown(found, value)) if found.type not in (URL,) else value
            if found.reference is not None:
                text += " (%s)" % reference_text(found)
            pairs.append((found.title, text))
        if pairs:
            _pairs(lines, pairs)


def _shown_columns(table):
    """The columns that a table in the text shows: not the ids, nor an
    address column without addresses."""
    return [found for found in table.columns if found.type != ID and not (
        found.type == URL and all(row[found.name] is None for row in table.rows))]


def _rows(lines, table):
    columns = _shown_columns(table)
    cells = [[found.title for found in columns]]
    for row in table.rows:
        # Counts without their unit: the column's title says it.
        cells.append([row[found.name] or "-" if found.type == URL
                      else shorten(shown(found._replace(unit=None), row[found.name]), 40)
                      for found in columns])
    widths = [max(len(line[at]) for line in cells) for at in range(len(columns))]
    for line in cells:
        parts = []
        for found, width, text in zip(columns, widths, line):
            parts.append(text.rjust(width) if found.type in NUMBERS else text.ljust(width))
        lines.append(("  " + "  ".join(parts)).rstrip())


LAYOUTS = {BARS: _bars, DISTRIBUTION: _bars, SERIES: _series, FIGURES: _figures,
           RECORD: _figures}


def _table(lines, document, table):
    lines.append(table.title)
    if table.counts:
        lines += textwrap.wrap(table.counts, SENTENCE_WIDTH, initial_indent="  ",
                               subsequent_indent="  ", break_on_hyphens=False)
    if table.kind == OVERVIEW:
        _pairs(lines, overview_lines(document.overview))
    elif not table.ran:
        lines.append("  (%s)" % table.reason)
    elif not table.rows:
        lines.append("  (%s)" % table.schema.empty)
    else:
        LAYOUTS.get(table.kind, _rows)(lines, table)
    lines.append("")


def text(document):
    """The tables, the document's title and heading first.  A table that
    did not run says why."""
    lines = [document.title, document.heading, ""]
    for table in document.sections:
        _table(lines, document, table)
    return "\n".join(lines) + "\n"


def _dumps(value):
    document = json.dumps(value, ensure_ascii=False, separators=(", ", ": "))
    if isinstance(document, bytes):  # Python 2, when nothing was unicode
        document = document.decode("utf-8")
    return document


def _members(mapping, indent):
    """The members of a JSON object at `indent` spaces, one a line; a list's
    entries one a line too."""
    parts = []
    for key, value in mapping.items():
        if isinstance(value, list) and value:
            value = "[\n%s\n%s]" % (",\n".join(" " * (indent + 2) + _dumps(entry)
                                                for entry in value), " " * indent)
        else:
            value = _dumps(value)
        parts.append("%s%s: %s" % (" " * indent, _dumps(key), value))
    return ",\n".join(parts)


def json_tables(document):
    """The "tables" member of the JSON report: {key: {title, counts, kind,
    state, reason, columns, rows}} of every table, one column and one row a
    line."""
    parts = []
    for table in document.sections:
        schema = table.schema
        described = [
            ("title", schema.title), ("counts", schema.counts), ("kind", schema.kind),
            ("state", table.state), ("reason", table.reason),
            ("columns", [dict_of([("name", found.name), ("type", found.type),
                                  ("title", found.title), ("unit", found.unit),
                                  ("reference", found.reference)])
                         for found in schema.columns]),
            ("rows", table.rows)]
        parts.append('    %s: {\n%s\n    }' % (_dumps(table.key),
                                                _members(dict_of(described), 6)))
    return '  "tables": {\n%s\n  }' % ",\n".join(parts)


def dict_of(pairs):
    return collections.OrderedDict(pairs)


def to_json(document):
    """The document as a JSON object: see json_text; after analyze_data's
    members, the report's "title" and its "tables" (json_tables)."""
    return json_text(document.report(), document.overview,
                     ['  "title": %s' % _dumps(document.title), json_tables(document)])


def json_text(report, overview=None, more=()):
    """The `report` (an ordered dict of the analyses' values) as a JSON
    object, keys in analyze_data's order, rankings as arrays of [key, count]
    arrays, one entry a line; not ASCII-escaped.  The overview, when given,
    comes first, under the key "overview"; `more`, members already written,
    come last."""
    parts = [_members(report, 2)] if report else []
    if overview is not None:
        parts.insert(0, '  "overview": {\n%s\n  }' % _members(overview, 4))
    return "{\n%s\n}\n" % ",\n".join(parts + list(more))


def csv_columns(document):
    """The CSV table's columns after its first: the columns of every table
    of the document, each name once, in the order first met, the overview's
    last (its one row's many figures would put the other tables' columns
    far to the right).  A name that two tables share holds one type in
    both (else ValueError), so that each of the CSV's columns holds one
    type."""
    found, order = {}, []
    for table in sorted(document.sections, key=lambda table: table.kind == OVERVIEW):
        for column in table.columns:
            if column.name in found:
                if found[column.name].type != column.type:
                    raise ValueError("the column %s is of type %s in one table and %s in "
                                     "another" % (column.name, found[column.name].type,
                                                  column.type))
                continue
            found[column.name] = column
            order.append(column)
    return order


def csv_cell(found, value):
    """The CSV cell of `value` in the column `found`: numbers as numbers
    (whole ones without a point, others as Python's repr writes them, the
    same on 2.7 and 3), true and false, lists of text joined by spaces,
    other text as it is; no value as an empty cell.  Text that a
    spreadsheet would take for a formula is written after a single quote
    (see FORMULA_STARTS)."""
    if value is None:
        return ""
    if found.type in NUMBERS:
        if isinstance(value, float):
            return TEXT(json.dumps(value))
        return "%d" % value
    if found.type == BOOL:
        return "true" if value else "false"
    if found.type == LIST:
        value = " ".join(as_text(item) for item in value)
    return defended(as_text(value))


def defended(text):
    """`text` as a CSV cell that spreadsheets show as text: after a single
    quote when it starts like a formula (FORMULA_STARTS)."""
    return "'" + text if text.startswith(FORMULA_STARTS) else text


def csv_rows(document):
    """The CSV table: its header, then each table's rows in the document's
    order, a table that did not run as one row that names it and says why
    in the column "note"."""
    columns = csv_columns(document)
    yield [CSV_TABLE] + [found.name for found in columns] + [CSV_NOTE]
    for table in document.sections:
        if not table.ran:
            yield [table.key] + [""] * len(columns) + [defended(table.reason)]
            continue
        mine = set(table.schema.names)
        for row in table.rows:
            yield [table.key] + [csv_cell(found, row[found.name]) if found.name in mine
                                 else "" for found in columns] + [""]


def to_csv(document):
    """One long table of every table of the document (see csv_rows), its
    first column naming the table.  Starts with a byte-order mark, by which
    spreadsheets tell UTF-8 from their local encoding."""
    rows = list(csv_rows(document))
    if sys.version_info[0] < 3:
        # Python 2's csv module writes bytes.
        buffer = io.BytesIO()
        writer = csv.writer(buffer)
        for row in rows:
            writer.writerow([cell.encode("utf-8") for cell in row])
        return BOM + buffer.getvalue().decode("utf-8")
    buffer = io.StringIO()
    writer = csv.writer(buffer)
    writer.writerows(rows)
    return BOM + buffer.getvalue()
