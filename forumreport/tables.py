"""The report's tables: what every format renders, each a list of rows with
named fields and a schema saying what they hold.

A Schema is a table's key (its name in the JSON, the CSV and
Document.tables), its title, a sentence saying what it counts, its columns
(each a name, a type, a title and, for counts, the unit counted), its kind
(how the formats draw it, below), the text shown when it has no rows, and
the fields of the forum's records that it needs.  A Table is a Schema with
its state (RAN, or why it has no rows: FAILED, NEEDS_META, NO_MODEL), the
reason in words, and its rows: dicts from column name to value, in the
columns' order, so that pandas.DataFrame(table.rows) is the table.

The formats read only the schema: a new analysis is a new Schema and a
function that makes its rows (forumreport.analyses), no code in a format.

Column types, and the values that rows hold for them (None: no value):
- WHOLE: a whole number (int); NUMBER: any number (a mean);
- SHARE: a share from 0 to 1 (a float), shown as a percentage;
- DURATION: a duration in seconds (int or float), shown as people read it;
- TEXT: text (the forum's own: names, titles, tags, phrases);
- LIST: a list of text (a question's tags);
- DATE: a moment or a day in ISO 8601 as the dump writes it
  ("2014-01-21T20:26:05.383Z"), shown as its day;
- PERIOD: a month "2014-01", a quarter "2014-Q1" or a year "2014";
- ID: a question's id (int); with --site the document fills a column
  "url" of type URL with the address of the question's post;
- URL: an address; the page links the row's label to it;
- BOOL: true or false.

Kinds (how the formats draw a table):
- BARS: a ranking, one bar per row: the `label` column's text and the
  first of the `values` columns (a count of `unit`s);
- SERIES: a time series, the `label` column a PERIOD, a line per column
  of `values`;
- DISTRIBUTION: how many fall in each class, one bar per row in the rows'
  order, the `label` column naming the class;
- FIGURES: one row of figures, each column one figure (with its reference
  value, when the column has one);
- RECORD: one row of fields, each shown under its title (the shortest
  answer);
- ROWS: a plain table, a line per row (questions to act on);
- OVERVIEW: the forum's overview, which the text and the page lay out in
  their own way (its figures are a one-row table in the data formats).
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections

from forumreport.values import as_text, is_id

WHOLE, NUMBER, SHARE, DURATION = "whole", "number", "share", "duration"
TEXT, LIST, DATE, PERIOD = "text", "list", "date", "period"
ID, URL, BOOL = "id", "url", "bool"
TYPES = (WHOLE, NUMBER, SHARE, DURATION, TEXT, LIST, DATE, PERIOD, ID, URL, BOOL)
# The types whose values are numbers (written as numbers in the CSV, never
# taken for text).
NUMBERS = (WHOLE, NUMBER, SHARE, DURATION, ID)

BARS, SERIES, DISTRIBUTION = "bars", "series", "distribution"
FIGURES, RECORD, ROWS, OVERVIEW = "figures", "record", "rows", "overview"
KINDS = (BARS, SERIES, DISTRIBUTION, FIGURES, RECORD, ROWS, OVERVIEW)
CHARTS = (BARS, SERIES, DISTRIBUTION)

RAN, FAILED, NEEDS_META, NO_MODEL = "ran", "failed", "needs_meta", "no_model"
STATES = (RAN, FAILED, NEEDS_META, NO_MODEL)

# The optional fields of a dump's records (forumstat-import --with-meta
# writes them), as a Schema's `needs` names them, and how a reason names
# them.
FIELDS = collections.OrderedDict([
    ("date", "dates"), ("tags", "tags"), ("score", "scores"),
    ("accepted", "accepted answers"), ("id", "ids")])

# A column: `name` (the key of the rows, the CSV's header), `type` (above),
# `title` (the heading shown; the name by default), `unit` (what one of a
# whole number counts, "question": "1 question", "2 questions"),
# `reference` (a value published elsewhere that the figure is held
# against, shown beside it), `missing` (what the text and the page show
# for no value; "-" by default).
Column = collections.namedtuple("Column", "name type title unit reference missing")


def column(name, type, title=None, unit=None, reference=None, missing=None):
    """A Column, its title its name unless given."""
    if type not in TYPES:
        raise ValueError("no column type %r" % (type,))
    return Column(name, type, name.replace("_", " ") if title is None else title, unit,
                  reference, missing)


class Schema(collections.namedtuple("Schema", "key title counts columns kind label values "
                                          "empty needs")):
    """What a table is: see the module's documentation.  `label` and
    `values` name the columns that a chart draws (None for the kinds that
    draw none); `empty` is the text shown when it ran and has no rows;
    `needs` the optional record fields (FIELDS) without which it cannot be
    counted."""
    __slots__ = ()

    def column(self, name):
        """The column named `name`; KeyError if there is none."""
        for found in self.columns:
            if found.name == name:
                return found
        raise KeyError(name)

    @property
    def names(self):
        return [found.name for found in self.columns]


def schema(key, title, counts, columns, kind, label=None, values=(), empty=None, needs=()):
    """A Schema, checked: a chart's label and values are among its columns."""
    columns = tuple(columns)
    names = [found.name for found in columns]
    if kind not in KINDS:
        raise ValueError("no kind of table %r" % (kind,))
    if len(set(names)) != len(names):
        raise ValueError("the table %s has two columns of one name" % key)
    for name in ([label] if label else []) + list(values):
        if name not in names:
            raise ValueError("the table %s has no column %r" % (key, name))
    if kind in CHARTS and not (label and values):
        raise ValueError("the chart %s needs a label and values" % key)
    for field in needs:
        if field not in FIELDS:
            raise ValueError("no optional field %r" % (field,))
    if empty is None:
        empty = "nothing to rank" if kind == BARS else "nothing to show"
    return Schema(key, title, counts, columns, kind, label, tuple(values), empty, tuple(needs))


