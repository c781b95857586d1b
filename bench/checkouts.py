"""The report on a Dask LocalCluster made by several checkouts of the
project in alternating rounds, beside the engine of one of them: what a
change to the cluster costs or saves, on a machine whose speed drifts
(Python 3 only).

    python -m bench.checkouts [--rounds R] [--workers N] CHECKOUT [CHECKOUT ...]

Each checkout needs its in-place build for this interpreter.  Each round
runs the engine (`--jobs N`) of the first checkout on the big dump once,
then `python -m bench.cluster --one cluster-N` in every checkout on the
big dump's partitions, the checkouts in an order that turns from round to
round; every run is a process of its own, measured as bench.cluster
measures it.  Prints a line of JSON per round, then the medians: the
report's time, the cluster's start, the CPU time of the process tree, each
checkout's time over the engine's and over the first checkout's in the
same round.  The reports' digests must agree.
"""
from __future__ import print_function

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench import cluster, cores  # noqa: E402
from bench import data as datasets  # noqa: E402


def measure(checkout, what, path):
    """bench.cluster.measure(what, path), run from `checkout`'s own code."""
    code = ("import json, sys; sys.path.insert(0, %r); from bench import cluster; "
            "print(json.dumps(cluster.measure(%r, %r)))" % (checkout, what, path))
    out = subprocess.check_output([sys.executable, "-c", code], cwd=checkout)
    seconds, start, digest, _, _, cpu, _ = json.loads(out.decode("utf-8").splitlines()[-1])
    return seconds, start, digest, cpu


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("checkouts", nargs="+", metavar="CHECKOUT")
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: every core)")
    options = parser.parse_args(sys.argv[1:] if argv is None else argv)
    from forumreport.backend import usable_cores
    workers = options.workers or usable_cores()
    checkouts = [os.path.abspath(path) for path in options.checkouts]
    path = datasets.big_dump(cluster.log)
    folder = cluster.partitioned(path, cluster.PARTITION_SIZE, cluster.log)
    rounds = []
    for number in range(options.rounds):
        turn = number % len(checkouts)
        order = checkouts[turn:] + checkouts[:turn]
        if number % 2:
            order.reverse()
        row = {"round": number + 1, "load": cores.load_text(),
               "engine": measure(checkouts[0], "engine-%d" % workers, path)[0]}
        for checkout in order:
            row[checkout] = measure(checkout, "cluster-%d" % workers, folder)
        digests = set(row[checkout][2] for checkout in checkouts)
        if len(digests) != 1:
            raise SystemExit("round %d: the reports differ" % (number + 1))
        print(json.dumps(row))
        sys.stdout.flush()
        rounds.append(row)
    first = checkouts[0]
    print("| checkout | report (median) | start | CPU | over the engine | over %s |"
          % os.path.basename(first))
    print("|---|---:|---:|---:|---:|---:|")
    for checkout in checkouts:
        runs = [row[checkout] for row in rounds]
        print("| %s | %.2f s | %.2f s | %.1f s | %.3fx | %.3fx |" % (
            checkout, cores.median([run[0] for run in runs]),
            cores.median([run[1] for run in runs]), cores.median([run[3] for run in runs]),
            cores.median([row[checkout][0] / row["engine"] for row in rounds]),
            cores.median([row[checkout][0] / row[first][0] for row in rounds])))


if __name__ == "__main__":
    main()
