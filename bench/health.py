"""What the report's health analyses cost: the report on the big dump with
the optional fields (the real sites imported with --with-meta, repeated 20
times), on every core, by the local engine and (on Python 3) by a
LocalCluster, with each text engine, against a checkout of the report
without them; writes bench/results/health-X.Y.md (bench/output.py).

    python -m bench.health --before DIR [--before-commit C] [--after DIR [--after-commit C]]
                           [--rounds R] [--workers N] [--text-engines auto,nltk]
                           [--output FILE]

DIR is another checkout of the project, built in place for this Python (a
git archive of the commit before the analyses, say), whose forumreport runs
the "before" side.  Each run is a process of its own (bench/onereport.py,
run with the side's checkout first on its path), measured as bench.cluster
measures: the wall time of the report alone (loading the file, or the
cluster's start, apart) and the peak summed Pss of the process tree, its
workers included.  The rounds alternate before and after; both sides must
give the module's six analyses alike.
"""
from __future__ import print_function

import argparse
import io
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench import cluster, cores  # noqa: E402
from bench import data as datasets  # noqa: E402
from bench import output  # noqa: E402

PY3 = sys.version_info[0] >= 3
RESULTS = output.path("health")
TITLE = "The report's health analyses on every core"

SITES = [("beer", True), ("coffee", False), ("quantumcomputing", True)]
REPEATS = datasets.BIG_REPEATS


def big_meta_dump(log):
    """The path of the big dump with the optional fields, built first when
    it is missing: each real site imported with --with-meta, the three
    concatenated and repeated."""
    path = os.path.join(datasets.DATA, "big-meta-forum-x%d.json" % REPEATS)
    if os.path.exists(path):
        return path
    extracts = os.path.join(datasets.REALDATA, "stackexchange")
    questions = []
    for site, users in SITES:
        out = os.path.join(datasets.DATA, "meta-%s.json" % site)
        if not os.path.exists(out):
            log("importing %s with --with-meta" % site)
            arguments = [os.path.join(extracts, "%s-Posts.xml" % site), "--with-meta",
                         "-o", out]
            if users:
                arguments += ["--users", os.path.join(extracts, "%s-Users.xml" % site)]
            if not os.path.isdir(datasets.DATA):
                os.makedirs(datasets.DATA)
            subprocess.check_call([sys.executable, "-m", "forumimport"] + arguments,
                                  cwd=ROOT)
        questions += datasets.read_json(out)
    log("building %s" % os.path.relpath(path, ROOT))
    datasets._write_atomically(path, [datasets._encoded(questions * REPEATS)])
    return path


