"""Shared fixtures: the built modules, JSON files, subprocesses, tracebacks."""
from __future__ import print_function

import io
import json
import os
import subprocess
import sys
import sysconfig
import traceback

import pytest
from py23 import PY3, unicode

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REALDATA = os.path.join(os.path.dirname(ROOT), "shared", "realdata")
# With FORUMSTAT_INSTALLED set, the suite tests the modules installed in the
# running interpreter's environment (from the wheel, say), not a build in the
# repository; tests that need the in-place build or a compiler are skipped.
INSTALLED = bool(os.environ.get("FORUMSTAT_INSTALLED"))
# Where the built modules are imported from: the repository (the in-place
# build), unless FORUMSTAT_MODULE_DIR names another build of them, such as
# the sanitizer build, or the modules are the installed ones.
if INSTALLED:
    MODULE_DIR = sysconfig.get_path("platlib")
else:
    MODULE_DIR = os.path.abspath(os.environ.get("FORUMSTAT_MODULE_DIR") or ROOT)

# The in-place build's file name ending: ".so" for 2.7, with the
# interpreter's tag on 3 (".cpython-311-x86_64-linux-gnu.so"), so that the two
# builds lie side by side.
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX") or ".so"

# The root stays importable for bench/ and examples/; the modules' directory
# comes first, so that an in-place build there cannot shadow it.
for _path in (ROOT, MODULE_DIR):
    if _path in sys.path:
        sys.path.remove(_path)
    sys.path.insert(0, _path)

in_place_only = pytest.mark.skipif(
    INSTALLED, reason="about the in-place build in the repository, "
                      "not an installed copy")


def pytest_configure(config):
    # scripts/suites.py (make test) runs the tests marked so after the
    # others, one at a time in a process of their own, not in pytest-xdist's
    # worker processes.
    config.addinivalue_line(
        "markers", "serial: measures its process's memory or references, or signals "
                   "processes that it times; runs one at a time, outside xdist's workers")
    if not INSTALLED:
        return
    import forumstat
    import forumtext
    import geodist
    for module in (forumstat, geodist, forumtext):
        if (os.path.realpath(os.path.dirname(module.__file__))
                != os.path.realpath(MODULE_DIR)):
            raise pytest.UsageError("%s comes from %s, not from the installed "
                                    "copy in %s" % (module.__name__,
                                                    module.__file__, MODULE_DIR))


@pytest.fixture(scope="session")
def forumstat():
    import forumstat
    return forumstat


@pytest.fixture
def write_json(tmpdir):
    """Writes a JSON document (or raw text) to a file; returns its path."""
    counter = [0]

    def write(document=None, text=None):
        counter[0] += 1
        path = str(tmpdir.join("dump%d.json" % counter[0]))
        with io.open(path, "w", encoding="utf-8") as f:
            if text is None:
                text = json.dumps(document, ensure_ascii=False)
            f.write(text if isinstance(text, unicode) else text.decode("utf-8"))
        return path

    return write


def realdata_path(name):
    path = os.path.join(REALDATA, name)
    if not os.path.exists(path):
        pytest.skip("real forum dumps not found at %s" % REALDATA)
    return path


def entries(tb):
    """The (function name, line) pairs of a traceback, outermost first."""
    return [(name, line) for _, line, name, _ in traceback.extract_tb(tb)]


def our_entries(excinfo, prefix="forumstat"):
    """The traceback entries that our modules added (names starting with
    `prefix` or "genexpr"), outermost first."""
    return [(name, line) for name, line in entries(excinfo.tb)
            if name.startswith(prefix) or name == "genexpr"]


# On 3 the builtins module is `builtins`; the subprocesses' code names it by
# its 2.7 name.
PRELUDE = ("import sys, builtins; sys.modules['__builtin__'] = builtins\n"
           if PY3 else "")


def run_python(code, env=None, cwd=None):
    """Runs `code` in a fresh interpreter of this environment, with the
    repository importable and print as a function.  Returns (exit status,
    stdout, stderr)."""
    code = "from __future__ import print_function\n" + PRELUDE + code
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        [MODULE_DIR, ROOT]
        + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p])
    if env:
        environment.update(env)
    # By default in the directory the modules are imported from, which `-c`
    # puts first on the path.
    process = subprocess.Popen([sys.executable, "-c", code], cwd=cwd or MODULE_DIR,
                               env=environment, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, out.decode("utf-8"), err.decode("utf-8")


def python3():
    """A Python 3.8 or later (which parses the stubs' syntax), /usr/bin's
    by preference."""
    for candidate in ("/usr/bin/python3", "python3"):
        try:
            subprocess.check_output(
                [candidate, "-c", "import sys; assert sys.version_info >= (3, 8)"],
                stderr=subprocess.STDOUT)
            return candidate
        except (OSError, subprocess.CalledProcessError):
            pass
    pytest.fail("no Python 3.8 or later found (python3)")


def same(a, b):
    """Equal values of the same types, containers compared item by item in
    their iteration order (dicts too), floats by their representation (so
    NaN is NaN and -0.0 is not 0.0)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return same(list(a.items()), list(b.items()))
    if isinstance(a, float):
        return repr(a) == repr(b)
    return a == b


class Recorder(object):
    """A stand-in for a module attribute that records how it is called."""

    def __init__(self, result=None, side_effect=None):
        self.calls = []
        self.result = result
        self.side_effect = side_effect

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.side_effect is not None:
            return self.side_effect(*args, **kwargs)
        return self.result


@pytest.fixture
def rebind(forumstat):
    """Rebinds attributes of a module for one test, then puts them back
    (or deletes them, when they did not exist)."""
    saved = []
    missing = object()

    def set_attribute(name, value, module=forumstat):
        saved.append((module, name, module.__dict__.get(name, missing)))
        setattr(module, name, value)
        return value

    def delete_attribute(name, module=forumstat):
        saved.append((module, name, module.__dict__.get(name, missing)))
        delattr(module, name)

    set_attribute.delete = delete_attribute
    yield set_attribute
    for module, name, value in reversed(saved):
        if value is missing:
            module.__dict__.pop(name, None)
        else:
            setattr(module, name, value)
