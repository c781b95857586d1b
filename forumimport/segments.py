"""What a worker process does with a segment of Posts.xml (a run of whole
lines, see forumimport.parallel) and with a bucket of spooled records.

Converting a segment gives its records as spool lines grouped by bucket
(the question's Id, or the answer's ParentId, shifted right by a fixed
number of bits: buckets are runs of Ids), the Ids of its questions, and
where its errors are, if any.  A bucket, once every segment is converted,
is put in order and cut into the pieces of the partitions it holds, which
are then written where this process says.  The spool lines are the
segment's task number, then

    Q <Id> <AcceptedAnswerId or -1> <head of the question's JSON>
    A <start> <number> <ParentId or -1> <Id> <answer's JSON>

where <start> and <number> place the answer in the file (the segment's
first byte, the answer's number in it): the order in which orphans are
listed.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import array
import bisect
import io
import os
import sys

from forumimport.names import Run
from forumimport.records import ANSWER, QUESTION, Converter, assemble, user_rows
from forumimport.rows import Cut, Reader
from forumimport.sources import InputError

PY3 = sys.version_info[0] >= 3
ORPHANS = -1  # the bucket of the answers without a ParentId
ORPHANS_LISTED = 5


def _to_bytes(ids):
    return ids.tobytes() if PY3 else ids.tostring()


def from_bytes(data):
    ids = array.array("l")
    if PY3:
        ids.frombytes(data)
    else:
        ids.fromstring(data)
    return ids


def lines_in(data):
    """The lines that expat counts in `data` before its end: a line ends at
    LF, CR LF or a CR alone."""
    lines = data.count(b"\n")
    if b"\r" in data:
        lines += data.count(b"\r") - data.count(b"\r\n")
    return lines


class Order(object):
    """Whether Ids come in increasing order, and the first and last."""

    def __init__(self):
        self.first = self.last = None
        self.increasing = True

    def add(self, post):
        if self.last is None:
            self.first = post
        elif post <= self.last:
            self.increasing = False
        self.last = post

    def state(self):
        return (self.first, self.last, self.increasing)


def joined_order(states):
    """Whether the Ids of several Orders' states, one after the other, come
    in increasing order."""
    last = None
    for first, end, increasing in states:
        if first is None:
            continue
        if not increasing or (last is not None and first <= last):
            return False
        last = end
    return True


class Spool(object):
    """The sink of a segment's Converter: spool lines by bucket."""

    def __init__(self, task, start, shift):
        self.task, self.start, self.shift = task, start, shift
        self.buckets = {}
        self.answers = 0

    def _add(self, key, line):
        lines = self.buckets.get(key)
        if lines is None:
            self.buckets[key] = [line]
        else:
            lines.append(line)

    def question(self, post, value, line):
        accepted, head = value
        self._add(post >> self.shift, b"%d Q %d %d " % (
            self.task, post, -1 if accepted is None else accepted) + head + b"\n")

    def answer(self, parent, post, record):
        self.answers += 1
        key = ORPHANS if parent is None else parent >> self.shift
        self._add(key, b"%d A %d %d %d %d " % (
            self.task, self.start, self.answers, -1 if parent is None else parent, post)
            + record + b"\n")

    def joined(self):
        return dict((key, b"".join(lines)) for key, lines in self.buckets.items())


class _Position(object):
    """Where a Reader's parser is: the byte and line of the row being
    handled (while it is handled), or of the error it stopped at (expat's
    error position is its current one)."""

    def __init__(self, reader):
        self.reader = reader

    def byte(self):
        return self.reader.parser.CurrentByteIndex

    def line(self):
        return self.reader.parser.CurrentLineNumber


def _prefix(first, root):
    """The bytes that run_segment puts before a segment's own."""
    return 0 if first else len("<%s>" % root)


