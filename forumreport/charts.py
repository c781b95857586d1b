"""The charts of the HTML page, drawn as plain HTML and inline SVG styled by
the page: a bar chart per ranking and a chart of the posts per month.

Nothing runs in the page: a long label is cut with an ellipsis and its full
text is its hover title, and each month's figures are the hover title of its
column.  The bars are laid out by the page's style sheet, so the charts
reflow to the width of the screen, a phone's included.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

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


def bar_chart(key, unit, ranking, links=None):
    """A ranking's chart: one bar a line, in ranking order, each with its
    label and count; `unit` names what is counted ("question"), `links`
    maps a label to the address it links to."""
    step, end = axis(max(count for _, count in ranking))
    rows = []
    for name, count in ranking:
        link = (links or {}).get(as_text(name))
        rows.append(
            '<li>%s<span class="track" style="--grid:%s">'
            '<span class="bar" style="width:%s"></span>'
            '<span class="value" style="--at:%s">%s</span></span></li>'
            % (_label(name, link), _percent(step, end), _percent(count, end),
               _percent(count, end), grouped(count)))
    return ('<figure class="chart bars" id="%s">\n<ol>\n%s\n</ol>\n'
            '<div class="scale">%s<span class="unit">%ss</span></div>\n</figure>'
            % (key, "\n".join(rows), _ticks(step, end, "ticks"), escape(unit)))


def _steps(values, end):
    """The SVG path of `values` as steps, one unit of width each."""
    heights = ["%g" % (PLOT_HEIGHT - PLOT_HEIGHT * value / end) for value in values]
    return "M0 %s " % heights[0] + " ".join(
        "H%d V%s" % (index, height) for index, height in enumerate(heights[1:], 1)) \
        + " H%d" % len(values)


def _marks(months):
    """The month axis's labels: (place from 0 to 1, text, minor).  Up to
    three years of months are labelled by month, every one or every third,
    at the middle of their column; longer ranges by year, at the start of
    each January.  Past MANY_MARKS labels, every other one is minor (left
    out on a narrow screen)."""
    if len(months) <= 36:
        every = 1 if len(months) <= 12 else 3
        marks = [((index + .5) / len(months), month)
                 for index, month in enumerate(months) if index % every == 0]
    else:
        marks = [(index / len(months), month[:4])
                 for index, month in enumerate(months) if month.endswith("-01")]
    many = len(marks) > MANY_MARKS
    return [(place, text, many and number % 2 == 1)
            for number, (place, text) in enumerate(marks)]


def month_chart(per_month):
    """The questions and answers of each month, a step line each, over the
    whole date range; `per_month` holds [month, questions, answers]."""
    months = [entry[0] for entry in per_month]
    step, end = axis(max(max(q, a) for _, q, a in per_month))
    width = len(months)
    grid = "".join('<line class="grid" x1="0" x2="%d" y1="%g" y2="%g"/>'
                   % (width, y, y) for y in (PLOT_HEIGHT - PLOT_HEIGHT * value / end
                                             for value in range(step, end + 1, step)))
    columns = "".join(
        '<rect x="%d" y="0" width="1" height="%d"><title>%s: %s question%s, %s answer%s'
        '</title></rect>' % (index, PLOT_HEIGHT, month, grouped(q), "" if q == 1 else "s",
                             grouped(a), "" if a == 1 else "s")
        for index, (month, q, a) in enumerate(per_month))
    svg = ('<svg viewBox="0 0 %d %d" preserveAspectRatio="none" role="img" '
           'aria-label="Questions and answers per month, %s to %s">%s'
           '<path class="questions" d="%s"/><path class="answers" d="%s"/>'
           '<g class="months">%s</g></svg>'
           % (width, PLOT_HEIGHT, months[0], months[-1], grid,
              _steps([q for _, q, _ in per_month], end),
              _steps([a for _, _, a in per_month], end), columns))
    years = "".join('<span%s style="--at:%s">%s</span>'
                    % (' class="minor"' if minor else "", _percent(place, 1), text)
                    for place, text, minor in _marks(months))
    table = "\n".join("<tr><th>%s</th><td>%s</td><td>%s</td></tr>"
                      % (month, grouped(q), grouped(a)) for month, q, a in per_month)
    return ('<figure class="chart months" id="per_month">\n'
            '<p class="legend"><span class="key questions"></span>questions '
            '<span class="key answers"></span>answers</p>\n'
            '<div class="plot">%s<div class="drawing">%s</div>'
            '<div class="years" aria-hidden="true">%s</div></div>\n'
            '<details><summary>The figures by month</summary>\n<table>\n'
            '<tr><th>month</th><th>questions</th><th>answers</th></tr>\n%s\n'
            '</table></details>\n</figure>'
            % (_ticks(step, end, "levels"), svg, years, table))
