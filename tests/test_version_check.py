"""The start-up interpreter check, run against made-up running versions in a
small program that embeds the interpreter (the real one always matches)."""
import os
import subprocess
import sysconfig

import pytest

from conftest import INSTALLED, ROOT
from py23 import PY3, only_py2, only_py3

SOURCES = ["tests/native/version_check.cpp"] + [
    os.path.join("src", "common", name)
    for name in ("startup.cpp", "error.cpp", "module.cpp", "trace.cpp", "entry.cpp")]


# The installed copy is tested without a compiler.
pytestmark = pytest.mark.skipif(
    INSTALLED, reason="builds a program with g++ from the repository's sources")


@pytest.fixture(scope="module")
def checker(tmpdir_factory):
    binary = str(tmpdir_factory.mktemp("native").join("version_check"))
    command = ["g++", "-std=c++17", "-Wall", "-Wextra",
               "-I", os.path.join(ROOT, "src"),
               "-isystem", sysconfig.get_paths()["include"], "-o", binary]
    command += [os.path.join(ROOT, source) for source in SOURCES]
    # The interpreter's library to embed it: python2.7, python3.11, ...
    library = "python" + (sysconfig.get_config_var("LDVERSION") or sysconfig.get_python_version())
    # Found at run time where it lies (pyenv's builds keep it outside the
    # loader's own paths).
    libdir = sysconfig.get_config_var("LIBDIR")
    command += ["-L" + libdir, "-Wl,-rpath," + libdir, "-l" + library]
    subprocess.check_call(command)
    return binary


def run(checker, running, *extra):
    process = subprocess.Popen([checker, "forumstat", running] + list(extra),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 0, err
    return out.decode("utf-8").strip(), err.decode("utf-8")


BUILT = sysconfig.get_python_version()  # "2.7", "3.11"
MESSAGE = ("compiletime version " + BUILT + " of module 'forumstat' does not match "
           "runtime version %s")


@only_py2("3 compares major.minor whole: the _py3 tests")
@pytest.mark.parametrize("running", ["2.7.18 (default, Sep 19 2023)", "2.7", "2x7.1"])
def test_matching_versions_are_silent(checker, running):
    out, err = run(checker, running)
    assert out == "continued"
    assert "RuntimeWarning" not in err


@only_py2("3 compares major.minor whole: the _py3 tests")
@pytest.mark.parametrize("running, shown", [
    ("3.7.1", "3.7"),     # first character differs
    ("2.6.9", "2.6"),     # third character differs
    ("1.5", "1.5"),
    ("27", "27"),         # too short: no third character
])
def test_mismatch_warns_and_goes_on(checker, running, shown):
    out, err = run(checker, running)
    assert out == "continued"
    assert "RuntimeWarning: " + MESSAGE % shown in err


# Built for 3, the leading "major.minor" of the running version must be the
# module's own, whole: a minor version has two digits since 3.10.
@only_py3
@pytest.mark.parametrize("running", [BUILT + ".2 (main, Mar 13 2023)", BUILT, BUILT + "rc1"])
def test_matching_versions_are_silent_py3(checker, running):
    test_matching_versions_are_silent(checker, running)


@only_py3
@pytest.mark.parametrize("running, shown", [
    ("3.1.0", "3.1"),
    (BUILT + "1.0", BUILT + "1"),   # 3.111
    ("3.%d.0" % (int(BUILT.split(".")[1]) + 1), "3.%d" % (int(BUILT.split(".")[1]) + 1)),
    ("2.7.18", "2.7"),
    ("4", "4"),
    ("x3.11", ""),
])
def test_mismatch_warns_and_goes_on_py3(checker, running, shown):
    test_mismatch_warns_and_goes_on(checker, running, shown)


def test_warning_turned_into_error_stops_start_up(checker):
    out, _ = run(checker, "3.1.0", "error")
    # The exception type's name as its type object gives it.
    name = "RuntimeWarning" if PY3 else "exceptions.RuntimeWarning"
    assert out == "stopped: %s: " % name + MESSAGE % "3.1"
