"""No reference leaks: every public function, on its success paths and on each
of its failure rows, leaves the interpreter's reference count and its number
of live objects as it found them (tests/leakcheck.py says how that is
measured).  The measurements need the debug interpreter: `make leaks`.

This file: the self-tests of the measurement, start-up, load_json_data and
the counting rankings; test_leaks_analyses.py: the other functions.  The
machinery is in leakcases.py.  A new function gets its cases from tables:
one row in a KEYWORD_FUNCTIONS table for its argument binding and the
conversion of its number parameters (one_argument_cases for a one-argument
function), and rows of its own for its data, its names looked up at call
time and its exit paths.
"""
import json
import os
import sys

import pytest

import leakcheck
from conftest import EXT_SUFFIX, realdata_path, run_python
from long_forums import leak_rows
from py23 import PY3
import signatures
pytest.register_assert_rewrite("leakcases")
from leakcases import *  # noqa: E402,F401,F403 (the cases' objects and generators)

TESTS = os.path.dirname(os.path.abspath(__file__))

# The counts are the whole process's: a second thread (pytest-xdist's link to
# its controller) would change them between the measurement's reads.  So
# these tests run alone, in a process of their own.
pytestmark = pytest.mark.serial


# (function, [(parameter, value, conversion)], first line)
ARGUMENTS = {"data": (FORUM, None), "d": (FORUM, None), "limit": (3, "int")}
KEYWORD_FUNCTIONS = [(name, [(p,) + ARGUMENTS[p] for p in parameters], line)
                     for name, parameters, line in signatures.RANKINGS]


# ---------------------------------------------------------------------------
# The forum data and the names looked up at call time, function by function.

def ranking_call(f, files):
    return f(FORUM, 3)


ACTIVE_USERS = [
    ("real forum", coffee_forum, None, None),
    ("empty forum", list, None, None),
    ("generator", lambda: iter(FORUM), None, None),
    ("author changing between reads", lambda: [Cycling("author", [u"a", u"b"])] * 3,
     None, None),
    ("not iterable", lambda: 5, TypeError, 14),
    ("iterator raises halfway", lambda: halfway(FORUM[:3]), Halfway, 14),
    ("record not subscriptable", lambda: FORUM[:2] + [[1]], TypeError, 15),
    ("record without author", lambda: FORUM[:2] + [{}], KeyError, 15),
    ("author unhashable", lambda: [{"author": []}], TypeError, 15),
    ("author's hash raises", lambda: [{"author": HashRaises()}], Halfway, 15),
    ("authors' comparison raises",
     lambda: [{"author": EqRaises()}, {"author": EqRaises()}], Halfway, 15),
    ("second read fails", lambda: [FailsOnRead("author", u"a", 1)], Halfway, 16),
    ("read for the increment fails",
     lambda: [{"author": u"a"}, FailsOnRead("author", u"a", 1)], Halfway, 18),
    # The third record's first read finds "c" counted, its second read gives
    # "a", which is not.
    ("author not counted at the increment",
     lambda: [Cycling("author", [u"a", u"b", u"c"])] * 3, KeyError, 18),
    # A table of str keys, turned into a dict by a key of another type.
    ("str authors, then others",
     lambda: [{"author": a} for a in [u"a", u"b", None, u"a", 7, u"b"]], None, None),
    ("many str authors", lambda: [{"author": u"a%d" % n} for n in range(300)], None, None),
    ("author unhashable after str authors",
     lambda: [{"author": u"a"}, {"author": u"b"}, {"author": []}], TypeError, 15),
]

