"""Stand-ins for the file objects of `open`, for the paths of load_json_data
that a real file never takes: an exit handler that raises, that suppresses
the error, whose result fails the truth test; a missing `__enter__` or
`__exit__`; an old-style instance.

forumstat keeps the `open` it finds at start-up, so `start()` installs a
dispatching `open` in `__builtin__`, imports forumstat and puts the real
`open` back.  It must run before anything else imports forumstat: in a
fresh interpreter (conftest.run_python).  The dispatcher hands every
ordinary argument to the real `open`.
"""
import sys
from py23 import builtins as __builtin__

real_open = __builtin__.open


class Opening(object):
    """A `file` argument for which the dispatching `open` returns `make()`."""

    def __init__(self, make):
        self.make = make


def dispatching_open(file, *args):
    if isinstance(file, Opening):
        return file.make()
    return real_open(file, *args)


def start():
    """Imports forumstat with the dispatching `open` as its start-up `open`."""
    assert "forumstat" not in sys.modules, "forumstat was started already"
    __builtin__.open = dispatching_open
    try:
        import forumstat
    finally:
        __builtin__.open = real_open
    return forumstat


class ExitFailed(Exception):
    pass


class Truthless(object):
    """An exit handler's result whose truth test raises."""

    def __nonzero__(self):
        raise ExitFailed("truth test")
    __bool__ = __nonzero__


class Managed(object):
    """A really opened file behind a context manager of our own.  `__exit__`
    records its arguments and the handled exception, closes the file, then
    raises ExitFailed when `raises` is set, else returns `returns`."""

    def __init__(self, path, returns=False, raises=False):
        self.file = real_open(path)
        self.returns = returns
        self.raises = raises
        self.entered = 0
        self.exits = []

    def __enter__(self):
        self.entered += 1
        return self.file

    def __exit__(self, *arguments):
        self.exits.append((arguments, sys.exc_info()))
        self.file.close()
        if self.raises:
            raise ExitFailed("exit")
        return self.returns


class EnterFails(Managed):
    def __enter__(self):
        self.file.close()
        raise ExitFailed("enter")


class WithoutEnter(object):
    def __init__(self):
        self.exits = []

    def __exit__(self, *arguments):
        self.exits.append((arguments, sys.exc_info()))


class WithoutExit(object):
    def __init__(self):
        self.entered = 0

    def __enter__(self):
        self.entered += 1


class OldStyle:
    """An old-style instance: `__enter__` and `__exit__` are ordinary
    attributes, here of the instance itself."""

    def __init__(self, path, returns=False):
        self.file = real_open(path)
        self.__enter__ = lambda: self.file
        self.__exit__ = lambda *arguments: (self.file.close(), returns)[1]
