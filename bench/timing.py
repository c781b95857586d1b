"""Interleaved best-of timing of the native function and its baseline."""
from __future__ import print_function

import gc
import math
import time

# A timed run shorter than this repeats the call in a loop, so that the
# clock's resolution and the loop's own cost stay small beside the work.
MIN_RUN_SECONDS = 0.05


class Outcome(object):
    """What one side of a case gave: the best time per call (seconds), or
    why there is none."""

    def __init__(self, seconds=None, problem=None):
        self.seconds = seconds
        self.problem = problem


def _describe(error):
    text = "%s: %s" % (type(error).__name__, error)
    return text if len(text) <= 120 else text[:117] + "..."


def _timed(run):
    """Runs `run` once after a full collection, with the collector off while
    it runs, as timeit does: the collections that the allocations of one run
    would set off fall on whichever side happens to cross the threshold, and
    with millions of live records each costs more than a small call."""
    gc.collect()
    gc.disable()
    try:
        start = time.time()
        result = run()
        elapsed = time.time() - start
    finally:
        gc.enable()
    return elapsed, result


def repetitions(seconds, cap=None):
    """How many timed runs a case gets, by the length of one call: long
    calls vary less and cost more."""
    count = 5 if seconds < 10.0 else 3
    return min(count, cap) if cap else count


def compare(module_call, baseline_call, check=None, cap=None):
    """Times two zero-argument callables that do the same work: a first run
    of each, whose results must be equal (or pass `check`), and then more
    runs, the two sides taking turns in alternating order, each run after a
    garbage collection.  Returns (module Outcome, baseline Outcome,
    problem), `problem` naming a difference of the results.

    `module_call` may be None (the native function does not exist); the
    baseline is then timed alone."""
    sides = [("module", module_call), ("baseline", baseline_call)]
    outcomes = {}
    firsts = {}
    live = []
    for label, call in sides:
        if call is None:
            outcomes[label] = Outcome(problem="not in the built module")
            continue
        try:
            elapsed, firsts[label] = _timed(call)
        except Exception as error:  # reported in the table, not raised
            outcomes[label] = Outcome(problem="fails: " + _describe(error))
            continue
        outcomes[label] = Outcome(elapsed)
        live.append((label, call))

    problem = None
    if len(firsts) == 2:
        same = (check or (lambda a, b: a == b))(firsts["module"], firsts["baseline"])
        if not same:
            problem = "results differ"
    firsts.clear()
    if not live:
        return outcomes["module"], outcomes["baseline"], problem

    # Calls shorter than a run's minimum are repeated in the run; the first
    # runs above then only served to check and to calibrate.
    slowest = max(outcomes[label].seconds for label, _ in live)
    loops = int(math.ceil(MIN_RUN_SECONDS / slowest)) if slowest < MIN_RUN_SECONDS else 1
    if loops > 1:
        for label, _ in live:
            outcomes[label].seconds = float("inf")
    total = repetitions(slowest, cap) - (1 if loops == 1 else 0)

    def looped(call):
        if loops == 1:
            return call

        def run():
            for _ in range(loops):
                result = call()
            return result
        return run

    runs = [(label, looped(call)) for label, call in live]
    for repetition in range(total):
        for label, run in (runs if repetition % 2 else runs[::-1]):
            elapsed, result = _timed(run)
            del result
            outcomes[label].seconds = min(outcomes[label].seconds, elapsed / loops)
    return outcomes["module"], outcomes["baseline"], problem
