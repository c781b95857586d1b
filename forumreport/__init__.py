"""The forum report: forumstat's analyses of one forum dump, as text, JSON,
CSV or an HTML page with a chart per ranking.

    forumstat-report DUMP [-o OUT] [--format text|json|csv|html] [--jobs N] [--quiet]
                     [--max-input-size SIZE] [--top N] [--ngram N] [--words-only]
                     [--site URL]
    python -m forumreport DUMP ...

The package only calls the public functions of the forumstat module.  The
command (cli.py) makes the Settings, calls one backend (local/: this
machine's cores; cluster/: a Dask cluster) and renders the Document of its
Result; the analyses are the rows of analyses.py.  docs/design.md has the
map.
"""

# The version of the distribution, as setup.py gives it.
__version__ = "0.1.0"