def measure(checkout, what, path, text_engine):
    """One run of `what` on `path` from `checkout` (bench/onereport.py):
    (seconds, peak Pss KiB, digest of the module's analyses)."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = checkout
    process = subprocess.Popen([sys.executable, os.path.join(HERE, "onereport.py"), what,
                                path, text_engine], cwd=checkout, stdout=subprocess.PIPE,
                               env=environment)
    peak = 0
    while process.poll() is None:
        peak = max(peak, cores.pss_kib(cores.tree(process.pid)))
        time.sleep(cores.SAMPLE_INTERVAL)
    out = process.stdout.read()
    if process.returncode != 0:
        raise SystemExit("the run of %s (text engine %s) in %s failed (status %d)"
                         % (what, text_engine, checkout, process.returncode))
    line = json.loads(out.decode("utf-8").strip().splitlines()[-1])
    return line["seconds"], peak, line["digest"]


def section(before, path, folder, workers, rounds, text_engines, log, before_commit=None,
            after=None, after_commit=None):
    """The table of the runs, before against after, and the lines that say
    what was run; `folder` None leaves the cluster out."""
    runs = [("engine-%d" % workers, path, "engine (`--jobs %d`), one file" % workers)]
    if folder is not None:
        runs.append(("cluster-%d" % workers, folder, "LocalCluster (`--dask-workers %d`), "
                     "%d partitions" % (workers, len(os.listdir(folder)))))
    sides = [("before", before), ("after", after or ROOT)]
    seen = dict(((what, engine, side), []) for what, _, _ in runs for engine in text_engines
                for side, _ in sides)
    digests = {}
    for round_ in range(rounds):
        for what, where, _ in runs:
            for engine in text_engines:
                for side, checkout in (sides if round_ % 2 == 0 else sides[::-1]):
                    seconds, peak, digest = measure(checkout, what, where, engine)
                    log("round %d, %s, text engine %s, %s: %.2f s, %d MiB" % (
                        round_ + 1, what, engine, side, seconds, peak // 1024))
                    seen[what, engine, side].append((seconds, peak))
                    digests.setdefault((what, engine), set()).add(digest)
    lines = ["| run | text engine | wall time before | after | change | peak memory (Pss) "
             "before | after | change | module's analyses |",
             "|---|---|---:|---:|---:|---:|---:|---:|---|"]
    for what, _, name in runs:
        for engine in text_engines:
            seconds = [cores.median([s for s, _ in seen[what, engine, side]])
                       for side, _ in sides]
            peaks = [cores.median([p for _, p in seen[what, engine, side]])
                     for side, _ in sides]
            lines.append("| %s | %s | %.2f s | %.2f s | %+.1f %% | %d MiB | %d MiB | "
                         "%+.1f %% | %s |" % (
                             name, engine, seconds[0], seconds[1],
                             100.0 * (seconds[1] / seconds[0] - 1), peaks[0] // 1024,
                             peaks[1] // 1024, 100.0 * (peaks[1] / float(peaks[0]) - 1),
                             "alike" if len(digests[what, engine]) == 1 else "DIFFERENT"))
    return [
        "The report on the big dump with the optional fields (%s: the real sites "
        "imported with --with-meta, repeated %d times) on %d workers, before (the "
        "checkout %s, commit %s) and after (%s, commit %s) the report's health analyses; "
        "each run a process of its own (bench/onereport.py), the time the report's alone, "
        "the memory the peak summed Pss of the run's processes; the rounds alternate "
        "the sides; medians of %d rounds.  \"module's analyses\": whether every run of "
        "both sides gave analyze_data's six analyses alike." % (
            os.path.basename(path), REPEATS, workers, before,
            before_commit or _commit(before), after or "this checkout",
            after_commit or _commit(after or ROOT), rounds), ""] + lines


def _commit(checkout):
    try:
        with open(os.devnull, "w") as quiet:
            return subprocess.check_output(["git", "rev-parse", "--short", "HEAD"],
                                           cwd=checkout, stderr=quiet).decode("ascii").strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def log(message):
    sys.stderr.write("[health] %s\n" % message)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", required=True, metavar="DIR",
                        help="the checkout to compare against, built in place")
    parser.add_argument("--before-commit", metavar="C",
                        help="the commit that DIR holds, when it is no git checkout "
                             "(say, a git archive of it)")
    parser.add_argument("--after", metavar="DIR",
                        help="the checkout of the side after (default: this one)")
    parser.add_argument("--after-commit", metavar="C", help="the commit that DIR holds")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: every core)")
    parser.add_argument("--text-engines", type=lambda text: text.split(","), default=None,
                        help="the text engines to run, comma-separated (default: auto,nltk; "
                             "'default' for checkouts without the choice)")
    parser.add_argument("--no-cluster", action="store_true",
                        help="the local engine alone (the cluster runs on Python 3 only)")
    parser.add_argument("--output", default=RESULTS)
    arguments = sys.argv[1:] if argv is None else argv
    options = parser.parse_args(arguments)
    from forumreport.backend import usable_cores
    started, load_before = time.time(), output.load_average()
    path = big_meta_dump(log)
    folder = None
    if PY3 and not options.no_cluster:
        folder = cluster.partitioned(path, cluster.PARTITION_SIZE, log)
    lines = section(os.path.abspath(options.before), path, folder,
                    options.workers or usable_cores(), options.rounds,
                    options.text_engines or ["auto", "nltk"], log, options.before_commit,
                    options.after and os.path.abspath(options.after), options.after_commit)
    cores.write(lines, TITLE, started, arguments, options.output, "health",
                load_before=load_before)


if __name__ == "__main__":
    main()
