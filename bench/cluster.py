"""The report on a Dask LocalCluster against the multiprocessing engine and
analyze_data, on the big dump written as partitions; writes
bench/results/cluster-X.Y.md (Python 3 only; bench/output.py).

    python -m bench.cluster [--rounds R] [--workers N] [--partition-size Q]
    python -m bench.cluster --one WHAT PATH     (one measured run)

WHAT is analyze_data, engine-N (the engine of `--jobs N` on the single
file) or cluster-N (a LocalCluster of N worker processes on the partition
folder).  Each run is a process of its own, measured as bench.cores
measures: the wall time of the report alone (for the cluster, its start
apart), the digest of the report, and, sampled over the run, the summed
Pss of the process tree and the largest resident size of one process.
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

from bench import cores  # noqa: E402
from bench import data as datasets  # noqa: E402
from bench import output  # noqa: E402
from bench.memory import digest  # noqa: E402

RESULTS = output.path("cluster")
TITLE = "The report on a Dask cluster"
PARTITION_SIZE = 1000


def one(what, path):
    from bench import nltklimit
    nltklimit.lift()
    import forumstat
    from forumreport import cluster, local, partitions
    from forumreport.settings import settings
    started = time.time()
    start = 0.0
    phrases = None
    if what.startswith("cluster-"):
        paths = partitions.files([path])
        with cluster.connect(workers=int(what.split("-")[1])) as client:
            # The engine's workers are forked from this process and inherit
            # the lifted limit; the cluster's are started afresh.
            client.run(nltklimit.lift)
            start = time.time() - started
            started = time.time()
            result = cluster.analyze(client, paths, settings())
            seconds = time.time() - started
            phrases = result.distinct.get("most_common_phrases")
            assert not result.failures, result.failures
            report = dict(result.report)
    else:
        data = forumstat.load_json_data(path)
        started = time.time()
        if what == "analyze_data":
            report = forumstat.analyze_data(data)
        else:
            result = local.analyze(data, settings(jobs=int(what.split("-")[1])))
            assert not result.failures, result.failures
            report = result.report
        seconds = time.time() - started
    print(json.dumps({"seconds": seconds, "start": start, "digest": digest(report),
                      "phrases": phrases}))


def rss_kib(pids):
    largest = 0
    for pid in pids:
        try:
            with io.open("/proc/%d/status" % pid, "rb") as f:
                for line in f:
                    if line.startswith(b"VmRSS:"):
                        largest = max(largest, int(line.split()[1]))
        except (IOError, OSError):
            pass
    return largest


def cpu_seconds(pids, seen):
    """Records in `seen` (pid -> seconds) the CPU time that each of `pids`
    has used so far (user and system); a process's last reading stands for
    it once it is gone."""
    tick = float(os.sysconf("SC_CLK_TCK"))
    for pid in pids:
        try:
            with io.open("/proc/%d/stat" % pid, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
            seen[pid] = max(seen.get(pid, 0.0), (int(fields[11]) + int(fields[12])) / tick)
        except (IOError, OSError, IndexError, ValueError):
            pass


def measure(what, path, interval=cores.SAMPLE_INTERVAL):
    """(seconds, start seconds, digest, peak Pss KiB, peak largest RSS KiB,
    CPU seconds of the whole process tree, distinct phrases or None)."""
    process = subprocess.Popen([sys.executable, "-m", "bench.cluster", "--one", what, path],
                               cwd=ROOT, stdout=subprocess.PIPE)
    pss = rss = 0
    cpu = {}
    while process.poll() is None:
        pids = cores.tree(process.pid)
        pss = max(pss, cores.pss_kib(pids))
        rss = max(rss, rss_kib(pids))
        cpu_seconds(pids, cpu)
        time.sleep(interval)
    out = process.stdout.read()
    if process.returncode != 0:
        raise SystemExit("the run of %s failed (status %d)" % (what, process.returncode))
    line = json.loads(out.decode("utf-8").strip().splitlines()[-1])
    return (line["seconds"], line["start"], line["digest"], pss, rss, sum(cpu.values()),
            line.get("phrases"))


def partitioned(path, size, log):
    """The folder of `path` written as partitions of `size` questions."""
    folder = os.path.join(datasets.DATA, "%s-parts-%d" % (
        os.path.splitext(os.path.basename(path))[0], size))
    if not os.path.isdir(folder):
        log("writing %s" % os.path.relpath(folder, ROOT))
        with io.open(path, "rb") as f:
            questions = json.loads(f.read().decode("utf-8"))
        os.makedirs(folder + ".new")
        for number, first in enumerate(range(0, len(questions), size)):
            with io.open(os.path.join(folder + ".new", "part-%05d.json" % number), "wb") as f:
                f.write(json.dumps(questions[first:first + size]).encode("utf-8"))
        os.rename(folder + ".new", folder)
    return folder


def section(path, folder, workers, rounds, log):
    runs = [("analyze_data", path), ("engine-%d" % workers, path),
            ("cluster-%d" % workers, folder)]
    seen = dict((what, []) for what, _ in runs)
    loads = []
    for round_ in range(rounds):
        for what, where in runs:
            loads.append(cores.load_text())
            measured = measure(what, where)
            log("round %d, %s: %.2f s (start %.2f s), %d MiB Pss, largest %d MiB" % (
                round_ + 1, what, measured[0], measured[1], measured[3] // 1024,
                measured[4] // 1024))
            seen[what].append(measured)
    base = seen["analyze_data"][0][2]
    engine_seconds = cores.median([m[0] for m in seen["engine-%d" % workers]])
    lines = ["| run | wall time (median of %d) | cluster start | peak memory (Pss, all "
             "processes) | largest process (RSS) | report |" % rounds,
             "|---|---:|---:|---:|---:|---|"]
    names = {"analyze_data": "`analyze_data`",
             "engine-%d" % workers: "engine (`--jobs %d`), one file" % workers,
             "cluster-%d" % workers: "LocalCluster (`--dask-workers %d`), %d partitions" % (
                 workers, len(os.listdir(folder)))}
    for what, _ in runs:
        measured = seen[what]
        lines.append("| %s | %.2f s | %s | %d MiB | %d MiB | %s |" % (
            names[what], cores.median([m[0] for m in measured]),
            "%.2f s" % cores.median([m[1] for m in measured]) if what.startswith("cluster")
            else "", cores.median([m[3] for m in measured]) // 1024,
            cores.median([m[4] for m in measured]) // 1024,
            "the same" if all(m[2] == base for m in measured) else "DIFFERENT"))
    cluster_seconds = cores.median([m[0] for m in seen["cluster-%d" % workers]])
    ratio = cluster_seconds / engine_seconds
    lines += ["", "| target | measured | |", "|---|---:|---|",
              "| LocalCluster of all cores within 10 %% of the engine's time | %.2fx | %s |"
              % (ratio, "met" if ratio <= 1.1 else "missed")]
    return ["The big dump (%s) as one file for `analyze_data` and the engine, and as "
            "partitions of %d questions for the LocalCluster, each run a process of its "
            "own, %d rounds; the time is the report's alone (loading the file, or "
            "starting the cluster, apart; the cluster's workers load their partitions "
            "inside the measured time).  Memory sampled as `bench.cores` samples it, "
            "over the whole run.  The load average before the first run was %s, before "
            "the last %s." % (os.path.basename(path), PARTITION_SIZE, rounds, loads[0],
                              loads[-1]), ""] + lines


def log(message):
    sys.stderr.write("[cluster] %s\n" % message)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--one", nargs=2, metavar=("WHAT", "PATH"), help=argparse.SUPPRESS)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: every core)")
    parser.add_argument("--output", default=RESULTS)
    arguments = sys.argv[1:] if argv is None else argv
    options = parser.parse_args(arguments)
    if options.one:
        return one(*options.one)
    from forumreport.backend import usable_cores
    started, load_before = time.time(), output.load_average()
    path = datasets.big_dump(log)
    folder = partitioned(path, PARTITION_SIZE, log)
    lines = section(path, folder, options.workers or usable_cores(), options.rounds, log)
    cores.write(lines, TITLE, started, arguments, options.output, "cluster",
                "make bench-cluster", load_before)


if __name__ == "__main__":
    main()
