"""The report as one HTML page: the overview as cards, the posts per month
and the top tags when the dump has dates and tags, a bar chart per ranking,
and last the shortest answer.

The page loads nothing and runs nothing: its style sheet is inline and the
charts (see charts.py) are plain HTML and SVG.  It works offline and from a
file, and reads on a phone's screen as on a desktop's.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

from forumreport import charts
from forumreport.analyses import ANSWER, RANKING
from forumreport.charts import escape, grouped
from forumreport.formats import made_text, number, percent, size_text

STYLE = """
:root { --ink: #1f2328; --muted: #59636e; --line: #d8dee4; --bar: #4a78c2;
  --questions: #1b9e77; --answers: #d95f02; --label: min(40%, 22rem); }
* { box-sizing: border-box; }
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue",
  Arial, "Liberation Sans", "DejaVu Sans", sans-serif; font-size: 16px; line-height: 1.45;
  color: var(--ink); margin: 0 auto; max-width: 68rem; padding: 1.5rem 1.25rem 3rem; }
h1 { font-size: 1.7rem; margin: 0 0 .2rem; }
h2 { font-size: 1.2rem; margin: 0 0 .75rem; }
.meta { color: var(--muted); margin: 0 0 1.5rem; overflow-wrap: anywhere; }
section { margin-bottom: 2.5rem; }
figure { margin: 0; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(10.5rem, 1fr));
  gap: .75rem; margin: 0; }
.card { background: #f4f6f8; border-radius: .5rem; padding: .7rem .9rem; }
.card dt { color: var(--muted); font-size: .9rem; }
.card dd { margin: 0; font-size: 1.6rem; font-weight: 600; font-variant-numeric: tabular-nums; }
.card dd small { display: block; font-size: .85rem; font-weight: 400; color: var(--muted); }
.bars ol { list-style: none; margin: 0; padding: 0; }
.bars li, .scale { display: grid; grid-template-columns: var(--label) 1fr 3.5rem;
  align-items: center; column-gap: .75rem; }
.bars li { min-height: 2rem; }
.label { overflow: hidden; white-space: nowrap; text-overflow: ellipsis; text-align: right; }
a.label { color: #0a5c7a; }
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
.key.questions, path.questions { background: var(--questions); stroke: var(--questions); }
.key.answers, path.answers { background: var(--answers); stroke: var(--answers); }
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
.shortest dt { font-weight: 600; margin-top: .5rem; }
.shortest dd { margin: 0; overflow-wrap: anywhere; }
.empty { color: var(--muted); font-style: italic; }
@media (max-width: 40em) {
  body { padding: 1rem .9rem 2rem; }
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
<title>Forum report: {title}</title>
<style>{style}</style>
</head>
<body>
<h1>Forum report</h1>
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
                           "%s questions have one" % grouped(figures["accepted"])))
    if "first_date" in figures:
        cards.append(_card("First post", figures["first_date"][:10],
                           "last %s" % figures["last_date"][:10]))
    return ('<section id="overview">\n<h2>Overview</h2>\n<dl class="cards">\n%s\n'
            '</dl>\n</section>' % "\n".join(cards))


def _section(key, title, body):
    return '<section id="%s">\n<h2>%s</h2>\n%s\n</section>' % (key, escape(title), body)


def _ranking(key, title, unit, ranking, links):
    if ranking is None:
        body = '<p class="empty">not run</p>'
    elif not ranking:
        body = '<p class="empty">nothing to rank</p>'
    else:
        body = charts.bar_chart(key, unit, ranking, links)
    return _section("ranking-" + key, title, body)


def _shortest_answer(key, title, shortest):
    if shortest is None:
        body = '<p class="empty">not run</p>'
    elif shortest["length"] < 0:
        body = '<p class="empty">no question has an answer</p>'
    else:
        body = ('<dl class="shortest">\n<dt>Length</dt><dd>%d characters</dd>\n'
                "<dt>Answer</dt><dd class=\"answer\">%s</dd>\n"
                "<dt>Question</dt><dd>%s</dd>\n</dl>"
                % (shortest["length"], escape(shortest["body"]),
                   escape(shortest["question"])))
    return _section(key, title, body)


def html(document):
    """The page of the Document `document`."""
    figures = document.overview
    sections = [_overview(figures)]
    if "per_month" in figures:
        sections.append(_section("activity", "Questions and answers per month",
                                 charts.month_chart(figures["per_month"])))
    if figures.get("top_tags"):
        sections.append(_ranking("top_tags", "Top tags", "question",
                                 figures["top_tags"], None))
    sections += [_ranking(section.key, section.title, section.unit, section.value,
                          section.links) for section in document.of_shape(RANKING)]
    sections += [_shortest_answer(section.key, section.title, section.value)
                 for section in document.of_shape(ANSWER)]
    meta = "%s &middot; %s &middot; made %s" % (
        escape(figures["file"]), size_text(figures["size"]), made_text(figures["made"]))
    return PAGE.format(title=escape(figures["file"]), style=STYLE, meta=meta,
                       sections="\n".join(sections))
