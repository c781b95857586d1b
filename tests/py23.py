"""What the tests need to run on Python 2.7 and on Python 3 alike.

On 3 there is one text type, `str`, and one integer type, `int`: `unicode`
and `long` name them there, so that a table of cases reads the same on both
(a case that only 2.7 can tell apart from another is then a repeat on 3).
"""
import sys

PY3 = sys.version_info[0] >= 3
PY2 = not PY3

if PY3:
    import builtins
    unicode = str
    long = int
    bytes_type = bytes
else:
    import __builtin__ as builtins  # noqa: F401
    unicode = unicode  # noqa: F821
    long = long  # noqa: F821
    bytes_type = str

text_types = (str,) if PY3 else (str, unicode)
integer_types = (int,) if PY3 else (int, long)



def only_py2(reason):
    """Marks a test of what only 2.7 has; `reason` says what 3 does instead,
    and where that is tested."""
    import pytest
    return pytest.mark.skipif(PY3, reason="Python 2.7 only: " + reason)


# A test of what only Python 3 does (the 2.7 counterpart is beside it).
only_py3 = __import__("pytest").mark.skipif(PY2, reason="Python 3 only")
