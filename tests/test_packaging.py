"""setup.py on an interpreter that the build does not support."""
import os
import subprocess

from conftest import ROOT, python3


# setup.py run as an interpreter that it does not support: Python 3's
# interpreter presenting itself as another implementation, so that the check
# runs on any machine of ours.
AS_OTHER_IMPLEMENTATION = (
    "import platform, sys\n"
    "platform.python_implementation = lambda: 'PyPy'\n"
    "sys.argv = ['setup.py', 'build_ext', '--inplace']\n"
    "exec(compile(open('setup.py').read(), 'setup.py', 'exec'))\n")


def test_unsupported_interpreter_stops_with_one_line():
    # Before anything is compiled: the C++ would fail on another
    # implementation's API with pages of errors.
    process = subprocess.Popen([python3(), "-c", AS_OTHER_IMPLEMENTATION],
                               cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 1
    assert out == b""
    lines = err.decode("utf-8").splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith(
        "forumstat builds only for CPython 2.7 (a wide-unicode build) or CPython 3.10 "
        "and later, not for PyPy 3.")
