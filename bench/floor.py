"""How far the counting walks are from the memory they must read, on
Python 3.11 to 3.13.

    python -m bench.floor [--rounds N] [--data FILE] [--other SO] [NAME ...]

Builds bench/floorwalk.c (a C walk reading only what each walk must read of
the records, plainly and with prefetch hints) in a temporary directory, loads
the forum data (the big dump unless --data names a JSON file), and times, in
turns within this one process, the built module's function, the plain
Python code of forumtwins/reference.py and the two floor walks, by CPU time per
call.  --other loads a second build of forumstat (a .so file) beside the
tree's, for an A/B of two builds on the same objects.  Prints the best and
the median time per question of each, and the plain code's time over each
side's: the floor's figure is the most that any walk of these records could
reach.  Run it under the bench lock.
"""
from __future__ import print_function

import argparse
import gc
import importlib.machinery
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from bench import data as datasets  # noqa: E402
from forumtwins import reference  # noqa: E402

WALKS = ["get_most_active_users", "get_most_answered_questions", "get_most_helpful_user",
         "get_shortest_answer"]


def load_extension(name, path):
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    sys.modules.pop(name, None)  # a second build of the same name may follow
    return module


def build_floor(directory):
    target = os.path.join(directory, "floorwalk" + sysconfig.get_config_var("EXT_SUFFIX"))
    compiler = sysconfig.get_config_var("CC").split()
    subprocess.check_call(compiler + ["-O2", "-DNDEBUG", "-shared", "-fPIC",
                                      "-I" + sysconfig.get_paths()["include"],
                                      os.path.join(HERE, "floorwalk.c"), "-o", target])
    return load_extension("floorwalk", target)


def sides(name, data, module, other, floor):
    args = () if name == "get_shortest_answer" else (10,)
    found = [("module", lambda: getattr(module, name)(data, *args))]
    if other is not None:
        found.append(("other build", lambda: getattr(other, name)(data, *args)))
    found += [("plain code", lambda: getattr(reference, name)(data, *args)),
              ("floor", lambda: getattr(floor, name)(data)),
              ("floor, hints", lambda: getattr(floor, name + "_pf")(data))]
    return found


def measure(name, data, rounds, module, other, floor):
    runs = sides(name, data, module, other, floor)
    times = dict((label, []) for label, _ in runs)
    for repetition in range(rounds):
        for label, call in (runs if repetition % 2 else runs[::-1]):
            start = time.process_time()
            call()
            times[label].append(time.process_time() - start)
    plain = min(times["plain code"])
    print("%s (%d questions, %d rounds; load %s)" % (
        name, len(data), rounds, " ".join("%.2f" % v for v in os.getloadavg())))
    for label, _ in runs:
        best = min(times[label])
        print("  %-13s best %7.1f ns  median %7.1f ns a question   plain code / this %.2fx" % (
            label, best * 1e9 / len(data), statistics.median(times[label]) * 1e9 / len(data),
            plain / best))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("names", nargs="*", default=WALKS)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--data", default=None)
    parser.add_argument("--other", default=None)
    options = parser.parse_args()
    import forumstat
    other = load_extension("forumstat", options.other) if options.other else None
    directory = tempfile.mkdtemp()
    try:
        floor = build_floor(directory)
        with open(options.data or datasets.big_dump()) as f:
            data = json.load(f)
        gc.collect()
        gc.disable()
        for name in options.names:
            measure(name, data, options.rounds, forumstat, other, floor)
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
