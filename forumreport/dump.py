"""Loading a forum dump and checking its shape before any analysis.

Loading goes through forumstat.load_json_data.  When it fails, the file is
read again as bytes to find the likely cause (empty, byte-order mark, UTF-16,
not UTF-8, cut short) and where it lies, since the decoder's own message
rarely says what to do about it.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import codecs
import io
import json
import json.scanner
import re

import forumstat

try:
    TEXT_TYPES = (unicode, bytes)  # noqa: F821 (Python 2)
    INTEGER_TYPES = (int, long)  # noqa: F821
except NameError:
    TEXT_TYPES = (str, bytes)
    INTEGER_TYPES = (int,)

# Past this many problems only their number is reported.
MAX_PROBLEMS = 20
TITLE_WIDTH = 50
# The slow scanner that finds where a document goes wrong, when the fast one
# does not say, is run on files up to this size.
RESCAN_LIMIT = 16 * 1024 * 1024

QUESTION_KEYS = ["author", "title", "body", "answers"]
ANSWER_KEYS = ["author", "body"]


class DumpError(Exception):
    """A dump that cannot be analysed; its message is for the user, one
    problem a line."""


def shown(path):
    """`path` as text for messages (on Python 2 a command line gives bytes)."""
    if isinstance(path, bytes):
        return path.decode("utf-8", "replace")
    return path


def load(path):
    """The forum data of the dump at `path`, checked; DumpError otherwise."""
    try:
        data = forumstat.load_json_data(path)
    except (IOError, OSError) as e:
        raise DumpError("cannot read %s: %s" % (shown(path), shown(e.strerror or "%s" % e)))
    except ValueError as e:
        raise DumpError("%s is not a JSON document: %s" % (shown(path), diagnose(path, e)))
    problems = check(data)
    if problems:
        raise DumpError("%s is not a forum dump:\n%s" % (shown(path), "\n".join(problems)))
    return data


def _line_column(raw, offset):
    """1-based line and column of byte `offset` of `raw`."""
    line = raw.count(b"\n", 0, offset) + 1
    return line, offset - (raw.rfind(b"\n", 0, offset) + 1) + 1


def _error_offset(error):
    """The byte offset where the decoder stopped, from its exception."""
    position = getattr(error, "pos", None)  # Python 3's JSONDecodeError
    if position is not None:
        return position
    found = re.search(r"\(char (\d+)", "%s" % error)
    return int(found.group(1)) if found else None


def _unclosed(raw):
    """Whether the JSON text `raw` ends inside a string or with a list or
    an object left open, as a file cut short does."""
    depth = 0
    in_string = escaped = False
    for byte in bytearray(raw):
        if in_string:
            if escaped:
                escaped = False
            elif byte == 0x5c:  # backslash
                escaped = True
            elif byte == 0x22:  # quote
                in_string = False
        elif byte == 0x22:
            in_string = True
        elif byte in (0x5b, 0x7b):  # [ {
            depth += 1
        elif byte in (0x5d, 0x7d):  # ] }
            depth -= 1
    return in_string or depth > 0


def diagnose(path, error):
    """Why the dump at `path` does not decode, in words a user can act on;
    `error` is the decoder's exception."""
    with io.open(path, "rb") as stream:
        raw = stream.read()
    if not raw.strip():
        return "the file is empty"
    if raw.startswith(codecs.BOM_UTF8):
        return ("the file starts with a UTF-8 byte-order mark; "
                "save it as UTF-8 without one")
    if (raw.startswith(codecs.BOM_UTF16_LE) or raw.startswith(codecs.BOM_UTF16_BE)
            or b"\x00" in raw[:4]):
        return "the file looks like UTF-16 text; save it as UTF-8"
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as e:
        line, column = _line_column(raw, e.start)
        return ("the file is not UTF-8 (byte 0x%02x at line %d, column %d; "
                "Latin-1 or Windows-1252 perhaps); save it as UTF-8"
                % (bytearray(raw[e.start:e.start + 1])[0], line, column))
    if _unclosed(raw):
        line, column = _line_column(raw, len(raw.rstrip()))
        return ("the document ends early, at line %d, column %d, with a string, "
                "list or object left open: the file looks truncated" % (line, column))
    if _error_offset(error) is None and len(raw) <= RESCAN_LIMIT:
        error = _rescan(raw.decode("utf-8")) or error
    return "%s" % error


def _rescan(text):
    """The error of decoding `text` with the decoder's pure-Python scanner,
    which says where it stopped in cases where the fast one only says that
    nothing could be decoded; None if it decodes."""
    decoder = json.JSONDecoder()
    decoder.scan_once = json.scanner.py_make_scanner(decoder)
    try:
        decoder.decode(text)
    except ValueError as e:
        return e
    return None


def _kind(value):
    """The JSON name of the kind of `value`."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, TEXT_TYPES):
        return "a string"
    if isinstance(value, INTEGER_TYPES + (float,)):
        return "a number"
    if isinstance(value, list):
        return "a list"
    if isinstance(value, dict):
        return "an object"
    return "a %s" % type(value).__name__


def _is_author(value):
    # Authors are counted as dictionary keys: any JSON value but a list or
    # an object will do, null included (the real dumps have null authors).
    return not isinstance(value, (list, dict))


def _is_text(value):
    return isinstance(value, TEXT_TYPES)


QUESTION_KINDS = [("author", _is_author, "a string, a number, true, false or null"),
                  ("title", _is_text, "a string"),
                  ("body", _is_text, "a string"),
                  ("answers", lambda value: isinstance(value, list), "a list")]
ANSWER_KINDS = [("author", _is_author, "a string, a number, true, false or null"),
                ("body", _is_text, "a string")]


def _record_problems(record, kinds, where):
    """The problems of one record: `kinds` is a table of (key, test, what
    the test wants); `where` names the record."""
    if not isinstance(record, dict):
        return ["%s: %s, not an object" % (where, _kind(record))]
    problems = []
    for key, test, wanted in kinds:
        if key not in record:
            problems.append('%s: no "%s"' % (where, key))
        elif not test(record[key]):
            problems.append('%s: "%s" is %s, not %s'
                            % (where, key, _kind(record[key]), wanted))
    return problems


def _name(index, record):
    title = record.get("title") if isinstance(record, dict) else None
    if not _is_text(title):
        return "record %d" % index
    if isinstance(title, bytes):
        title = title.decode("utf-8", "replace")
    title = " ".join(title.split())
    if len(title) > TITLE_WIDTH:
        title = title[:TITLE_WIDTH - 3] + "..."
    return 'record %d ("%s")' % (index, title)


def check(data):
    """The problems of the forum data that would stop or mislead an
    analysis, one line each, at most MAX_PROBLEMS of them and then their
    count; the empty list when there are none.  Records are named by their
    index in the list, from 0, and their title."""
    if not isinstance(data, list):
        return ["the top level is %s, not a list of question records" % _kind(data)]
    problems = []
    for index, record in enumerate(data):
        where = _name(index, record)
        problems += _record_problems(record, QUESTION_KINDS, where)
        answers = record.get("answers") if isinstance(record, dict) else None
        if isinstance(answers, list):
            for number, answer in enumerate(answers):
                problems += _record_problems(answer, ANSWER_KINDS,
                                             "%s: answer %d" % (where, number))
    if len(problems) > MAX_PROBLEMS:
        rest = len(problems) - MAX_PROBLEMS
        problems = problems[:MAX_PROBLEMS] + [
            "... and %d more problem%s" % (rest, "" if rest == 1 else "s")]
    return problems
