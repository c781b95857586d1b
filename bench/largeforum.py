"""The report of a synthetic forum of two million questions, written as
partitions, on a Dask LocalCluster of every core; with the big dump's rows
(analyze_data, the engine, the cluster) beside it.  Writes
bench/results/largeforum-X.Y.md (Python 3 only; bench/output.py).

    python -m bench.largeforum [--questions N] [--workers N] [--folder DIR]

The forum is made of the real dumps' questions (their titles, bodies,
authors and answers), copied over and over; each copy varies its words
(every VARY-th word of a body, and the title, gets a suffix of its own), so
that the distinct four-word phrases grow with the forum as a real forum's
do, and so do the distinct titles and authors.  It is written to a
temporary folder (or DIR, which must not exist yet), after a check of the
free disk space, and deleted at the end.  The run occupies the machine:
run it under `flock /work/bench.lock`.
"""
from __future__ import print_function

import argparse
import io
import json
import multiprocessing
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench import cluster as bench_cluster  # noqa: E402
from bench import cores  # noqa: E402
from bench import data as datasets  # noqa: E402
from bench import output  # noqa: E402

TITLE = "A large synthetic forum on a Dask cluster"
QUESTIONS = 2000000
PARTITION_SIZE = 5000
# Every VARY-th word of a question's body is varied in each copy.
VARY = 18
# The forum the arithmetic is for, and the time it should take.
TARGET_QUESTIONS = 24000000
TARGET_SECONDS = 600
GIB = 1 << 30


def suffix(copy):
    """The letters that mark the words of copy number `copy`."""
    letters = ""
    copy += 1
    while copy:
        copy, digit = divmod(copy - 1, 26)
        letters += "abcdefghijklmnopqrstuvwxyz"[digit]
    return "q" + letters


def varied(question, copy):
    """Copy number `copy` of the real record `question`."""
    if copy == 0:
        return question
    mark = suffix(copy)
    words = question["body"].split(" ")
    for at in range(copy % VARY, len(words), VARY):
        if words[at][-1:].isalpha():
            words[at] += mark
    author = question["author"]
    return dict(question, title="%s %s" % (question["title"], mark), body=" ".join(words),
                author=author if author is None else "%s %d" % (author, copy % 97))


_BASE = []


def _base():
    if not _BASE:
        for _, path in datasets.real_dumps():
            _BASE.extend(datasets.read_json(path))
    return _BASE


