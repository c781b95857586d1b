"""NLTK's limit on the time of one regular-expression match.

NLTK 3.10 on Python 3 runs every regular-expression match under a 5 s
wall-clock limit (`nltk.redos.DEFAULT_TIMEOUT`) and raises TimeoutError past
it.  Splitting the big dump's joined question bodies into sentences is one
match that takes longer than that, on the module's side and the baseline's
alike (both make the same NLTK call), so both would fail there.  The
benchmarks lift the limit for both sides; NLTK 3.4.5 on 2.7 has none.
"""


def lift():
    """Lifts the limit where NLTK has one; returns whether it did."""
    try:
        from nltk import redos
    except ImportError:
        return False
    redos.DEFAULT_TIMEOUT = None
    return True
