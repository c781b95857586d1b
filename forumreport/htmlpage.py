"""The report as one HTML page: a section per table of the Document, each
with the sentence saying what it counts: the overview as cards, a chart
per ranking, time series and distribution, the figures of a table of
figures as cards, a record's fields under their titles, other tables as
tables.

The page loads nothing and runs nothing: its style sheet is inline and the
charts (see charts.py) are plain HTML and SVG.  It works offline and from a
file, and reads on a phone's screen as on a desktop's.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

from forumreport import charts, tables
from forumreport.charts import escape, grouped
from forumreport.formats import (
    made_text, number, percent, reference_text, shown, size_text)
from forumreport.tables import (
    BARS, DISTRIBUTION, FIGURES, ID, NUMBERS, OVERVIEW, RECORD, SERIES, TEXT as TEXT_COLUMN,
    URL, WHOLE)

STYLE = """
:root { --ink: #1f2328; --muted: #59636e; --line: #d8dee4; --bar: #4a78c2;
  --s0: #1b9e77; --s1: #d95f02; --s2: #7570b3; --s3: #e7298a; --label: min(40%, 22rem); }
* { box-sizing: border-box; }
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue",
  Arial, "Liberation Sans", "DejaVu Sans", sans-serif; font-size: 16px; line-height: 1.45;
  color: var(--ink); margin: 0 auto; max-width: 68rem; padding: 1.5rem 1.25rem 3rem; }
h1 { font-size: 1.7rem; margin: 0 0 .2rem; overflow-wrap: anywhere; }
h2 { font-size: 1.2rem; margin: 0 0 .75rem; overflow-wrap: anywhere; }
.meta { color: var(--muted); margin: 0 0 1.5rem; overflow-wrap: anywhere; }
section { margin-bottom: 2.5rem; }
figure { margin: 0; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(10.5rem, 1fr));
  gap: .75rem; margin: 0; }
