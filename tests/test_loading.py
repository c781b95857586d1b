"""load_json_data: decoding a forum dump, and the context-managed block
around it (the exit handler on every path, the handled exception)."""
from __future__ import print_function

import errno
import io
import json
import os
import sys

import pytest

from conftest import Recorder, our_entries, run_python
from py23 import PY3, only_py3, unicode

ENTRIES_OPEN = [("forumstat.load_json_data", 120)]
ENTRIES_LOAD = [("forumstat.load_json_data", 120), ("forumstat.load_json_data", 121)]


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("document", [
    [],
    {"a": 1},
    [{"title": "T", "body": "B", "author": None, "answers": [{"author": 3, "body": ""}]}],
    [u"caf\xe9 \u2200x", "plain ascii", 1, 2.5, 10 ** 20, True, None],
])
def test_decodes_the_document(forumstat, write_json, document):
    assert forumstat.load_json_data(write_json(document)) == document


def test_strings_come_back_as_unicode(forumstat, write_json):
    loaded = forumstat.load_json_data(write_json([{"author": "ascii"}]))
    assert [type(key) for key in loaded[0]] == [unicode]
    assert type(loaded[0][u"author"]) is unicode


def test_unicode_path(forumstat, write_json):
    # The other string type than `str`: unicode on 2.7, bytes on 3.
    path = write_json([1])
    other = path.encode("ascii") if PY3 else path.decode("ascii")
    assert forumstat.load_json_data(other) == [1]


def test_source_file_is_relative_to_the_working_directory(forumstat, tmpdir, monkeypatch):
    tmpdir.join("scrapping-results.json").write('[{"title": "here"}]')
    monkeypatch.chdir(tmpdir)
    assert forumstat.load_json_data(forumstat.SOURCE_FILE) == [{"title": "here"}]


def test_missing_file(forumstat, tmpdir):
    with pytest.raises(IOError) as excinfo:
        forumstat.load_json_data(str(tmpdir.join("absent.json")))
    assert excinfo.value.errno == errno.ENOENT
    assert our_entries(excinfo) == ENTRIES_OPEN


def test_wrong_argument_type_fails_in_open(forumstat):
    with pytest.raises(TypeError) as excinfo:
        forumstat.load_json_data(None)
    assert our_entries(excinfo) == ENTRIES_OPEN


@pytest.mark.parametrize("text", ["", "[1, 2", "{'single': 'quotes'}", u"\xff\xfe"])
def test_decoding_error_closes_the_file(forumstat, write_json, text):
    path = write_json(text=text)
    before = open_descriptors()
    with pytest.raises(ValueError) as excinfo:
        forumstat.load_json_data(path)
    assert open_descriptors() == before
    # One entry for the decoding step, one for the block around it.
    assert our_entries(excinfo) == ENTRIES_LOAD
    # The decoder's own frames lie beneath ours.
    assert excinfo.traceback[-1].frame.code.raw.co_filename.endswith(".py")


def test_json_is_looked_up_at_call_time(forumstat, write_json, rebind):
    path = write_json([1])
    fake = rebind("json", type("FakeJson", (), {})())
    fake.load = Recorder(result="decoded")
    assert forumstat.load_json_data(path) == "decoded"
    (args, kwargs), = fake.load.calls
    assert kwargs == {} and len(args) == 1
    stream = args[0]
    file_type = io.TextIOWrapper if PY3 else file  # noqa: F821 (2.7's file)
    assert isinstance(stream, file_type) and stream.name == path and stream.mode == "r"
    assert stream.closed


def test_json_unbound(forumstat, write_json, rebind):
    rebind.delete("json")
    path = write_json([1])
    before = open_descriptors()
    with pytest.raises(NameError) as excinfo:
        forumstat.load_json_data(path)
    assert str(excinfo.value) == "name 'json' is not defined"
    assert our_entries(excinfo) == ENTRIES_LOAD
    assert open_descriptors() == before


