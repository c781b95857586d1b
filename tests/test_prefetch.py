"""The walks that prefetch ahead of the records
(src/forumstat/records/prefetch.h, and prefetch3.h for 3.11 to 3.13): the
built module holds the prefetch instructions in each of them, the layout of
the dict keys that the hints of 3 read is the running interpreter's, and on
lists long enough for the hints the walks give the same results, the same
exceptions and the same reads, in the same order, as the pure-Python
baseline, with records of every kind on the way and the data changed under
the walk."""
import collections
import ctypes
import json
import re
import subprocess
import sys

import pytest

import long_forums
from conftest import in_place_only, same
from py23 import PY2, only_py3
from long_forums import FAILING_FORUMS, LONG_FORUMS

from forumtwins import reference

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


# The Python 3 versions whose dict layout the hints read: there the walks
# over one or two fields of each record give hints, and those over the
# records of each record's answers none (records/prefetch3.h says why).
KEYS_LAYOUT_VERSIONS = [(3, 11), (3, 12), (3, 13)]
NESTED_WALKS = ["get_most_helpful_user", "get_shortest_answer"]
if PY2:
    HINTED = list(WALKS)
elif sys.version_info[:2] in KEYS_LAYOUT_VERSIONS:
    HINTED = [walk for walk in WALKS if walk not in NESTED_WALKS]
else:
    HINTED = []


def test_the_module_holds_prefetch_instructions(prefetches):
    # Any copy, a stripped one too (the wheel's): a compiler that dropped
    # the hints, as GCC drops unused __builtin_prefetch calls, leaves none.
    total = sum(prefetches.values())
    if HINTED:
        assert total >= 6 * len(HINTED)
    else:
        assert total == 0


# The in-place build keeps its symbols, which tell the functions apart.
@in_place_only
@pytest.mark.parametrize("walk", list(WALKS))
def test_the_walks_hold_prefetch_instructions(prefetches, walk):
    # The walk's own code (the function and the lambdas in it): the hints are
    # inlined there.
    own = [name for name in prefetches if name.startswith("forumstat::%s(" % walk)]
    assert own, "no function %s in the module" % walk
    found = dict((name, prefetches[name]) for name in own)
    if walk in HINTED:
        assert sum(found.values()) >= 6, found
    else:
        assert sum(found.values()) == 0, found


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


# The record reads and the hints of 3.11 to 3.13 read the keys object of a
# dict through the layout that the module took from the interpreter's
# internal header (forumstat::records::keys_layout,
# src/forumstat/records/dictkeys.cpp).

class KeysLayout(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "log2_size", "log2_index_bytes", "kind", "indices", "entry_size", "entry_key",
        "entry_value", "entries_used")] + [("general_kind", ctypes.c_uint), ("unicode_kind", ctypes.c_uint)]


# Where the public PyDictObject keeps its keys pointer: after the object
# header, ma_used and ma_version_tag, on each of those versions.
MA_KEYS = 4 * ctypes.sizeof(ctypes.c_void_p)
PERTURB_SHIFT = 5


@pytest.fixture(scope="module")
def keys_layout(forumstat):
    """The module's own copy of the layout, read from its memory: where the
    symbol table puts it, moved by as much as the loaded start-up function
    is from its place in the table."""
    places = {}
    listing = subprocess.check_output(["nm", "--demangle", forumstat.__file__])
    for line in listing.decode("utf-8").splitlines():
        defined = re.match(r"([0-9a-f]+) \w (.*)$", line)  # an undefined one has no place
        if defined:
            places[defined.group(2)] = int(defined.group(1), 16)
    start_up = ctypes.PyDLL(forumstat.__file__).PyInit_forumstat
    shift = ctypes.cast(start_up, ctypes.c_void_p).value - places["PyInit_forumstat"]
    return KeysLayout.from_address(shift + places["forumstat::records::keys_layout"])


def byte_at(address):
    return ctypes.c_uint8.from_address(address).value


def entry_position(keys, layout, key):
    """Where the probe of the dict's lookup finds `key`'s entry in the index
    table, read by the module's layout (-1 for a free slot: absent)."""
    log2_size = byte_at(keys + layout.log2_size)
    width = 1 << (byte_at(keys + layout.log2_index_bytes) - log2_size)
    index_type = {1: ctypes.c_int8, 2: ctypes.c_int16, 4: ctypes.c_int32, 8: ctypes.c_int64}
    mask = (1 << log2_size) - 1
    perturb = hash(key) % (1 << 64)
    slot = perturb & mask
    while True:
        index = index_type[width].from_address(keys + layout.indices + slot * width).value
        if index == -1:
            return -1
        entries = keys + layout.indices + (1 << byte_at(keys + layout.log2_index_bytes))
        entry = entries + index * layout.entry_size + layout.entry_key
        if index >= 0 and ctypes.c_void_p.from_address(entry).value == id(key):
            return index
        perturb >>= PERTURB_SHIFT
        slot = mask & (slot * 5 + perturb + 1)


def with_keys_deleted():
    record = dict(("k%d" % i, i) for i in range(40))
    for i in range(0, 40, 3):
        del record["k%d" % i]
    return record


@in_place_only
@only_py3
@pytest.mark.skipif(sys.version_info[:2] not in KEYS_LAYOUT_VERSIONS,
                    reason="this version's walks give no hints")
@pytest.mark.parametrize("make", [
    lambda: json.loads('{"author": "ann", "title": "t", "body": "b", "answers": []}'),
    lambda: dict(("k%d" % i, str(i)) for i in range(300)),      # two-byte indices
    lambda: dict(("k%d" % i, i) for i in range(70000)),         # four-byte indices
    with_keys_deleted,
], ids=["decoded record", "300 keys", "70,000 keys", "keys deleted"])
def test_the_keys_layout_is_this_interpreters(keys_layout, make):
    # Every key's entry, found by the lookup's own probe through the
    # module's offsets, holds that key and its value.
    record = make()
    keys = ctypes.c_void_p.from_address(id(record) + MA_KEYS).value
    assert byte_at(keys + keys_layout.kind) == keys_layout.unicode_kind
    entries = keys + keys_layout.indices + (1 << byte_at(keys + keys_layout.log2_index_bytes))
    for key, value in record.items():
        index = entry_position(keys, keys_layout, key)
        assert index >= 0, key
        entry = entries + index * keys_layout.entry_size
        assert ctypes.c_void_p.from_address(entry + keys_layout.entry_value).value == id(value)
    assert entry_position(keys, keys_layout, "absent key") == -1
    # The entries taken so far, deleted ones included until the table is
    # made anew.
    used = ctypes.c_ssize_t.from_address(keys + keys_layout.entries_used).value
    assert used == (40 if make is with_keys_deleted else len(record))


@in_place_only
@only_py3
@pytest.mark.skipif(sys.version_info[:2] not in KEYS_LAYOUT_VERSIONS,
                    reason="this version's walks give no hints")
def test_the_general_kind_is_this_interpreters(keys_layout):
    # A dict that has held a key of another type is of the general kind,
    # whose entries the hints do not read.
    record = {"author": "ann"}
    record[1] = 2
    del record[1]
    keys = ctypes.c_void_p.from_address(id(record) + MA_KEYS).value
    assert byte_at(keys + keys_layout.kind) == keys_layout.general_kind