HELPFUL_USER = [
    ("real forum", coffee_forum, None, None),
    ("empty forum", list, None, None),
    ("answers a generator", lambda: [{"answers": (a for a in [{"author": 1}] * 3)}], None, None),
    ("not iterable", lambda: None, TypeError, 47),
    ("iterator raises halfway", lambda: halfway(FORUM[:3]), Halfway, 47),
    ("record not subscriptable", lambda: [5], TypeError, 48),
    ("record without answers", lambda: FORUM[:2] + [{}], KeyError, 48),
    ("answers not iterable", lambda: [{"answers": 5}], TypeError, 48),
    ("answers raise halfway", lambda: [{"answers": halfway([{"author": 1}])}], Halfway, 48),
    ("answer not subscriptable", lambda: [{"answers": [None]}], TypeError, 49),
    ("answer without author", lambda: [{"answers": [{"author": 1}, {}]}], KeyError, 49),
    ("author unhashable", lambda: [{"answers": [{"author": {}}]}], TypeError, 49),
    ("second read fails", lambda: [{"answers": [FailsOnRead("author", 1, 1)]}], Halfway, 50),
    ("read for the increment fails",
     lambda: [{"answers": [{"author": 1}, FailsOnRead("author", 1, 1)]}], Halfway, 52),
]

ANSWERED_QUESTIONS = [
    ("real forum", coffee_forum, None, None),
    ("empty forum", list, None, None),
    ("equal titles", lambda: FORUM + FORUM[:5], None, None),
    ("not iterable", lambda: 1.5, TypeError, 60),
    ("iterator raises halfway", lambda: halfway(FORUM[:3]), Halfway, 60),
    ("record not subscriptable", lambda: [[]], TypeError, 61),
    ("record without answers", lambda: [{"title": u"t"}], KeyError, 61),
    ("record without title", lambda: [{"answers": []}], KeyError, 61),
    ("answers without length", lambda: [{"answers": None, "title": u"t"}], TypeError, 61),
    ("answers a generator", lambda: [{"answers": iter([]), "title": u"t"}], TypeError, 61),
    ("title unhashable", lambda: [{"answers": [], "title": []}], TypeError, 61),
    ("str titles, then others",
     lambda: [{"answers": [], "title": t} for t in [u"a", u"b", u"a", None, u"b"]], None, None),
]


# load_json_data: the files it reads (made by the `files` fixture), and what
# a rebound `json` does.

FILES = {
    "forum": json.dumps(forum(10)),
    "invalid": "[{\"title\": ",
    "empty": "",
    "object": "{\"a\": [1, 2.5, null, true]}",
}


def loading(name):
    return lambda f, files: f(files[name])


LOADING = [
    Case("load_json_data", "forum file", loading("forum")),
    # The other type of path: unicode on 2.7, bytes on 3.
    Case("load_json_data", "bytes path" if PY3 else "unicode path",
         lambda f, files: f(files["forum"].encode("utf-8") if PY3
                            else files["forum"].decode("utf-8"))),
    Case("load_json_data", "real forum",
         lambda f, files: f(realdata_path("coffee-forum.json"))),
    Case("load_json_data", "object", loading("object")),
    Case("load_json_data", "no such file", loading("missing"), IOError, [120]),
    Case("load_json_data", "directory", loading("directory"), IOError, [120]),
    # On 3 an int is a file descriptor (rows below).
    Case("load_json_data", "not a path", lambda f, files: f(None if PY3 else 5),
         TypeError, [120]),
    Case("load_json_data", "invalid JSON", loading("invalid"), ValueError, [120, 121]),
    Case("load_json_data", "empty file", loading("empty"), ValueError, [120, 121]),
]
if PY3:
    # Python 3's open takes a file descriptor, which the block then closes,
    # on success and on failure alike.
    def descriptor(name):
        return lambda f, files: f(os.open(files[name], os.O_RDONLY))

    LOADING += [
        Case("load_json_data", "file descriptor", descriptor("forum")),
        Case("load_json_data", "file descriptor, invalid JSON", descriptor("invalid"),
             ValueError, [120, 121]),
        Case("load_json_data", "path with a null byte",
             lambda f, files: f(files["forum"] + "\0"), ValueError, [120]),
    ]
LOADING += rebinding_cases("load_json_data", [
    ("json unbound", lambda rebind: rebind.delete("json"), NameError, [120, 121]),
    ("json without load", lambda rebind: rebind("json", Namespace()),
     AttributeError, [120, 121]),
    ("json.load raises", lambda rebind: rebind("json", Namespace(load=raise_halfway)),
     Halfway, [120, 121]),
    # A KeyError set by C code is not normalised yet when the exit handler
    # gets it.
    ("json.load raises from C", lambda rebind: rebind("json", Namespace(load={}.__getitem__)),
     KeyError, [120, 121]),
    ("json.load returns the stream",
     lambda rebind: rebind("json", Namespace(load=lambda stream: stream)), None, []),
], loading("forum"))


