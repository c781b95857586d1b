"""The speed targets of the modules on Python 3 (3.11, 3.12, 3.13) against
the plain Python steps on the same interpreter, on each forum dump the bench
ran (the real dumps and, in a whole run, the big dump), with the geometric
mean of the speedups of the functions that NLTK does not bound."""
from __future__ import division

import math

# The functions of a forum dump that NLTK does not bound, and their targets.
RANKINGS = ["get_most_active_users", "get_most_helpful_user",
            "get_most_answered_questions", "get_shortest_answer"]
DUMP_FUNCTIONS = RANKINGS + ["flatten_questions_body", "flatten_questions_titles"]
RANKING_TARGET = 3.0
TITLES_TARGET = 1.3
CIRCLE_TARGET = 2.0
MEAN_TARGET = 3.0


def geometric_mean(ratios):
    return math.exp(sum(math.log(ratio) for ratio in ratios) / len(ratios))


def _verdict(ok):
    return "met" if ok else "missed"


def _dumps(rows):
    """The forum dumps, in the order the bench ran them: the real ones and
    the big dump, on which the flattening ran too (not the synthetic forums,
    whose rows are for scaling, nor the counting cases of bench/spill.py)."""
    names = []
    for row in rows:
        if (row.function == "flatten_questions_body" and not row.dataset.startswith("synthetic")
                and row.dataset not in names):
            names.append(row.dataset)
    return names


def targets_lines(rows, speedup):
    """The table of targets and measured ratios, by dump; `speedup(row)` is
    the bench's ratio of a row (None when a side failed)."""
    ratio = dict(((row.function, row.dataset), speedup(row)) for row in rows)
    circle = [speedup(row) for row in rows if row.function == "great_circle"]
    circle = circle[0] if circle else None
    lines = ["| data | geometric mean of the %d (target %gx) | rankings and shortest answer "
             "(target %gx each) | titles (target %gx) | great_circle (target %gx) "
             "| slower than plain code |" % (
                 len(DUMP_FUNCTIONS) + 1, MEAN_TARGET, RANKING_TARGET, TITLES_TARGET,
                 CIRCLE_TARGET),
             "|---|---|---|---|---|---|"]
    for dump in _dumps(rows):
        found = [ratio.get((function, dump)) for function in DUMP_FUNCTIONS]
        if not all(found) or not circle:
            lines.append("| %s | - | - | - | - | a function failed or was not run |" % dump)
            continue
        mean = geometric_mean(found + [circle])
        low = min(found[:len(RANKINGS)])
        titles = found[DUMP_FUNCTIONS.index("flatten_questions_titles")]
        slower = [function for function, value in zip(DUMP_FUNCTIONS, found) if value < 1.0]
        lines.append("| %s | %.2fx, %s | %.2fx to %.2fx, %s | %.2fx, %s | %.2fx, %s | %s |" % (
            dump, mean, _verdict(mean >= MEAN_TARGET),
            low, max(found[:len(RANKINGS)]), _verdict(low >= RANKING_TARGET),
            titles, _verdict(titles >= TITLES_TARGET),
            circle, _verdict(circle >= CIRCLE_TARGET),
            ", ".join("`%s`" % name for name in slower) or "none"))
    return lines
