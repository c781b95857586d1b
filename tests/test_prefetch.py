"""The walks that prefetch ahead of the records
(src/forumstat/records/prefetch.h): the built module holds the prefetch
instructions in each of them, and on lists long enough for the hints they
give the same results, the same exceptions and the same reads, in the same
order, as the pure-Python baseline, with records of every kind on the way and
the data changed under the walk."""
import collections
import re
import subprocess

import pytest

import long_forums
from conftest import in_place_only, same
from py23 import only_py2
from long_forums import FAILING_FORUMS, LONG_FORUMS

from bench import reference

# The walks that look ahead, with the arguments after the forum data.
WALKS = collections.OrderedDict([
    ("get_most_active_users", (10,)),
    ("get_most_helpful_user", (10,)),
    ("get_most_answered_questions", (10,)),
    ("get_shortest_answer", ()),
    ("flatten_questions_body", ()),
    ("flatten_questions_titles", ()),
])

SYMBOL = re.compile(r"^[0-9a-f]+ <(.*)>:$")


@pytest.fixture(scope="module")
def prefetches(forumstat):
    """The number of prefetch instructions in each function of the built
    module, by demangled name."""
    listing = subprocess.check_output(
        ["objdump", "--disassemble", "--demangle", "--no-show-raw-insn", forumstat.__file__])
    counts = collections.Counter()
    function = ""  # a stripped copy: one listing without names
    for line in listing.decode("utf-8").splitlines():
        found = SYMBOL.match(line)
        if found:
            function = found.group(1)
            counts[function] += 0
        elif re.search(r"\bprefetcht0\b", line):
            counts[function] += 1
    return counts


# Built for 3, the walks give no hints: Python 3 does not publish its dicts'
# layout.
WITHOUT_HINTS_ON_3 = "3's walks give no hints: its dicts' layout is not published"


@only_py2(WITHOUT_HINTS_ON_3)
def test_the_module_holds_prefetch_instructions(prefetches):
    # Any copy, a stripped one too (the wheel's): a compiler that dropped
    # the hints, as GCC drops unused __builtin_prefetch calls, leaves none.
    assert sum(prefetches.values()) >= 6 * len(WALKS)


# The in-place build keeps its symbols, which tell the functions apart.
@in_place_only
@only_py2(WITHOUT_HINTS_ON_3)
@pytest.mark.parametrize("walk", list(WALKS))
def test_the_walks_hold_prefetch_instructions(prefetches, walk):
    # The walk's own code (the function and the lambdas in it): the hints are
    # inlined there.
    own = [name for name in prefetches if name.startswith("forumstat::%s(" % walk)]
    assert own, "no function %s in the module" % walk
    assert sum(prefetches[name] for name in own) >= 6, dict(
        (name, prefetches[name]) for name in own)


@in_place_only
def test_the_listing_is_read(prefetches):
    # A function that has nothing to prefetch is found, with none.
    assert prefetches["forumstat::analyze_data(_object*, _object*)"] == 0


def outcome(function, make, extra):
    """(what it returned or raised, the reads logged), on new data."""
    data = make()
    long_forums.LOG = []
    try:
        result = ("result", function(data, *extra))
    except Exception as error:
        result = ("raised", type(error), error.args)
    finally:
        reads, long_forums.LOG = long_forums.LOG, None
    return result, reads


FORUMS = LONG_FORUMS + [(name, make) for name, make, _, _ in FAILING_FORUMS]


@pytest.mark.parametrize("walk", list(WALKS))
@pytest.mark.parametrize("name, make", FORUMS, ids=[name for name, _ in FORUMS])
def test_long_forums_as_the_baseline(forumstat, walk, name, make):
    extra = WALKS[walk]
    (got, got_reads) = outcome(getattr(forumstat, walk), make, extra)
    (expected, expected_reads) = outcome(getattr(reference, walk), make, extra)
    assert got[0] == expected[0], (got, expected)
    if got[0] == "result":
        assert same(got[1], expected[1])
    else:
        assert got[1:] == expected[1:]
    assert got_reads == expected_reads


@pytest.mark.parametrize("name, make", LONG_FORUMS, ids=[name for name, _ in LONG_FORUMS])
def test_long_forums_are_long_and_walked_whole(name, make):
    # Guards the table itself: the data reach the walks' hints, and a change
    # under the walk happens (its record is read) before the walk ends.
    data = make()
    assert len(data) >= long_forums.LONG
    _, reads = outcome(reference.get_most_helpful_user, lambda: data, (10,))
    assert bool(reads) == (name != "exact dicts only")
