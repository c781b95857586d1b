"""What the command line asks for, as values made once: the Settings of the
report and the Source of the forum.

Both are immutable (named tuples, on 2.7 as on 3); every other part of the
report reads them and none sees the parser's namespace.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import os
import stat

from forumreport import dump, partitions
from forumtwins import meta

_SETTINGS = ["dumps", "output", "format", "jobs", "top", "ngram", "words_only", "site",
             "quiet", "dask_workers", "scheduler", "max_input_size", "title", "since", "until",
             "by", "text_engine"]


class Settings(collections.namedtuple("Settings", _SETTINGS)):
    """The report's settings: the dumps (a tuple of the command line's
    paths), the output (None for the standard output), the format, the
    number of worker processes (jobs; None on a cluster), the length of
    the rankings (top), the words of a phrase (ngram), words_only, the site
    whose posts the titles link to (None: no links), quiet, the cluster
    options (dask_workers, scheduler; None when not given), the largest
    input read from a pipe, the report's title (None: the site's name or
    the dump's, see document.report_title), the window (since, until: dates
    YYYY-MM-DD, the first day in it and the first after it; None for no
    bound), the period of --by (month, quarter or year; None when not
    given, see period and leaders_period) and who splits and counts the
    text analyses (text_engine: "auto", "native" or "nltk";
    forumreport.textengine)."""
    __slots__ = ()

    @classmethod
    def of(cls, namespace, jobs):
        """The settings of the parsed command line `namespace`; `jobs` is
        the number of worker processes when the command line gives none and
        the report runs on this machine."""
        values = dict((name, getattr(namespace, name)) for name in _SETTINGS
                      if name != "dumps")
        values["dumps"] = tuple(namespace.dump)
        on_cluster = values["dask_workers"] is not None or values["scheduler"] is not None
        if values["jobs"] is None and not on_cluster:
            values["jobs"] = jobs
        return cls(**values)

    @property
    def on_cluster(self):
        """Whether the report is computed on a Dask cluster."""
        return self.dask_workers is not None or self.scheduler is not None

    @property
    def period(self):
        """The period of the time tables: --by, a month by default."""
        return self.by or "month"

    @property
    def leaders_period(self):
        """The period of the leaders' tables (the top askers and answerers
        of each): --by, a year by default."""
        return self.by or "year"

    @property
    def window(self):
        """The window's bounds in seconds since 1970 UTC: (since, until),
        None for a bound not given."""
        return tuple(None if day is None else meta.seconds(day)
                     for day in (self.since, self.until))


def settings(**values):
    """Settings with the command's defaults for what `values` leaves out: a
    report of no dump, in text, on one job, with analyze_data's settings."""
    defaults = dict(dumps=(), output=None, format="text", jobs=1, top=10, ngram=4,
                    words_only=False, site=None, quiet=True, dask_workers=None,
                    scheduler=None, max_input_size=dump.MAX_PIPE_SIZE, title=None, since=None,
                    until=None, by=None, text_engine="auto")
    defaults.update(values)
    if "dumps" in values:
        defaults["dumps"] = tuple(values["dumps"])
    return Settings(**defaults)


class Source(collections.namedtuple("Source", "dumps max_input_size")):
    """The forum of the command line's `dumps`: one dump (a file or a pipe),
    or the concatenation of partitions (several files, or folders of
    them), a pipe read up to `max_input_size` bytes."""
    __slots__ = ()

    @classmethod
    def of(cls, settings):
        return cls(tuple(settings.dumps), settings.max_input_size)

    @property
    def partitioned(self):
        return partitions.is_partitioned(self.dumps)

    def files(self):
        """The files of the forum, partitions in the forum's order;
        DumpError for a folder that cannot be listed or holds none."""
        return partitions.files(self.dumps)

    def load(self):
        """The whole forum, checked, in this process; DumpError for a dump
        that cannot be read or is no forum dump."""
        if not self.partitioned:
            return dump.load(self.dumps[0], self.max_input_size)
        return partitions.load(self.files(), self.max_input_size)

    def name(self):
        """How messages and the report's heading name the forum."""
        return partitions.name(self.dumps)

    def file_name(self):
        """The name of the forum's dump in the overview."""
        if self.partitioned:
            return os.path.basename(self.name().rstrip(os.sep))
        return os.path.basename(dump.name(self.dumps[0]))

    def size(self):
        """The size of the forum's files in bytes; None when not known (a
        pipe, whose size is not known once read, or a file gone)."""
        if self.partitioned:
            try:
                return sum(os.path.getsize(path) for path in self.files())
            except (IOError, OSError, dump.DumpError):
                return None
        path = self.dumps[0]
        try:
            status = os.fstat(0) if path == dump.STANDARD_INPUT else os.stat(path)
        except (IOError, OSError):
            return None
        return status.st_size if stat.S_ISREG(status.st_mode) else None
