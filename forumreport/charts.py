"""The charts of the HTML page, drawn as plain HTML and inline SVG styled by
the page: bars (a ranking, a distribution) and lines over time (the posts
per month).

Nothing runs in the page: a long label is cut with an ellipsis and its full
text is its hover title, and each period's figures are the hover title of its
column.  The bars are laid out by the page's style sheet, so the charts
reflow to the width of the screen, a phone's included.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

from forumreport.tables import plural_of
from forumreport.values import as_text

try:
    from html import escape as _escape
except ImportError:  # Python 2
    from cgi import escape as _escape

# Labels longer than this are cut (the style sheet cuts them further to the
# width they get); the full text is in their hover title.
LABEL_WIDTH = 60
ELLIPSIS = "\u2026"
# Round steps for the count axis: these times a power of ten.
STEPS = (1, 2, 5, 10)
TICKS = 5
# The month chart's drawing is this high in its own units.
PLOT_HEIGHT = 100
# Past this many labels on the month axis, every other one is left out on a
# narrow screen.
MANY_MARKS = 6


def escape(value):
    return _escape(as_text(value), True)


def grouped(count):
    """A count with its thousands grouped: 12,345."""
    return "{:,}".format(count)


def axis(top, ticks=TICKS):
    """(step, end) of a count axis from 0 that shows `top`: the step is a
    round number (1, 2 or 5 times a power of ten, 1 at least) that cuts the
    axis in at most `ticks` parts, and the end the first multiple of it from
    `top` up."""
    top = max(top, 1)
    power = 1
    while power * 10 * ticks < top:
        power *= 10
    step = next(m * power for m in STEPS if m * power * ticks >= top)
    return step, -(-top // step) * step


def cut(label, width=LABEL_WIDTH):
    """`label` on one line, cut to `width` characters with an ellipsis."""
    label = " ".join(as_text(label).split())
    return label if len(label) <= width else label[:width - 1].rstrip() + ELLIPSIS


def _percent(part, whole):
    return "%.3f%%" % (100 * part / whole)


def _ticks(step, end, css_class):
    return '<div class="%s" aria-hidden="true">%s</div>' % (css_class, "".join(
        '<span style="--at:%s">%s</span>' % (_percent(value, end), grouped(value))
        for value in range(0, end + 1, step)))


def _label(name, link):
    full = " ".join(as_text(name).split())
    title = ' title="%s"' % escape(full)
    if link:
        return '<a class="label" href="%s"%s>%s</a>' % (escape(link), title, escape(cut(full)))
    return '<span class="label"%s>%s</span>' % (title, escape(cut(full)))


def bar_chart(key, unit, entries, ordered=True):
    """A chart of one bar a line, in the order of `entries`, each (label,
    count, address or None) with its label (linked to the address) and
    count; `unit` names what is counted ("question"; None: nothing), and
    `ordered` says whether the order is a ranking's."""
    step, end = axis(max(count or 0 for _, count, _ in entries))
    rows = []
    for name, count, link in entries:
        count = count or 0
        rows.append(
            '<li>%s<span class="track" style="--grid:%s">'
            '<span class="bar" style="width:%s"></span>'
            '<span class="value" style="--at:%s">%s</span></span></li>'
            % (_label(name, link), _percent(step, end), _percent(count, end),
               _percent(count, end), grouped(count)))
    tag = "ol" if ordered else "ul"
    return ('<figure class="chart bars" id="chart-%s">\n<%s>\n%s\n</%s>\n'
            '<div class="scale">%s<span class="unit">%s</span></div>\n</figure>'
            % (key, tag, "\n".join(rows), tag, _ticks(step, end, "ticks"),
               escape(plural_of(unit)) if unit else ""))


def _steps(values, end):
    """The SVG path of `values` as steps, one unit of width each."""
    heights = ["%g" % (PLOT_HEIGHT - PLOT_HEIGHT * (value or 0) / end) for value in values]
    return "M0 %s " % heights[0] + " ".join(
        "H%d V%s" % (index, height) for index, height in enumerate(heights[1:], 1)) \
        + " H%d" % len(values)


