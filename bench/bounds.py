"""What bounds two of the walks on large forums, beside the walks:

    python -m bench.bounds [DUMP ...]    # default: the big dump, synthetic 10^4 and 10^6

For each dump: flatten_questions_body against the host's join of the bodies
alone (`". ".join(bodies)`, which both sides end in), and the counting table
of get_most_answered_questions built alone from the titles
(`dict.fromkeys(titles, 0)`, the same inserts into one dict).  Times per
question, best of 5 runs with the collector off.
"""
from __future__ import print_function

import gc
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench import data as datasets  # noqa: E402
from forumtwins import reference  # noqa: E402


def best(call, runs=5):
    call()
    times = []
    gc.disable()
    try:
        for _ in range(runs):
            started = time.time()
            call()
            times.append(time.time() - started)
    finally:
        gc.enable()
    return min(times)


def measure(path):
    import forumstat

    data = datasets.read_json(path)
    bodies = [q["body"] for q in data]
    titles = [q["title"] for q in data]
    rows = [
        ("flatten_questions_body, module", lambda: forumstat.flatten_questions_body(data)),
        ("flatten_questions_body, baseline", lambda: reference.flatten_questions_body(data)),
        ("the join alone", lambda: ". ".join(bodies)),
        ("get_most_answered_questions, module",
         lambda: forumstat.get_most_answered_questions(data, 10)),
        ("the counting table alone", lambda: dict.fromkeys(titles, 0)),
    ]
    print("%s: %d questions, %.0f MiB of joined text" % (
        os.path.basename(path), len(data),
        sum(len(b) + 2 for b in bodies) * 4 / 2.0 ** 20))
    for label, call in rows:
        print("  %-40s %8.0f ns per question" % (label, best(call) / len(data) * 1e9))


def main(paths):
    for path in paths:
        measure(path)


if __name__ == "__main__":
    main(sys.argv[1:] or [datasets.big_dump(), datasets.synthetic_dump(10 ** 4),
                          datasets.synthetic_dump(10 ** 6)])
