"""Reference-leak measurement under the debug interpreter.

In the manner of CPython's `regrtest -R`: a call is warmed up, then run in
repeated phases, and each phase records how much the interpreter's total
reference count (`sys.gettotalrefcount()`) and its number of live objects
(`sys.getobjects()`) changed across it.  A call that leaks changes them in
every phase.  A call that fills a cache on first use (a code object for a
traceback entry, an attribute name in the type cache) changes them in the
first phases and never again.  So the verdict is not a threshold: the
changes must settle at exactly 0, for several phases in a row.

The total reference count exists only in an interpreter built with
Py_DEBUG (python2.7-dbg, python3-dbg); `AVAILABLE` says whether this one is.
The list of live objects needs Py_TRACE_REFS as well, which Debian's
python2.7-dbg has and its python3-dbg does not: there the second counter is
the number of memory blocks that the interpreter's allocator holds
(`sys.getallocatedblocks()`, as CPython 3's own `regrtest -R` counts), which
every object that a call leaves behind also raises.
"""
import gc
import sys

AVAILABLE = hasattr(sys, "gettotalrefcount")

WARMUP_CALLS = 4
CALLS_PER_PHASE = 4
SETTLED_PHASES = 3
MAX_PHASES = 12


class Measurement(object):
    """The changes of each phase: `refs` of the total reference count,
    `objects` of the number of live objects (of allocated blocks where the
    interpreter cannot list its objects)."""

    def __init__(self, refs, objects):
        self.refs = refs
        self.objects = objects

    @property
    def settled(self):
        """Whether the last SETTLED_PHASES phases changed nothing at all."""
        tail = list(zip(self.refs, self.objects))[-SETTLED_PHASES:]
        return len(tail) == SETTLED_PHASES and all(
            refs == 0 and objects == 0 for refs, objects in tail)

    def __repr__(self):
        return "refs %r, objects %r" % (self.refs, self.objects)


def _quiesce():
    # The type attribute cache holds references to attribute names, and
    # cycles wait for the collector: neither is a leak of the call.
    sys._clear_type_cache()
    gc.collect()


if hasattr(sys, "getobjects"):
    def _live_objects():
        return len(sys.getobjects(0))
else:
    def _live_objects():
        return sys.getallocatedblocks()


def measure(call, calls_per_phase=CALLS_PER_PHASE, warmup=WARMUP_CALLS,
            max_phases=MAX_PHASES):
    """Warms `call` up, then runs it `calls_per_phase` times a phase until
    SETTLED_PHASES phases in a row change nothing, or `max_phases` have run.
    Returns the Measurement.

    Every name that the loop binds is bound before the first phase and
    rebound at the same point of every phase, and the phases' results are
    stored between phases, so that the loop's own bookkeeping is the same at
    the start and at the end of a phase: only the calls can change the
    counts."""
    for _ in range(warmup):
        call()
    repeat = [None] * calls_per_phase
    refs = []
    objects = []
    # Four distinct ints, as the counts that these names hold from the
    # first phase on.
    refs_before, refs_after, objects_before, objects_after = (
        sys.maxsize - 3, sys.maxsize - 2, sys.maxsize - 1, sys.maxsize)
    quiet = 0
    for _ in range(max_phases):
        _quiesce()
        refs_before = sys.gettotalrefcount()
        objects_before = _live_objects()
        for _ in repeat:
            call()
        _quiesce()
        refs_after = sys.gettotalrefcount()
        objects_after = _live_objects()
        refs.append(refs_after - refs_before)
        objects.append(objects_after - objects_before)
        quiet = quiet + 1 if refs[-1] == 0 and objects[-1] == 0 else 0
        if quiet == SETTLED_PHASES:
            break
    return Measurement(refs, objects)


def expecting(exception, function, *args, **kwargs):
    """A call of `function(*args, **kwargs)` that must raise `exception`;
    it is caught, so that the call can be repeated."""
    def call():
        try:
            function(*args, **kwargs)
        except exception:
            return
        raise AssertionError("%s not raised" % exception.__name__)
    return call
