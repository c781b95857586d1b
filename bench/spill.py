"""The counting rankings when their keys are not all str: many str keys, then
the first key of another type.  On Python 3 the module counts str keys in a
table of its own and turns it into the dict of the steps when another key
arrives; these cases time that turn against the plain steps.

    python -m bench.spill [--records N]    # default 2,000,000

Each case is one forum of N questions (answers for get_most_helpful_user),
all with distinct str keys, except that the key at the position named is an
int: at the very last record, halfway, or nowhere.  `make bench` runs them
too (bench/run.py).
"""
from __future__ import print_function

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from forumtwins import reference  # noqa: E402
from bench import timing  # noqa: E402

RECORDS = 2 * 10 ** 6

# (function, the field that holds the key, whether the key sits in answers)
FUNCTIONS = [("get_most_active_users", "author", False),
             ("get_most_helpful_user", "author", True),
             ("get_most_answered_questions", "title", False)]

# The end of every case's data set label.
DATASET_SUFFIX = "distinct str keys"

# Where the one int key is, as a function of the number of records.
PLACES = [("int at the last record", lambda n: n - 1),
          ("int halfway", lambda n: n // 2),
          ("no int", lambda n: None)]


def forum(records, field, in_answers, other_at):
    keys = [u"key%d" % n for n in range(records)]
    if other_at is not None:
        keys[other_at] = 7
    if in_answers:
        return [{u"answers": [{field: key}]} for key in keys]
    return [{field: key, u"answers": []} for key in keys]


def cases(records=RECORDS):
    """(function name, label, the forum data maker) for every case; each
    forum is made when its case runs and dropped after it."""
    for name, field, in_answers in FUNCTIONS:
        for label, place in PLACES:
            yield (name, "%s, %s %s" % (label, "{:,}".format(records), DATASET_SUFFIX),
                   lambda f=field, a=in_answers, p=place: forum(records, f, a, p(records)))


def run(add_case, records=RECORDS, wanted=lambda name: True):
    """Times every case of a `wanted` function through `add_case(name,
    dataset, records, unit, module_call, baseline_call)`, bench.run's
    `Bench.case`."""
    import forumstat
    for name, label, make in cases(records):
        if not wanted(name):
            continue
        data = make()
        native, python = getattr(forumstat, name), getattr(reference, name)
        # Bound as defaults, not closed over: Python 2.7 cannot `del` a name
        # that a nested function reads.
        add_case(name, label, records, "question",
                 lambda d=data: native(d, 10), lambda d=data: python(d, 10))
        del data


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=RECORDS)
    options = parser.parse_args(argv)

    def add_case(name, label, records, unit, module_call, baseline_call):
        module, baseline, problem = timing.compare(module_call, baseline_call)
        print("%-28s %-48s module %7.3f s  baseline %7.3f s  x%.2f%s" % (
            name, label, module.seconds, baseline.seconds, baseline.seconds / module.seconds,
            "  (%s)" % problem if problem else ""))
        sys.stdout.flush()

    run(add_case, options.records)


if __name__ == "__main__":
    main()