CASES = []
for _function, _parameters, _first_line in KEYWORD_FUNCTIONS:
    CASES += keyword_cases(_function, _parameters, _first_line)
CASES += data_cases("get_most_active_users", ACTIVE_USERS)
# Lists long enough for the walks to look ahead (long_forums.py).
CASES += data_cases("get_most_active_users", leak_rows(15))
CASES += rebinding_cases("get_most_active_users", operator_rows(19), ranking_call)
CASES += data_cases("get_most_helpful_user", HELPFUL_USER)
CASES += data_cases("get_most_helpful_user", leak_rows(48, 49))
CASES += rebinding_cases("get_most_helpful_user", operator_rows(54), ranking_call)
CASES += data_cases("get_most_answered_questions", ANSWERED_QUESTIONS)
CASES += data_cases("get_most_answered_questions", leak_rows(61))
CASES += rebinding_cases("get_most_answered_questions", operator_rows(62), ranking_call)
CASES += LOADING
CASES += one_argument_cases("load_json_data", "forum.json")


@pytest.fixture(scope="module")
def files(tmpdir_factory):
    folder = tmpdir_factory.mktemp("leaks")
    paths = {"missing": str(folder.join("missing.json")), "directory": str(folder)}
    for name, text in FILES.items():
        path = folder.join(name + ".json")
        path.write(text)
        paths[name] = str(path)
    return paths


@needs_debug
def test_the_modules_are_the_debug_build(forumstat):
    # The debug interpreter would also load a release build: on 2.7 one that
    # links the other libpython, on 3 one whose own reference counting the
    # interpreter's total does not see.
    import geodist
    for module in (forumstat, geodist):
        assert module.__file__.endswith(EXT_SUFFIX if PY3 else "_d.so")
    if PY3:
        assert EXT_SUFFIX.startswith(".cpython-") and "d-" in EXT_SUFFIX


@needs_debug
def test_the_analyses_run_on_debug_builds_alone(forumstat):
    # Code built without Py_DEBUG counts none of its own reference changes in
    # the total, so any such extension module that a measured call reaches
    # (NLTK's `regex`, if installed from a release wheel) shows up as a
    # steady drift that no fault of ours causes.
    forumstat.analyze_data(FORUM[:3])
    suffix = EXT_SUFFIX if PY3 else "_d.so"
    release = sorted(
        module.__file__ for module in list(sys.modules.values())
        if getattr(module, "__file__", None) and module.__file__.endswith(".so")
        and not module.__file__.endswith(suffix))
    assert release == []


@needs_debug
def test_the_measurement_sees_a_leak():
    import ctypes
    kept = object()
    leak = leakcheck.measure(
        lambda: ctypes.pythonapi.Py_IncRef(ctypes.py_object(kept)))
    assert not leak.settled
    assert all(refs == leakcheck.CALLS_PER_PHASE for refs in leak.refs)
    held = []
    growth = leakcheck.measure(lambda: held.append(object()))
    assert not growth.settled
    assert all(objects == leakcheck.CALLS_PER_PHASE for objects in growth.objects[1:])
    assert leakcheck.measure(lambda: [object()]).settled


@needs_debug
@pytest.mark.parametrize("case", CASES, ids=[case.id for case in CASES])
def test_no_reference_leaks(rebind, files, case):
    check(case, rebind, files)


# ---------------------------------------------------------------------------
# Paths that need a fresh interpreter: a failed start-up, and the exit paths
# of load_json_data with stand-ins for open's file objects.  The failed
# start-up runs under every interpreter, for the sanitizer builds; it is
# measured under the debug interpreter.

