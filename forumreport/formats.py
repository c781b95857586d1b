"""The report (a forumreport.document.Document) as text tables, JSON or
CSV; each writer returns the whole document as one unicode string, the
overview first.  The HTML page is forumreport.htmlpage's."""
from __future__ import absolute_import, division, print_function, unicode_literals

import csv
import io
import json
import sys

from forumreport.analyses import ANSWER, RANKING
from forumreport.values import TEXT, as_text

WIDTH = 64
CSV_HEADER = ["section", "rank", "key", "count"]
BOM = "\ufeff"


def shorten(text, width=WIDTH):
    if text is None:
        return "(none)"
    text = " ".join(as_text(text).split())
    return text if len(text) <= width else text[:width - 3] + "..."


def size_text(size):
    """A file size in bytes as people read it: 980 bytes, 45.2 kB, 2.6 MB;
    None, a size not known, as "size unknown"."""
    if size is None:
        return "size unknown"
    if size < 1000:
        return "%d bytes" % size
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


def made_text(made):
    """The report's time, "2026-12-24T21:50:07Z", as "2026-12-24 21:50 UTC"."""
    return "%s %s UTC" % (made[:10], made[11:16])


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
        lines.append(("with an accepted answer", "%d questions (%s)" % (
            overview["accepted"], percent(overview["accepted_share"]))))
    return lines


def _overview(lines, overview):
    lines.append("Overview")
    pairs = overview_lines(overview)
    width = max(len(label) for label, _ in pairs) + 1
    for label, value in pairs:
        lines.append("  %-*s %s" % (width, label + ":", value))
    lines.append("")
    if "top_tags" in overview:
        _ranking(lines, "Top tags", "question", overview["top_tags"])
    if "per_month" in overview:
        lines.append("Questions and answers per month")
        for month, questions, answers in overview["per_month"]:
            lines.append("  %s %6d questions %6d answers" % (month, questions, answers))
        lines.append("")


def _shortest_answer(lines, title, shortest):
    lines.append(title)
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


def text(document):
    """The tables, the document's heading first.  An analysis that did not
    run (or failed) shows as "(not run)"."""
    lines = [document.heading, ""]
    _overview(lines, document.overview)
    for section in document.of_shape(ANSWER):
        _shortest_answer(lines, section.title, section.value)
    for section in document.of_shape(RANKING):
        _ranking(lines, section.title, section.unit, section.value)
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


def to_json(document):
    """The document as a JSON object: see json_text."""
    return json_text(document.report(), document.overview)


def json_text(report, overview=None):
    """The `report` (an ordered dict of the analyses' values) as a JSON
    object, keys in analyze_data's order, rankings as arrays of [key, count]
    arrays, one entry a line; not ASCII-escaped.  The overview, when given,
    comes first, under the key "overview"."""
    parts = [_members(report, 2)] if report else []
    if overview is not None:
        parts.insert(0, '  "overview": {\n%s\n  }' % _members(overview, 4))
    return "{\n%s\n}\n" % ",\n".join(parts)


def _cell(value):
    if value is None:
        return ""
    if isinstance(value, (TEXT, bytes)):
        return as_text(value)
    return TEXT(value)


def overview_rows(overview):
    """The CSV rows of the overview: its figures in the section "overview"
    (rank left empty; the answers per question as three rows), then the top
    tags as a ranking, then a row per month in "questions_per_month" and in
    "answers_per_month"."""
    for key, value in overview.items():
        if key == "answers_per_question":
            for name, figure in value.items():
                yield ["overview", "", "%s_%s" % (key, name), _cell(figure)]
        elif key not in ("top_tags", "per_month"):
            yield ["overview", "", key, _cell(value)]
    for rank, (tag, count) in enumerate(overview.get("top_tags", ()), 1):
        yield ["top_tags", TEXT(rank), tag, TEXT(count)]
    for column, section in ((1, "questions_per_month"), (2, "answers_per_month")):
        for entry in overview.get("per_month", ()):
            yield [section, "", entry[0], TEXT(entry[column])]


def csv_rows(document):
    """The CSV table's rows after the header: one per entry of each ranking,
    the rankings in the order of the text tables."""
    for section in document.of_shape(RANKING):
        for rank, (name, count) in enumerate(section.value or (), 1):
            yield [section.key, TEXT(rank), as_text(name), TEXT(count)]


def to_csv(document):
    """One table of the rankings, its first column naming the ranking:
    section, rank, key, count; the overview's rows (see overview_rows) come
    first.  The shortest answer, not a ranking, is left to the other
    formats.  Starts with a byte-order mark, by which spreadsheets tell
    UTF-8 from their local encoding."""
    rows = [CSV_HEADER] + list(overview_rows(document.overview)) \
        + list(csv_rows(document))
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
