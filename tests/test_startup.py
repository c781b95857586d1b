"""Module start-up: the module dictionary, the function objects, the imports
and the start-up builtins, and how a failed start-up is reported."""
from __future__ import print_function

import json
import subprocess
import sys
import types

import pytest

from conftest import EXT_SUFFIX, ROOT, in_place_only, run_python
import signatures
from py23 import PY3, builtins as __builtin__

# The function table, in order of creation.
TABLE = [name for name, _, _ in signatures.FORUMSTAT]
KEYWORD_FUNCTIONS = [name for name in TABLE
                     if name.startswith("get_most_")]
ONE_ARGUMENT_FUNCTIONS = [name for name in TABLE if name not in KEYWORD_FUNCTIONS]
FUNCTIONS = KEYWORD_FUNCTIONS + ONE_ARGUMENT_FUNCTIONS


def test_source_file_is_a_byte_string(forumstat):
    assert forumstat.SOURCE_FILE == "./scrapping-results.json"
    assert type(forumstat.SOURCE_FILE) is str


def test_module_dictionary(forumstat):
    names = vars(forumstat)
    assert forumstat.__doc__ is None
    assert forumstat.__name__ == "forumstat"
    assert names["__builtins__"] is __builtin__
    assert names["__test__"] == {} and type(names["__test__"]) is dict
    import operator, string, nltk, re, sys
    for name, module in [("operator", operator), ("string", string),
                         ("nltk", nltk), ("json", json), ("re", re)]:
        assert names[name] is module
    assert names["ngrams"] is sys.modules["nltk.util"].ngrams
    for name in FUNCTIONS:
        assert name in names
    for held in ("sorted", "all", "open"):
        assert held not in names


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_plain_builtin_functions(forumstat, name):
    function = getattr(forumstat, name)
    assert type(function) is types.BuiltinFunctionType
    assert function.__name__ == name
    assert function.__module__ == "forumstat"
    assert function.__doc__ is None
    assert function.__self__ is None

    class Holder(object):
        attribute = function

    # A built-in function does not turn into a method on a class.
    assert Holder().attribute is function


@pytest.mark.parametrize("name", ONE_ARGUMENT_FUNCTIONS)
@pytest.mark.parametrize("call, message", [
    (lambda f: f(), "%s() takes exactly one argument (0 given)"),
    (lambda f: f(1, 2), "%s() takes exactly one argument (2 given)"),
    (lambda f: f(file=1), "%s() takes no keyword arguments"),
    (lambda f: f(1, d=1), "%s() takes no keyword arguments"),
])
def test_one_argument_functions_are_rejected_by_the_host(forumstat, name, call, message):
    with pytest.raises(TypeError) as excinfo:
        call(getattr(forumstat, name))
    # Python 3's own message names the function with its module.
    assert str(excinfo.value) == message % (("forumstat." if PY3 else "") + name)
    # The host rejects the call before the function runs: no entry of ours.
    assert not [entry for entry in excinfo.traceback
                if entry.frame.code.raw.co_filename == "<forumstat>"]


IMPORT_HOOK = r"""
import __builtin__, json
real_import = __builtin__.__import__
seen = []
def hook(name, globals=None, locals=None, fromlist=None, level=-1, *extra):
    if isinstance(globals, dict) and globals.get("__name__") == "forumstat":
        seen.append({"name": name, "nargs": 5 + len(extra),
                     "locals": repr(locals), "fromlist": fromlist,
                     "level": level, "own_dict": globals is not None})
    return real_import(name, globals, locals, fromlist, level, *extra)
__builtin__.__import__ = hook
import forumstat
__builtin__.__import__ = real_import
print(json.dumps(seen))
"""


def test_imports_go_through_the_current_import_hook():
    status, out, err = run_python(IMPORT_HOOK)
    assert status == 0, err
    seen = json.loads(out)
    # The level of `import x`: -1 (relative first) on 2.7, absolute on 3.
    level = 0 if PY3 else -1
    assert [(call["name"], call["fromlist"], call["level"]) for call in seen] == [
        ("operator", [], level),
        ("string", [], level),
        ("nltk", [], level),
        ("nltk.util", ["ngrams"], level),
        ("json", [], level),
        ("re", [], level),
    ]
    assert all(call["locals"] == "{}" and call["nargs"] == 5 for call in seen)


FAILED_START = r"""
import __builtin__, sys, json, traceback
saved = dict(vars(__builtin__))
%s
try:
    import forumstat
except Exception as e:
    vars(__builtin__).update(saved)
    tb = [(name, line) for _, line, name, _ in traceback.extract_tb(sys.exc_info()[2])]
    module = sys.modules.get("forumstat")
    names = sorted(vars(module)) if module is not None else None
    print(json.dumps({"type": type(e).__name__, "message": str(e),
                      "entries": [e for e in tb if e[0].startswith("init")],
                      "names": names}))
else:
    print(json.dumps({"type": None}))
"""

