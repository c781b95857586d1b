"""The start-up interpreter check, run against made-up running versions in a
small program that embeds the interpreter (the real one always matches)."""
import os
import subprocess
import sysconfig

import pytest

from conftest import INSTALLED, ROOT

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
    command += ["-L" + sysconfig.get_config_var("LIBDIR"), "-lpython2.7"]
    subprocess.check_call(command)
    return binary


def run(checker, running, *extra):
    process = subprocess.Popen([checker, "forumstat", running] + list(extra),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 0, err
    return out.strip(), err


MESSAGE = ("compiletime version 2.7 of module 'forumstat' does not match "
           "runtime version %s")


@pytest.mark.parametrize("running", ["2.7.18 (default, Sep 19 2023)", "2.7", "2x7.1"])
def test_matching_versions_are_silent(checker, running):
    out, err = run(checker, running)
    assert out == "continued"
    assert "RuntimeWarning" not in err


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


def test_warning_turned_into_error_stops_start_up(checker):
    out, _ = run(checker, "3.1.0", "error")
    assert out == "stopped: exceptions.RuntimeWarning: " + MESSAGE % "3.1"