def write_partition(job):
    """Writes partition `number` of the forum of `questions` questions into
    `folder`; returns its size in bytes."""
    folder, number, questions = job
    base = _base()
    first = number * PARTITION_SIZE
    records = [varied(base[at % len(base)], at // len(base))
               for at in range(first, min(first + PARTITION_SIZE, questions))]
    path = os.path.join(folder, "part-%05d.json" % number)
    with io.open(path, "wb") as f:
        f.write(json.dumps(records).encode("utf-8"))
    return os.path.getsize(path)


def needed_bytes(questions):
    """About the size of the forum's partitions (from the real dumps'
    size per question), with a margin."""
    real = sum(os.path.getsize(path) for _, path in datasets.real_dumps())
    return int(1.3 * real * questions / len(_base()))


def write_forum(folder, questions, processes, log):
    """Writes the forum into the new folder `folder`; (partitions, bytes,
    seconds)."""
    free = shutil.disk_usage(os.path.dirname(os.path.abspath(folder))).free
    needed = needed_bytes(questions)
    if free < needed + 2 * GIB:
        raise SystemExit("%.1f GiB free beside %s, %.1f GiB needed" % (
            free / GIB, folder, (needed + 2 * GIB) / GIB))
    os.makedirs(folder)
    started = time.time()
    jobs = [(folder, number, questions)
            for number in range(-(-questions // PARTITION_SIZE))]
    log("writing %d questions as %d partitions into %s (%.1f GiB free)" % (
        questions, len(jobs), folder, free / GIB))
    pool = multiprocessing.Pool(processes)
    try:
        sizes = pool.map(write_partition, jobs, chunksize=1)
    finally:
        pool.close()
        pool.join()
    return len(jobs), sum(sizes), time.time() - started


def rows(questions, partitions, size, measured, workers, loads):
    seconds, start, _, pss, rss, cpu, phrases = measured
    whole = seconds + start
    per_question = cpu / questions
    needed = TARGET_QUESTIONS * per_question / TARGET_SECONDS
    scale = TARGET_QUESTIONS / questions
    return [
        "| forum | partitions | wall time (report) | cluster start | peak memory (Pss, all "
        "processes) | largest process (RSS) | CPU time, all processes | distinct "
        "four-word phrases |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
        "| %d questions, %.1f GiB of JSON | %d | %.1f s | %.1f s | %d MiB | %d MiB | %.0f s "
        "| %s |" % (questions, size / GIB, partitions, seconds, start, pss // 1024,
                    rss // 1024, cpu, "{:,}".format(phrases) if phrases else "?"),
        "",
        "| target | measured | |", "|---|---:|---|",
        "| no process above 4 GiB resident | %.2f GiB | %s |" % (
            rss / (1 << 20), "met" if rss < 4 << 20 else "missed"),
        "| under 10 minutes (start included) | %.1f s | %s |" % (
            whole, "met" if whole < 600 else "missed"),
        "| at least 20 million distinct four-word phrases | %s | %s |" % (
            "{:,}".format(phrases) if phrases else "?",
            "met" if phrases and phrases >= 20000000 else "missed"),
        "",
        "The load average went from %s to %s over the run, on %d workers." % (
            loads[0], loads[1], workers),
        "",
        "For a forum of %d million questions: the run used %.0f CPU seconds "
        "(every process of the cluster, the client and the scheduler included), "
        "%.2f ms per question, so a report in %d minutes needs about %.0f such "
        "workers (%.0f machines of %d cores), more for the reductions' share as "
        "the tables grow." % (
            TARGET_QUESTIONS // 1000000, cpu, 1000 * per_question, TARGET_SECONDS // 60,
            needed, -(-needed // workers), workers),
        "",
        memory_arithmetic(phrases, scale, workers, needed, rss),
    ]


def memory_arithmetic(phrases, scale, workers, needed, rss):
    """What the phrase table asks of each reducer on the larger forum."""
    if not phrases:
        return "The number of distinct phrases was not reported."
    here = phrases // workers
    there = int(phrases * scale / max(needed, 1))
    return (
        "If the distinct phrases grow as the questions do (%.0f-fold), the phrase "
        "table has about %s keys there; one reducer per worker (%.0f) gives each "
        "about %s keys, against %s per reducer here (%d reducers): %.2f times the "
        "share of the largest process here (%d MiB in all, the tables a part of "
        "it)." % (scale, "{:,}".format(int(phrases * scale)), needed,
                  "{:,}".format(there), "{:,}".format(here), workers, there / here,
                  rss // 1024))


def log(message):
    sys.stderr.write("[largeforum] %s\n" % message)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--questions", type=int, default=QUESTIONS)
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: every core)")
    parser.add_argument("--folder", default=None,
                        help="where to write the forum (default: a temporary folder)")
    parser.add_argument("--no-big-dump", action="store_true",
                        help="leave out the big dump's rows")
    parser.add_argument("--output", default=output.path("largeforum"))
    arguments = sys.argv[1:] if argv is None else argv
    options = parser.parse_args(arguments)
    started, load_before = time.time(), output.load_average()
    from forumreport.backend import usable_cores
    workers = options.workers or usable_cores()
    parent = tempfile.mkdtemp(prefix="forum-large-") if options.folder is None else None
    folder = options.folder or os.path.join(parent, "parts")
    try:
        partitions, size, seconds = write_forum(folder, options.questions, workers, log)
        log("wrote %.1f GiB in %.0f s" % (size / GIB, seconds))
        loads = [cores.load_text()]
        measured = bench_cluster.measure("cluster-%d" % workers, folder, interval=0.5)
        loads.append(cores.load_text())
        log("%.1f s (start %.1f s), %d MiB Pss, largest %d MiB, %.0f CPU s, %s phrases" % (
            measured[0], measured[1], measured[3] // 1024, measured[4] // 1024, measured[5],
            measured[6]))
    finally:
        shutil.rmtree(parent or folder, ignore_errors=True)
    lines = ["A synthetic forum of the real dumps' questions copied, the words of each "
             "copy varied (see bench/largeforum.py), written as partitions of %d questions "
             "to a temporary folder, reported by a LocalCluster of %d workers (one "
             "run); the time is the report's, the cluster's start apart.  Memory "
             "sampled every 0.5 s over the whole run." % (PARTITION_SIZE, workers), ""]
    lines += rows(options.questions, partitions, size, measured, workers, loads)
    if not options.no_big_dump:
        path = datasets.big_dump(log)
        big = bench_cluster.partitioned(path, bench_cluster.PARTITION_SIZE, log)
        lines += ["", "## The big dump in the same run", ""]
        lines += bench_cluster.section(path, big, workers, 1, log)
    cores.write(lines, TITLE, started, arguments, options.output, "largeforum",
                load_before=load_before)


if __name__ == "__main__":
    main()
