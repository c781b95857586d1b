"""The report from Python: forumreport.report(forum, **settings) gives the
Document that the command renders (docs/api.md shows it with pandas)."""
from __future__ import absolute_import, division, print_function, unicode_literals

import os

from forumreport import analyses, backend, document, dump, nltkdata, settings as made_settings
from forumreport import window
from forumreport.values import TEXT_TYPES

# The command's settings that have no meaning for a call: where the output
# goes and in what format, the progress display, the dumps (the forum).
NOT_SETTINGS = ("dumps", "output", "format", "quiet")
# How the document names forum data handed over as it is.
DATA_NAME = "forum data"


class DataSource(object):
    """The forum data handed to report(), in place of a settings.Source:
    named DATA_NAME, its size not known."""

    def __init__(self, data):
        self.data = data

    def name(self):
        return DATA_NAME

    def file_name(self):
        return DATA_NAME

    def size(self):
        return None

    def load(self):
        return self.data


def _is_path(value):
    return isinstance(value, TEXT_TYPES) or (hasattr(os, "PathLike")
                                            and isinstance(value, os.PathLike))


def report(forum, **values):
    """The report of `forum` as a forumreport.document.Document.

    `forum` is the path of a forum dump, of a folder of partitions or a
    list of partition files (as the command takes them), or the forum data
    itself: a list of question records, as forumstat.load_json_data gives
    it.  `values` are the command's settings by their names: top, ngram,
    words_only, site, title, jobs (1 by default: the analyses in this
    process, analyze_data's own call with its settings), dask_workers or
    scheduler (the partitions' paths then, not data), max_input_size,
    since and until (the window: "YYYY-MM-DD" or "YYYY-MM", as the
    command's --since and --until), by ("month", "quarter" or "year").

    An analysis that fails, or cannot run for want of an NLTK model, is a
    table that says so (Document.table(key).state and .reason); a forum
    that cannot be read or is no forum dump, or a setting that cannot be
    used, raises forumreport.backend.CannotRun with the command's message
    (forumreport.dump.DumpError for the forum); a run that had to stop
    raises forumreport.backend.Stopped."""
    for name in NOT_SETTINGS:
        if name in values:
            raise TypeError("report() got the command's own setting %r" % name)
    values.setdefault("jobs", 1)
    values = window.checked(values)
    if _is_path(forum):
        dumps, data = (os.fspath(forum) if hasattr(os, "fspath") else forum,), None
    elif isinstance(forum, (list, tuple)) and forum and all(_is_path(part) for part in forum):
        dumps, data = tuple(os.fspath(part) if hasattr(os, "fspath") else part
                            for part in forum), None
    else:
        dumps, data = (), forum
    chosen = made_settings.settings(dumps=dumps, quiet=True, **values)
    if chosen.on_cluster:
        if data is not None:
            raise backend.CannotRun("a cluster reads the forum's partitions from their "
                                    "files: give their paths, not the data")
        chosen = chosen._replace(jobs=None)
        from forumreport import cluster
        cluster.require()
        source = made_settings.Source.of(chosen)
        return document.make(cluster.run(source, chosen), chosen, source)
    from forumreport import local
    if data is None:
        source = made_settings.Source.of(chosen)
        return document.make(local.run(source, chosen), chosen, source)
    problems = dump.check(data)
    if problems:
        raise dump.DumpError("the forum data is not a forum dump:\n%s" % "\n".join(problems))
    runnable, skipped = nltkdata.runnable(analyses.ANALYSES, _ignore)
    source = DataSource(data)
    return document.make(local.analyze(data, chosen, runnable, skipped=skipped), chosen, source)


def _ignore(line):
    pass
