"""The contract between the command and the two backends that compute a
report: the local engine (forumreport.local: this machine's cores) and the
Dask cluster (forumreport.cluster).

A backend is a module with one function,

    run(source, settings, progress=None, say=None) -> Result

which reads the forum of `source` (a settings.Source), finds which
analyses NLTK's models let run, computes them and the overview in one pass
with `settings` (a settings.Settings), and returns a Result.  `progress`,
when given, is called with (name, done, total, state) events: an
analysis's parts counted so far out of how many, state being "running",
"done" or "failed" (a line that stands for several analyses ends with the
names of those that failed, when some did and others ran); `say` is given a line for the user (a model that is
missing, the cluster's dashboard).  It raises CannotRun (a DumpError among
them) for an input or an option that cannot be used, before any analysis,
and Stopped when the run had to stop without a report.

The command chooses the backend once and makes one call.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import collections
import io
import multiprocessing
import os

try:
    import cPickle as pickle  # Python 2: the fast one
except ImportError:
    import pickle


class CannotRun(Exception):
    """An input or an option that cannot be used; its message is for the
    user."""


class Stopped(Exception):
    """The run stopped without a report; its message is for the user."""


# What a backend gives: `report`, an ordered dict from key to the result of
# each analysis that succeeded, in the table's order (analyze_data's);
# `failures`, the same for the cause of each that failed; `skipped`, the
# keys of those that NLTK's models did not let run; `overview`, the
# overview.Counts of the forum; `ids`, {question title: id} of the titles in
# the rankings that link them (empty when the questions carry no ids);
# `distinct`, {key: number of distinct keys of its counting table} of the
# text analyses whose tables the backend merged itself; `details`, {key:
# what the `details` function of its row gave} of the analyses that have
# one and ran; `lacking`, {key: the optional fields (tables.FIELDS) it needs
# and no record of the dump carries} of the report's own analyses, which
# were not counted; `span`, the forumtwins.health.Span of the forum's dates
# (the dump's and the window's; None when the backend read none).
Result = collections.namedtuple(
    "Result", "report failures skipped overview ids distinct details lacking span")
Result.__new__.__defaults__ = ({}, collections.OrderedDict(), None)


def result(analyses, results, failures, skipped, overview, ids, distinct=None,
           details=None, lacking=None, span=None):
    """The Result of `analyses` (rows of the table, in its order) from the
    dictionaries `results`, `failures` and `lacking` (key: result, cause or
    fields lacking)."""
    def ordered(found):
        return collections.OrderedDict((analysis.key, found[analysis.key])
                                       for analysis in analyses if analysis.key in found)
    return Result(ordered(results), ordered(failures), tuple(skipped), overview, ids,
                  distinct or {},
                  dict((key, value) for key, value in (details or {}).items()
                       if key in results), ordered(lacking or {}), span)


def start_text_engine(mode):
    """Starts the text engine `mode` in this process (forumreport.textengine:
    whether it is native); CannotRun where "native" cannot run here."""
    from forumreport import textengine
    try:
        return textengine.start(mode)
    except textengine.Unavailable as e:
        raise CannotRun("--text-engine native cannot run: %s" % e)


def describe(error):
    """A line describing the exception `error`: its type and message."""
    return "%s: %s" % (type(error).__name__, error)


def pickled(value):
    """`value` (a piece's counts) pickled without the pickler's memo: their
    keys are all distinct, so the memo only costs time (on 2.7 most of the
    pickling) and memory."""
    out = io.BytesIO()
    pickler = pickle.Pickler(out, pickle.HIGHEST_PROTOCOL)
    pickler.fast = True
    pickler.dump(value)
    return out.getvalue()


def unpickled(data):
    return pickle.loads(data)


def usable_cores():
    """The number of cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # Python 2
        allowed = _allowed_cores()
        if allowed:
            return allowed
        try:
            return multiprocessing.cpu_count()
        except NotImplementedError:
            return 1


def _allowed_cores(status="/proc/self/status"):
    """The number of cores of this process's affinity as Linux lists them
    ("Cpus_allowed_list:\t0-3,8"), for Python 2, which has no
    sched_getaffinity; None when it cannot be read."""
    try:
        with io.open(status, "rb") as stream:
            for line in stream:
                if line.startswith(b"Cpus_allowed_list:"):
                    count = 0
                    for span in line.split(b":", 1)[1].strip().split(b","):
                        first, _, last = span.partition(b"-")
                        count += int(last or first) - int(first) + 1
                    return count or None
    except (IOError, OSError, ValueError):
        return None
    return None


def worker_processes(asked, option, say=None, alone=None):
    """The number of worker processes to start for `asked` (the value of
    the command's `option`): at most one per core that this process may
    use, since each one more only costs memory (thousands of them filled
    it); `say`, when given, is told when that is fewer (`alone` is what to
    tell it when that is one)."""
    cores = usable_cores()
    if asked <= cores:
        return asked
    if say is not None:
        if cores == 1 and alone is not None:
            say("%s %d: this process may use one core: %s" % (option, asked, alone))
        else:
            say("%s %d: %d worker process%s, one per core this process may use"
                % (option, asked, cores, "" if cores == 1 else "es"))
    return cores
