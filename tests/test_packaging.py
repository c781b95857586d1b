"""setup.py on an interpreter that the build does not support."""
import os
import subprocess

from conftest import ROOT, python3


def test_unsupported_interpreter_stops_with_one_line():
    # Before anything is compiled: the C++ would fail on Python 3's API with
    # pages of errors.
    process = subprocess.Popen([python3(), "setup.py", "build_ext", "--inplace"],
                               cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 1
    assert out == b""
    lines = err.decode("utf-8").splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("forumstat builds only for CPython 2.7")
    assert "not for CPython 3." in lines[0]
