"""setup.py on an interpreter that the build does not support."""
import os
import subprocess

import pytest

from conftest import ROOT, python3


# setup.py run as an interpreter that it does not support: Python 3's
# interpreter presenting itself as another implementation, or as an older
# Python 3, so that the check runs on any machine of ours.
AS_ANOTHER_INTERPRETER = (
    "import platform, sys\n"
    "%s\n"
    "sys.argv = ['setup.py', 'build_ext', '--inplace']\n"
    "exec(compile(open('setup.py').read(), 'setup.py', 'exec'))\n")


@pytest.mark.parametrize("pretence, named", [
    ("platform.python_implementation = lambda: 'PyPy'", "PyPy 3."),
    # The last release before the floor: its own conversions and standard
    # library differ from those the modules and tools follow.
    ("sys.version_info = (3, 9, 18, 'final', 0)\n"
     "platform.python_version = lambda: '3.9.18'", "CPython 3.9.18"),
], ids=["another implementation", "3.9"])
def test_unsupported_interpreter_stops_with_one_line(pretence, named):
    # Before anything is compiled: the C++ would fail on another
    # implementation's API with pages of errors.
    process = subprocess.Popen([python3(), "-c", AS_ANOTHER_INTERPRETER % pretence],
                               cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 1
    assert out == b""
    lines = err.decode("utf-8").splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith(
        "forumstat builds only for CPython 2.7 (a wide-unicode build) or CPython 3.10 "
        "and later, not for " + named)
