"""Which of forumstat's version-bound fast paths the built module holds on
this interpreter, so that a version where one silently turns off (a version
check that no longer matches, a header that changed) fails here rather than
only in the bench.

On Python 3 the record reads take their short road while the interpreter's
own mark says that a dict's keys are all exact str
(src/forumstat/records/dictkeys.cpp, read through each version's internal
header).  Where the mark is read, the function that reads it loads a field
of the dict and then a byte of its keys object; this test finds the two
offsets in the disassembly and checks them against the running interpreter's
dicts.  Where it is not, the function returns false without reading memory.
2.7's own road (its dict table and the prefetching walks) is checked by
tests/test_prefetch.py."""
import ctypes
import json
import re
import subprocess
import sys

import pytest

from conftest import in_place_only, run_python
from py23 import PY2

# The Python 3 versions whose dict-keys mark the module reads; every other
# 3.x takes the ordinary subscript and dict operations.
DICT_KINDS_VERSIONS = [(3, 11), (3, 12), (3, 13)]

READER = "forumstat::records::keys_are_all_str(_object*)"
COPY = re.compile(r"\bmov\s+%(\w+),%(\w+)$")
LOAD = re.compile(r"\bmov\s+(0x[0-9a-f]+)?\(%(\w+)\),%(\w+)$")
PADDING = re.compile(r"(?:(?:data16|cs)\s+)*nop")
BYTE_READ = re.compile(r"\b(?:cmpb\s+\$0x0,|movzbl\s+|movzbw\s+|movb\s+)(0x[0-9a-f]+)?\(%(\w+)\)")

pytestmark = [
    pytest.mark.skipif(PY2, reason="Python 3 only: 2.7's record reads use its dict "
                                   "table, checked by tests/test_prefetch.py"),
    in_place_only,  # the wheel's copy is stripped of the function names
]


@pytest.fixture(scope="module")
def reader(forumstat):
    """The instructions of the function that reads the mark, one a line."""
    listing = subprocess.check_output(
        ["objdump", "--disassemble", "--demangle", "--no-show-raw-insn", forumstat.__file__])
    lines, inside = [], False
    for line in listing.decode("utf-8").splitlines():
        if line.endswith(">:"):
            inside = line.endswith("<%s>:" % READER)
        elif inside and "\t" in line:
            lines.append(line.split("\t", 1)[1].strip())
    assert lines, "no function %s in %s" % (READER, forumstat.__file__)
    return lines


def offsets_read(reader):
    """(offset of the keys pointer in the dict, offset of the kind byte in
    the keys object), or None when the function reads no field of its
    argument.  The argument comes in %rdi, and may be copied to other
    registers first (as an instrumented build does)."""
    argument, keys = {"rdi"}, None
    for line in reader:
        copy, load, byte = COPY.search(line), LOAD.search(line), BYTE_READ.search(line)
        if copy and copy.group(1) in argument:
            argument.add(copy.group(2))
        elif load and keys is None and load.group(2) in argument:
            keys = (int(load.group(1) or "0", 16), load.group(3))
            argument.discard(keys[1])
        elif byte and keys is not None and byte.group(2) == keys[1]:
            return keys[0], int(byte.group(1) or "0", 16)
    return None


def kind_byte(dictionary, offsets):
    keys = ctypes.c_void_p.from_address(id(dictionary) + offsets[0]).value
    return ctypes.c_uint8.from_address(keys + offsets[1]).value


def with_int_key_added():
    record = {"author": "ann"}
    record[1] = 2
    del record[1]
    return record  # the mark is cleared for good, though only str keys remain


def test_the_dict_kinds_mark_is_read_where_expected(reader):
    active = sys.version_info[:2] in DICT_KINDS_VERSIONS
    offsets = offsets_read(reader)
    if not active:
        assert offsets is None, reader
        # The no-operations that pad the function to its end name memory
        # too ("nopl (%rax)"), without reading it.
        assert not any(re.search(r"\(%r\w+\)", line) and "rsp" not in line and "rbp" not in line
                       and not PADDING.match(line)
                       for line in reader), reader
        return
    assert offsets is not None, "the dict-keys mark is not read on %s: %s" % (
        sys.version.split()[0], reader)


@pytest.mark.skipif(sys.version_info[:2] not in DICT_KINDS_VERSIONS,
                    reason="this version's dicts are read by the ordinary operations")
@pytest.mark.parametrize("dictionary, all_str", [
    ({"author": "ann", "title": "t"}, True),
    (json.loads('{"author": "ann", "answers": []}'), True),
    ({}, True),
    ({1: "one"}, False),
    ({"author": "ann", 1: "one"}, False),
    ({("a",): 1}, False),
    (with_int_key_added(), False),
], ids=["str keys", "decoded", "empty", "int key", "str and int", "tuple", "int key removed"])
def test_the_offsets_read_are_this_interpreters_layout(reader, dictionary, all_str):
    # The byte read is the mark of this very interpreter's dicts: non-zero
    # exactly while every key stored has been an exact str.
    assert (kind_byte(dictionary, offsets_read(reader)) != 0) == all_str


# The titles step does re.sub's work itself, on 3.11 to 3.13, where `re.sub`
# is the standard library's function (src/forumstat/re_sub.cpp): its code
# then never runs, which the specialising interpreter shows, since running a
# function's code rewrites its instructions into their specialised forms.
# In a fresh interpreter, with a stand-in NLTK (the real one's import calls
# re.sub), re.sub's instructions are as compiled until a call runs them.
RE_SUB_VERSIONS = [(3, 11), (3, 12), (3, 13)]
RE_SUB_RUNS = r"""
import dis, re, sys
sys.path.insert(0, %r)
import forumstat

def instructions():
    return [i.opname for i in dis.get_instructions(re.sub.__code__, adaptive=True)]

compiled = instructions()
data = [{"title": "[A] b%%d" %% i} for i in range(3000)]
forumstat.flatten_questions_titles(data)
print(instructions() != compiled)
forumstat.re = type(sys)("general")
forumstat.re.compile = re.compile
forumstat.re.sub = lambda *args: re.sub(*args)
forumstat.flatten_questions_titles(data)
print(instructions() != compiled)
"""


@pytest.mark.skipif(sys.version_info[:2] < (3, 11),
                    reason="3.10 does not specialise the instructions that it runs, "
                           "which is what shows here whether re.sub's code ran")
def test_the_titles_re_sub_is_done_by_the_module(tmpdir):
    nltk = tmpdir.mkdir("nltk")
    nltk.join("__init__.py").write("")
    nltk.join("util.py").write("def ngrams(*args):\n    return iter(())\n")
    status, out, err = run_python(RE_SUB_RUNS % str(tmpdir))
    assert status == 0, err
    ran_by_module, ran_by_call = out.split()
    # The second run, through a function of Python that calls re.sub, shows
    # that the check can tell.
    assert ran_by_call == "True"
    expected = "False" if sys.version_info[:2] in RE_SUB_VERSIONS else "True"
    assert ran_by_module == expected, "re.sub's code ran on %s" % sys.version.split()[0]
