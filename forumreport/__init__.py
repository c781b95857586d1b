"""The forum report: forumstat's analyses of one forum dump, as text, JSON,
CSV or an HTML page with a chart per ranking.

    forumstat-report DUMP [-o OUT] [--format text|json|csv|html] [--jobs N] [--quiet]
                     [--max-input-size SIZE]
    python -m forumreport DUMP ...

The package only calls the public functions of the forumstat module.
"""
