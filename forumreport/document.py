"""The report as a value that the formats render: its heading, the
overview and a section per analysis, made once from the backend's Result.

Nothing here changes the Result it is handed: a view (--words-only) makes
a new value, and the links of --site are made from the ids found.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections

from forumreport import analyses, overview

# An analysis in the document: its key, title and unit (see
# forumreport.analyses), shape (analyses.RANKING or analyses.ANSWER), value
# (what the report shows of its result; None when it did not run or
# failed) and links ({label: address} of its keys, for --site).
Section = collections.namedtuple("Section", "key title unit shape value links")


class Document(collections.namedtuple("Document", "heading overview sections")):
    """The whole report: its `heading` (a line naming the forum and its
    size), the `overview` (an ordered dict of figures, see
    overview.figures) and its `sections`, in the report's order
    (analyze_data's)."""
    __slots__ = ()

    def report(self):
        """The analyses that ran, as an ordered dict from key to value, in
        the report's order."""
        return collections.OrderedDict((section.key, section.value)
                                       for section in self.sections
                                       if section.value is not None)

    @property
    def tables(self):
        """{key: rows} of the rankings that ran, in the order of the formats'
        tables."""
        return collections.OrderedDict((section.key, section.value)
                                       for section in self.of_shape(analyses.RANKING)
                                       if section.value is not None)

    def in_place_order(self):
        """The sections in the order of the formats' tables."""
        places = dict((analysis.key, analysis.place) for analysis in analyses.ANALYSES)
        return sorted(self.sections, key=lambda section: places[section.key])

    def of_shape(self, shape):
        """The sections of `shape`, in the order of the formats' tables."""
        return [section for section in self.in_place_order() if section.shape == shape]


def make(result, settings, source, now=None):
    """The Document of the backend's `result` for the forum `source` and the
    report's `settings`; `now` is the time the report was made (by default
    the current time, see overview.report_time)."""
    figures = overview.figures(result.overview, source.file_name(), source.size(), now,
                               (settings.since, settings.until), settings.period)
    heading = "%s: %d questions, %d answers" % (source.name(), figures["questions"],
                                                figures["answers"])
    sections = []
    for analysis in analyses.ANALYSES:
        value = result.report.get(analysis.key)
        if value is not None and analysis.view is not None:
            value = analysis.view(value, settings)
        links = addresses(result.ids, settings.site) if analysis.links and settings.site \
            else {}
        sections.append(Section(analysis.key, analyses.title(analysis, settings),
                                analysis.unit, analysis.shape, value, links))
    return Document(heading, figures, tuple(sections))


def addresses(ids, site):
    """Question title -> address of its post on `site`, from {title: id}."""
    site = site.rstrip("/")
    return dict((title, "%s/questions/%d" % (site, number)) for title, number in ids.items())
