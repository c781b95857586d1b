"""Where a LocalCluster's report of the big dump spends its time: one run,
traced by Dask's own task stream and the processes' CPU time (Python 3 only).

    python -m bench.clustertrace [--workers N] [--pieces P]

Prints, for the report alone (the cluster's start apart): its wall time;
per kind of task (the function it runs) the number of tasks, their summed
and longest wall time on the workers;
per worker its busy time (computing), the time it spent fetching data from
other workers, and its idle time; the time from the report's start to the
first piece counted and from the last piece to the report's end; the CPU
time of the client, of the scheduler and of each worker over the run, and
the workers' CPU time split between the threads that run tasks and the
others (each worker's event loop: the scheduler's messages, the transfers).
"""
from __future__ import print_function

import argparse
import collections
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench import cluster as clusterbench  # noqa: E402
from bench import cores  # noqa: E402
from bench import data as datasets  # noqa: E402

PIECE = "count_piece"


def _cpu():
    return time.process_time()


def _scheduler_cpu(dask_scheduler=None):
    return time.process_time()


def _threads_cpu():
    """The CPU time of this process's threads: (those that run tasks, the
    others: the event loop and its comms), from /proc."""
    import threading
    tasks = set(thread.native_id for thread in threading.enumerate()
                if "Dask-Default-Threads" in thread.name)
    ticks = os.sysconf("SC_CLK_TCK")
    found = [0.0, 0.0]
    for tid in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/stat" % tid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (IOError, OSError):  # the thread ended
            continue
        found[0 if int(tid) in tasks else 1] += (int(fields[11]) + int(fields[12])) / ticks
    return found


def _prefix(key):
    from dask.utils import key_split
    return key_split(key)


def trace(client, paths, pieces=None):
    from distributed import get_task_stream
    from forumreport import cluster
    from forumreport.settings import settings
    workers_before = client.run(_cpu)
    threads_before = client.run(_threads_cpu)
    scheduler_before = client.run_on_scheduler(_scheduler_cpu)
    client_before = _cpu()
    with get_task_stream(client) as stream:
        started = time.time()
        final = {}

        def progress(key, done, total, state):
            if state == "done" and key in ("most_common_phrases", "most_active_topics"):
                final[key] = total
        failures = cluster.analyze(client, paths, settings(), progress=progress,
                                   pieces=pieces).failures
        ended = time.time()
    assert not failures, failures
    client_cpu = _cpu() - client_before
    scheduler_cpu = client.run_on_scheduler(_scheduler_cpu) - scheduler_before
    workers_after = client.run(_cpu)
    threads_after = client.run(_threads_cpu)
    threads = [sum(threads_after[w][kind] - threads_before[w][kind] for w in threads_after)
               for kind in (0, 1)]
    return {"wall": ended - started, "started": started, "ended": ended,
            "records": stream.data, "client": client_cpu, "scheduler": scheduler_cpu,
            "workers": dict((w, workers_after[w] - workers_before[w]) for w in workers_after),
            "threads": threads, "pieces": final}


def summary(run):
    records, started, ended = run["records"], run["started"], run["ended"]
    kinds = collections.defaultdict(lambda: [0, 0.0, 0.0])
    busy = collections.defaultdict(float)
    fetching = collections.defaultdict(float)
    pieces = []
    for record in records:
        prefix = _prefix(record["key"])
        for step in record["startstops"]:
            span = step["stop"] - step["start"]
            if step["action"] == "compute":
                kind = kinds[prefix]
                kind[0] += 1
                kind[1] += span
                kind[2] = max(kind[2], span)
                busy[record["worker"]] += span
                if prefix == PIECE:
                    pieces.append((step["start"], step["stop"], record["worker"]))
            elif step["action"] == "transfer":
                fetching[record["worker"]] += span
    wall = ended - started
    lines = ["report: %.2f s wall" % wall, "",
             "task kind | tasks | wall on workers (sum) | longest"]
    for prefix, (count, total, longest) in sorted(kinds.items(), key=lambda kv: -kv[1][1]):
        lines.append("%s | %d | %.2f s | %.3f s" % (prefix, count, total, longest))
    lines += ["", "worker | busy | fetching | idle | process CPU"]
    for worker in sorted(run["workers"]):
        lines.append("%s | %.2f s | %.2f s | %.2f s | %.2f s" % (
            worker, busy[worker], fetching[worker], wall - busy[worker],
            run["workers"][worker]))
    if pieces:
        first = min(start for start, _, _ in pieces)
        last = max(stop for _, stop, _ in pieces)
        ends = sorted(stop for _, stop, _ in pieces)
        lines += ["", "pieces counted: %d, pieces in the end: %s (each refused cut "
                  "counts a piece again)" % (len(pieces), run["pieces"]),
                  "before the first piece starts: %.2f s" % (first - started),
                  "after the last piece ends: %.2f s" % (ended - last),
                  "pieces: %d, the last 10 %% end over the final %.2f s" % (
                      len(pieces), last - ends[int(len(ends) * 0.9)])]
        after = collections.defaultdict(lambda: [0, None, 0.0])
        for record in records:
            for step in record["startstops"]:
                if step["stop"] > last:
                    kind = after["%s (%s)" % (_prefix(record["key"]), step["action"])]
                    kind[0] += 1
                    kind[1] = step["start"] if kind[1] is None else min(kind[1], step["start"])
                    kind[2] = max(kind[2], step["stop"])
        lines.append("after the last piece (from its end): %s" % "; ".join(
            "%s x%d %.2f-%.2f s" % (name, count, max(0.0, first - last), end - last)
            for name, (count, first, end) in sorted(after.items(), key=lambda kv: kv[1][2])))
        starts = collections.defaultdict(list)
        for start, stop, worker in pieces:
            starts[worker].append(start)
        lines.append("first piece per worker starts at: %s" % ", ".join(
            "%.2f" % (min(s) - started) for _, s in sorted(starts.items())))
    lines += ["", "CPU: client %.2f s, scheduler %.2f s, workers %.2f s (sum)" % (
        run["client"], run["scheduler"], sum(run["workers"].values())),
              "the workers' threads: %.2f s running tasks, %.2f s in the others (the event "
              "loop: messages, transfers)" % tuple(run["threads"])]
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=None)
    parser.add_argument("--pieces", type=int, default=None)
    options = parser.parse_args(sys.argv[1:] if argv is None else argv)
    from bench import nltklimit
    nltklimit.lift()
    from forumreport import cluster, partitions
    from forumreport.backend import usable_cores
    folder = clusterbench.partitioned(datasets.big_dump(clusterbench.log),
                                      clusterbench.PARTITION_SIZE, clusterbench.log)
    load = cores.load_text()
    with cluster.connect(workers=options.workers or usable_cores()) as client:
        client.run(nltklimit.lift)  # as bench.cluster does, for all three runs
        run = trace(client, partitions.files([folder]), options.pieces)
    print("load average at the start: %s, at the end: %s" % (load, cores.load_text()))
    print("\n".join(summary(run)))


if __name__ == "__main__":
    main()
