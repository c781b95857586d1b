"""The benchmarks run on both interpreters (`make bench`): each of their
modules must at least compile on the one running the suite, which the suite
itself never imports."""
import glob
import io
import os

import pytest

BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench")
SOURCES = sorted(glob.glob(os.path.join(BENCH, "*.py")))


def test_the_bench_folder_is_found():
    assert os.path.join(BENCH, "run.py") in SOURCES


@pytest.mark.parametrize("path", SOURCES, ids=os.path.basename)
def test_compiles(path):
    with io.open(path, "rb") as source:
        compile(source.read(), path, "exec")
