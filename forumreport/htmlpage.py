"""The report as one HTML page: a bar chart per ranking, drawn by pygal as
inline SVG, and the shortest answer as text.

The page loads nothing: pygal's default script (its tooltips, fetched from
the network) is turned off, the values are printed on the bars instead, and
the charts' styles are inside their SVG.  It works offline and from a file.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import pygal
from pygal.style import DefaultStyle

from forumreport.formats import RANKINGS, as_text

try:
    from html import escape as _escape
except ImportError:  # Python 2
    from cgi import escape as _escape

LABEL_WIDTH = 40
BAR_HEIGHT = 34

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Forum report: {title}</title>
<style>
body {{ font-family: sans-serif; margin: 2em auto; max-width: 60em; color: #222; }}
section {{ margin-bottom: 2.5em; }}
figure {{ margin: 0; }}
dt {{ font-weight: bold; margin-top: .5em; }}
.empty {{ color: #777; font-style: italic; }}
</style>
</head>
<body>
<h1>Forum report</h1>
<p>{heading}</p>
{sections}
</body>
</html>
"""


def escape(value):
    return _escape(as_text(value), True)


def _chart(key, unit, ranking):
    """The SVG of one ranking's bar chart, as unicode text."""
    chart = pygal.HorizontalBar(
        js=[], disable_xml_declaration=True, show_legend=False, print_values=True,
        style=DefaultStyle, width=900, height=120 + BAR_HEIGHT * len(ranking),
        truncate_label=LABEL_WIDTH, x_title="%ss" % unit)
    # Bars from the top down in ranking order: a horizontal chart draws its
    # first label at the bottom.
    entries = list(reversed(ranking))
    chart.x_labels = [as_text(name) for name, _ in entries]
    chart.add(unit, [count for _, count in entries])
    # Whole numbers on the count axis, about ten of them.
    top = max(count for _, count in entries)
    step = max(1, -(-top // 10))
    chart.y_labels = list(range(0, top + step, step))
    svg = chart.render(is_unicode=True)
    return '<figure class="chart" id="%s">\n%s\n</figure>' % (key, svg)


def _section(key, title, unit, ranking):
    if ranking is None:
        body = '<p class="empty">not run</p>'
    elif not ranking:
        body = '<p class="empty">nothing to rank</p>'
    else:
        body = _chart(key, unit, ranking)
    return '<section>\n<h2>%s</h2>\n%s\n</section>' % (escape(title), body)


def _shortest_answer(shortest):
    if shortest is None:
        body = '<p class="empty">not run</p>'
    elif shortest["length"] < 0:
        body = '<p class="empty">no question has an answer</p>'
    else:
        body = ("<dl>\n<dt>Length</dt><dd>%d characters</dd>\n"
                "<dt>Answer</dt><dd class=\"answer\">%s</dd>\n"
                "<dt>Question</dt><dd>%s</dd>\n</dl>"
                % (shortest["length"], escape(shortest["body"]),
                   escape(shortest["question"])))
    return '<section id="shortest_answer">\n<h2>Shortest answer</h2>\n%s\n</section>' % body


def html(report, heading, title):
    """The page; `heading` is its first paragraph, `title` names the dump."""
    sections = [_shortest_answer(report.get("shortest_answer"))]
    sections += [_section(key, name, unit, report.get(key)) for key, name, unit in RANKINGS]
    return PAGE.format(title=escape(title), heading=escape(heading),
                       sections="\n".join(sections))
