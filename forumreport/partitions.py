"""A forum given as partition files: the paths on the command line, each a
forum dump (a JSON list of records) or a folder of them.

A folder stands for its `*.json` files in the order of their names
(part-00000.json, part-00001.json, ... as forumstat-import writes them); the
forum is the concatenation of all the files in the order given.  Its report
is defined as the report of that concatenation.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import fnmatch
import os

from forumreport import dump
from forumreport.dump import DumpError, shown

PATTERN = "*.json"


def is_partitioned(arguments):
    """Whether the command-line dumps `arguments` are partitions: more than
    one, or a folder."""
    return len(arguments) > 1 or os.path.isdir(arguments[0])


def files(arguments):
    """The partition files of `arguments` in the forum's order; DumpError for
    a folder that cannot be listed or holds none."""
    found = []
    for argument in arguments:
        if not os.path.isdir(argument):
            found.append(argument)
            continue
        try:
            names = os.listdir(argument)
        except (IOError, OSError) as e:
            raise DumpError("cannot read %s: %s" % (shown(argument), dump.strerror(e)))
        names = sorted(name for name in names if fnmatch.fnmatchcase(name, PATTERN)
                       and not os.path.isdir(os.path.join(argument, name)))
        if not names:
            raise DumpError(dump.data_dump_folder(argument)
                            or "%s holds no partition files (%s)" % (shown(argument), PATTERN))
        found += [os.path.join(argument, name) for name in names]
    return found


def name(arguments):
    """How messages and the report name the forum of `arguments`."""
    if len(arguments) == 1:
        return dump.name(arguments[0])
    return "%s and %d more" % (dump.name(arguments[0]), len(arguments) - 1)


def load(paths, max_pipe_size=dump.MAX_PIPE_SIZE):
    """The concatenation of the checked partitions `paths`, in their order:
    the forum as one list, for the engine that runs on this machine.  The
    first partition that cannot be read or is no forum dump raises its
    DumpError (naming the file and the record) before anything is analysed."""
    data = []
    for path in paths:
        data += dump.load(path, max_pipe_size)
    return data
