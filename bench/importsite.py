"""A large site from its XML to the report: a Posts.xml of N questions (by
default two million) made from the real dumps' questions with the words of
each copy varied as bench/largeforum.py varies them (so that its import is
that bench's forum), imported with --partition-size on every core, then
reported on a LocalCluster of every core (bench/cluster.py's measure); each
step's time and memory.  Writes bench/results/importsite-X.Y.md (Python 3;
bench/output.py).

    python -m bench.importsite [--questions N]

It takes every core: run it under `flock /work/bench.lock` on a shared
machine, with the NLTK data of Python 3 (scripts/with-nltk-data.sh).
"""
from __future__ import division, print_function

import argparse
import io
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench.data import DATA  # noqa: E402
from bench.importer import FOOTER, HEADER, whole_run  # noqa: E402

QUESTIONS = 2000000
TEXT = (
    "A site of %d questions written as a Posts.xml from the real dumps' questions, the "
    "words of each copy varied as `bench/largeforum.py` varies them (so that its import "
    "is that bench's forum), imported with `--partition-size %d` on every core, then "
    "reported on a LocalCluster of every core by `bench/cluster.py`'s measure; one run "
    "each.")


def _attribute(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
            .replace("\n", "&#xA;").replace("\r", "&#xD;").replace("\t", "&#x9;"))


def _html(text):
    return "<p>%s</p>" % text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _owner(author):
    return "" if author is None else ' OwnerDisplayName="%s"' % _attribute(author)


def site_rows(first, last, questions):
    """The rows of questions [first, last) of a site of `questions`, and of
    their answers, as bytes; the Ids leave room for fourteen answers a
    question (the most the real dumps have)."""
    from bench import largeforum
    base = largeforum._base()
    rows = []
    for at in range(first, last):
        record = largeforum.varied(base[at % len(base)], at // len(base))
        post = at * 16 + 1
        rows.append('  <row Id="%d" PostTypeId="1" Title="%s" Body="%s"%s />\n' % (
            post, _attribute(record["title"]), _attribute(_html(record["body"])),
            _owner(record["author"])))
        for number, answer in enumerate(record["answers"][:15]):
            rows.append('  <row Id="%d" PostTypeId="2" ParentId="%d" Body="%s"%s />\n' % (
                post + 1 + number, post, _attribute(_html(answer["body"])),
                _owner(answer["author"])))
    return "".join(rows).encode("utf-8")


def _site_part(job):
    path, first, last, questions = job
    with io.open(path, "wb") as stream:
        stream.write(site_rows(first, last, questions))
    return os.path.getsize(path)


def write_site(path, questions, processes):
    """Writes the site's Posts.xml to `path` (its pieces made by `processes`
    processes, then joined); its size."""
    import multiprocessing
    step = 20000
    jobs = [("%s.%d" % (path, number), first, min(first + step, questions), questions)
            for number, first in enumerate(range(0, questions, step))]
    pool = multiprocessing.Pool(processes)
    try:
        pool.map(_site_part, jobs, chunksize=1)
    finally:
        pool.close()
        pool.join()
    with io.open(path, "wb") as out:
        out.write(HEADER)
        for piece, _, _, _ in jobs:
            with io.open(piece, "rb") as stream:
                shutil.copyfileobj(stream, out, 1 << 20)
            os.remove(piece)
        out.write(FOOTER)
    return os.path.getsize(path)


def end_to_end(questions, log):
    """The end-to-end section's lines (Python 3)."""
    from bench import cluster as bench_cluster
    from bench import cores, largeforum
    workers = _usable_cores()
    if not os.path.isdir(DATA):
        os.makedirs(DATA)
    folder = tempfile.mkdtemp(prefix="import-site-", dir=DATA)
    try:
        free = shutil.disk_usage(folder).free
        needed = 3 * largeforum.needed_bytes(questions)
        if free < needed:
            raise SystemExit("%.1f GiB free in %s, %.1f GiB needed"
                             % (free / 2.0 ** 30, folder, needed / 2.0 ** 30))
        posts = os.path.join(folder, "Posts.xml")
        loads = [cores.load_text()]
        started = time.time()
        size = write_site(posts, questions, workers)
        written = time.time() - started
        log("wrote %s: %.1f GB in %.0f s" % (posts, size / 1e9, written))
        parts = os.path.join(folder, "parts")
        importing, import_peak, import_cpu = whole_run(
            [sys.executable, "-m", "forumimport", posts, "-o", parts, "-q",
             "--partition-size", "%d" % largeforum.PARTITION_SIZE], cwd=ROOT)
        log("imported in %.1f s" % importing)
        os.remove(posts)
        measured = bench_cluster.measure("cluster-%d" % workers, parts, interval=0.5)
        loads.append(cores.load_text())
        seconds, start, _, pss, rss, cpu, phrases = measured
        log("reported in %.1f s (start %.1f s)" % (seconds, start))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return [
        "| step | wall time | CPU time | peak memory (Pss, all processes) | |",
        "|---|---:|---:|---:|---|",
        "| the site's Posts.xml written (%d questions, %.1f GB; not a step of the job) "
        "| %.0f s | | | |" % (questions, size / 1e9, written),
        "| `forumstat-import Posts.xml --partition-size %d -o parts` (%d jobs) | %.1f s "
        "| %.0f s | %d MiB | %.0f MB/s |" % (largeforum.PARTITION_SIZE, workers, importing,
                                           import_cpu, import_peak // 1024,
                                           size / 1e6 / importing),
        "| the report of the partitions on a LocalCluster of %d workers (start %.1f s) "
        "| %.1f s | %.0f s | %d MiB | %s distinct phrases |" % (
            workers, start, seconds + start, cpu, pss // 1024,
            "{:,}".format(phrases) if phrases else "?"),
        "| from the XML to the report | %.1f s | | | |" % (importing + seconds + start),
        "",
        "The load average went from %s to %s over the run." % (loads[0], loads[1]),
    ]


def _usable_cores():
    from forumimport.workers import usable_cores
    return usable_cores()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--questions", type=int, default=QUESTIONS)
    arguments = sys.argv[1:] if argv is None else argv
    options = parser.parse_args(arguments)
    from bench import largeforum, output

    def log(message):
        sys.stderr.write("[importsite] %s\n" % message)

    started, before = time.time(), output.load_average()
    lines = [TEXT % (options.questions, largeforum.PARTITION_SIZE), ""]
    lines += end_to_end(options.questions, log)
    text = "\n".join(output.header("importsite", "forumstat-import: a site from its XML to "
                                   "the report", started, arguments, None, before)
                     + [""] + lines) + "\n"
    print(text)
    destination = output.path("importsite")
    output.write(destination, text)
    log("wrote %s" % os.path.relpath(destination, ROOT))


if __name__ == "__main__":
    main()