def _marks(periods):
    """The time axis's labels: (place from 0 to 1, text, minor).  Up to 36
    periods are labelled by period, every one or every third, at the middle
    of their column; more by year, at the start of each year's first
    period (a month "2014-01", a quarter "2014-Q1", a year "2014").  Past
    MANY_MARKS labels, every other one is minor (left out on a narrow
    screen)."""
    if len(periods) <= 36:
        every = 1 if len(periods) <= 12 else 3
        marks = [((index + .5) / len(periods), period)
                 for index, period in enumerate(periods) if index % every == 0]
    else:
        marks = [(index / len(periods), period[:4])
                 for index, period in enumerate(periods)
                 if period[4:] in ("", "-01", "-Q1")]
    many = len(marks) > MANY_MARKS
    return [(place, text, many and number % 2 == 1)
            for number, (place, text) in enumerate(marks)]


def _counted(count, unit):
    return "%s %s" % (grouped(count), unit if count == 1 else plural_of(unit)) if unit \
        else grouped(count)


def series_chart(key, title, label, series, rows, figures=None):
    """A line per series over the periods of `rows`, as steps: `label`
    names the periods ("month"), `series` is [(name, unit)] of the lines
    ("questions", "question"), `rows` is [(period, [value of each
    series])]; the figures of each period are its column's hover title and
    a table under the chart: `figures`, (the titles of its columns, the
    text of each row's cells), or by default the period and the series."""
    periods = [period for period, _ in rows]
    step, end = axis(max(value or 0 for _, values in rows for value in values))
    width = len(periods)
    grid = "".join('<line class="grid" x1="0" x2="%d" y1="%g" y2="%g"/>'
                   % (width, y, y) for y in (PLOT_HEIGHT - PLOT_HEIGHT * value / end
                                             for value in range(step, end + 1, step)))
    columns = "".join(
        '<rect x="%d" y="0" width="1" height="%d"><title>%s: %s</title></rect>'
        % (index, PLOT_HEIGHT, escape(period), ", ".join(
            _counted(value or 0, unit) for value, (_, unit) in zip(values, series)))
        for index, (period, values) in enumerate(rows))
    lines = "".join('<path class="line s%d" d="%s"/>'
                    % (number, _steps([values[number] for _, values in rows], end))
                    for number in range(len(series)))
    svg = ('<svg viewBox="0 0 %d %d" preserveAspectRatio="none" role="img" '
           'aria-label="%s, %s to %s">%s%s<g class="periods">%s</g></svg>'
           % (width, PLOT_HEIGHT, escape(title), escape(periods[0]), escape(periods[-1]),
              grid, lines, columns))
    years = "".join('<span%s style="--at:%s">%s</span>'
                    % (' class="minor"' if minor else "", _percent(place, 1), escape(text))
                    for place, text, minor in _marks(periods))
    legend = " ".join('<span class="key s%d"></span>%s' % (number, escape(name))
                      for number, (name, _) in enumerate(series))
    if figures is None:
        figures = ([label] + [name for name, _ in series],
                   [[period] + ["-" if value is None else grouped(value) for value in values]
                    for period, values in rows])
    heads, cells = figures
    table = "\n".join("<tr><th>%s</th>%s</tr>" % (escape(line[0]), "".join(
        "<td>%s</td>" % escape(text) for text in line[1:])) for line in cells)
    return ('<figure class="chart series" id="chart-%s">\n'
            '<p class="legend">%s</p>\n'
            '<div class="plot">%s<div class="drawing">%s</div>'
            '<div class="years" aria-hidden="true">%s</div></div>\n'
            '<details><summary>The figures by %s</summary>\n<table>\n'
            '<tr>%s</tr>\n%s\n'
            '</table></details>\n</figure>'
            % (key, legend, _ticks(step, end, "levels"), svg, years, escape(label),
               "".join("<th>%s</th>" % escape(name) for name in heads), table))
