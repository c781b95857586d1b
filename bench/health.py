"""What the report's health analyses cost: the report on the big dump with
the optional fields (the real sites imported with --with-meta, repeated 20
times), on every core, by the local engine and by a LocalCluster, against a
checkout of the report without them (Python 3).

    python -m bench.health --before DIR [--before-commit C] [--after DIR [--after-commit C]]
                           [--rounds R] [--workers N] [--output FILE]

DIR is another checkout of the project, built in place for this Python (a
git worktree of the commit before the analyses, say), whose bench.cluster
runs the "before" side.  Each run is a process of its own, measured as
bench.cluster measures (wall time of the report alone, loading or the
cluster's start apart; the peak summed Pss of the process tree); the rounds
alternate before and after.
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


def measure(checkout, what, path, environment):
    """bench.cluster's one measured run of `what` on `path`, from
    `checkout`: (seconds, peak Pss KiB)."""
    process = subprocess.Popen([sys.executable, "-m", "bench.cluster", "--one", what, path],
                               cwd=checkout, stdout=subprocess.PIPE, env=environment)
    peak = 0
    while process.poll() is None:
        peak = max(peak, cores.pss_kib(cores.tree(process.pid)))
        time.sleep(cores.SAMPLE_INTERVAL)
    out = process.stdout.read()
    if process.returncode != 0:
        raise SystemExit("the run of %s in %s failed (status %d)"
                         % (what, checkout, process.returncode))
    line = json.loads(out.decode("utf-8").strip().splitlines()[-1])
    return line["seconds"], peak


def _environment(checkout):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = checkout
    return environment


def section(before, path, folder, workers, rounds, log, before_commit=None, after=None,
            after_commit=None):
    runs = [("engine-%d" % workers, path, "engine (`--jobs %d`), one file" % workers),
            ("cluster-%d" % workers, folder, "LocalCluster (`--dask-workers %d`), %d "
             "partitions" % (workers, len(os.listdir(folder))))]
    sides = [("before", before), ("after", after or ROOT)]
    seen = dict(((what, side), []) for what, _, _ in runs for side, _ in sides)
    loads = [cores.load_text()]
    for round_ in range(rounds):
        for what, where, _ in runs:
            for side, checkout in (sides if round_ % 2 == 0 else sides[::-1]):
                seconds, peak = measure(checkout, what, where, _environment(checkout))
                log("round %d, %s, %s: %.2f s, %d MiB" % (round_ + 1, what, side, seconds,
                                                          peak // 1024))
                seen[what, side].append((seconds, peak))
    loads.append(cores.load_text())
    lines = ["| run | wall time before | after | change | peak memory (Pss) before | "
             "after | change |", "|---|---:|---:|---:|---:|---:|---:|"]
    for what, _, name in runs:
        seconds = [cores.median([s for s, _ in seen[what, side]]) for side, _ in sides]
        peaks = [cores.median([p for _, p in seen[what, side]]) for side, _ in sides]
        lines.append("| %s | %.2f s | %.2f s | %+.1f %% | %d MiB | %d MiB | %+.1f %% |" % (
            name, seconds[0], seconds[1], 100.0 * (seconds[1] / seconds[0] - 1),
            peaks[0] // 1024, peaks[1] // 1024, 100.0 * (peaks[1] / float(peaks[0]) - 1)))
    return [
        "## The report's health analyses on every core", "",
        "Produced by `python -m bench.health --before %s --rounds %d` on %s (Python %d.%d, "
        "%d logical cores, commit %s): the report on the big dump with the optional fields "
        "(%s: the real sites imported with --with-meta, repeated %d times), before (the "
        "checkout %s, commit %s) and after (%s, commit %s) the health analyses, each run a "
        "process of its own (bench.cluster's --one), the rounds alternating the sides; "
        "medians of %d rounds.  The machine is shared: the load average (1, 5, 15 min) "
        "went from %s to %s." % (
            before, rounds, time.strftime("%Y-%m-%d %H:%M"), sys.version_info[0],
            sys.version_info[1], os.sysconf("SC_NPROCESSORS_ONLN"), _commit(ROOT),
            os.path.basename(path), REPEATS, before, before_commit or _commit(before),
            after or "this checkout", after_commit or _commit(after or ROOT), rounds, loads[0],
            loads[-1]), ""] + lines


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
    parser.add_argument("--output", default=None,
                        help="also write the section to this file")
    options = parser.parse_args(sys.argv[1:] if argv is None else argv)
    from forumreport.backend import usable_cores
    path = big_meta_dump(log)
    folder = cluster.partitioned(path, cluster.PARTITION_SIZE, log)
    lines = section(os.path.abspath(options.before), path, folder,
                    options.workers or usable_cores(), options.rounds, log,
                    options.before_commit, options.after and os.path.abspath(options.after),
                    options.after_commit)
    print("\n".join(lines))
    if options.output:
        with io.open(options.output, "w", encoding="utf-8") as f:
            f.write(u"\n".join(lines) + u"\n")
        log("wrote %s" % options.output)


if __name__ == "__main__":
    main()