def convert(source, names, meta, shift, task, start, data, first, last, spool=True):
    """A segment's conversion (or, without `spool`, its checks alone):
    a dictionary of its buckets' spool lines, its question Ids (an array's
    bytes), the order of its question and answer Ids, its lines and rows,
    and where its errors are (the file's byte at which the row or the
    error starts): "read_error" for the first that the first reading of
    jobs 1 stops at (malformed XML, a row without Id or PostTypeId),
    "convert_error" for the first that only the conversion finds (which
    comes before any read error), "first_error" for which of the two came
    first, and "questions" for the number of question Ids before it.
    "cut" is set when the segment does not end where a row does."""
    sink = Spool(task, start, shift)
    converter = Converter(source, names, sink, meta)
    questions, answers = Order(), Order()
    ids = array.array("l")
    outcome = {"read_error": None, "convert_error": None, "first_error": None,
               "questions": None}
    state = {"spool": spool}

    def failed(kind, questions_before):
        outcome[kind + "_error"] = position.byte()
        if outcome["first_error"] is None:
            outcome["first_error"] = kind
            outcome["questions"] = questions_before

    def row(tag, attributes):
        try:
            checked = converter.check_row(tag, attributes)
        except InputError:
            # where the row starts (once the handler has raised, the parser
            # is past it)
            failed("read", len(ids))
            raise
        if checked is None:
            return
        post, kind = checked
        if kind == QUESTION:
            ids.append(post)
            questions.add(post)
        elif kind == ANSWER:
            answers.add(post)
        if state["spool"]:
            try:
                converter.convert(post, kind, attributes)
            except InputError:
                failed("convert", len(ids) - (kind == QUESTION))
                state["spool"] = False
                sink.buckets.clear()

    def rows(line):
        converter.line = line
        return row

    reader = Reader(source, "posts", rows, counting=True)
    position = _Position(reader)
    cut = False
    try:
        reader.run_segment(data, first, last)
    except Cut:
        cut = True
    except InputError:
        if outcome["read_error"] is None:  # the XML's, or the root's
            failed("read", len(ids))
    reader.release()
    converter.line = None
    prefix = _prefix(first, "posts")
    for kind in ("read_error", "convert_error"):
        if outcome[kind] is not None:
            outcome[kind] += start - prefix
    outcome.update(
        task=task, cut=cut, lines=lines_in(data), rows=reader.count,
        buckets=sink.joined() if state["spool"] and not cut else {},
        ids=_to_bytes(ids), question_order=questions.state(),
        answer_order=answers.state(), encoding=reader.encoding)
    return outcome


def users(source, start, data, first, last):
    """The names of a segment of Users.xml: its Run's ids, ends and block
    (an array's bytes each), its other Ids' names, whether its numeric Ids
    increase, its first and last, its lines, where its first error is
    ("read_error", the file's byte), and whether it was cut."""
    run = Run()
    rows = user_rows(source, run)
    reader = Reader(source, "users", rows, counting=True)
    position = _Position(reader)
    outcome = {"read_error": None, "cut": False}
    try:
        reader.run_segment(data, first, last)
    except Cut:
        outcome["cut"] = True
    except InputError:
        outcome["read_error"] = start + position.byte() - _prefix(first, "users")
    finally:
        reader.release()
    outcome.update(ids=_to_bytes(run.ids), ends=_to_bytes(run.ends), block=run.block(),
                   others=run.others, increasing=run.increasing,
                   bounds=(run.ids[0], run.ids[-1]) if run.ids else None,
                   lines=lines_in(data), rows=reader.count, encoding=reader.encoding)
    return outcome


def reparse_users(source, data, first, last, lines_before):
    """Reads a segment of Users.xml again as jobs 1 reads it, its lines
    numbered as in the file, so that its first error is raised with jobs 1's
    message."""
    try:
        Reader(source, "users", user_rows(source, {})).run_segment(data, first, last,
                                                                   lines_before)
    except Cut:
        pass


def occurrences(source, kind, wanted, start, data, first, last, lines_before):
    """[(byte, line, Id)] of the rows of PostTypeId `kind` whose Id is in
    the set `wanted`, in file order (the file's own bytes and lines), and
    whether the segment was cut."""
    converter = Converter(source, {}, None)
    found = []

    def row(tag, attributes):
        checked = converter.check_row(tag, attributes)
        if checked is not None and checked[1] == kind and checked[0] in wanted:
            found.append((start + position.byte() - _prefix(first, "posts"),
                          position.line() + lines_before, checked[0]))

    def rows(line):
        converter.line = line
        return row

    reader = Reader(source, "posts", rows)
    position = _Position(reader)
    try:
        reader.run_segment(data, first, last)
    except Cut:
        return {"cut": True, "found": []}
    finally:
        reader.release()
        converter.line = None
    return {"cut": False, "found": found}


def answer_ids(source, data, first, last):
    """The answer Ids of a segment (an array's bytes), and whether it was cut."""
    converter = Converter(source, {}, None)
    ids = array.array("l")

    def row(tag, attributes):
        checked = converter.check_row(tag, attributes)
        if checked is not None and checked[1] == ANSWER:
            ids.append(checked[0])

    def rows(line):
        converter.line = line
        return row

    reader = Reader(source, "posts", rows)
    try:
        reader.run_segment(data, first, last)
    except Cut:
        return {"cut": True, "ids": b""}
    finally:
        reader.release()
        converter.line = None
    return {"cut": False, "ids": _to_bytes(ids)}


