"""The user names of Users.xml in a form that worker processes share.

A dictionary of names read in the parent would be copied, page by page,
into every forked worker that looks names up: each lookup writes the
reference count of the string it returns.  `Names` holds the names as one
block of UTF-8 and two sorted arrays (the numeric Ids, where each name
starts), which no lookup writes to, so the workers keep sharing the
parent's pages; an Id that is not a plain decimal number (Users.xml never
has one) is kept in a small dictionary instead.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import array
import bisect
import re

_DECIMAL = re.compile(r"-?[0-9]{1,18}\Z")


def _number(key):
    """The number that the Id `key` writes in the one way str() writes it,
    or None."""
    if not _DECIMAL.match(key):
        return None
    number = int(key)
    return number if "%d" % number == key else None


class Names(object):
    """{Id: DisplayName} as `get` reads it, made from such a dictionary."""

    def __init__(self, names):
        numbered, self.others = [], {}
        for key, name in names.items():
            number = _number(key)
            if number is None:
                self.others[key] = name
            else:
                numbered.append((number, name.encode("utf-8")))
        numbered.sort(key=lambda pair: pair[0])
        self.ids = array.array("l", (number for number, _ in numbered))
        self.ends = array.array("l")
        end = 0
        for _, name in numbered:
            end += len(name)
            self.ends.append(end)
        self.block = b"".join(name for _, name in numbered)

    def __len__(self):
        return len(self.ids) + len(self.others)

    def get(self, key, default=None):
        """The name of the user with Id `key` (a string), or `default`."""
        if not self.ids:  # no Users.xml, or none of its Ids a number
            return self.others.get(key, default)
        number = _number(key)
        if number is None:
            return self.others.get(key, default)
        at = bisect.bisect_left(self.ids, number)
        if at == len(self.ids) or self.ids[at] != number:
            return default
        start = self.ends[at - 1] if at else 0
        return self.block[start:self.ends[at]].decode("utf-8")
