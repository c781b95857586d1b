"""NLTK's limit on the time of one regular-expression match.

NLTK 3.10 on Python 3 runs its regular-expression matches under a limit of
5 s of the process's processor time (`nltk.redos.DEFAULT_TIMEOUT`, every
thread's time included) and raises TimeoutError past it.  The module hands a
long text to the sentence split in pieces, so it stays within the limit; the
plain-Python baseline splits the big dump's joined question bodies in one
match, which can take longer than that.  The benchmarks lift the limit for
both sides, so that both are timed alike (checking it costs time of its
own); NLTK 3.4.5 on 2.7 has none.
"""


def lift():
    """Lifts the limit where NLTK has one; returns whether it did."""
    try:
        from nltk import redos
    except ImportError:
        return False
    redos.DEFAULT_TIMEOUT = None
    return True