def reparse(source, names, meta, data, first, last, lines_before, converting):
    """Reads a segment again as jobs 1 reads it, with its lines numbered as
    in the file, so that its first error is raised with jobs 1's message:
    with the conversion when `converting`, with the first reading's checks
    alone otherwise."""
    converter = Converter(source, names, _Discard(), meta)
    reader = Reader(source, "posts", converter.rows if converting else _checking(converter))
    try:
        reader.run_segment(data, first, last, lines_before)
    except Cut:
        pass


def _checking(converter):
    def rows(line):
        converter.line = line
        return converter.check_row
    return rows


class _Discard(object):
    def question(self, post, value, line):
        pass

    def answer(self, parent, post, record):
        pass


def _hole_puncher():
    """fallocate(2) of the C library, to give a read extent's disk space
    back, or None where it cannot be had."""
    try:
        import ctypes
        import ctypes.util
        library = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
        fallocate = library.fallocate
    except (ImportError, OSError, AttributeError):
        return None
    fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64]
    return fallocate


# fallocate's FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE (Linux)
PUNCH_HOLE = 0x01 | 0x02
_PUNCH = []


def read_extents(extents):
    """The spool lines of a bucket: the bytes of each (file, start, length)
    of `extents`, split into lines.  Each extent's disk space is given back
    once it is read (where the file system can), so that the spool files
    shrink as the buckets are put in order."""
    if not _PUNCH:
        _PUNCH.append(_hole_puncher())
    punch = _PUNCH[0]
    streams = {}
    try:
        for path, start, length in extents:
            stream = streams.get(path)
            if stream is None:
                stream = streams[path] = io.open(path, "r+b")
            stream.seek(start)
            data = stream.read(length)
            if punch is not None:
                punch(stream.fileno(), PUNCH_HOLE, start, length)
            for line in io.BytesIO(data):
                yield line
    finally:
        for stream in streams.values():
            stream.close()


def assemble_bucket(extents, invalid, meta, base, starts, by_file_order):
    """The pieces of the partitions in a bucket whose spool lines are at
    `extents` ([(file, start, length)]), less those of the tasks in the set
    `invalid` (segments since joined to others): its questions in Id order, each
    with its answers, cut where the places of `starts` (the first place of
    each partition in the forum) fall, the bucket's first question being at
    place `base`.  Returns [(partition, JSON of its records joined,
    questions, answers)], the number of orphans and the first of them:
    their ParentIds in order (by_file_order False), or (place in the file,
    ParentId) pairs (by_file_order True)."""
    questions, answers = {}, {}
    for line in read_extents(extents):
        task, kind, rest = line.split(b" ", 2)
        if invalid and int(task) in invalid:
            continue
        if kind == b"Q":
            post, accepted, head = rest.split(b" ", 2)
            accepted = int(accepted)
            questions[int(post)] = (None if accepted < 0 else accepted, head[:-1])
        else:
            start, number, parent, post, record = rest.split(b" ", 4)
            answers.setdefault(int(parent), []).append(
                (int(post), record[:-1], int(start), int(number)))
    pieces = []
    place = base
    for post in sorted(questions):
        accepted, head = questions.pop(post)
        mine = [(answer, record) for answer, record, _, _ in answers.pop(post, [])]
        partition = bisect.bisect_right(starts, place) - 1
        if not pieces or pieces[-1][0] != partition:
            pieces.append([partition, [], 0, 0])
        piece = pieces[-1]
        piece[1].append(assemble(accepted, head, mine, meta))
        piece[2] += 1
        piece[3] += len(mine)
        place += 1
    orphans = sum(len(left) for left in answers.values())
    if by_file_order:
        first = sorted((start, number, parent) for parent, left in answers.items()
                       for _, _, start, number in left)[:ORPHANS_LISTED]
        first = [((start, number), None if parent < 0 else parent)
                 for start, number, parent in first]
    else:
        first = [None if parent < 0 else parent for parent in sorted(answers)][:ORPHANS_LISTED]
    return {"pieces": [(partition, b", ".join(records), count, replies)
                       for partition, records, count, replies in pieces],
            "orphans": orphans, "first_orphans": first}


def place(pieces, targets):
    """Writes each piece's JSON at its (file, offset, separator before it)
    of `targets`."""
    for (_, data, _, _), (path, offset, separator) in zip(pieces, targets):
        descriptor = os.open(path, os.O_WRONLY)
        try:
            with io.open(descriptor, "wb", closefd=False) as stream:
                stream.seek(offset)
                if separator:
                    stream.write(b", ")
                stream.write(data)
        finally:
            os.close(descriptor)
