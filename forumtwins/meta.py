"""The optional fields of a forum's records, as the report's own analyses
read them: the dates, scores, acceptance and tags that forumstat-import
--with-meta adds.

- A date is text of the form YYYY-MM-DD, optionally followed by T (or a
  space) and HH:MM, HH:MM:SS or HH:MM:SS.fraction, optionally followed by Z
  or an offset (+HH:MM, -HHMM); one without an offset is in UTC, as the
  dumps' dates are.  It is read as whole seconds since 1970-01-01 UTC, the
  fraction dropped.  Anything else (a month alone, a date that does not
  exist, another kind of value) is no date.
- A score is a whole number (not a bool); anything else is no score.
- An answer is accepted when its "accepted" is true itself.
- A question's tags are the text values of its "tags" list, each once, in
  their order (byte strings read as UTF-8); a question without a list has
  no tags.
- Periods are calendar months ("2015-03"), quarters ("2015-Q1") or years
  ("2015") in UTC.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import re
import sys

if sys.version_info[0] == 2:
    _TEXT, _INTEGERS = (unicode, bytes), (int, long)  # noqa: F821
else:
    _TEXT, _INTEGERS = (str, bytes), (int,)

DAY = 24 * 3600
# The text type that the JSON decoder gives.
_STR = type("")
BY = ("month", "quarter", "year")

# [0-9], not \d: on 3 \d and int() would take the digits of other scripts.
_FORM = re.compile(r"([0-9]{4})-([0-9]{2})-([0-9]{2})"
                   r"(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.[0-9]+)?)?)?"
                   r"(?:Z|([+-])([0-9]{2}):?([0-9]{2}))?\Z")
_MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
# The days of the dates met, by their first ten characters: a forum has a
# few thousand days and hundreds of thousands of dates.
_DAYS = {}


def _leap(year):
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def days_from_civil(year, month, day):
    """The number of days from 1970-01-01 to the given date (proleptic
    Gregorian)."""
    year -= month <= 2
    era = year // 400
    of_era = year - era * 400
    of_year = (153 * (month + (-3 if month > 2 else 9)) + 2) // 5 + day - 1
    of_era_days = of_era * 365 + of_era // 4 - of_era // 100 + of_year
    return era * 146097 + of_era_days - 719468


def civil_from_days(days):
    """(year, month, day) of the date `days` days after 1970-01-01."""
    days += 719468
    era = days // 146097
    of_era = days - era * 146097
    year_of_era = (of_era - of_era // 1460 + of_era // 36524 - of_era // 146096) // 365
    of_year = of_era - (365 * year_of_era + year_of_era // 4 - year_of_era // 100)
    shifted = (5 * of_year + 2) // 153
    day = of_year - (153 * shifted + 2) // 5 + 1
    month = shifted + (3 if shifted < 10 else -9)
    return year_of_era + era * 400 + (month <= 2), month, day


def _day(text):
    """The days since 1970-01-01 of text's first ten characters (a date
    YYYY-MM-DD already matched), or None when no such day exists."""
    days = _DAYS.get(text[:10])
    if days is None:
        year, month, day = int(text[:4]), int(text[5:7]), int(text[8:10])
        if not 1 <= month <= 12 or year < 1:
            return None
        last = 29 if month == 2 and _leap(year) else _MONTH_DAYS[month - 1]
        if not 1 <= day <= last:
            return None
        days = _DAYS[text[:10]] = days_from_civil(year, month, day)
    return days


# The form the importer writes, read first: a day and a time in UTC.
_UTC = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.[0-9]+)?Z\Z")


def seconds(value):
    """The date `value` as whole seconds since 1970-01-01 UTC, or None when
    it is no date (see the module's doc)."""
    if value.__class__ is _STR:
        found = _UTC.match(value)
        if found is not None:
            days = _DAYS.get(value[:10])
            if days is None:
                days = _day(value)
            if days is not None:
                hour, minute, second = found.groups()
                hour, minute, second = int(hour), int(minute), int(second)
                if hour < 24 and minute < 60 and second < 60:
                    return days * DAY + hour * 3600 + minute * 60 + second
                return None
    if not isinstance(value, _TEXT):
        return None
    if isinstance(value, bytes):
        try:
            value = value.decode("ascii")
        except UnicodeDecodeError:
            return None
    found = _FORM.match(value)
    if found is None:
        return None
    days = _day(value)
    if days is None:
        return None
    hour, minute, second, sign, zone_hours, zone_minutes = found.group(4, 5, 6, 7, 8, 9)
    moment = days * DAY
    if hour is not None:
        hour, minute = int(hour), int(minute)
        second = int(second) if second is not None else 0
        if hour > 23 or minute > 59 or second > 59:
            return None
        moment += hour * 3600 + minute * 60 + second
    if sign is not None:
        zone_hours, zone_minutes = int(zone_hours), int(zone_minutes)
        if zone_hours > 23 or zone_minutes > 59:
            return None
        offset = zone_hours * 3600 + zone_minutes * 60
        moment -= offset if sign == "+" else -offset
    return moment


def date_of(record):
    """The record's "date" in seconds (see seconds), or None."""
    return seconds(record.get("date"))


def whole_number(value):
    """Whether `value` is a whole number (an int, not a bool)."""
    return isinstance(value, _INTEGERS) and not isinstance(value, bool)


def score_of(record):
    """The record's "score" when it is a whole number, else None."""
    value = record.get("score")
    return value if whole_number(value) else None


def is_accepted(answer):
    return answer.get("accepted") is True


def tags_of(question):
    """The question's tags as text, each once, in their order; None when it
    carries no list of tags."""
    tags = question.get("tags")
    if not isinstance(tags, list):
        return None
    found = []
    for tag in tags:
        if isinstance(tag, bytes) and not isinstance(tag, type("")):
            tag = tag.decode("utf-8", "replace")
        elif not isinstance(tag, _TEXT):
            continue
        if tag not in found:
            found.append(tag)
    return found


def day_text(moment):
    """The date YYYY-MM-DD (UTC) of `moment`, seconds since 1970."""
    return "%04d-%02d-%02d" % civil_from_days(moment // DAY)


def moment_text(moment):
    """`moment` (seconds since 1970) as ISO 8601 in UTC: YYYY-MM-DDTHH:MM:SSZ."""
    of_day = moment % DAY
    return "%sT%02d:%02d:%02dZ" % (day_text(moment), of_day // 3600, of_day // 60 % 60,
                                   of_day % 60)


# The months and periods of the days met: a forum has a few thousand days.
_MONTHS = {}
_PERIODS = {}


def month_of(moment):
    """(year, month) of `moment` in UTC."""
    day = moment // DAY
    found = _MONTHS.get(day)
    if found is None:
        year, month, _ = civil_from_days(day)
        found = _MONTHS[day] = (year, month)
    return found


def period(moment, by):
    """The period (`by`: month, quarter or year) of `moment`, as text."""
    known = _PERIODS.get(by)
    if known is None:
        known = _PERIODS[by] = {}
    key = moment // DAY
    found = known.get(key)
    if found is None:
        year, month = month_of(moment)
        if by == "month":
            found = "%04d-%02d" % (year, month)
        elif by == "quarter":
            found = "%04d-Q%d" % (year, (month + 2) // 3)
        else:
            found = "%04d" % year
        known[key] = found
    return found


def period_start(text):
    """The first second (since 1970) of the period `text`."""
    year = int(text[:4])
    if len(text) == 4:
        month = 1
    elif text[5] == "Q":
        month = 3 * int(text[6]) - 2
    else:
        month = int(text[5:7])
    return days_from_civil(year, month, 1) * DAY


def next_period(text):
    """The period after `text` (of the same kind)."""
    year = int(text[:4])
    if len(text) == 4:
        return "%04d" % (year + 1)
    if text[5] == "Q":
        quarter = int(text[6])
        return "%04d-Q%d" % (year + quarter // 4, quarter % 4 + 1)
    month = int(text[5:7])
    return "%04d-%02d" % (year + month // 12, month % 12 + 1)


def previous_period(text):
    """The period before `text` (of the same kind)."""
    year = int(text[:4])
    if len(text) == 4:
        return "%04d" % (year - 1)
    if text[5] == "Q":
        quarter = int(text[6])
        return "%04d-Q%d" % (year - (quarter == 1), (quarter - 2) % 4 + 1)
    month = int(text[5:7])
    return "%04d-%02d" % (year - (month == 1), (month - 2) % 12 + 1)


def periods(first, last):
    """Every period from `first` to `last` (texts of one kind), in order."""
    found = []
    while first <= last:
        found.append(first)
        first = next_period(first)
    return found


def add_months(year, month, count):
    """(year, month) `count` months after (before, when negative) the given
    month."""
    index = year * 12 + month - 1 + count
    return index // 12, index % 12 + 1
