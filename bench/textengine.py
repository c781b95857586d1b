"""The native text engine (forumreport/textengine.py, forumtext) against
NLTK on the big dump; writes bench/results/textengine-X.Y.md
(bench/output.py).

    python -m bench.textengine [--rounds R] [--jobs 1,2,15] [--output FILE]
    python -m bench.textengine --one WHAT DUMP      (one measured run)

Two measurements, each run a process of its own, the rounds alternating
the runs:

- the CPU of the two text analyses, in one process and without workers:
  the module's get_most_common_phrases and get_most_active_topics, then
  the report's pieces of the same texts (forumreport/pieces.py, as many as
  the local engine makes for one worker), split and counted by NLTK, then
  by the native engine, each added up and ranked as the engine does;
- the report's wall time by analyze_data and by the local engine with N
  worker processes and either text engine (as bench/cores.py measures it:
  from the loaded dump to the report, the peak of the summed Pss of the
  process and its workers sampled along), and whether each report is
  analyze_data's.

NLTK's time limit on one match is lifted (bench/nltklimit.py) in every run:
analyze_data needs it on 3 for the big dump.
"""
from __future__ import division, print_function

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench import cores, output  # noqa: E402
from bench import data as datasets  # noqa: E402
from bench.memory import digest  # noqa: E402

PY3 = sys.version_info[0] >= 3
RESULTS = output.path("textengine")
TITLE = "The native text engine against NLTK"
ENGINES = ("nltk", "native")


def cpu_seconds():
    return time.process_time() if PY3 else time.clock()


