"""The report as text tables, JSON or CSV; each writer returns the whole
document as one unicode string."""
from __future__ import absolute_import, division, print_function, unicode_literals

import csv
import io
import json
import sys

try:
    TEXT = unicode  # noqa: F821 (Python 2)
except NameError:
    TEXT = str

# (report key, title, what the count counts), in the order of the tables.
RANKINGS = [
    ("most_active_users", "Most active users", "question"),
    ("most_helpful_user", "Most helpful users", "answer"),
    ("most_answered_questions", "Most answered questions", "answer"),
    ("most_active_topics", "Most active topics", "time"),
    ("most_common_phrases", "Most common four-word phrases", "time"),
]
WIDTH = 64
CSV_HEADER = ["section", "rank", "key", "count"]
BOM = "\ufeff"


def as_text(value):
    """A key of a ranking as text: strings as they are, other JSON values
    (numbers, null, true, false, as authors may be) as JSON writes them."""
    if isinstance(value, TEXT):
        return value
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return TEXT(json.dumps(value))


def shorten(text, width=WIDTH):
    if text is None:
        return "(none)"
    text = " ".join(as_text(text).split())
    return text if len(text) <= width else text[:width - 3] + "..."


def _shortest_answer(lines, shortest):
    lines.append("Shortest answer")
    if shortest is None:
        lines.append("  (not run)")
    elif shortest["length"] < 0:
        lines.append("  (no question has an answer)")
    else:
        lines.append("  length:   %d characters" % shortest["length"])
        lines.append("  answer:   %s" % shorten(shortest["body"]))
        lines.append("  question: %s" % shorten(shortest["question"]))
    lines.append("")


def _ranking(lines, title, unit, ranking):
    lines.append(title)
    if ranking is None:
        lines.append("  (not run)")
    elif not ranking:
        lines.append("  (nothing to rank)")
    else:
        keys = [shorten(key) for key, _ in ranking]
        width = max(len(key) for key in keys)
        for place, (key, (_, count)) in enumerate(zip(keys, ranking), 1):
            plural = "" if count == 1 else "s"
            lines.append("  %2d. %-*s %5d %s%s" % (place, width, key, count, unit, plural))
    lines.append("")


def text(report, heading):
    """The tables; `heading` is the first line.  An analysis missing from the
    report (one that could not run) shows as "(not run)"."""
    lines = [heading, ""]
    _shortest_answer(lines, report.get("shortest_answer"))
    for key, title, unit in RANKINGS:
        _ranking(lines, title, unit, report.get(key))
    return "\n".join(lines)


def _dumps(value):
    document = json.dumps(value, ensure_ascii=False, separators=(", ", ": "))
    if isinstance(document, bytes):  # Python 2, when nothing was unicode
        document = document.decode("utf-8")
    return document


def to_json(report):
    """The report as a JSON object, keys in analyze_data's order, rankings as
    arrays of [key, count] arrays, one entry a line; not ASCII-escaped."""
    parts = []
    for key, value in report.items():
        if isinstance(value, list) and value:
            value = "[\n%s\n  ]" % ",\n".join("    " + _dumps(entry) for entry in value)
        else:
            value = _dumps(value)
        parts.append("  %s: %s" % (_dumps(key), value))
    return "{\n%s\n}\n" % ",\n".join(parts)


def csv_rows(report):
    """The CSV table's rows after the header: one per entry of each ranking,
    the rankings in the order of the text tables."""
    for key, _, _ in RANKINGS:
        for rank, (name, count) in enumerate(report.get(key) or (), 1):
            yield [key, TEXT(rank), as_text(name), TEXT(count)]


def to_csv(report):
    """One table of the five rankings, its first column naming the ranking:
    section, rank, key, count.  The shortest answer, not a ranking, is left
    to the other formats.  Starts with a byte-order mark, by which
    spreadsheets tell UTF-8 from their local encoding."""
    rows = [CSV_HEADER] + list(csv_rows(report))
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
