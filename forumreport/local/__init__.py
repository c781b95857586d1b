"""The local engine: the report computed on this machine, the forum loaded
into this process.

With one job it is computed in this process: with the native text engine
(forumreport.textengine) the record analyses through the module and the
text analyses by the engine; with NLTK analyze_data's own call (or, with
other settings, the module's functions one by one).  With more, the text
analyses are counted by forked worker processes (forumreport.local.engine),
value for value, type for type and in the same order, while this process
runs the record analyses through the module and counts the overview.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import forumstat

from forumreport import (analyses, backend, merging, nltkdata, overview, pieces, textengine,
                         walks, window)
from forumreport.local import engine
from forumreport.tunables import HEALTH_PART, LONGEST_PIECE
from forumreport.values import as_text, is_id
from forumtwins import health

# What the progress display calls the single run of analyze_data.
ALL = "all analyses"


def _nothing(*arguments):
    pass


def run(source, settings, progress=None, say=None):
    """The backend call (see forumreport.backend): the forum of `source`
    loaded here, the analyses that NLTK's models let run computed with
    `settings`.  On a terminal (with `progress`), `say` is told when fewer
    worker processes than settings.jobs are started."""
    backend.start_text_engine(settings.text_engine)  # before the dump is read
    data, span = windowed(source.load(), settings, source.name(), say)
    runnable, skipped = nltkdata.runnable(analyses.ANALYSES, say or _nothing)
    noted = say if progress is not None else None
    return analyze(data, settings, runnable, progress, skipped=skipped, span=span, say=noted)


def windowed(data, settings, name="the forum", say=None):
    """(the questions of `data` in the window of `settings`, the
    forumtwins.health.Span of `data`); without a window (`data`, None): the
    report's own analyses read its dates as they count.  Raises CannotRun
    for a window on a forum `name` without dates; tells `say` how many
    questions without a date it left out."""
    if window.given(settings) is None:
        return data, None
    kept, span = health.keep(data, *settings.window)
    window.check(settings, span, name)
    line = window.left_out(settings, span)
    if line is not None and say is not None:
        say(line)
    return kept, span


def analyze(data, settings, chosen=analyses.ANALYSES, progress=None, pieces=None,
            skipped=(), span=None, say=None):
    """The Result of the analyses `chosen` (rows of the table, all by
    default) on the forum `data` with `settings` (its jobs: the number of
    worker processes, 1 for none; at most one per usable core and one per
    piece of the texts; its window: the questions that every analysis
    counts); `pieces` is the number of pieces the engine aims for.  `span`,
    when given, is the Span of the forum whose questions in the window are
    `data` (see windowed); else `data` is the whole forum, and a window on
    it without dates raises CannotRun.  `say`, when given, is told when
    fewer workers than settings.jobs are started."""
    progress = progress or _nothing
    counts = []
    backend.start_text_engine(settings.text_engine)
    if span is None:
        data, span = windowed(data, settings)
    lacking = {}
    spans = [span]
    jobs = backend.worker_processes(settings.jobs, "-j", say,
                                    "the analyses run in it, as with -j 1")

    def records_and_overview():
        _records(data, chosen, settings, results, failures, progress)
        counts.append(overview.of_forum(data, settings.top))

    if jobs <= 1 and textengine.native():
        results, failures = {}, {}
        _texts_in_process(data, chosen, settings, results, failures, progress)
        _records(data, chosen, settings, results, failures, progress)
        spans[0] = walks.whole(data, chosen, settings, span, results, failures, lacking)
        counts.append(overview.of_forum(data, settings.top))
    elif jobs <= 1:
        results, failures = _in_process(data, chosen, settings, progress)
        spans[0] = walks.whole(data, chosen, settings, span, results, failures, lacking)
        counts.append(overview.of_forum(data, settings.top))
    else:
        results, failures = {}, {}
        # The report's own analyses, the workers' first tasks: this process
        # hands out the pieces and adds up their counts.
        aside = _Walks(data, chosen, settings, span, jobs) if walks.rows(chosen) else None
        found, lost = engine.count_texts(data, analyses.of_kind(analyses.TEXT, chosen),
                                         settings, jobs, progress, pieces,
                                         records_and_overview, say, aside)
        results.update(found)
        failures.update(lost)
        if aside is not None:
            done, failed, lacks, spans[0] = aside.value
            results.update(done)
            failures.update(failed)
            lacking.update(lacks)
    details = dict((analysis.key, analysis.details([analysis.count(data, 0)]))
                   for analysis in chosen
                   if analysis.details is not None and analysis.key in results)
    return backend.result(chosen, results, failures, skipped, counts[0], links(data, chosen),
                          details=details, lacking=lacking, span=spans[0])


class _Walks(engine.Aside):
    """The report's own analyses (forumreport.walks) as the engine's aside:
    the forum cut into `parts` parts of consecutive questions, each counted
    by a worker; its value, once every part is in, is (results, failures,
    lacking, the forum's Span).  The parts' tables are kept pickled as they
    come back and merged here all at once, with the cyclic collector
    paused, and dropped before it runs again: tables that lived on among
    this process's objects would be promoted to its oldest generation, and
    enough of them start a collection of the whole forum (50-60 ms on the
    big dump)."""

    def __init__(self, data, chosen, settings, span, workers):
        self.tables = walks.Tables(data, chosen, settings, span)
        size = max(HEALTH_PART, -(-len(data) // max(1, workers)))
        self.cuts = self.tables.parts(size) or [(0, 0)]
        self.parts = len(self.cuts)
        self.came = []
        self.failure = None
        self.value = None

    def run(self, part):
        with walks.uncollected():
            return self.tables.count(part, *self.cuts[part])

    def done(self, part, value):
        self.came.append(value)
        self._one_more()

    def failed(self, part, cause):
        self.came.append(None)
        self.failure = self.failure or cause
        self._one_more()

    def _one_more(self):
        if len(self.came) < self.parts:
            return
        results, failures, lacking = {}, {}, {}
        with walks.uncollected():
            tables, self.tables = self.tables, None
            if self.failure is not None:
                tables.fail(self.failure)
            else:
                for value in self.came:
                    tables.add(backend.unpickled(value))
            del self.came[:]
            span = tables.finish(results, failures, lacking)
            del tables
        self.value = results, failures, lacking, span


def _in_process(data, chosen, settings, progress):
    """In this process: analyze_data itself when it computes what is asked;
    otherwise, or when it fails, each analysis on its own, so that the
    others are still reported and the failing one named."""
    progress(ALL, 0, 1, "running")
    chosen = [analysis for analysis in chosen if analysis.kind != analyses.HEALTH]
    if analyses.is_analyze_data(chosen, settings):
        try:
            results = forumstat.analyze_data(data)
        except Exception:
            pass
        else:
            progress(ALL, 1, 1, "done")
            return results, {}
    results, failures = {}, {}
    for analysis in chosen:
        try:
            results[analysis.key] = analyses.call(analysis, data, settings)
        except Exception as e:
            failures[analysis.key] = backend.describe(e)
    progress(ALL, 1, 1, outcome([analysis.key for analysis in chosen], failures))
    return results, failures


def _texts_in_process(data, chosen, settings, results, failures, progress):
    """The text analyses among `chosen`, counted in this process by the
    native text engine: each text cut into pieces of at most the engine's
    longest (forumreport.textengine), counted one after the other and added
    up in text order (a cut that is no sentence break joins its piece to
    the next), so that this process holds one piece's sentences at a time."""
    try:
        tokenizer, failure = pieces.sentence_tokenizer(), None
    except Exception as e:
        tokenizer, failure = None, backend.describe(e)
    for analysis in analyses.of_kind(analyses.TEXT, chosen):
        progress(analysis.key, 0, 1, "running")
        try:
            if failure is not None:
                raise _Failed(failure)
            for model in analysis.needs:
                nltkdata.load(model)
            text = pieces.text_of(analysis, data)
            longest = textengine.longest_piece(LONGEST_PIECE)
            points = pieces.cut_points(text, max(1, -(-len(text) // longest)), tokenizer)
            table = textengine.Table()
            at = 0
            while at < len(points) - 1:
                accepted, sentences = pieces.split(text, points[at], points[at + 1], tokenizer)
                if not accepted:
                    del points[at + 1]
                    continue
                table.add(pieces.count(analysis, sentences, settings.ngram))
                at += 1
                progress(analysis.key, at, len(points) - 1, "running")
            results[analysis.key] = merging.table_ranking(
                table.dict(), analyses.limit(analysis, settings))
        except _Failed as e:
            failures[analysis.key] = e.args[0]
            progress(analysis.key, 0, 1, "failed")
        except Exception as e:
            failures[analysis.key] = backend.describe(e)
            progress(analysis.key, 0, 1, "failed")
        else:
            progress(analysis.key, len(points) - 1, len(points) - 1, "done")


class _Failed(Exception):
    """An analysis that failed for a cause already described."""


def outcome(keys, failures):
    """The last state of the one line that stands for the analyses `keys`:
    "done", "failed" when all of them failed, else which ones failed and
    that the others ran ("most_active_topics failed, the other 5 ran")."""
    failed = [key for key in keys if key in failures]
    others = len(keys) - len(failed)
    if not failed:
        return "done"
    if not others:
        return "failed"
    named = failed[0] if len(failed) == 1 else "%s and %s" % (", ".join(failed[:-1]),
                                                                failed[-1])
    return "%s failed, the other %s ran" % (named, "one" if others == 1 else others)


def _records(data, chosen, settings, results, failures, progress):
    """The record analyses among `chosen`, through the module."""
    for analysis in analyses.of_kind(analyses.RECORDS, chosen):
        progress(analysis.key, 0, 1, "running")
        try:
            results[analysis.key] = analyses.call(analysis, data, settings)
        except Exception as e:
            failures[analysis.key] = backend.describe(e)
            progress(analysis.key, 0, 1, "failed")
        else:
            progress(analysis.key, 1, 1, "done")


def links(data, chosen=analyses.ANALYSES):
    """{question title (as text): id} for the questions of `data` that
    carry an id, when one of the `chosen` analyses links its titles; of
    questions with equal titles the last one, whose count the ranking
    shows."""
    if not any(analysis.links for analysis in chosen):
        return {}
    ids = {}
    for question in data:
        number = question.get("id")
        if is_id(number):
            ids[as_text(question["title"])] = number
    return ids
