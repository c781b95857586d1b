"""The report command's engine on the big dump at 1, 2, 4, 8 and all cores,
against analyze_data in the same run; writes bench/results/cores-X.Y.md (X.Y
the interpreter's version; bench/output.py).

    python -m bench.cores [--rounds R] [--jobs 1,2,4,8,15] [--output FILE]
    python -m bench.cores --one analyze_data|N DUMP     (one measured run)

Each measured run is a process of its own: it loads the dump, then times
analyze_data or the engine with N workers, and prints one JSON line with
the seconds and a digest of the report.  The bench samples the proportional
set size (Linux's Pss, which shares each page among the processes that map
it) of that process and its workers every few hundredths of a second: its
peak is the whole run's memory.  Rounds alternate the runs; the table shows
each run's median.  NLTK's time limit on one match is lifted (bench/nltklimit.py)
for analyze_data, which needs it on 3 for the big dump, and for the engine.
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

from bench import data as datasets  # noqa: E402
from bench import output  # noqa: E402
from bench.memory import digest  # noqa: E402

PY3 = sys.version_info[0] >= 3
RESULTS = output.path("cores")
TITLE = "The report command on every core"
SAMPLE_INTERVAL = 0.05


def one(what, path):
    """One measured run, in this process."""
    from bench import nltklimit
    nltklimit.lift()
    import forumstat
    from forumreport import local
    from forumreport.settings import settings
    data = forumstat.load_json_data(path)
    started = time.time()
    if what == "analyze_data":
        report = forumstat.analyze_data(data)
    else:
        result = local.analyze(data, settings(jobs=int(what)))
        assert not result.failures, result.failures
        report = result.report
    seconds = time.time() - started
    print(json.dumps({"seconds": seconds, "digest": digest(report)}))


def tree(pid):
    """`pid` and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with io.open("/proc/%s/stat" % entry, "rb") as f:
                    parents[int(entry)] = int(f.read().rsplit(b")", 1)[1].split()[1])
            except (IOError, OSError, IndexError, ValueError):
                pass
    found, frontier = [pid], [pid]
    while frontier:
        frontier = [child for child, parent in parents.items() if parent in frontier]
        found += frontier
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with io.open("/proc/%d/smaps_rollup" % pid, "rb") as f:
                for line in f:
                    if line.startswith(b"Pss:"):
                        total += int(line.split()[1])
        except (IOError, OSError):
            pass
    return total


def measure(what, path):
    """(seconds of the analysis, report digest, peak Pss KiB of the run)."""
    process = subprocess.Popen([sys.executable, "-m", "bench.cores", "--one", what, path],
                               cwd=ROOT, stdout=subprocess.PIPE)
    peak = 0
    while process.poll() is None:
        peak = max(peak, pss_kib(tree(process.pid)))
        time.sleep(SAMPLE_INTERVAL)
    out = process.stdout.read()
    if process.returncode != 0:
        raise SystemExit("the run of %s failed (status %d)" % (what, process.returncode))
    line = json.loads(out.decode("utf-8").strip().splitlines()[-1])
    return line["seconds"], line["digest"], peak


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def load_text():
    with io.open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def table(path, jobs, rounds, log):
    runs = ["analyze_data"] + [str(n) for n in jobs]
    seen = dict((what, []) for what in runs)
    loads = []
    for round_ in range(rounds):
        for what in runs:
            loads.append(load_text())
            seconds, report, peak = measure(what, path)
            log("round %d, %s: %.2f s, %d MiB" % (round_ + 1, what, seconds, peak // 1024))
            seen[what].append((seconds, report, peak))
    base_seconds = median([s for s, _, _ in seen["analyze_data"]])
    base_peak = median([p for _, _, p in seen["analyze_data"]])
    base_digest = seen["analyze_data"][0][1]
    lines = ["| run | wall time (median of %d) | speedup | peak memory (Pss) | memory ratio "
             "| report |" % rounds, "|---|---:|---:|---:|---:|---|"]
    speedups, ratios = {}, {}
    for what in runs:
        seconds = median([s for s, _, _ in seen[what]])
        peak = median([p for _, _, p in seen[what]])
        same = all(d == base_digest for _, d, _ in seen[what])
        name = "`analyze_data`" if what == "analyze_data" else "engine, %s worker%s" % (
            what, "" if what == "1" else "s")
        speedups[what], ratios[what] = base_seconds / seconds, peak / float(base_peak)
        lines.append("| %s | %.2f s | %.2fx | %d MiB | %.2f | %s |" % (
            name, seconds, speedups[what], peak // 1024, ratios[what],
            "the same" if same else "DIFFERENT"))
    return lines + [""] + targets(jobs, speedups, ratios), loads


def targets(jobs, speedups, ratios):
    """The targets' lines: the speedup on all cores and on 2, the memory."""
    every = str(max(jobs))
    wanted = 8.0 if PY3 else 7.0
    checks = [("speedup with %s workers at least %.0fx" % (every, wanted),
               speedups[every], speedups[every] >= wanted)]
    if "2" in speedups:
        checks.append(("speedup with 2 workers at least 1.8x", speedups["2"],
                       speedups["2"] >= 1.8))
    worst = max(ratios[str(n)] for n in jobs)
    checks.append(("peak memory at most 1.5 times analyze_data's (the worst run)",
                   worst, worst <= 1.5))
    return ["| target | measured | |", "|---|---:|---|"] + [
        "| %s | %.2f | %s |" % (text, value, "met" if ok else "missed")
        for text, value, ok in checks]


def section(path, jobs, rounds, log):
    """The text under the file's header: what ran, then the tables."""
    lines, loads = table(path, jobs, rounds, log)
    return ["The report's analyses on the big dump (%s), loaded first, by "
            "`analyze_data` and by the command's engine (`forumreport/local/engine.py`, what "
            "`forumstat-report --jobs N` runs for N above 1) with N worker processes, "
            "each run a process of its own, %d rounds.  Memory: the peak over the run "
            "of the summed Pss of the process and its workers.  Report: the digest of "
            "each run's report against `analyze_data`'s.  The load average (1, 5, 15 "
            "min) before the first run was %s, before the last %s." % (
                os.path.basename(path), rounds, loads[0], loads[-1]),
            ""] + lines


def write(lines, title, started, arguments, destination, script="cores",
          make_target=None, load_before=None):
    """The file of one run: the header (bench/output.py), then `lines`."""
    text = u"\n".join(output.header(script, title, started, arguments, make_target,
                                    load_before) + [""] + lines) + u"\n"
    print(text)
    output.write(destination, text)
    log("wrote %s" % os.path.relpath(destination, ROOT))


def log(message):
    sys.stderr.write("[cores] %s\n" % message)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--one", nargs=2, metavar=("WHAT", "DUMP"), help=argparse.SUPPRESS)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--jobs", type=lambda text: [int(n) for n in text.split(",")],
                        default=None, help="worker counts (default 1,2,4,8 and all cores)")
    parser.add_argument("--output", default=RESULTS)
    arguments = sys.argv[1:] if argv is None else argv
    options = parser.parse_args(arguments)
    if options.one:
        return one(*options.one)
    from forumreport.backend import usable_cores
    started, load_before = time.time(), output.load_average()
    jobs = options.jobs or sorted(set([1, 2, 4, 8, usable_cores()]))
    lines = section(datasets.big_dump(log), jobs, options.rounds, log)
    write(lines, TITLE, started, arguments, options.output, "cores", "make bench-cores",
          load_before)


if __name__ == "__main__":
    main()