BLOCK_NLTK = "sys.modules['nltk'] = None  # makes `import nltk` fail"
NO_NGRAMS = "import nltk.util; del sys.modules['nltk.util'].ngrams"
NO_SORTED = "import __builtin__; del __builtin__.sorted"
NO_OPEN = "import __builtin__; del __builtin__.open"


if PY3:
    import importlib
    NO_NLTK = ("ModuleNotFoundError", "import of nltk halted; None in sys.modules")
    NO_NGRAMS_ERROR = ("ImportError", "cannot import name 'ngrams' from 'nltk.util' (%s)"
                       % importlib.import_module("nltk.util").__file__)
else:
    NO_NLTK = ("ImportError", "No module named nltk")
    NO_NGRAMS_ERROR = ("ImportError", "cannot import name ngrams")


@pytest.mark.parametrize("prepare, error, message, line, bound, unbound", [
    (BLOCK_NLTK, NO_NLTK[0], NO_NLTK[1], 3,
     ["operator", "string"], ["nltk", "ngrams", "json", "re", "SOURCE_FILE"]),
    (NO_NGRAMS, NO_NGRAMS_ERROR[0], NO_NGRAMS_ERROR[1], 4,
     ["operator", "string", "nltk"], ["ngrams", "json", "re"]),
    (NO_SORTED, "NameError", "name 'sorted' is not defined", 1,
     [], ["operator", "string"]),
    (NO_OPEN, "NameError", "name 'open' is not defined", 1,
     [], ["operator"]),
])
def test_failed_start_up(prepare, error, message, line, bound, unbound):
    status, out, err = run_python(FAILED_START % prepare)
    assert status == 0, err
    result = json.loads(out)
    assert (result["type"], result["message"]) == (error, message)
    assert result["entries"] == [["init forumstat", line]]
    if PY3:
        # Python 3 registers an extension module only when its start-up
        # returns it: a failed one leaves nothing in sys.modules.
        assert result["names"] is None
        return
    # Names bound by the steps before the failing one stay in the module.
    for name in bound:
        assert name in result["names"]
    for name in unbound:
        assert name not in result["names"]
    assert "__builtins__" in result["names"]


HELD_BUILTINS = r"""
import __builtin__, json, os
calls = []
real_sorted = __builtin__.sorted
def recording_sorted(*args, **kwargs):
    calls.append([len(args), real_sorted(kwargs)])
    return real_sorted(*args, **kwargs)
__builtin__.sorted = recording_sorted
import forumstat
__builtin__.sorted = real_sorted
del calls[:]  # what the imports themselves sorted
forumstat.get_most_active_users([{"author": "a"}], 1)
print(json.dumps(calls))
"""


def test_sorted_is_fetched_once_at_start_up():
    status, out, err = run_python(HELD_BUILTINS)
    assert status == 0, err
    # The rankings call what `__builtin__.sorted` was at start-up.
    assert json.loads(out) == [[1, ["key", "reverse"]]]


def test_rebinding_sorted_later_changes_nothing(forumstat, rebind):
    def broken(*args, **kwargs):
        raise AssertionError("the held sorted must be used")
    rebind("sorted", broken, module=__builtin__)
    rebind("sorted", broken)
    assert forumstat.get_most_active_users(
        [{"author": "a"}, {"author": "b"}, {"author": "b"}], 5) == [("b", 2), ("a", 1)]


MAIN_MARKER = r"""
import ctypes, glob, os, sys, sysconfig
path = os.path.abspath("forumstat" + (sysconfig.get_config_var("EXT_SUFFIX") or ".so"))
ctypes.c_int.in_dll(ctypes.CDLL(path), "forumstat_module_is_main").value = 1
import forumstat
print(forumstat.__name__, forumstat.get_most_active_users.__module__,
      sys.modules["forumstat"] is forumstat)
"""


def test_main_module_marker_renames_the_module():
    status, out, err = run_python(MAIN_MARKER)
    assert status == 0, err
    assert out.split() == ["__main__", "forumstat", "True"]


@in_place_only
@pytest.mark.parametrize("module", ["forumstat", "geodist"])
def test_import_from_the_repository_root_warns_of_nothing(module):
    # With every warning an error, the import fails on any warning it
    # raises, such as Python 2's ImportWarning for a folder that shares the
    # module's name but has no __init__.py.
    # `-c` puts the working directory, the root, first on the path.
    code = "import %s; print(%s.__file__)" % (module, module)
    process = subprocess.Popen([sys.executable, "-W", "error", "-c", code],
                               cwd=ROOT, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 0, err
    assert out.decode("utf-8").strip().endswith(module + EXT_SUFFIX)
