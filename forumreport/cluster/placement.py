"""Which worker of a cluster reads which partition (Python 3 only).

A piece of a text is counted where its partition's text lies, so the
partitions that each worker reads are its share of the whole report: they
are shared out by size, the largest first, each to the worker with the
least work per thread so far (their files' sizes stand for their work).
Left to itself, the scheduler hands the reads out as workers free up, and
a worker that reads one partition more than another counts its pieces
too, while the others wait at the end.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import os


def workers(client):
    """[(address, threads)] of the cluster's workers, by address."""
    found = client.scheduler_info().get("workers", {})
    return sorted((address, max(1, info.get("nthreads", 1)))
                  for address, info in found.items())


def size(path):
    """The size of a partition's file (1 when this process cannot see it)."""
    try:
        return max(1, os.path.getsize(path))
    except (IOError, OSError):
        return 1


def share(sizes, workers):
    """The address of the worker that takes each of `sizes` (the
    partitions' sizes, in order), among `workers` ([(address, threads)]):
    the largest first to the one with the least work per thread so far
    (ties to the first), so that every worker ends with about the same."""
    if not workers:
        return [None] * len(sizes)
    loads = [0] * len(workers)
    places = [None] * len(sizes)
    for index in sorted(range(len(sizes)), key=lambda index: -sizes[index]):
        chosen = min(range(len(workers)),
                     key=lambda number: ((loads[number] + sizes[index]) / workers[number][1],
                                         number))
        loads[chosen] += sizes[index]
        places[index] = workers[chosen][0]
    return places
