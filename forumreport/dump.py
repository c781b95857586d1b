"""Loading a forum dump and checking its shape before any analysis.

Loading goes through forumstat.load_json_data.  When it fails, the file is
read again as bytes to find the likely cause (a site's XML or archive from
the Stack Exchange data dump, which forumstat-import makes into a forum
dump; empty, byte-order mark, UTF-16, not UTF-8, cut short, nested too deep)
and where it lies, since the decoder's own message rarely says what to do
about it.

A dump is a regular file or a pipe (the standard input, `-`, a named pipe);
a pipe is first copied to a temporary file, up to a size limit, so that an
endless one cannot fill the memory.  Anything else (a directory, a device
such as /dev/zero) is refused before it is read.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import codecs
import errno
import io
import json
import json.scanner
import os
import re
import stat
import sys
import tempfile

import forumstat

from forumreport.backend import CannotRun
from forumreport.values import INTEGER_TYPES, TEXT_TYPES

# Past this many problems only their number is reported.
MAX_PROBLEMS = 20
TITLE_WIDTH = 50
# The slow scanner that finds where a document goes wrong, when the fast one
# does not say, is run on files up to this size.
RESCAN_LIMIT = 16 * 1024 * 1024

QUESTION_KEYS = ["author", "title", "body", "answers"]
ANSWER_KEYS = ["author", "body"]

# A native str: on 2.7 the command line gives bytes, which compare with
# unicode only by decoding them.
STANDARD_INPUT = str("-")
# What is read from a pipe at most, unless the command is told otherwise.
MAX_PIPE_SIZE = 512 * 1024 * 1024
CHUNK = 1024 * 1024


class DumpError(CannotRun):
    """A dump that cannot be analysed; its message is for the user, one
    problem a line."""


def _escape_bytes(error):
    """A decoding error handler: the bytes that are not UTF-8 as \\xNN."""
    bad = bytearray(error.object[error.start:error.end])
    return "".join("\\x%02x" % byte for byte in bad), error.end


codecs.register_error("forumreport.escape", _escape_bytes)


def shown(path):
    """`path` as text for messages, printable whatever its bytes: a command
    line gives bytes on 2.7, and on 3 a str whose bytes that are not UTF-8
    stand escaped as surrogates.  Such bytes are shown as \\xNN."""
    if isinstance(path, bytes):
        return path.decode("utf-8", "forumreport.escape")
    if sys.version_info[0] >= 3:
        try:
            return path.encode("utf-8", "surrogateescape").decode("utf-8", "forumreport.escape")
        except UnicodeEncodeError:  # a surrogate that escapes no byte
            return path.encode("utf-8", "backslashreplace").decode("utf-8")
    return path


def name(path):
    """How messages and the report name the dump at `path`."""
    return "the standard input" if path == STANDARD_INPUT else shown(path)


def strerror(error):
    """The reason of the IOError or OSError `error`, printable."""
    return shown(error.strerror or "%s" % error)


def _file_kind(mode):
    for test, kind in [(stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket")]:
        if test(mode):
            return kind
    return "not a regular file"


def load(path, max_pipe_size=MAX_PIPE_SIZE):
    """The forum data of the dump at `path` ("-" for the standard input),
    checked; DumpError otherwise.  A pipe is read up to `max_pipe_size`
    bytes."""
    where = name(path)
    standard_input = path == STANDARD_INPUT
    try:
        mode = (os.fstat(0) if standard_input else os.stat(path)).st_mode
    except (IOError, OSError) as e:
        raise DumpError("cannot read %s: %s" % (where, strerror(e)))
    if stat.S_ISREG(mode) and not standard_input:
        return _load_file(path, where, path)
    if not (stat.S_ISREG(mode) or stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)):
        raise DumpError("cannot read %s: %s, not a file or a pipe" % (where, _file_kind(mode)))
    copy = _spool(path, where, None if stat.S_ISREG(mode) else max_pipe_size)
    try:
        return _load_file(copy, where)
    finally:
        os.unlink(copy)


def _spool(path, where, limit):
    """The path of a new temporary file holding what the pipe `path` (or
    the standard input) gives, at most `limit` bytes (no limit when None);
    DumpError past it."""
    try:
        descriptor = 0 if path == STANDARD_INPUT else os.open(path, os.O_RDONLY)
    except OSError as e:
        raise DumpError("cannot read %s: %s" % (where, strerror(e)))
    try:
        try:
            handle, copy = tempfile.mkstemp(prefix="forumstat-report-", suffix=".json")
        except (IOError, OSError) as e:
            raise DumpError("cannot copy %s to a temporary file in %s: %s"
                            % (where, shown(tempfile.gettempdir()), strerror(e)))
        try:
            with io.open(handle, "wb") as stream:
                _copy(descriptor, stream, where, limit)
        except BaseException as e:
            os.unlink(copy)
            if isinstance(e, (IOError, OSError)):
                raise DumpError("cannot copy %s to %s: %s" % (where, shown(copy), strerror(e)))
            raise
    finally:
        if descriptor != 0:
            os.close(descriptor)
    return copy


def _copy(descriptor, stream, where, limit):
    """Writes what `descriptor` reads to `stream`, up to `limit` bytes."""
    size = 0
    while True:
        try:
            chunk = os.read(descriptor, CHUNK)
        except OSError as e:
            raise DumpError("cannot read %s: %s" % (where, strerror(e)))
        if not chunk:
            return
        size += len(chunk)
        if limit is not None and size > limit:
            raise DumpError("%s holds more than %d bytes, the limit for a pipe; "
                            "--max-input-size raises it" % (where, limit))
        stream.write(chunk)


def _load_file(path, where, original=None):
    """The checked forum data of the regular file `path`, named `where` in
    messages; `original` is `path` itself, or None for the copy of a
    pipe."""
    depth = _stack_depth()
    try:
        data = forumstat.load_json_data(path)
    except (IOError, OSError) as e:
        raise DumpError("cannot read %s: %s" % (where, strerror(e)))
    except ValueError as e:
        raise DumpError(site_dump(path, where, original) or "%s is not a JSON document: %s"
                        % (where, diagnose(path, e)))
    except RuntimeError as e:  # RecursionError on 3
        if "recursion" not in "%s" % e:
            raise
        raise DumpError("%s is not a JSON document: %s"
                        % (where, too_deep(path, sys.getrecursionlimit() - depth)))
    problems = check(data)
    if problems:
        raise DumpError("%s is not a forum dump:\n%s" % (where, "\n".join(problems)))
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


# The strings of a JSON text, whole, and the brackets outside them; a quote
# alone opens a string that the text never closes.
STRUCTURE = re.compile(br'"[^"\\]*(?:\\.[^"\\]*)*"|[\[\]{}"]', re.DOTALL)
OPENING = (b"[", b"{")
CLOSING = (b"]", b"}")


def _unclosed(raw):
    """Whether the JSON text `raw` ends inside a string or with a list or
    an object left open, as a file cut short does."""
    depth = 0
    for match in STRUCTURE.finditer(raw):
        token = match.group()
        if token == b'"':
            return True
        if token in OPENING:
            depth += 1
        elif token in CLOSING:
            depth -= 1
    return depth > 0


def _stack_depth():
    """The number of frames of the calling thread's stack."""
    frame, depth = sys._getframe(1), 0
    while frame is not None:
        frame, depth = frame.f_back, depth + 1
    return depth


