"""The user names of Users.xml in a form that worker processes share.

A dictionary of names read in the parent would be copied, page by page,
into every forked worker that looks names up: each lookup writes the
reference count of the string it returns.  `Names` holds the names as
blocks of UTF-8 and sorted arrays (the numeric Ids, where each name ends in
its block), which no lookup writes to, so the workers keep sharing the
parent's pages; an Id that is not a plain decimal number (Users.xml never
has one) is kept in a small dictionary instead.  The arrays come in runs
(one a segment, when the workers read Users.xml), each with its block.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import array
import bisect
import re

_DECIMAL = re.compile(r"-?[0-9]{1,18}\Z")


def number(key):
    """The number that the Id `key` writes in the one way str() writes it,
    or None."""
    if not _DECIMAL.match(key):
        return None
    value = int(key)
    return value if "%d" % value == key else None


class Run(object):
    """Names in the order they came: the numeric Ids in `ids`, the end of
    each one's name in `block` (UTF-8) in `ends`, the other Ids in `others`.
    Taken as names[Id] = name; `increasing` tells whether the numeric Ids
    came in increasing order (and so none twice)."""

    def __init__(self):
        self.ids, self.ends = array.array("l"), array.array("l")
        self.parts, self.size = [], 0
        self.others = {}
        self.increasing = True

    def __setitem__(self, key, name):
        value = number(key)
        if value is None:
            self.others[key] = name
            return
        if self.ids and value <= self.ids[-1]:
            self.increasing = False
        data = name.encode("utf-8")
        self.parts.append(data)
        self.size += len(data)
        self.ids.append(value)
        self.ends.append(self.size)

    def block(self):
        return b"".join(self.parts)


class Names(object):
    """{Id: DisplayName} as `get` reads it, made from such a dictionary, or
    with `from_runs` from Runs whose numeric Ids, one run after the other,
    increase."""

    def __init__(self, names=None):
        run = Run()
        numbered = []
        for key, name in (names or {}).items():
            value = number(key)
            if value is None:
                run.others[key] = name
            else:
                numbered.append((value, key, name))
        numbered.sort(key=lambda item: item[0])
        for _, key, name in numbered:
            run[key] = name
        self._take([(run.ids, run.ends, run.block())], run.others)

    @classmethod
    def from_runs(cls, runs, others):
        """Names of runs given as (ids, ends, block), the ids of each
        after the last of the one before, and a dictionary of the others."""
        made = cls.__new__(cls)
        made._take(runs, others)
        return made

    def _take(self, runs, others):
        self.ids, self.ends = array.array("l"), array.array("l")
        self.starts, self.blocks = array.array("l"), []
        for ids, ends, block in runs:
            if not ids:
                continue
            self.starts.append(len(self.ids))
            self.ids.extend(ids)
            self.ends.extend(ends)
            self.blocks.append(block)
        self.others = others

    def __len__(self):
        return len(self.ids) + len(self.others)

    def get(self, key, default=None):
        """The name of the user with Id `key` (a string), or `default`."""
        if not self.ids:  # no Users.xml, or none of its Ids a number
            return self.others.get(key, default)
        value = number(key)
        if value is None:
            return self.others.get(key, default)
        at = bisect.bisect_left(self.ids, value)
        if at == len(self.ids) or self.ids[at] != value:
            return default
        run = bisect.bisect_right(self.starts, at) - 1
        start = self.ends[at - 1] if at > self.starts[run] else 0
        return self.blocks[run][start:self.ends[at]].decode("utf-8")
