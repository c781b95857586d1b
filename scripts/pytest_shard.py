"""A pytest plugin of scripts/suites.py, which loads it (-p pytest_shard) for
the processes that share out one pass: with SUITES_SHARD=I/N, a process
keeps only every N-th of the tests selected, from the I-th on (counting from
0), so that N processes with I from 0 to N-1 run each test once.  The order
is pytest's collection order, the same in every process."""
import os

import pytest


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    shard = os.environ.get("SUITES_SHARD")
    if not shard:
        return
    index, count = [int(part) for part in shard.split("/")]
    kept = [item for at, item in enumerate(items) if at % count == index]
    dropped = [item for at, item in enumerate(items) if at % count != index]
    if dropped:
        config.hook.pytest_deselected(items=dropped)
    items[:] = kept