def too_deep(path, reach):
    """Where the JSON text of the file at `path` nests too deep for the
    decoder, which went about `reach` lists and objects deep: the first
    bracket that deep, or else the first of the deepest ones."""
    with io.open(path, "rb") as stream:
        raw = stream.read()
    depth = deepest = 0
    at = None
    for match in STRUCTURE.finditer(raw):
        token = match.group()
        if token in OPENING:
            depth += 1
            if depth > deepest:
                deepest, at = depth, match.start()
                if depth >= reach:
                    break
        elif token in CLOSING:
            depth -= 1
    if at is None:
        return "nested too deep"
    return "nested too deep at line %d, column %d" % _line_column(raw, at)


# The tables of a site of the Stack Exchange data dump, each an XML file
# named after its root element.
SITE_TABLES = {"posts": "Posts.xml", "users": "Users.xml", "comments": "Comments.xml",
               "badges": "Badges.xml", "tags": "Tags.xml", "votes": "Votes.xml",
               "posthistory": "PostHistory.xml", "postlinks": "PostLinks.xml"}
# The opening of such a file (after a byte-order mark, as the dump has):
# the XML declaration, then the root element, whose name is kept.
_XML_ROOT = re.compile(br"\s*(?:<\?xml\b[^>]*\?>\s*)?(?:<!--.*?-->\s*)*<([A-Za-z][\w.-]*)",
                       re.DOTALL)
