"""Times every public function of forumstat and geodist against the
pure-Python baseline (forumtwins/reference.py), in one run on the same data, and
writes the tables to bench/results/run-X.Y.md (X.Y the interpreter's
version; bench/output.py).

    make bench                       # everything, about half an hour
    python -m bench.run [--quick] [--only NAME,...] [--no-memory] [--output FILE]

--quick runs the real dumps, the two smallest synthetic forums and the
cases of bench/spill.py at 200,000 records only, with fewer repetitions.
A run with --quick or --only writes bench/data/run-X.Y-quick.md unless
--output says otherwise.
Functions that the built modules do not have (or that fail) are shown as
not available; their baseline is timed all the same.
"""
from __future__ import print_function

import argparse
import collections
import itertools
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
from bench import nltklimit  # noqa: E402
from bench import output  # noqa: E402
from forumtwins import reference  # noqa: E402
from bench import spill  # noqa: E402
from bench import targets3  # noqa: E402
from bench import timing  # noqa: E402

# Each interpreter's tables in a file of their own (on Python 3 against the
# Python 3 baseline).
PY3 = sys.version_info[0] >= 3
RESULTS = output.path("run")
QUICK_RESULTS = os.path.join(datasets.DATA, "run-%s-quick.md" % output.INTERPRETER)
INTERPRETER = output.INTERPRETER

# The forum functions with the arguments that follow the forum data (the
# driver's limits), and whether NLTK bounds them.
FORUM_FUNCTIONS = [
    ("load_json_data", None, False),
    ("get_most_active_users", (10,), False),
    ("get_most_helpful_user", (10,), False),
    ("get_most_answered_questions", (10,), False),
    ("get_shortest_answer", (), False),
    ("flatten_questions_body", (), False),
    ("flatten_questions_titles", (), False),
    ("get_most_common_phrases", (10, 4), True),
    ("get_most_active_topics", (10,), True),
    ("analyze_data", (), True),
]
ORDER = [name for name, _, _ in FORUM_FUNCTIONS] + ["get_node_content", "great_circle"]

# The functions whose module side should be faster than the baseline on the
# big dump, by the factor given, with a time per record from 10^4 to 10^6
# questions within FLAT of the smallest; and those that the host's decoder or
# NLTK bound, which should stay within 3%.
FAST = [("get_most_active_users", 3.0), ("get_most_helpful_user", 3.0),
        ("get_most_answered_questions", 3.0), ("get_shortest_answer", 3.0),
        ("flatten_questions_body", 1.5), ("flatten_questions_titles", 2.0)]
FLAT = 1.5
# On 3: the counting rankings and the shortest answer against the Python 3
# steps, on each real dump.
FAST3 = [("get_most_active_users", 2.0), ("get_most_helpful_user", 2.0),
         ("get_most_answered_questions", 2.0), ("get_shortest_answer", 2.0)]
BOUND = ["load_json_data", "get_most_common_phrases", "get_most_active_topics", "analyze_data"]
# The counting rankings on forums of distinct str keys and one int
# (bench/spill.py): never slower than the baseline beyond the noise.
SPILL_NOISE = 0.97
SPILL_RECORDS_QUICK = 2 * 10 ** 5

Row = collections.namedtuple(
    "Row", "function dataset records unit module baseline problem")

STARTED = time.time()