STARTUP = r"""
import json, sys
sys.path.insert(0, %(tests)r)
import leakcheck

def failed_import():
    sys.modules.pop("forumstat", None)
    try:
        import forumstat
    except ImportError:
        return
    raise AssertionError("the import did not fail")

sys.modules["nltk"] = None   # makes `import nltk` fail
if leakcheck.AVAILABLE:
    failed = leakcheck.measure(failed_import)
    measured = {"settled": failed.settled, "measured": repr(failed)}
else:
    for _ in range(5):
        failed_import()
    measured = {}
del sys.modules["nltk"]
sys.modules.pop("forumstat", None)
import forumstat
measured["then"] = forumstat.get_most_active_users([{"author": "a"}], 1)
print(json.dumps(measured))
"""


def test_failed_start_up_leaks_nothing_and_a_retry_works():
    status, out, err = run_python(STARTUP % {"tests": TESTS})
    assert status == 0, err
    result = json.loads(out)
    assert result["then"] == [["a", 1]]
    if leakcheck.AVAILABLE:
        assert result["settled"], result["measured"]


# (path, the stand-in for open's result over the files `good` and `bad`, the
# exception's name, the lines of our traceback entries)
EXIT_PATHS = [
    ("exit suppresses the decoding error", "Managed(bad, returns=True)", None, []),
    ("exit returns true after success", "Managed(good, returns=1)", None, []),
    ("exit raises after the decoding error", "Managed(bad, raises=True)",
     "ExitFailed", [120]),
    ("exit raises after success", "Managed(good, raises=True)", "ExitFailed", [120]),
    ("exit result fails the truth test", "Managed(bad, returns=Truthless())",
     "ExitFailed", [120]),
    ("enter raises", "EnterFails(good)", "ExitFailed", [120]),
    ("no __enter__", "WithoutEnter()", "AttributeError", [120]),
    ("no __exit__", "WithoutExit()", "AttributeError", [120]),
    ("not a context manager", "5", "AttributeError", [120]),
]
if PY3:
    # Python 3 looks special methods up on the type only: an instance's own
    # __enter__ and __exit__ make no context manager.
    EXIT_PATHS += [
        ("old-style, suppressing", "OldStyle(bad, returns=True)", "AttributeError", [120]),
        ("old-style, passing the error on", "OldStyle(bad)", "AttributeError", [120]),
    ]
else:
    EXIT_PATHS += [
        ("old-style, suppressing", "OldStyle(bad, returns=True)", None, []),
        ("old-style, passing the error on", "OldStyle(bad)", "ValueError", [120, 121]),
    ]

EXITS = r"""
import json, sys, traceback
sys.path.insert(0, %(tests)r)
import leakcheck, openers
from openers import *
fs = openers.start()
good, bad = %(good)r, %(bad)r
results = {}
for path, standin in %(paths)r:
    argument = Opening(eval("lambda: " + standin))
    try:
        fs.load_json_data(argument)
        raised, lines = None, []
        call = lambda: fs.load_json_data(argument)
    except Exception as e:
        raised = type(e)
        lines = [line for _, line, name, _ in traceback.extract_tb(sys.exc_info()[2])
                 if name == "forumstat.load_json_data"]
        call = leakcheck.expecting(raised, fs.load_json_data, argument)
    measured = leakcheck.measure(call)
    results[path] = {"raised": raised and raised.__name__, "lines": lines,
                     "settled": measured.settled, "measured": repr(measured)}
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def exit_paths(tmpdir_factory):
    folder = tmpdir_factory.mktemp("exits")
    good, bad = folder.join("good.json"), folder.join("bad.json")
    good.write(json.dumps(forum(5)))
    bad.write("[1, 2")
    status, out, err = run_python(EXITS % {
        "tests": TESTS, "good": str(good), "bad": str(bad),
        "paths": [(path, standin) for path, standin, _, _ in EXIT_PATHS]})
    assert status == 0, err
    return json.loads(out)


@needs_debug
@pytest.mark.parametrize("path, standin, raises, lines", EXIT_PATHS,
                         ids=[row[0] for row in EXIT_PATHS])
def test_exit_paths_leak_nothing(exit_paths, path, standin, raises, lines):
    result = exit_paths[path]
    assert (result["raised"], result["lines"]) == (raises, lines)
    assert result["settled"], result["measured"]
