"""The window of --since and --until: the questions asked from the first
day given up to, not including, the second.

A bound is a date, YYYY-MM-DD, or a month, YYYY-MM, which stands for its
first day; days begin at midnight UTC.  So `--since 2015-01 --until
2015-03` keeps the questions of January and February 2015.  A question
whose date is missing or cannot be read cannot be placed in a window: with
either bound it is left out (and the command says how many were), since
counting it would put questions of unknown time in every window.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import argparse
import re

from forumreport.backend import CannotRun
from forumtwins import meta

# The periods of --by.
PERIODS = meta.BY
_BOUND = re.compile(r"([0-9]{4})-([0-9]{2})(?:-([0-9]{2}))?\Z")


def bound(value):
    """The option's value as the date YYYY-MM-DD it stands for (a month:
    its first day); argparse's error for anything else."""
    found = _BOUND.match(value.strip())
    day = None
    if found:
        day = "%s-%s-%s" % (found.group(1), found.group(2), found.group(3) or "01")
        if meta.seconds(day) is None:
            day = None
    if day is None:
        raise argparse.ArgumentTypeError(
            "expected a date, YYYY-MM-DD, or a month, YYYY-MM, got %r" % value)
    return day


def checked(values):
    """The settings `values` (a dict by name, as report() takes them) with
    since and until made the dates they stand for; CannotRun for a bound or
    a --by that the command would refuse, or bounds out of order."""
    found = dict(values)
    for name in ("since", "until"):
        if found.get(name) is not None:
            try:
                found[name] = bound(found[name])
            except argparse.ArgumentTypeError as e:
                raise CannotRun("%s: %s" % (name, e))
    if found.get("by") is not None and found["by"] not in PERIODS:
        raise CannotRun("by: expected one of %s, got %r" % (", ".join(PERIODS), found["by"]))
    problem = order_problem(found.get("since"), found.get("until"))
    if problem is not None:
        raise CannotRun(problem)
    return found


def order_problem(since, until):
    """What is wrong with the bounds `since` and `until` (dates, or None):
    None when nothing is."""
    if since is not None and until is not None and until <= since:
        return "--until %s is not after --since %s: the window holds no day" % (until, since)
    return None


def given(settings):
    """The window's options that `settings` give, as the command line names
    them ("--since", "--until", "--since and --until"); None for none."""
    names = [name for name, value in (("--since", settings.since), ("--until", settings.until))
             if value is not None]
    return " and ".join(names) or None


def check(settings, span, name):
    """Raises CannotRun when `settings` ask for a window and no question of
    the forum `name` carries a date (the forumtwins.health.Span `span`)."""
    options = given(settings)
    if options is not None and span.first is None:
        raise CannotRun(
            "%s: %s carries no question dates, so no question can be placed in the "
            "window; import the dump with forumstat-import --with-meta" % (options, name))


def left_out(settings, span):
    """The line saying how many questions a window left out for want of a
    date; None when it left out none."""
    if given(settings) is None or not span.undated:
        return None
    return "%d question%s without a date left out of the window" % (
        span.undated, "" if span.undated == 1 else "s")
