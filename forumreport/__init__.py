"""The forum report: forumstat's analyses of one forum dump, as text, JSON,
CSV or an HTML page with a chart per ranking.

    forumstat-report DUMP [-o OUT] [--format text|json|csv|html] [--jobs N] [--quiet]
                     [--max-input-size SIZE] [--top N] [--ngram N] [--words-only]
                     [--site URL] [--title TEXT] [--since DATE] [--until DATE]
                     [--by month|quarter|year]
    python -m forumreport DUMP ...

From Python, report(forum, **settings) gives the report as a Document, its
tables as rows with named fields (docs/api.md).

The package only calls the public functions of the forumstat module.  The
command (cli.py) makes the Settings, calls one backend (local/: this
machine's cores; cluster/: a Dask cluster) and renders the Document of its
Result; the analyses are the rows of analyses.py.  docs/design.md has the
map.
"""

# The version of the distribution, as setup.py gives it.
__version__ = "0.1.0"


def report(forum, **settings):
    """The report of `forum` (the path of a forum dump, of a folder of
    partitions or a list of partition files, or the forum data itself, a
    list of question records) with the command's `settings` by name (top,
    ngram, words_only, site, title, jobs, dask_workers, scheduler,
    max_input_size, since, until, by), as a forumreport.document.Document: its overview and
    every table as rows with named fields, Document.tables[key].  See
    forumreport.reporting.report and docs/api.md."""
    from forumreport.reporting import report as made
    return made(forum, **settings)
