"""Strings that C code made in the old wide-character form, which the
interpreter fills in ("readies") only when something first asks for their
length, characters or hash.  Python 3.11 still makes them for the deprecated
`PyUnicode_FromUnicode(NULL, size)`, which Python code reaches through ctypes.
The functions measure and compare them as the interpreter does.

Also run under the debug interpreter (`make leaks`), whose checks abort on a
string read before it is ready."""
import ctypes
import sys
import warnings

import pytest

from forumtwins import reference

legacy_api = pytest.mark.skipif(
    sys.version_info[:2] != (3, 11),
    reason="the wide-character form of str exists on Python 3 up to 3.11 only, "
           "and 2.7's unicode has no other form")


def not_ready(text):
    """A str holding `text`, made and filled in the old form: not ready."""
    api = ctypes.pythonapi
    api.PyUnicode_FromUnicode.restype = ctypes.py_object
    api.PyUnicode_FromUnicode.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    api.PyUnicode_AsUnicode.restype = ctypes.c_void_p
    api.PyUnicode_AsUnicode.argtypes = [ctypes.py_object]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        made = api.PyUnicode_FromUnicode(None, len(text))
    units = text.encode("utf-32-le")  # wchar_t on Linux
    ctypes.memmove(api.PyUnicode_AsUnicode(made), units, len(units))
    return made


@legacy_api
@pytest.mark.parametrize("bodies, shortest", [
    ([u"abc", u"abcdefgh", u"abcd"], u"abc"),   # not ready, longer than the first
    ([u"abcdefgh", u"abcd", u"ab\xe9"], u"ab\xe9"),
    ([u"\U0001f600\U0001f600", u"abc"], u"\U0001f600\U0001f600"),
])
def test_the_shortest_of_bodies_not_ready(forumstat, bodies, shortest):
    def forum():
        # The bodies after the first are not ready, fresh for each side.
        answers = [{"body": bodies[0]}] + [{"body": not_ready(b)} for b in bodies[1:]]
        return [{"body": u"question", "answers": answers}]

    result = forumstat.get_shortest_answer(forum())
    assert result == reference.get_shortest_answer(forum())
    assert result == {"question": u"question", "body": shortest, "length": len(shortest)}


@legacy_api
@pytest.mark.parametrize("name, field", [
    ("get_most_active_users", "author"), ("get_most_answered_questions", "title")])
def test_keys_not_ready_count_with_their_ready_twins(forumstat, name, field):
    def forum():
        keys = [u"ann", not_ready(u"ann"), not_ready(u"b\xf6b"), u"b\xf6b", not_ready(u"ann")]
        return [{field: key, "answers": [{}] * n} for n, key in enumerate(keys)]

    ranking = getattr(forumstat, name)(forum(), 5)
    assert ranking == getattr(reference, name)(forum(), 5)
    assert sorted(key for key, _ in ranking) == [u"ann", u"b\xf6b"]
