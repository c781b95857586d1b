"""Two builds of the modules against each other: the bench's figures of the
module's own work (bench/run.py, the functions that neither the JSON decoder
nor NLTK bounds) for each build, in alternating rounds, each round a process
of its own, and the best of the rounds for each row.

    python -m bench.builds A-FOLDER B-FOLDER [--rounds N] [--quick]
        [--only NAME,...] [--output FILE]

Each folder holds a build's shared objects (the in-place build: the
repository's root; a wheel's: the folder it was unpacked into), which are
imported from there before anything else.  Writes a table of both builds'
module times per call and B's time over A's to --output (default
bench/data/builds.md) and prints it.
"""
from __future__ import print_function

import argparse
import io
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUTPUT = os.path.join(HERE, "data", "builds.md")

# The module's own work: what the decoder and NLTK do not bound.
OWN_WORK = ["get_most_active_users", "get_most_helpful_user", "get_most_answered_questions",
            "get_shortest_answer", "flatten_questions_body", "flatten_questions_titles",
            "get_node_content", "great_circle"]

ROUND = """
import os, sys
sys.path[:0] = [%(folder)r, %(root)r]
import forumstat, geodist
for module in (forumstat, geodist):
    if os.path.dirname(os.path.abspath(module.__file__)) != %(folder)r:
        raise SystemExit("%%s comes from %%s" %% (module.__name__, module.__file__))
from bench import run
run.main(%(arguments)r)
"""
UNITS = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}
ROW = re.compile(r"^\| `(\w+)` \| ([^|]+) \| ([^|]+) \| ([^|]+) \|")


def seconds(text):
    value, unit = text.split()
    return float(value) * UNITS[unit]


def module_times(path):
    """{(function, data): module seconds per call} of the main table of a
    bench.run report."""
    times = {}
    with io.open(path, encoding="utf-8") as f:
        inside = False
        for line in f:
            if line.startswith("## "):
                inside = line.startswith("## Time per call")
            found = inside and ROW.match(line)
            if found:
                function, data, _, module = (part.strip() for part in found.groups())
                try:
                    times[(function, data)] = seconds(module)
                except (ValueError, KeyError):
                    pass  # not available, or failed
    return times


def log(message):
    sys.stderr.write("[builds] %s\n" % message)
    sys.stderr.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", default=",".join(OWN_WORK))
    parser.add_argument("--output", default=OUTPUT)
    options = parser.parse_args(argv)
    folders = [os.path.abspath(options.a), os.path.abspath(options.b)]
    work = os.path.join(HERE, "data", "builds")
    if not os.path.isdir(work):
        os.makedirs(work)
    best = [{}, {}]
    started = time.time()
    for round_number in range(options.rounds):
        # A then B, then B then A: neither build always runs first.
        order = [0, 1] if round_number % 2 == 0 else [1, 0]
        for side in order:
            output = os.path.join(work, "%s-%d.md" % ("ab"[side], round_number))
            arguments = ["--no-memory", "--only", options.only, "--output", output]
            if options.quick:
                arguments.append("--quick")
            log("round %d, build %s (%s)" % (round_number + 1, "AB"[side], folders[side]))
            with open(os.devnull, "w") as quiet:
                subprocess.check_call(
                    [sys.executable, "-c", ROUND % {"folder": folders[side], "root": ROOT,
                                                    "arguments": arguments}],
                    cwd=ROOT, stdout=quiet)
            for key, value in module_times(output).items():
                best[side][key] = min(value, best[side].get(key, value))
    lines = ["| function | data | A per call | B per call | B / A |",
             "|---|---|---:|---:|---:|"]
    ratios = []
    for key in sorted(best[0], key=lambda k: (OWN_WORK.index(k[0]) if k[0] in OWN_WORK
                                              else len(OWN_WORK), k[1])):
        if key not in best[1]:
            continue
        a, b = best[0][key], best[1][key]
        ratios.append(b / a)
        lines.append("| `%s` | %s | %s | %s | %.3f |" % (
            key[0], key[1], text(a), text(b), b / a))
    product = 1.0
    for ratio in ratios:
        product *= ratio
    summary = ("Python %s, %d rounds of `python -m bench.run %s` for each build, alternating "
               "(%d min); A: %s; B: %s.  Geometric mean of B / A: %.3f; range %.3f to %.3f."
               % (sys.version.split()[0], options.rounds,
                  " ".join(["--no-memory", "--only", options.only]
                           + (["--quick"] if options.quick else [])),
                  (time.time() - started) // 60, os.path.relpath(folders[0], ROOT),
                  os.path.relpath(folders[1], ROOT),
                  product ** (1.0 / len(ratios)) if ratios else float("nan"),
                  min(ratios or [float("nan")]), max(ratios or [float("nan")])))
    report = "\n".join([summary, ""] + lines) + "\n"
    with io.open(options.output, "w", encoding="utf-8") as f:
        f.write(report if not isinstance(report, bytes) else report.decode("utf-8"))
    sys.stdout.write(report)


def text(value):
    for unit in ("s", "ms", "us", "ns"):
        if value >= UNITS[unit]:
            break
    scaled = value / UNITS[unit]
    return "%.*f %s" % (0 if scaled >= 100 else 1 if scaled >= 10 else 2, scaled, unit)


if __name__ == "__main__":
    main()
