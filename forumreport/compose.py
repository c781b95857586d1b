"""From the command's settings to the analyses' arguments, and from their
results to the document in the chosen format."""
from __future__ import absolute_import, division, print_function, unicode_literals

import os

from forumreport import formats, overview, partitions, views
from forumreport.dump import INTEGER_TYPES

# The ranking whose keys are question titles, linked to their posts.
TITLES = "most_answered_questions"


def settings(args):
    """The keywords of analyses.run for the command's arguments: with
    --words-only the phrase ranking is taken whole, to be cut here."""
    return {"limit": args.top, "length": args.ngram,
            "phrase_limit": views.FULL if args.words_only else None}


def links(data, site):
    """Question title -> address of its post on `site`, for the questions
    that carry an "id"; of questions with equal titles the last one, whose
    count the ranking shows."""
    ids = {}
    for question in data:
        number = question.get("id")
        if isinstance(number, INTEGER_TYPES) and not isinstance(number, bool):
            ids[formats.as_text(question["title"])] = number
    return addresses(ids, site)


def addresses(ids, site):
    """Question title -> address of its post on `site`, from {title: id}."""
    site = site.rstrip("/")
    return dict((title, "%s/questions/%d" % (site, number)) for title, number in ids.items())


def document(report, args, figures, found=None):
    """The whole report as unicode text in the format args.format, with the
    overview `figures` (see overview_of) and, for --site, `found`: the
    links of the question titles (see links)."""
    if args.words_only and report.get("most_common_phrases") is not None:
        report["most_common_phrases"] = views.words_only(
            report["most_common_phrases"], args.top)
    titles = {"most_common_phrases": views.phrase_title(args.ngram, args.words_only)}
    if args.format == "json":
        return formats.to_json(report, figures)
    if args.format == "csv":
        return formats.to_csv(report, figures)
    if args.format == "html":
        from forumreport import htmlpage
        return htmlpage.html(report, figures, titles, {TITLES: found or {}})
    heading = "%s: %d questions, %d answers" % (
        partitions.name(_dumps(args.dump)), figures["questions"], figures["answers"])
    return formats.text(report, heading, figures, titles) + "\n"


def _dumps(dump):
    return dump if isinstance(dump, list) else [dump]


def overview_of(data, args):
    """The overview of the forum `data` loaded from the command-line dumps
    and, with --site, the links of its question titles: (figures, links)."""
    dumps = _dumps(args.dump)
    figures = named(overview.summary(data, dumps[0], args.top), dumps)
    return figures, (links(data, args.site) if args.site else {})


def cluster_overview(forum, args):
    """overview_of for a report computed on a cluster, from what it gave
    for the overview (see cluster.compute)."""
    dumps = _dumps(args.dump)
    figures = overview.figures(forum["tally"], dumps[0], forum["distinct"], forum["tags"])
    return named(figures, dumps), addresses(forum.get("ids", {}), args.site or "")


def named(figures, dumps):
    """The overview `figures` of the forum of the command-line dumps
    `dumps`: a partitioned forum is named as the command names it, its size
    that of all its files."""
    if partitions.is_partitioned(dumps):
        figures["file"] = os.path.basename(partitions.name(dumps).rstrip(os.sep))
        try:
            figures["size"] = sum(os.path.getsize(path) for path in partitions.files(dumps))
        except (IOError, OSError):
            figures["size"] = None
    return figures