class Table(collections.namedtuple("Table", "schema state reason rows")):
    """A table of the report: its Schema, its state (RAN, FAILED, NEEDS_META
    or NO_MODEL), the reason in words when it did not run (None when it
    did) and its rows (a list of ordered dicts in the columns' order;
    empty when it did not run)."""
    __slots__ = ()

    key = property(lambda self: self.schema.key)
    title = property(lambda self: self.schema.title)
    counts = property(lambda self: self.schema.counts)
    columns = property(lambda self: self.schema.columns)
    kind = property(lambda self: self.schema.kind)

    @property
    def ran(self):
        return self.state == RAN


def ran(schema, rows):
    """The Table of `schema` that ran and gave `rows` (dicts, or sequences
    in the columns' order), each made a row of the columns' names in their
    order, its values of the columns' types (see cell)."""
    return Table(schema, RAN, None, [row_of(schema, row) for row in rows])


def not_run(schema, state, reason):
    """The Table of `schema` that has no rows, for `reason` (text) in
    `state`."""
    if state not in STATES or state == RAN:
        raise ValueError("no state of a table that did not run: %r" % (state,))
    return Table(schema, state, reason, [])


def row_of(schema, row):
    """`row` (a dict or a sequence in the columns' order) as an ordered dict
    of `schema`'s columns, each value of its column's type; a column that a
    dict leaves out is None."""
    if isinstance(row, dict):
        values = [row.get(name) for name in schema.names]
    else:
        values = list(row)
        if len(values) != len(schema.columns):
            raise ValueError("a row of %s has %d values for %d columns"
                             % (schema.key, len(values), len(schema.columns)))
    return collections.OrderedDict((found.name, cell(found, value))
                                   for found, value in zip(schema.columns, values))


def cell(found, value):
    """`value` as a row of the column `found` holds it: text as unicode
    text (a key of the forum that is a number, true, false as JSON writes
    it), a list as a list of text, numbers as they are; None stays None."""
    if value is None:
        return None
    if found.type in (TEXT, DATE, PERIOD, URL):
        return as_text(value)
    if found.type == LIST:
        return [as_text(item) for item in value]
    if found.type in (WHOLE, ID) and not is_id(value):
        raise ValueError("the column %s holds whole numbers, not %r" % (found.name, value))
    return value


def needs_reason(missing):
    """The reason of a table that needs the `missing` fields (FIELDS)."""
    named = [FIELDS[field] for field in FIELDS if field in missing]
    return ("needs a dump imported with forumstat-import --with-meta: this one has no %s"
            % _listed(named))


def _listed(words):
    if len(words) <= 1:
        return "".join(words)
    return "%s or %s" % (", ".join(words[:-1]), words[-1])


def ranking_rows(ranking):
    """The rows of a ranking [(key, count)]: (rank from 1, key, count)."""
    return [(rank, key, count) for rank, (key, count) in enumerate(ranking, 1)]


def post_address(site, number):
    """The address of the post of question `number` on `site`."""
    return "%s/questions/%d" % (site.rstrip("/"), number)


def fill_urls(table, site):
    """`table` with its column "url" (of type URL) filled with the address
    on `site` of each row's question, the value of its ID column; without
    `site` (or without such columns), the table as it is."""
    names = [found.name for found in table.columns if found.type == ID]
    if not site or not names or "url" not in table.schema.names:
        return table
    rows = []
    for row in table.rows:
        made = collections.OrderedDict(row)
        if row[names[0]] is not None:
            made["url"] = post_address(site, row[names[0]])
        rows.append(made)
    return table._replace(rows=rows)


def plural(count, unit):
    """`count` `unit`s in words: "1 question", "2 questions", "0 answers"."""
    return "%s %s" % (count, unit if count == 1 else plural_of(unit))


def window_text(since, until):
    """The window of --since and --until (either may be None) in words."""
    if until is None:
        return "from %s" % since
    if since is None:
        return "before %s" % until
    return "from %s, before %s" % (since, until)


def plural_of(unit):
    """The plural of the noun `unit` (English's regular rules)."""
    if unit.endswith(("s", "x", "ch", "sh")):
        return unit + "es"
    if unit.endswith("y") and unit[-2:-1] not in "aeiou":
        return unit[:-1] + "ies"
    return unit + "s"
