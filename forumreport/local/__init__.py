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

from forumreport import analyses, backend, merging, nltkdata, overview, pieces, textengine
from forumreport.local import engine
from forumreport.tunables import LONGEST_PIECE
from forumreport.values import as_text, is_id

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
    data = source.load()
    runnable, skipped = nltkdata.runnable(analyses.ANALYSES, say or _nothing)
    noted = say if progress is not None else None
    return analyze(data, settings, runnable, progress, skipped=skipped, say=noted)


def analyze(data, settings, chosen=analyses.ANALYSES, progress=None, pieces=None,
            skipped=(), say=None):
    """The Result of the analyses `chosen` (rows of the table, all by
    default) on the forum `data` with `settings` (its jobs: the number of
    worker processes, 1 for none; at most one per usable core and one per
    piece of the texts); `pieces` is the number of pieces the engine aims
    for; `say`, when given, is told when fewer workers than settings.jobs
    are started."""
    progress = progress or _nothing
    counts = []
    backend.start_text_engine(settings.text_engine)
    jobs = backend.worker_processes(settings.jobs, "-j", say,
                                    "the analyses run in it, as with -j 1")

    def records_and_overview():
        _records(data, chosen, settings, results, failures, progress)
        counts.append(overview.of_forum(data, settings.top))

    if jobs <= 1 and textengine.native():
        results, failures = {}, {}
        _texts_in_process(data, chosen, settings, results, failures, progress)
        _records(data, chosen, settings, results, failures, progress)
        counts.append(overview.of_forum(data, settings.top))
    elif jobs <= 1:
        results, failures = _in_process(data, chosen, settings, progress)
        counts.append(overview.of_forum(data, settings.top))
    else:
        results, failures = {}, {}
        found, lost = engine.count_texts(data, analyses.of_kind(analyses.TEXT, chosen),
                                         settings, jobs, progress, pieces,
                                         records_and_overview, say)
        results.update(found)
        failures.update(lost)
    details = dict((analysis.key, analysis.details([analysis.count(data, 0)]))
                   for analysis in chosen
                   if analysis.details is not None and analysis.key in results)
    return backend.result(chosen, results, failures, skipped, counts[0], links(data, chosen),
                          details=details)


def _in_process(data, chosen, settings, progress):
    """In this process: analyze_data itself when it computes what is asked;
    otherwise, or when it fails, each analysis on its own, so that the
    others are still reported and the failing one named."""
    progress(ALL, 0, 1, "running")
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