SEVEN_ZIP = b"7z\xbc\xaf\x27\x1c"
# How much of a file is read to tell what it is.
HEAD = 4096
# How the messages show the importer's command.
IMPORT = "forumstat-import %s -o forum.json"


def _importable(path, otherwise="Posts.xml"):
    """`path` as the importer's argument in a message, quoted for the
    shell; `otherwise` for a pipe (None), which the importer does not
    read."""
    if path is None:
        return otherwise
    return _quoted(shown(path))


def _quoted(text):
    if re.match(r"[\w@%+=:,./-]+\Z", text, re.UNICODE):
        return text
    return "'%s'" % text.replace("'", "'\"'\"'")


def site_dump(path, where, original=None):
    """What to say of the file at `path` (named `where`; a copy of a pipe
    when `original`, the path of a regular file, is None) when it is a
    file of the Stack Exchange data dump (a site's XML table, or a site's
    7z archive), which forumstat-import makes into a forum dump; None when
    it is not."""
    try:
        with io.open(path, "rb") as stream:
            head = stream.read(HEAD)
    except (IOError, OSError):
        return None
    if head.startswith(SEVEN_ZIP):
        return ("%s is a 7z archive, not a forum dump: a site's archive of the Stack "
                "Exchange data dump is made into one by forumstat-import (%s)"
                % (where, IMPORT % _importable(original, "SITE.7z")))
    if head.startswith(codecs.BOM_UTF8):
        head = head[len(codecs.BOM_UTF8):]
    found = _XML_ROOT.match(head)
    if found is None:
        return None
    root = found.group(1).decode("ascii").lower()
    table = SITE_TABLES.get(root)
    if table is None:
        return ("%s is an XML document (<%s>), not a forum dump, which is a JSON list "
                "of question records" % (where, found.group(1).decode("ascii")))
    made = ("forumstat-import makes the forum dump from it (%s)"
            % (IMPORT % _importable(original))
            if table == "Posts.xml" else
            "forumstat-import makes the forum dump from the site's Posts.xml (%s)"
            % (IMPORT % "Posts.xml"))
    return ("%s is a site's %s from the Stack Exchange data dump, not a forum dump: %s"
            % (where, table, made))


def data_dump_folder(folder):
    """What to say of `folder` when it holds a site of the Stack Exchange
    data dump (its Posts.xml) rather than partition files; None when it
    does not."""
    try:
        names = os.listdir(folder)
    except (IOError, OSError):
        return None
    if not any(name.lower() == "posts.xml" for name in names):
        return None
    return ("%s holds a site of the Stack Exchange data dump (Posts.xml), not partition "
            "files (%s): forumstat-import makes the forum dump from it (%s)"
            % (shown(folder), "*.json", IMPORT % _quoted(shown(folder))))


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
    except RuntimeError:
        # Nested deeper than the slow scanner goes (it takes more of the
        # stack a level than the fast one): it cannot tell.
        return None
    return None


def _kind(value):
    """The JSON name of the kind of `value`."""
    if isinstance(value, float) and not _is_finite(value):
        # what the decoder takes besides JSON (NaN, Infinity, -Infinity),
        # and makes of a number too large for a double
        if value != value:
            return "NaN"
        return "%sInfinity (or a number too large for a double)" % ("-" if value < 0 else "")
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


INFINITY = float("inf")


def _is_finite(number):
    return not (number != number or number in (INFINITY, -INFINITY))


def _is_author(value):
    # Authors are counted as dictionary keys: any JSON value but a list or
    # an object will do, null included (the real dumps have null authors).
    # Not NaN nor an infinity, which the report's JSON could not hold (and
    # each NaN would count as an author of its own).
    if isinstance(value, float):
        return _is_finite(value)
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