def text_cpu(data, engine):
    """CPU seconds of the two text analyses counted by `engine` ("module":
    forumstat's own functions), the two rankings, and (but for the module)
    {analysis: (CPU seconds, characters of its text)}."""
    import forumstat
    from forumreport import analyses, merging, pieces, textengine, tunables
    started = cpu_seconds()
    if engine == "module":
        rankings = [forumstat.get_most_common_phrases(data, 10, 4),
                    forumstat.get_most_active_topics(data, 10)]
        return cpu_seconds() - started, rankings, {}
    textengine.start(engine)
    tokenizer = pieces.sentence_tokenizer()
    rankings, texts = [], {}
    for key in ("most_common_phrases", "most_active_topics"):
        analysis = analyses.BY_KEY[key]
        text_started = cpu_seconds()
        text = pieces.text_of(analysis, data)
        count = max(tunables.PIECES_PER_WORKER,
                    -(-len(text) // textengine.longest_piece(tunables.LONGEST_PIECE)))
        points = pieces.cut_points(text, count, tokenizer)
        table = textengine.Table()
        at = 0
        while at < len(points) - 1:
            accepted, sentences = pieces.split(text, points[at], points[at + 1], tokenizer)
            if not accepted:
                del points[at + 1]  # joined to the next piece, and split again
                continue
            table.add(pieces.count(analysis, sentences, 4))
            at += 1
        rankings.append(merging.table_ranking(table.dict(), 10))
        texts[key] = (cpu_seconds() - text_started, len(text))
    return cpu_seconds() - started, rankings, texts


def merge_seconds(data):
    """The bodies' pieces counted natively once, then added up twice, best
    of three each: by merging.add of their unpacked lists into a dict, and
    in forumtext (textengine.Table, with its dict at the end).  (seconds of
    each, the keys added up, whether the two dicts are the same)."""
    from forumreport import analyses, merging, pieces, textengine, tunables
    textengine.start("native")
    tokenizer = pieces.sentence_tokenizer()
    analysis = analyses.BY_KEY["most_common_phrases"]
    text = pieces.text_of(analysis, data)
    points = pieces.cut_points(text, -(-len(text) // textengine.longest_piece(
        tunables.LONGEST_PIECE)), tokenizer)
    counted, at = [], 0
    while at < len(points) - 1:
        accepted, sentences = pieces.split(text, points[at], points[at + 1], tokenizer)
        if not accepted:
            del points[at + 1]
            continue
        counted.append(pieces.count(analysis, sentences, 4))
        at += 1
    lists, packed = [], []
    for _ in range(3):
        started = time.time()
        table = {}
        for counts in counted:
            merging.add(table, counts.lists())
        lists.append(time.time() - started)
        started = time.time()
        native = textengine.Table()
        for counts in counted:
            native.add(counts)
        made = native.dict()
        packed.append(time.time() - started)
    return (min(lists), min(packed), sum(counts.n for counts in counted),
            list(made.items()) == list(table.items()))


def one(what, path):
    """One measured run, in this process: `cpu:ENGINE`, `analyze_data` or
    `N:ENGINE` (the report with N workers)."""
    from bench import nltklimit
    nltklimit.lift()
    import forumstat
    from forumreport import local
    from forumreport.settings import settings
    data = forumstat.load_json_data(path)
    if what == "merge":
        print(json.dumps({"seconds": 0, "digest": "", "merge": merge_seconds(data)}))
        return
    if what.startswith("cpu:"):
        seconds, rankings, texts = text_cpu(data, what[4:])
        print(json.dumps({"seconds": seconds, "digest": digest(rankings), "texts": texts}))
        return
    started = time.time()
    if what == "analyze_data":
        report = forumstat.analyze_data(data)
    else:
        jobs, text_engine = what.split(":")
        result = local.analyze(data, settings(jobs=int(jobs), text_engine=text_engine))
        assert not result.failures, result.failures
        report = result.report
    print(json.dumps({"seconds": time.time() - started, "digest": digest(report)}))


def measure(what, path):
    """(seconds, digest, peak Pss KiB, {analysis: (CPU seconds, characters)})
    of one run in a process of its own."""
    process = subprocess.Popen([sys.executable, "-m", "bench.textengine", "--one", what, path],
                               cwd=ROOT, stdout=subprocess.PIPE)
    peak = 0
    while process.poll() is None:
        peak = max(peak, cores.pss_kib(cores.tree(process.pid)))
        time.sleep(cores.SAMPLE_INTERVAL)
    out = process.stdout.read()
    if process.returncode != 0:
        raise SystemExit("the run of %s failed (status %d)" % (what, process.returncode))
    line = json.loads(out.decode("utf-8").strip().splitlines()[-1])
    return line["seconds"], line["digest"], peak, line.get("texts", line.get("merge"))


def rounds_of(runs, path, rounds, log):
    """Each run `rounds` times, alternating: {run: [(seconds, digest, peak)]},
    and the load averages seen before the runs."""
    seen = dict((what, []) for what in runs)
    loads = []
    for round_ in range(rounds):
        for what in runs:
            loads.append(cores.load_text())
            result = measure(what, path)
            log("round %d, %s: %.2f s, %d MiB" % (round_ + 1, what, result[0],
                                                  result[2] // 1024))
            seen[what].append(result)
    return seen, loads


def cpu_table(seen):
    median = cores.median
    lines = ["| text analyses counted by | CPU (median) | against NLTK's pieces "
             "| against the module | rankings |", "|---|---:|---:|---:|---|"]
    names = {"cpu:module": "the module (`get_most_common_phrases`, `get_most_active_topics`)",
             "cpu:nltk": "the report's pieces, NLTK", "cpu:native": "the report's pieces, native"}
    module = median([r[0] for r in seen["cpu:module"]])
    pieces = median([r[0] for r in seen["cpu:nltk"]])
    digests = seen["cpu:module"][0][1]
    for what in ("cpu:module", "cpu:nltk", "cpu:native"):
        seconds = median([r[0] for r in seen[what]])
        same = all(r[1] == digests for r in seen[what])
        lines.append("| %s | %.2f s | %.2fx | %.2fx | %s |" % (
            names[what], seconds, pieces / seconds, module / seconds,
            "the module's" if same else "DIFFERENT"))
    native = median([r[0] for r in seen["cpu:native"]])
    return lines, pieces / native


def cost_table(seen):
    """Each text's CPU a character for each engine, and the titles' against
    the bodies': the costs the engines' pieces are sized by."""
    from forumreport import analyses, textengine
    median = cores.median
    lines = ["| text analyses counted by | bodies (phrases) | titles (topics) | titles' cost "
             "against the bodies' | the cost the engine sizes its pieces by |",
             "|---|---:|---:|---:|---:|"]
    for what, name, used in (
            ("cpu:nltk", "NLTK", analyses.BY_KEY["most_active_topics"].cost),
            ("cpu:native", "the native engine", textengine.COST["most_active_topics"])):
        per = {}
        for key in ("most_common_phrases", "most_active_topics"):
            per[key] = median([r[3][key][0] / r[3][key][1] for r in seen[what]]) * 1e6
        lines.append("| %s | %.3f us a character | %.3f us a character | %.2f | %.1f |" % (
            name, per["most_common_phrases"], per["most_active_topics"],
            per["most_active_topics"] / per["most_common_phrases"], used))
    return lines


def wall_table(seen, jobs):
    median = cores.median
    base = median([r[0] for r in seen["analyze_data"]])
    base_peak = median([r[2] for r in seen["analyze_data"]])
    base_digest = seen["analyze_data"][0][1]
    lines = ["| run | wall time (median) | speedup | peak memory (Pss) | memory ratio "
             "| report |", "|---|---:|---:|---:|---:|---|"]
    speedups, ratios = {}, {}
    runs = ["analyze_data"] + ["%d:%s" % (n, e) for e in ENGINES for n in jobs]
    for what in runs:
        seconds = median([r[0] for r in seen[what]])
        peak = median([r[2] for r in seen[what]])
        same = all(r[1] == base_digest for r in seen[what])
        if what == "analyze_data":
            name = "`analyze_data`"
        elif what == "1:nltk":
            name = "one job, nltk (`analyze_data` itself)"
        elif what.startswith("1:"):
            name = "one job, %s (in the command's process)" % what[2:]
        else:
            n, text_engine = what.split(":")
            name = "engine, %s workers, %s" % (n, text_engine)
        speedups[what], ratios[what] = base / seconds, peak / float(base_peak)
        lines.append("| %s | %.2f s | %.2fx | %d MiB | %.2f | %s |" % (
            name, seconds, speedups[what], peak // 1024, ratios[what],
            "the same" if same else "DIFFERENT"))
    return lines, speedups, ratios


def targets(cpu_ratio, speedups, ratios, jobs):
    every = "%d:native" % max(jobs)
    wanted = 15.0 if PY3 else 20.0
    checks = [("text analyses' CPU at least 4x less than NLTK's", cpu_ratio, cpu_ratio >= 4)]
    checks.append(("report with %d workers at least %.0fx faster than `analyze_data`"
                   % (max(jobs), wanted), speedups[every], speedups[every] >= wanted))
    if "2:native" in speedups:
        checks.append(("report with 2 workers at least 4x faster", speedups["2:native"],
                       speedups["2:native"] >= 4))
    if not PY3:
        checks.append(("peak memory with %d workers at most 1.3 times `analyze_data`'s"
                       % max(jobs), ratios[every], ratios[every] <= 1.3))
    return ["| target | measured | |", "|---|---:|---|"] + [
        "| %s | %.2f | %s |" % (text, value, "met" if ok else "missed")
        for text, value, ok in checks]


def section(path, jobs, rounds, log):
    cpu_runs = ["cpu:module", "cpu:nltk", "cpu:native"]
    cpu_seen, cpu_loads = rounds_of(cpu_runs, path, rounds, log)
    wall_runs = ["analyze_data"] + ["%d:%s" % (n, e) for n in jobs for e in ENGINES]
    wall_seen, wall_loads = rounds_of(wall_runs, path, rounds, log)
    loads = cpu_loads + wall_loads
    cpu_lines, cpu_ratio = cpu_table(cpu_seen)
    merged = measure("merge", path)[3]
    wall_lines, speedups, ratios = wall_table(wall_seen, jobs)
    return ["The big dump (%s), %d rounds, each run a process of its own and the rounds "
            "alternating the runs; medians.  The load average (1, 5, 15 min) before the "
            "first run was %s, before the last %s." % (
                os.path.basename(path), rounds, loads[0], loads[-1]),
            "",
            "The CPU of the two text analyses in one process, without workers (the "
            "rankings are the module's in every run):", ""] + cpu_lines + [
            "", "The same runs, by text (flattening, cutting, splitting, counting, merging "
            "and ranking each):", ""] + cost_table(cpu_seen) + [
            "", "Adding up the bodies' pieces (%d keys), best of 3: by `merging.add` of "
            "their unpacked lists %.3f s, in forumtext (`textengine.Table`, its dict "
            "made at the end) %.3f s; the two dicts %s." % (
                merged[2], merged[0], merged[1],
                "the same" if merged[3] else "DIFFERENT"),
            "", "The report, from the loaded dump, by `analyze_data` and by the local engine "
            "(`forumreport/local/`, `forumstat-report --jobs N --text-engine E`) with N "
            "workers and either text engine; memory: the peak of the summed Pss of the "
            "process and its workers:", ""] + wall_lines + [
            ""] + targets(cpu_ratio, speedups, ratios, jobs)


def log(message):
    sys.stderr.write("[textengine] %s\n" % message)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--one", nargs=2, metavar=("WHAT", "DUMP"), help=argparse.SUPPRESS)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--jobs", type=lambda text: [int(n) for n in text.split(",")],
                        default=None, help="worker counts (default 1, 2 and all cores)")
    parser.add_argument("--output", default=RESULTS)
    arguments = sys.argv[1:] if argv is None else argv
    options = parser.parse_args(arguments)
    if options.one:
        return one(*options.one)
    from forumreport.backend import usable_cores
    started, load_before = time.time(), output.load_average()
    jobs = options.jobs or sorted(set([1, 2, usable_cores()]))
    lines = section(datasets.big_dump(log), jobs, options.rounds, log)
    cores.write(lines, TITLE, started, arguments, options.output, "textengine",
                "make bench-text", load_before)


if __name__ == "__main__":
    main()