def test_json_found_among_the_builtins(forumstat, write_json, rebind):
    from py23 import builtins as __builtin__
    rebind.delete("json")
    rebind("json", json, module=__builtin__)
    assert forumstat.load_json_data(write_json([7])) == [7]


def test_handled_exception_is_kept_on_success(forumstat, write_json):
    path = write_json([1])
    try:
        raise KeyError("outer")
    except KeyError:
        outer = sys.exc_info()
        assert forumstat.load_json_data(path) == [1]
        assert sys.exc_info() == outer


# The start-up builtin `open` is fetched once, at start-up, so the block's
# handling of other context managers is seen in a fresh interpreter whose
# `open` is replaced before the import.
CONTEXT_MANAGERS = r"""
import __builtin__, json, sys, traceback

log = []

class Stream(object):
    def read(self, *args):
        return self.text

class Manager(object):
    def __init__(self, text, exit_result=False, exit_error=None):
        self.stream = Stream()
        self.stream.text = text
        self.exit_result = exit_result
        self.exit_error = exit_error
    def __enter__(self):
        log.append("enter")
        return self.stream
    def __exit__(self, *args):
        info = sys.exc_info()
        log.append(["exit", [a.__name__ if isinstance(a, type) else
                             type(a).__name__ for a in args],
                    info[1] is args[1]])
        if self.exit_error:
            raise self.exit_error
        return self.exit_result

class NoEnter(object):
    def __exit__(self, *args):
        log.append("exit")

class NoExit(object):
    def __enter__(self):
        log.append("enter")

class InstanceAttributes(object):
    def __init__(self):
        self.__enter__ = lambda: log.append("enter")
        self.__exit__ = lambda *a: log.append("exit")

class Classic:
    def __init__(self, text):
        self.stream = Stream()
        self.stream.text = text
        self.__enter__ = lambda: self.stream
        self.__exit__ = lambda *a: log.append(["exit", len(a)])

class Untrue(object):
    def __nonzero__(self):
        raise ZeroDivisionError("truth")
    __bool__ = __nonzero__

managers = {
    "good": lambda: Manager("[1, 2]"),
    "bad": lambda: Manager("[1, 2"),
    "suppress": lambda: Manager("[1, 2", exit_result=1),
    "exit-fails-on-success": lambda: Manager("[1]", exit_error=KeyError("exit")),
    "exit-fails-on-error": lambda: Manager("[1", exit_error=KeyError("exit")),
    "untrue": lambda: Manager("[1", exit_result=Untrue()),
    "no-enter": NoEnter,
    "no-exit": NoExit,
    "instance-attributes": InstanceAttributes,
    "classic": lambda: Classic("[3]"),
}
real_open = __builtin__.open
__builtin__.open = lambda name, *rest: (
    managers[name]() if name in managers else real_open(name, *rest))
import forumstat
__builtin__.open = real_open

results = {}
for name in sorted(managers):
    del log[:]
    try:
        raise IndexError("handled before the call")
    except IndexError:
        outer = sys.exc_info()[1]
        try:
            value = forumstat.load_json_data(name)
            # The handled exception is the one from before the call.
            outcome = ["returned", value, sys.exc_info()[1] is outer]
        except Exception as e:
            tb = traceback.extract_tb(sys.exc_info()[2])
            outcome = ["raised", type(e).__name__, str(e),
                       [[n, l] for _, l, n, _ in tb if n.startswith("forumstat")]]
    results[name] = {"outcome": outcome, "log": list(log)}
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def managed():
    status, out, err = run_python(CONTEXT_MANAGERS)
    assert status == 0, err
    return json.loads(out)


# The decoding error of "[1, 2" as each interpreter's json module gives it.
if PY3:
    BAD_ERROR, BAD_MESSAGE = "JSONDecodeError", "Expecting ',' delimiter: line 1 column 6 (char 5)"
else:
    BAD_ERROR, BAD_MESSAGE = "ValueError", "Expecting object: line 1 column 5 (char 4)"
EXIT_ON_ERROR = ["exit", [BAD_ERROR, BAD_ERROR, "traceback"], True]
EXIT_ON_SUCCESS = ["exit", ["NoneType", "NoneType", "NoneType"], False]


@pytest.mark.parametrize("name, outcome, log", [
    ("good", ["returned", [1, 2], True], ["enter", EXIT_ON_SUCCESS]),
    ("bad", ["raised", BAD_ERROR, BAD_MESSAGE,
             [["forumstat.load_json_data", 120], ["forumstat.load_json_data", 121]]],
     ["enter", EXIT_ON_ERROR]),
    ("suppress", ["returned", None, True], ["enter", EXIT_ON_ERROR]),
    ("exit-fails-on-success", ["raised", "KeyError", "'exit'",
                               [["forumstat.load_json_data", 120]]],
     ["enter", EXIT_ON_SUCCESS]),
    ("exit-fails-on-error", ["raised", "KeyError", "'exit'",
                             [["forumstat.load_json_data", 120]]],
     ["enter", EXIT_ON_ERROR]),
    ("untrue", ["raised", "ZeroDivisionError", "truth",
                [["forumstat.load_json_data", 120]]],
     ["enter", EXIT_ON_ERROR]),
    # __exit__ is looked up first, both on the type; neither is called
    # when one is missing.
    ("no-enter", ["raised", "AttributeError", "__enter__",
                  [["forumstat.load_json_data", 120]]], []),
    ("no-exit", ["raised", "AttributeError", "__exit__",
                 [["forumstat.load_json_data", 120]]], []),
    ("instance-attributes", ["raised", "AttributeError", "__exit__",
                             [["forumstat.load_json_data", 120]]], []),
    # Old-style instances: ordinary attribute lookup.  On 3 there are none:
    # the class is like any other, and its instance attributes do not count.
    ("classic", ["returned", [3], True], [["exit", 3]]) if not PY3 else
    ("classic", ["raised", "AttributeError", "__exit__",
                 [["forumstat.load_json_data", 120]]], []),
])
def test_context_managed_block(managed, name, outcome, log):
    assert managed[name]["outcome"] == outcome
    assert managed[name]["log"] == log


CHAINING = r"""
import json, sys
sys.path.insert(0, %(tests)r)
import openers
from openers import Managed, Opening
fs = openers.start()