def log(message):
    elapsed = int(time.time() - STARTED)
    sys.stderr.write("[%02d:%02d] %s\n" % (elapsed // 60, elapsed % 60, message))
    sys.stderr.flush()


def seconds_text(seconds):
    if seconds is None:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            break
    else:
        unit, scale = "ns", 1e-9
    value = seconds / scale
    return "%.*f %s" % (0 if value >= 100 else 1 if value >= 10 else 2, value, unit)


def speedup(row):
    if row.module.seconds and row.baseline.seconds and not row.problem:
        return row.baseline.seconds / row.module.seconds
    return None


class Bench(object):
    def __init__(self, options):
        self.options = options
        self.rows = []
        import forumstat
        self.forumstat = forumstat
        try:
            import geodist
        except ImportError as error:
            log("geodist is not built: %s" % error)
            geodist = None
        self.geodist = geodist

    def wanted(self, name):
        return not self.options.only or name in self.options.only

    def native(self, module, name):
        return getattr(module, name, None) if module is not None else None

    def case(self, name, dataset, records, unit, module_call, baseline_call, cap=None):
        module, baseline, problem = timing.compare(
            module_call, baseline_call, cap=cap or self.options.cap)
        row = Row(name, dataset, records, unit, module, baseline, problem)
        self.rows.append(row)
        ratio = speedup(row)
        log("%s on %s: module %s, baseline %s%s" % (
            name, dataset, module.problem or seconds_text(module.seconds),
            baseline.problem or seconds_text(baseline.seconds),
            " (x%.2f)" % ratio if ratio else " (%s)" % problem if problem else ""))

    def forum(self, dataset, path, data, nltk=True, cap=None):
        for name, extra, bound_by_nltk in FORUM_FUNCTIONS:
            if not self.wanted(name) or (bound_by_nltk and not nltk):
                continue
            native = self.native(self.forumstat, name)
            python = getattr(reference, name)
            if extra is None:
                module_call = native and (lambda f=native: f(path))
                baseline_call = lambda f=python: f(path)
            else:
                arguments = (data,) + extra
                module_call = native and (lambda f=native, a=arguments: f(*a))
                baseline_call = lambda f=python, a=arguments: f(*a)
            self.case(name, dataset, len(data), "question", module_call, baseline_call, cap)

    def node_content(self, forums):
        if not self.wanted("get_node_content"):
            return
        chunks = datasets.noun_phrase_chunks(forums)
        native = self.native(self.forumstat, "get_node_content")
        self.case("get_node_content", "NP chunks of the real titles", len(chunks), "chunk",
                  native and (lambda: list(map(native, chunks))),
                  lambda: list(map(reference.get_node_content, chunks)))

    def great_circle(self):
        if not self.wanted("great_circle"):
            return
        points = datasets.point_pairs()
        native = self.native(self.geodist, "great_circle")
        self.case("great_circle", "random point pairs", len(points), "call",
                  native and (lambda: list(itertools.starmap(native, points))),
                  lambda: list(itertools.starmap(reference.great_circle, points)))

    def memory(self, path):
        """Peak resident memory of analyze_data on the dump at `path`, module
        and baseline each in a process of its own."""
        outcomes = {}
        for side in ("module", "baseline"):
            log("analyze_data on %s in its own process: %s" % (os.path.basename(path), side))
            process = subprocess.Popen(
                [sys.executable, "-m", "bench.memory", side, path], cwd=ROOT,
                stdout=subprocess.PIPE)
            out, _ = process.communicate()
            try:
                outcomes[side] = json.loads(out.strip().splitlines()[-1])
            except (ValueError, IndexError):
                outcomes[side] = {"problem": "fails: exit status %d" % process.returncode}
        return outcomes


def warm_up():
    """Loads NLTK's models, so that no timed run pays for their loading."""
    reference.get_most_active_topics([{"title": "Warm tea with lemon"}], 1)
    reference.get_most_common_phrases([{"body": "One two three four five."}], 1, 4)


def run(options):
    bench = Bench(options)
    bench.nltk_limit_lifted = nltklimit.lift()
    warm_up()
    real = [(name, path, datasets.read_json(path)) for name, path in datasets.real_dumps()]
    for name, path, data in real:
        bench.forum(name, path, data)
    bench.node_content([data for _, _, data in real])
    bench.great_circle()
    del real

    memory = None
    if not options.quick:
        path = datasets.big_dump(log)
        data = datasets.read_json(path)
        label = "big dump (real x%d)" % datasets.BIG_REPEATS
        bench.forum(label, path, data)
        del data
        if options.memory and bench.wanted("analyze_data"):
            memory = bench.memory(path)

    sizes = datasets.SYNTHETIC_SIZES[:2] if options.quick else datasets.SYNTHETIC_SIZES
    for count in sizes:
        path = datasets.synthetic_dump(count, log)
        data = datasets.read_json(path)
        bench.forum("synthetic 10^%d" % len(str(count // 10)), path, data, nltk=False)
        del data

    # Many str keys, then one of another type (bench/spill.py).
    spill.run(bench.case, SPILL_RECORDS_QUICK if options.quick else spill.RECORDS,
              bench.wanted)
    return bench, memory


# The report.

def outcome_text(outcome, per=1):
    if outcome.problem:
        return outcome.problem
    return seconds_text(outcome.seconds / per)


def main_table(rows):
    lines = ["| function | data | records | module per call | baseline per call "
             "| module per record | baseline per record | speedup |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for row in sorted(rows, key=lambda r: ORDER.index(r.function)):
        ratio = speedup(row)
        lines.append("| `%s` | %s | %s %s%s | %s | %s | %s | %s | %s |" % (
            row.function, row.dataset, "{:,}".format(row.records), row.unit,
            "s" if row.records != 1 else "",
            outcome_text(row.module), outcome_text(row.baseline),
            "-" if row.module.problem else outcome_text(row.module, row.records),
            "-" if row.baseline.problem else outcome_text(row.baseline, row.records),
            "%.2fx" % ratio if ratio else row.problem or "-"))
    return lines


def synthetic_rows(rows, function):
    return [row for row in rows
            if row.function == function and row.dataset.startswith("synthetic")]


def flatness(rows, side):
    """max / min of the time per record from 10^4 questions up, or None."""
    per_record = [getattr(row, side).seconds / row.records for row in rows
                  if row.records >= 10 ** 4 and getattr(row, side).seconds]
    if len(per_record) < 2 or len(per_record) != len([r for r in rows if r.records >= 10 ** 4]):
        return None
    return max(per_record) / min(per_record)


def scaling_table(rows):
    sizes = sorted(set(row.dataset for row in rows if row.dataset.startswith("synthetic")),
                   key=lambda label: int(label.split("^")[1]))
    if not sizes:
        return []
    lines = ["| function | side | " + " | ".join(sizes) + " | max / min from 10^4 |",
             "|---|---|" + "---:|" * (len(sizes) + 1)]
    for function in ORDER:
        found = synthetic_rows(rows, function)
        if not found:
            continue
        by_size = dict((row.dataset, row) for row in found)
        for side in ("module", "baseline"):
            cells = []
            for size in sizes:
                row = by_size.get(size)
                outcome = getattr(row, side) if row else None
                cells.append("-" if outcome is None or outcome.problem
                             else seconds_text(outcome.seconds / row.records))
            flat = flatness(found, side)
            lines.append("| `%s` | %s | %s | %s |" % (
                function, side, " | ".join(cells), "%.2f" % flat if flat else "-"))
    return lines


def memory_table(memory):
    lines = ["| side | after the imports | after loading | peak of analyze_data "
             "| analysis of the peak | analyze_data, one run |",
             "|---|---:|---:|---:|---:|---:|"]
    for side in ("module", "baseline"):
        outcome = memory[side]
        if "problem" in outcome and "loaded_kib" not in outcome:
            lines.append("| %s | %s | | | | |" % (side, outcome["problem"]))
            continue
        mib = lambda kib: "%.0f MiB" % (kib / 1024.0)
        if "problem" in outcome:
            lines.append("| %s | %s | %s | %s | | |" % (
                side, mib(outcome["imported_kib"]), mib(outcome["loaded_kib"]),
                outcome["problem"]))
            continue
        lines.append("| %s | %s | %s | %s | %s | %s |" % (
            side, mib(outcome["imported_kib"]), mib(outcome["loaded_kib"]),
            mib(outcome["peak_kib"]), mib(outcome["peak_kib"] - outcome["loaded_kib"]),
            seconds_text(outcome["seconds"])))
    digests = [memory[side].get("digest") for side in ("module", "baseline")]
    if all(digests) and digests[0] != digests[1]:
        lines.append("")
        lines.append("The two reports differ.")
    return lines


def targets_table(rows, memory):
    def find(function, dataset_prefix):
        return [row for row in rows
                if row.function == function and row.dataset.startswith(dataset_prefix)]

    lines = ["| function | target | measured | |", "|---|---|---|---|"]

    def verdict(ok):
        return "n/a" if ok is None else "met" if ok else "missed"

    if PY3:
        real = set(name for name, _ in datasets.real_dumps())
        for function, factor in FAST3:
            ratios = [speedup(row) for row in rows
                      if row.function == function and row.dataset in real]
            ratios = [ratio for ratio in ratios if ratio]
            low = min(ratios) if ratios else None
            lines.append("| `%s` | at least %gx faster on each real dump | %s | %s |" % (
                function, factor,
                "%.2fx to %.2fx" % (low, max(ratios)) if ratios else "-",
                verdict(None if low is None else low >= factor)))
    else:
        for function, factor in FAST:
            big = find(function, "big")
            ratio = speedup(big[0]) if big else None
            lines.append("| `%s` | at least %gx faster on the big dump | %s | %s |" % (
                function, factor, "%.2fx" % ratio if ratio else "-",
                verdict(None if ratio is None else ratio >= factor)))
            flat = flatness(synthetic_rows(rows, function), "module")
            lines.append(
                "| `%s` | per record within %gx of the smallest, 10^4 to 10^6 | %s | %s |"
                % (function, FLAT, "max / min %.2f" % flat if flat else "-",
                   verdict(None if flat is None else flat <= FLAT)))
    if not PY3:
        circle = find("great_circle", "random")
        ratio = speedup(circle[0]) if circle else None
        lines.append("| `great_circle` | at least 2x faster per call | %s | %s |" % (
            "%.2fx" % ratio if ratio else "-",
            verdict(None if ratio is None else ratio >= 2.0)))
    spilled = [row for row in rows if row.dataset.endswith(spill.DATASET_SUFFIX)]
    ratios = [speedup(row) for row in spilled]
    if spilled:
        low = min(ratios) if all(ratios) else None
        lines.append("| counting rankings | many str keys, then an int: never slower than "
                     "the baseline (at least %.2fx) | %s | %s |" % (
                         SPILL_NOISE, "%.2fx to %.2fx" % (low, max(ratios)) if low else "-",
                         verdict(None if low is None else low >= SPILL_NOISE)))
    for function in BOUND:
        big = find(function, "big")
        row = big[0] if big else None
        ratio = speedup(row) if row else None
        slower = 1.0 / ratio if ratio else None
        lines.append("| `%s` | within 3%% of the baseline on the big dump | %s | %s |" % (
            function, "module time / baseline time %.3f" % slower if slower else "-",
            verdict(None if slower is None else slower <= 1.03)))
    if memory:
        peaks = [memory[side].get("peak_kib") for side in ("module", "baseline")]
        ratio = float(peaks[0]) / peaks[1] if all(peaks) else None
        lines.append("| `analyze_data` | peak memory on the big dump within 5%% | %s | %s |" % (
            "module / baseline %.3f" % ratio if ratio else "-",
            verdict(None if ratio is None else ratio <= 1.05)))
    return lines


def report(bench, memory, options):
    lines = output.header("run", "Benchmarks: the native modules against the pure-Python "
                          "baseline", STARTED, options.arguments, "make bench",
                          options.load_before)
    lines += ["", "The baseline is `forumtwins/reference.py`: the same functions in plain "
              "Python %s, following the same steps.  For each function and data set the "
              "module and the baseline ran in turns in the same process, each run after "
              "`gc.collect()` and with the collector off while it ran (as `timeit` does); "
              "the table shows the best run: of 5 for calls under 10 s, of 3 for "
              "longer ones.  Calls shorter than %d ms were repeated in a loop within each "
              "run.  `load_json_data` does the same work on both sides (both call "
              "`json.load`), so its rows show how far the measurement's noise goes.  "
              "Each side's first result was checked against the other's.  "
              "The rankings get the limit 10 and the common phrases the length 4, "
              "as `analyze_data` gives them.  A record is a question of the forum data, "
              "a chunk node, or one call of `great_circle`."
              % (INTERPRETER, timing.MIN_RUN_SECONDS * 1000), "",
              "Data: the real dumps of `../shared/realdata/`; the big dump, those dumps' "
              "question lists concatenated and repeated %d times; synthetic forums of "
              "10^3 to 10^6 questions (made-up words, about 370 bytes of JSON per "
              "question, 0 to 5 answers each, authors from a pool that grows as the "
              "square root of the forum's size, all titles distinct), "
              "for the functions that NLTK does not bound.  The data files are built under "
              "`bench/data/`.  Decoded, a synthetic forum takes about 3 KiB a question "
              "(10^4 questions about 30 MiB), so from 10^5 questions on the records no "
              "longer stay in the L3 cache between calls; the big dump (about 470 MiB) "
              "does not either.  The counting rankings also run on forums of distinct "
              "str keys, one of which is an int: at the last record, halfway, or none "
              "(`bench/spill.py`)." % datasets.BIG_REPEATS, ""]
    if getattr(bench, "nltk_limit_lifted", False):
        lines += ["NLTK's limit of 5 s of processor time on one regular-expression "
                  "match (`nltk.redos.DEFAULT_TIMEOUT`) is lifted for both sides "
                  "(`bench/nltklimit.py`), so that both are timed alike: the baseline "
                  "splits the big dump's joined bodies into sentences in one match, "
                  "which can take longer (the module splits a long text in pieces).", ""]
    lines += ["## Time per call and per record", ""]
    lines += main_table(bench.rows)
    scaling = scaling_table(bench.rows)
    if scaling:
        lines += ["", "## Scaling: time per question on the synthetic forums", ""]
        lines += scaling
    if memory:
        lines += ["", "## Peak resident memory of `analyze_data` on the big dump", "",
                  "Each side in a process of its own (`python -m bench.memory`): it loads "
                  "the big dump with its own `load_json_data` and runs its own "
                  "`analyze_data`; the figures are the process's peak resident set size "
                  "so far (Linux's `VmHWM`) at each point.", ""]
        lines += memory_table(memory)
    if not options.quick and not options.only:
        lines += ["", "## Targets", ""]
        lines += targets_table(bench.rows, memory)
    if PY3:
        lines += ["", "## Python 3 targets, by forum dump", "",
                  "Speedups over the plain Python steps on this interpreter; the geometric "
                  "mean is over %s and `great_circle` (`bench/targets3.py`)." % ", ".join(
                      "`%s`" % name for name in targets3.DUMP_FUNCTIONS), ""]
        lines += targets3.targets_lines(bench.rows, speedup)
    return "\n".join(lines) + "\n"


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="real dumps and small synthetic forums only, fewer runs")
    parser.add_argument("--only", type=lambda text: text.split(","), default=None,
                        help="comma-separated function names")
    parser.add_argument("--no-memory", dest="memory", action="store_false",
                        help="skip the peak memory measurement")
    parser.add_argument("--output", help="where to write the table (default %s)"
                        % os.path.relpath(RESULTS, ROOT))
    options = parser.parse_args(argv)
    unknown = set(options.only or ()) - set(ORDER)
    if unknown:
        parser.error("unknown function: %s" % ", ".join(sorted(unknown)))
    options.cap = 2 if options.quick else None
    options.arguments = argv
    options.load_before = output.load_average()
    if options.output is None:
        options.output = QUICK_RESULTS if options.quick or options.only else RESULTS
    return options


def main(argv=None):
    options = parse(sys.argv[1:] if argv is None else argv)
    bench, memory = run(options)
    text = report(bench, memory, options)
    sys.stdout.write(text)
    sys.stdout.flush()
    output.write(options.output, text)
    log("wrote %s" % os.path.relpath(options.output, ROOT))


if __name__ == "__main__":
    main()
