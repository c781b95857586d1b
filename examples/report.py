"""Prints the analysis report of a forum dump as tables.

    python examples/report.py [DUMP]

DUMP is the JSON file to analyse; by default forumstat.SOURCE_FILE
("./scrapping-results.json", relative to the working directory).  On long
dumps the script says on stderr which analysis is running.
"""
from __future__ import print_function

import codecs
import contextlib
import sys
import time

import forumstat

if sys.version_info[0] >= 3:
    text_type = str
    # Python 3's standard streams take text; their encoding is the locale's.
    def text_stream(stream):
        return stream
else:
    text_type = basestring  # noqa: F821 (2.7)

    def text_stream(stream):
        return codecs.getwriter("utf-8")(stream)

# (report key, analysis function, table title, what the count counts)
RANKINGS = [
    ("most_active_users", "get_most_active_users", "Most active users", "question"),
    ("most_helpful_user", "get_most_helpful_user", "Most helpful users", "answer"),
    ("most_answered_questions", "get_most_answered_questions",
     "Most answered questions", "answer"),
    ("most_active_topics", "get_most_active_topics", "Most active topics", "time"),
    ("most_common_phrases", "get_most_common_phrases",
     "Most common four-word phrases", "time"),
]
# The analyses that analyze_data runs, in its order.
ANALYSES = ["get_shortest_answer", "get_most_active_users", "get_most_active_topics",
            "get_most_helpful_user", "get_most_answered_questions",
            "get_most_common_phrases"]

# From this many questions on, the script reports its progress.
LONG_DUMP = 1000
WIDTH = 64


def shorten(text, width=WIDTH):
    if text is None:
        return u"(none)"
    if not isinstance(text, text_type):
        text = repr(text)
    text = u" ".join(text.split())
    return text if len(text) <= width else text[:width - 3] + u"..."


@contextlib.contextmanager
def progress(out):
    """Reports each analysis as analyze_data runs it.  The driver looks the
    analyses up by name at call time, so wrapping the module attributes is
    enough; they are put back afterwards."""
    originals = dict((name, getattr(forumstat, name)) for name in ANALYSES)
    started_so_far = [0]

    def announce(name, function):
        def run(*args):
            started_so_far[0] += 1
            out.write(u"[%d/%d] %s ..." % (started_so_far[0], len(ANALYSES), name))
            out.flush()
            started = time.time()
            result = function(*args)
            out.write(u" %.1f s\n" % (time.time() - started))
            return result
        return run

    try:
        for name in ANALYSES:
            setattr(forumstat, name, announce(name, originals[name]))
        yield
    finally:
        for name, function in originals.items():
            setattr(forumstat, name, function)


def print_shortest_answer(out, shortest):
    out.write(u"Shortest answer\n")
    if shortest["length"] < 0:
        out.write(u"  (no question has an answer)\n\n")
        return
    out.write(u"  length:   %d characters\n" % shortest["length"])
    out.write(u"  answer:   %s\n" % shorten(shortest["body"]))
    out.write(u"  question: %s\n\n" % shorten(shortest["question"]))


def print_ranking(out, title, unit, ranking):
    out.write(u"%s\n" % title)
    if not ranking:
        out.write(u"  (nothing to rank)\n\n")
        return
    keys = [shorten(key) for key, _ in ranking]
    width = max(len(key) for key in keys)
    for place, (key, (_, count)) in enumerate(zip(keys, ranking), 1):
        plural = u"" if count == 1 else u"s"
        out.write(u"  %2d. %-*s %5d %s%s\n" % (place, width, key, count, unit, plural))
    out.write(u"\n")


def main(argv):
    out = text_stream(sys.stdout)
    err = text_stream(sys.stderr)
    path = argv[1] if len(argv) > 1 else forumstat.SOURCE_FILE
    try:
        data = forumstat.load_json_data(path)
    except (IOError, ValueError) as e:
        err.write(u"report: cannot load %s: %s\n" % (path, e))
        return 1

    questions = len(data) if isinstance(data, list) else 0
    answers = sum(len(q.get("answers") or ()) for q in data if isinstance(q, dict)) \
        if isinstance(data, list) else 0
    out.write(u"%s: %d questions, %d answers\n\n" % (path, questions, answers))
    if questions >= LONG_DUMP:
        with progress(err):
            report = forumstat.analyze_data(data)
        err.write(u"\n")
    else:
        report = forumstat.analyze_data(data)

    print_shortest_answer(out, report["shortest_answer"])
    for key, _, title, unit in RANKINGS:
        print_ranking(out, title, unit, report[key])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