def chain(path, **exit):
    try:
        raise LookupError("handled by the caller")
    except LookupError:
        try:
            fs.load_json_data(Opening(lambda: Managed(path, **exit)))
        except Exception as e:
            names = []
            while e is not None:
                names.append([type(e).__name__, e.__suppress_context__, e.__cause__ is None])
                e = e.__context__
            return names

print(json.dumps({"exit raises after the error": chain(%(bad)r, raises=True),
                  "exit raises after success": chain(%(good)r, raises=True),
                  "error passed on": chain(%(bad)r)}))
"""


@only_py3
def test_the_block_chains_exceptions_as_python_3_does(tmpdir):
    # An exception raised while another is handled has it as its context:
    # the exit handler's error has the decoding error, which has the one the
    # caller was handling.  Nothing is a cause, nothing suppresses its context.
    good, bad = tmpdir.join("good.json"), tmpdir.join("bad.json")
    good.write("[1]")
    bad.write("[1, 2")
    status, out, err = run_python(CHAINING % {
        "tests": os.path.dirname(os.path.abspath(__file__)),
        "good": str(good), "bad": str(bad)})
    assert status == 0, err
    chains = json.loads(out)
    assert chains == {
        "exit raises after the error": [["ExitFailed", False, True],
                                        ["JSONDecodeError", False, True],
                                        ["LookupError", False, True]],
        "exit raises after success": [["ExitFailed", False, True],
                                      ["LookupError", False, True]],
        "error passed on": [["JSONDecodeError", False, True],
                            ["LookupError", False, True]],
    }