.card { background: #f4f6f8; border-radius: .5rem; padding: .7rem .9rem; }
.card dt { color: var(--muted); font-size: .9rem; }
.card dd { margin: 0; font-size: 1.6rem; font-weight: 600; font-variant-numeric: tabular-nums; }
.card dd small { display: block; font-size: .85rem; font-weight: 400; color: var(--muted); }
.bars ol, .bars ul { list-style: none; margin: 0; padding: 0; }
.bars li, .scale { display: grid; grid-template-columns: var(--label) 1fr 3.5rem;
  align-items: center; column-gap: .75rem; }
.bars li { min-height: 2rem; }
.label { overflow: hidden; white-space: nowrap; text-overflow: ellipsis; text-align: right; }
a { color: #0a5c7a; }
.track { grid-column: 2; position: relative; height: 1.4rem;
  border-left: 1px solid var(--muted); border-right: 1px solid var(--line);
  background: linear-gradient(to right, var(--line) 1px, transparent 1px) 0 0 / var(--grid) 100%; }
.bar { display: block; height: 100%; background: var(--bar); border-radius: 0 3px 3px 0; }
.value { position: absolute; top: 0; left: calc(var(--at) + .35rem); white-space: nowrap;
  font-size: .9rem; line-height: 1.4rem; font-variant-numeric: tabular-nums; }
.scale { color: var(--muted); font-size: .8rem; margin-top: .2rem; }
.ticks, .years, .levels { position: relative; height: 1.2em; }
.ticks { grid-column: 2; }
.ticks span, .years span { position: absolute; left: var(--at); transform: translateX(-50%);
  white-space: nowrap; }
.unit { grid-column: 1; grid-row: 1; text-align: right; }
.legend { margin: 0 0 .5rem; color: var(--muted); }
.key { display: inline-block; width: 1.5em; height: 3px; vertical-align: middle;
  margin: 0 .3em 0 .8em; }
.key.s0, path.s0 { background: var(--s0); stroke: var(--s0); }
.key.s1, path.s1 { background: var(--s1); stroke: var(--s1); }
.key.s2, path.s2 { background: var(--s2); stroke: var(--s2); }
.key.s3, path.s3 { background: var(--s3); stroke: var(--s3); }
.plot { display: grid; grid-template-columns: 3.2em 1fr; column-gap: .5rem; padding-right: 1.5em;
  color: var(--muted); font-size: .8rem; }
.levels { grid-row: 1; height: 14rem; }
.levels span { position: absolute; right: 0; bottom: var(--at); transform: translateY(50%); }
.drawing { grid-column: 2; height: 14rem; border-left: 1px solid var(--muted);
  border-bottom: 1px solid var(--muted); }
.drawing svg { display: block; width: 100%; height: 100%; overflow: visible; }
svg path { fill: none; stroke-width: 2; vector-effect: non-scaling-stroke; }
svg .grid { stroke: var(--line); stroke-width: 1; vector-effect: non-scaling-stroke; }
svg rect { fill: transparent; }
svg rect:hover { fill: rgba(0, 0, 0, .07); }
.years { grid-column: 2; }
details { margin-top: .75rem; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: .1rem .8rem .1rem 0; text-align: right; }
.counts { color: var(--muted); margin: -.4rem 0 .9rem; }
.record { margin: 0; }
.record dt { font-weight: 600; margin-top: .5rem; }
.record dd { margin: 0; overflow-wrap: anywhere; }
.rows { overflow-x: auto; }
.rows table { width: 100%; }
.rows th, .rows td { padding: .25rem .8rem .25rem 0; vertical-align: top; }
.rows thead th { border-bottom: 1px solid var(--line); }
.rows .text { text-align: left; }
.rows td.text { overflow-wrap: break-word; min-width: 6rem; }
.empty { color: var(--muted); font-style: italic; }
.empty.failed { color: #a0111f; font-style: normal; }
@media (max-width: 40em) {
  body { padding: 1rem .9rem 2rem; }
  h1 { font-size: 1.3rem; }
  .bars li { grid-template-columns: 1fr 2.5em; row-gap: .15rem; margin-bottom: .55rem; }
  .scale { grid-template-columns: 1fr 2.5em; }
  .label { grid-column: 1 / -1; text-align: left; }
  .track { grid-column: 1; }
  .ticks { grid-column: 1; }
  .unit { grid-column: 1; grid-row: 2; text-align: left; }
  .years .minor { display: none; }
  .card dd { font-size: 1.35rem; }
}
"""

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}: forum report</title>
<style>{style}</style>
</head>
<body>
<h1>{title}</h1>
<p class="meta">{meta}</p>
{sections}
</body>
</html>
"""


def _card(title, value, note=None):
    note = "<small>%s</small>" % escape(note) if note else ""
    return ('<div class="card"><dt>%s</dt><dd>%s%s</dd></div>'
            % (escape(title), escape(value), note))


def _overview(figures):
    per_question = figures["answers_per_question"]
    cards = [
        _card("Questions", grouped(figures["questions"])),
        _card("Answers", grouped(figures["answers"])),
        _card("Distinct askers", grouped(figures["distinct_askers"])),
        _card("Distinct answerers", grouped(figures["distinct_answerers"])),
        _card("Unanswered questions", grouped(figures["unanswered"]),
              "%s of the questions" % percent(figures["unanswered_share"])),
        _card("Answers per question", number(per_question["mean"]),
              "mean; median %s, maximum %s" % (number(per_question["median"]),
                                               number(per_question["max"]))),
    ]
    if "accepted" in figures:
        cards.append(_card("Accepted answer", percent(figures["accepted_share"]),
                           "%s %s one" % (_counted(figures["accepted"], "question"),
                                          "has" if figures["accepted"] == 1 else "have")))
    if "first_date" in figures:
        cards.append(_card("First post", figures["first_date"][:10],
                           "last %s" % figures["last_date"][:10]))
    return '<dl class="cards">\n%s\n</dl>' % "\n".join(cards)


def _counted(count, unit):
    return "%s %s" % (grouped(count), unit if count == 1 else tables.plural_of(unit))


def _label(table, row):
    """The text of the row's label column, or its missing text."""
    found = table.schema.column(table.schema.label)
    value = row[found.name]
    return shown(found, value)


def _link(table, row):
    return row.get("url") if "url" in table.schema.names else None


def _bars(table):
    counted = table.schema.column(table.schema.values[0])
    return charts.bar_chart(table.key, counted.unit, [
        (_label(table, row), row[counted.name], _link(table, row)) for row in table.rows],
        ordered=table.kind == BARS)


def _series(table):
    schema = table.schema
    counted = [schema.column(name) for name in schema.values]
    visible = _visible(table)
    figures = ([found.title for found in visible],
               [[_figure(found, row[found.name]) for found in visible] for row in table.rows])
    return charts.series_chart(
        table.key, schema.title, schema.column(schema.label).title,
        [(found.title, found.unit) for found in counted],
        [(shown(schema.column(schema.label), row[schema.label]),
          [row[found.name] for found in counted]) for row in table.rows], figures)


def _figure(found, value):
    """A value in a table of figures: whole numbers grouped, without their
    unit (the column's title says it)."""
    if found.type == WHOLE and value is not None:
        return grouped(value)
    return shown(found._replace(unit=None), value)


def _visible(table):
    """The columns the page shows: neither ids nor addresses (the first
    text column links to the address)."""
    return [found for found in table.columns if found.type not in (ID, URL)]


def _value(table, found, row, linked):
    text = escape(shown(found, row[found.name]))
    link = _link(table, row)
    if linked and link:
        return '<a href="%s">%s</a>' % (escape(link), text)
    return text


def _first_text(table):
    for found in _visible(table):
        if found.type == TEXT_COLUMN:
            return found
    return None


def _figures(table):
    cards = []
    for row in table.rows:
        for found in _visible(table):
            note = found.unit and tables.plural_of(found.unit) if found.type == WHOLE \
                else None
            if found.reference is not None:
                note = reference_text(found)
            shown_value = shown(found._replace(unit=None), row[found.name])
            cards.append(_card(found.title[:1].upper() + found.title[1:], shown_value, note))
    return '<dl class="cards">\n%s\n</dl>' % "\n".join(cards)


def _record(table):
    linked = _first_text(table)
    items = []
    for row in table.rows:
        for found in _visible(table):
            items.append('<dt>%s</dt><dd class="%s">%s</dd>' % (
                escape(found.title[:1].upper() + found.title[1:]), escape(found.name),
                _value(table, found, row, found is linked)))
    return '<dl class="record">\n%s\n</dl>' % "\n".join(items)


def _rows(table):
    visible = _visible(table)
    linked = _first_text(table)
    head = "".join('<th class="%s">%s</th>' % (_align(found), escape(found.title))
                   for found in visible)
    body = "\n".join("<tr>%s</tr>" % "".join(
        '<td class="%s">%s</td>' % (_align(found), _value(table, found, row, found is linked))
        for found in visible) for row in table.rows)
    return ('<div class="rows"><table>\n<thead><tr>%s</tr></thead>\n<tbody>\n%s\n'
            '</tbody></table></div>' % (head, body))


def _align(found):
    return "number" if found.type in NUMBERS else "text"


LAYOUTS = {BARS: _bars, DISTRIBUTION: _bars, SERIES: _series, FIGURES: _figures,
           RECORD: _record}


def _section(document, table):
    if table.kind == OVERVIEW:
        body = _overview(document.overview)
    elif not table.ran:
        body = '<p class="empty %s">%s</p>' % (table.state, escape(table.reason))
    elif not table.rows:
        body = '<p class="empty">%s</p>' % escape(table.schema.empty)
    else:
        body = LAYOUTS.get(table.kind, _rows)(table)
    counts = '<p class="counts">%s</p>\n' % escape(table.counts) if table.counts else ""
    return '<section id="%s">\n<h2>%s</h2>\n%s%s\n</section>' % (
        escape(table.key), escape(table.title), counts, body)


def html(document):
    """The page of the Document `document`."""
    figures = document.overview
    meta = "%s &middot; %s" % (escape(figures["file"]), size_text(figures["size"]))
    if "since" in figures or "until" in figures:
        meta += " &middot; questions asked %s" % escape(
            tables.window_text(figures.get("since"), figures.get("until")))
    meta += " &middot; made %s" % made_text(figures["made"])
    return PAGE.format(title=escape(document.title), style=STYLE, meta=meta,
                       sections="\n".join(_section(document, table)
                                          for table in document.sections))
