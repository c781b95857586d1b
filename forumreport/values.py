"""The kinds of the values that the forum data holds, on 2.7 and on 3, and
how the report writes them as text."""
from __future__ import absolute_import, division, print_function, unicode_literals

import json

try:
    TEXT = unicode  # noqa: F821 (Python 2)
    TEXT_TYPES = (unicode, bytes)  # noqa: F821
    INTEGER_TYPES = (int, long)  # noqa: F821
except NameError:
    TEXT = str
    TEXT_TYPES = (str, bytes)
    INTEGER_TYPES = (int,)


def as_text(value):
    """A key of a ranking as text: strings as they are, other JSON values
    (numbers, null, true, false, as authors may be) as JSON writes them."""
    if isinstance(value, TEXT):
        return value
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return TEXT(json.dumps(value))


def is_id(value):
    """Whether `value` is a question's id: a whole number, not a bool."""
    return isinstance(value, INTEGER_TYPES) and not isinstance(value, bool)
