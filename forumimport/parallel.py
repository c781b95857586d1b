"""The import in worker processes (forumstat-import --jobs N).

The data dump writes one row a line, so Posts.xml is cut into segments of
whole lines (about SEGMENT bytes each) that the workers parse on their
own: a segment after the first is read as if the root's start tag came
before it, one before the last as if the root ended after it.  That reading
is the one-process reading exactly when the cut before the segment falls
between two of the root's children, which is so when the segment before it
parsed to its end with everything in it closed (a comment, a section or a
row that spans the cut leaves something open): a segment counts only once
the one before it has counted, and one that does not end cleanly is joined
to the next and read again.  A file is cut where its lines start and each
worker reads its own segments; a .7z archive is one stream of 7z's, cut as
it comes and handed to the workers.

Each worker converts its segment's rows as one process would and appends
the records, as spool lines grouped by bucket (runs of question Ids), to
a spool file of its own; this process keeps where each bucket's lines are.
Once the file is read, each bucket is put in order by a worker, which
writes its pieces of the output where this process says: the one file, or
the partition files, each complete as soon as its last piece is written.
Errors are found by position: the first that the one-process import would
stop at is the one reported, with its message (the segment that holds it
is read once more here to make that message).  Whatever this way cannot
read as one process would (a file not in UTF-8, say) is imported in one
process instead.  Users.xml is read by the workers the same way, before
Posts.xml, its names gathered here into a Names.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import array
import bisect
import fcntl
import io
import mmap
import os
import re
import shutil
import sys
import tempfile
import threading

from forumimport import output, segments
from forumimport.names import Names
from forumimport.records import ANSWER, QUESTION
from forumimport.sources import ArchiveMember, FileSource, InputError
from forumimport.workers import SHARED, Workers

try:
    import queue
except ImportError:  # Python 2
    import Queue as queue

PY3 = sys.version_info[0] >= 3
# fcntl's F_SETPIPE_SZ (Linux), which Python names only from 3.10 on.
PIPE_SIZE = getattr(fcntl, "F_SETPIPE_SZ", 1031)

# The size of a segment (bytes).
SEGMENT = 1 << 20
# Tasks each worker holds: the next one waits in its connection while this
# process spools what came in.
IN_HAND = 2
# Segments read ahead of the first that has not counted yet, per worker.
AHEAD = 3
# The output of a bucket aimed at (bytes of Posts.xml): what a worker holds
# when it puts a bucket in order.
BUCKET = 4 << 20
# How much lower the workers' priority is than 7z's, from an archive.
NICE = 5
# Workers writing pieces at once: the writes to one file wait for each other.
PLACING = 2
# How often (seconds) this process looks up from waiting: for dead workers.
TICK = 0.5

_ROW_ID = re.compile(br'<row\s+Id="([0-9]{1,18})"')
_DECLARATION = re.compile(br'<\?xml\s[^>]*?\?>')
_ENCODING = re.compile(br'\sencoding\s*=\s*(?:"([^"]*)"|\'([^\']*)\')')


# What a counted segment's outcome no longer needs.
KEPT_NOT = ("task", "cut", "lines", "rows", "encoding")


class Fallback(Exception):
    """The import is to be done in one process instead."""


def worth_it(source, jobs):
    """Whether the import of `source` with `jobs` workers goes this way:
    more than one job, a file or archive member of at least two segments,
    that the head says is UTF-8."""
    if jobs < 2 or not isinstance(source, (FileSource, ArchiveMember)):
        return False
    try:
        size = source.size()
    except (IOError, OSError):
        return False
    if size is not None and size < 2 * SEGMENT:
        return False
    if isinstance(source, FileSource):
        try:
            with io.open(source.path, "rb") as stream:
                head = stream.read(4096)
        except (IOError, OSError):
            return False
        return utf8_head(head)
    return True


def utf8_head(head):
    """Whether a document that starts with `head` is read as UTF-8: no
    byte-order mark but UTF-8's, and no encoding declared but UTF-8."""
    if head.startswith(b"\xef\xbb\xbf"):
        head = head[3:]
    if not head[:1] or head[:1] not in b"< \t\r\n":
        return False
    if not head.startswith(b"<?xml"):
        return True
    declaration = _DECLARATION.match(head)
    if declaration is None:
        return False
    encoding = _ENCODING.search(declaration.group())
    if encoding is None:
        return True
    name = encoding.group(1) if encoding.group(1) is not None else encoding.group(2)
    return name.lower() == b"utf-8"


class Segment(object):
    """A run of whole lines of the file, [start, end); `data` holds them
    when they come from a stream."""

    __slots__ = ("start", "end", "data", "first", "last", "task", "outcome", "lines_before",
                 "slot", "reading", "done_with", "keep")

    def __init__(self, start, end, data, first, last):
        self.start, self.end, self.data = start, end, data
        self.first, self.last = first, last
        self.task = self.outcome = None
        self.lines_before = None
        # a stream's segment: the place of its bytes in the Ring, which it
        # holds until it is done with (counted or joined) and no task of
        # its is out
        self.slot = None
        self.reading = 0
        self.done_with = False
        # set by the one the segment is counted by, to keep its bytes
        self.keep = False


class FileCutter(object):
    """The segments of a file, each ending where a line starts."""

    def __init__(self, source, size):
        self.stream = io.open(source.path, "rb")
        self.size = size
        self.at = 0

    def _line_start(self, position):
        """The first line start at or after `position`, or the size."""
        self.stream.seek(position - 1)
        scanned = position - 1
        while True:
            block = self.stream.read(1 << 16)
            if not block:
                return self.size
            found = block.find(b"\n")
            if found >= 0:
                return scanned + found + 1
            scanned += len(block)

    def next(self, wait):
        """The next segment, or None at the end."""
        if self.at is None:
            return None
        start = self.at
        end = self.size if start + 2 * SEGMENT > self.size else self._line_start(start + SEGMENT)
        self.at = None if end >= self.size else end
        return Segment(start, end, None, start == 0, end >= self.size)

    def close(self):
        self.stream.close()


_END = object()


class Ring(object):
    """Slots of memory shared with the workers (made before they are
    forked), which the segments of a stream are read into, so that they
    reach the workers without being copied through pipes."""

    def __init__(self, slots, size):
        self.memory = mmap.mmap(-1, slots * size)
        self.size = size
        self.free = list(range(slots))
        self.condition = threading.Condition()

    def take(self, stopping):
        """The place of a free slot, once there is one (None if `stopping()`
        turns true first)."""
        with self.condition:
            while not self.free:
                if stopping():
                    return None
                self.condition.wait(TICK)
            return self.free.pop() * self.size

    def give(self, place):
        with self.condition:
            self.free.append(place // self.size)
            self.condition.notify()

    def read(self, place, length):
        return self.memory[place:place + length]


class StreamCutter(object):
    """The segments of a stream (7z's standard output), read into the slots
    of `ring` by a thread of their own so that 7z never waits: each ends
    where a line starts.  A line longer than a slot is read into memory of
    this process instead, with the rest of its segment."""

    def __init__(self, source, ahead, ring):
        self.source, self.ring = source, ring
        self.stream = source.open()
        # the pipe read as it comes (a buffered read would wait for the
        # whole request), from a pipe that holds a megabyte of 7z's output
        self.descriptor = self.stream.fileno()
        self.raw = getattr(self.stream, "raw", None)
        try:
            fcntl.fcntl(self.descriptor, PIPE_SIZE, 1 << 20)
        except (IOError, OSError):
            pass
        self.segments = queue.Queue(ahead)
        self.stopping = False
        self.error = None
        # written when a segment is put, so that the Scan's wait ends
        self.wake_up = os.pipe()
        for descriptor in self.wake_up:
            fcntl.fcntl(descriptor, fcntl.F_SETFL,
                        fcntl.fcntl(descriptor, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.thread = threading.Thread(target=self._read)
        self.thread.daemon = True
        self.thread.start()

    def _put(self, item):
        while not self.stopping:
            try:
                self.segments.put(item, timeout=TICK)
                break
            except queue.Full:
                pass
        try:
            os.write(self.wake_up[1], b".")
        except OSError:  # full: the reader has not caught up with the last ones
            pass

    def woken(self):
        """Empties the pipe that says a segment came (`wake_up[0]`)."""
        try:
            os.read(self.wake_up[0], 4096)
        except OSError:
            pass

    def _fill(self, place, filled, view):
        """Reads into the slot at `place`, which holds `filled` bytes, until
        it holds a segment's worth; (bytes in it, whether the stream ended)."""
        end = place + SEGMENT
        while filled < SEGMENT:
            if view is not None:
                count = self.raw.readinto(view[place + filled:end])
            else:  # Python 2: no view of the memory
                data = os.read(self.descriptor, end - place - filled)
                count = len(data)
                self.ring.memory[place + filled:place + filled + count] = data
            if not count:
                return filled, True
            filled += count
        return filled, False

    def _long_line(self, data):
        """A segment that goes on past its slot: read here until a line ends
        in it; (its bytes, what follows them, whether the stream ended)."""
        while True:
            block = os.read(self.descriptor, SEGMENT)
            if not block:
                return data, b"", True
            cut = block.rfind(b"\n") + 1
            if cut:
                return data + block[:cut], block[cut:], False
            data += block

    def _read(self):
        memory = self.ring.memory
        view = memoryview(memory) if PY3 and self.raw is not None else None
        try:
            carried, at, first, ended = b"", 0, True, False
            while not ended and not self.stopping:
                place = self.ring.take(lambda: self.stopping)
                if place is None:
                    break
                if len(carried) > SEGMENT:
                    self.ring.give(place)
                    data, carried, ended = self._long_line(carried)
                    self._put(Segment(at, at + len(data), data, first, ended))
                    at, first = at + len(data), False
                    continue
                memory[place:place + len(carried)] = carried
                filled, ended = self._fill(place, len(carried), view)
                cut = filled if ended else memory.rfind(b"\n", place, place + filled) + 1 - place
                if cut <= 0:  # no line ends in the slot
                    data = memory[place:place + filled]
                    self.ring.give(place)
                    data, carried, ended = self._long_line(data)
                    self._put(Segment(at, at + len(data), data, first, ended))
                    at, first = at + len(data), False
                    continue
                carried = memory[place + cut:place + filled]
                segment = Segment(at, at + cut, None, first, ended)
                segment.slot = place
                self._put(segment)
                at, first = at + cut, False
        except Exception as e:  # reading the pipe failed: said once it is waited for
            self.error = e
        finally:
            if view is not None:
                view.release()
        self._put(_END)

    def next(self, wait):
        """The next segment, None at the end, or False when none is ready
        (waiting up to TICK when `wait`)."""
        try:
            item = self.segments.get(timeout=TICK) if wait else self.segments.get_nowait()
        except queue.Empty:
            return False
        if item is _END:
            self.segments.put(_END)
            if self.error is not None:
                raise InputError("cannot read %s: %s" % (self.source.name, self.error))
            return None
        return item

    def _close_wake_up(self):
        for descriptor in self.wake_up:
            os.close(descriptor)
        self.wake_up = ()

    def finish(self):
        """Waits for 7z: InputError when it failed."""
        self.thread.join()
        self._close_wake_up()
        self.source.done(self.stream)

    def close(self):
        """Stops the reading early (7z is stopped)."""
        self.stopping = True
        self.source.abandon(self.stream)
        self.thread.join()
        if self.wake_up:
            self._close_wake_up()
        while True:  # the segments read but not taken give their slots back
            try:
                item = self.segments.get_nowait()
            except queue.Empty:
                break
            if item is not _END and item.slot is not None:
                self.ring.give(item.slot)


class Scan(object):
    """One reading of Posts.xml by the workers, segment by segment: a task
    per segment from `task(segment)`; `counted(segment)` is called with
    each segment in file order once it counts (once the one before it
    ended cleanly), and returns True to stop the reading there."""

    def __init__(self, pool, source, size, task, counted, arrived=None):
        """`arrived(outcome)`, when given, is called with every outcome as it
        comes in, that of a segment since joined to another included."""
        self.pool, self.task = pool, task
        self.counted, self.arrived = counted, arrived
        self.ring = SHARED.get("ring")
        self.cutter = (StreamCutter(source, 2, self.ring) if isinstance(source, ArchiveMember)
                       else FileCutter(source, size))
        self.segments = []          # in file order, from the first not yet counted
        self.waiting = []           # segments to send, in order
        self.in_flight = {}         # task number -> segment
        self.busy = dict((index, 0) for index in range(len(pool)))
        self.tasks = 0
        self.invalid = set()        # tasks of segments since joined to others
        self.exhausted = self.stopped = self.ended_early = False
        self.lines = 0              # lines of the segments counted

    def _pull(self, wait=False):
        segment = self.cutter.next(wait)
        if segment is None:
            self.exhausted = True
            return False
        if segment is False:
            return False
        self.segments.append(segment)
        self.waiting.append(segment)
        return True

    def _fill(self):
        while (not self.exhausted and not self.stopped
               and len(self.segments) < AHEAD * len(self.pool)):
            if not self._pull():
                return

    def _send(self):
        for index in sorted(self.busy, key=self.busy.get):
            while self.waiting and self.busy[index] < IN_HAND:
                segment = self.waiting.pop(0)
                self.tasks += 1
                segment.task = self.tasks
                task = self.task(segment)
                task["task"] = segment.task
                if segment.slot is not None:
                    task["slot"] = (segment.slot, segment.end - segment.start)
                    segment.reading += 1
                self.in_flight[segment.task] = segment
                self.pool.send(index, task)
                self.busy[index] += 1

    def _release(self, segment):
        """Gives a segment's slot back once it is done with and unread."""
        if segment.slot is not None and segment.done_with and not segment.reading:
            self.ring.give(segment.slot)
            segment.slot = None

    def bytes_of(self, segment):
        """The bytes of a segment, where they are."""
        if segment.data is not None:
            return segment.data
        if segment.slot is not None:
            return self.ring.read(segment.slot, segment.end - segment.start)
        return None

    def _join(self, at):
        """Joins segment `at` (cut) to the one after it."""
        while at + 1 >= len(self.segments):
            if self.exhausted:
                raise RuntimeError("the last segment was cut")
            self._pull(wait=True)
        one, other = self.segments[at], self.segments[at + 1]
        first, second = self.bytes_of(one), self.bytes_of(other)
        data = None if first is None else first + second
        for segment in (one, other):
            if segment.task is not None:
                self.invalid.add(segment.task)
            if segment in self.waiting:
                self.waiting.remove(segment)
            segment.done_with = True
            self._release(segment)
        joined = Segment(one.start, other.end, data, one.first, other.last)
        self.segments[at:at + 2] = [joined]
        self.waiting.insert(0, joined)

    def _take(self, index, outcome):
        self.busy[index] -= 1
        status, value = outcome
        if status == "failed":
            raise Fallback(value)
        segment = self.in_flight.pop(value["task"])
        if self.arrived is not None:
            self.arrived(value)
        if segment.slot is not None:
            segment.reading -= 1
            self._release(segment)
        if value["task"] in self.invalid or self.stopped:
            return
        segment.outcome = value

    def _count(self):
        """Counts the segments at the front that are read."""
        while self.segments and not self.stopped:
            segment = self.segments[0]
            if segment.outcome is None:
                return
            if segment.outcome["cut"]:
                self._join(0)
                return
            segment.lines_before = self.lines
            self.lines += segment.outcome["lines"]
            self.segments.pop(0)
            stop = self.counted(segment)
            if segment.keep and segment.slot is not None:
                segment.data = self.bytes_of(segment)
            segment.done_with = True
            self._release(segment)
            if stop:
                self.stop()

    def stop(self):
        """Ends the reading at the last segment counted."""
        self.stopped = self.ended_early = True
        self.waiting = []

    def run(self):
        try:
            while True:
                self._fill()
                self._send()
                self._count()
                if self.stopped or (self.exhausted and not self.segments):
                    break
                busy = [index for index in self.busy if self.busy[index]]
                if not busy:
                    # nothing sent: the stream has not given the next segment yet
                    self._pull(wait=True)
                    continue
                # a stream's new segment ends the wait too, when it can go
                # to a worker at once
                also = None
                if isinstance(self.cutter, StreamCutter) and not self.exhausted \
                        and len(self.segments) < AHEAD * len(self.pool) \
                        and min(self.busy.values()) < IN_HAND:
                    also = self.cutter.wake_up[0]
                for index in self.pool.ready(busy, TICK, also):
                    self._take(index, self.pool.receive(index))
                if also is not None:
                    self.cutter.woken()
                self.pool.check()
            self._drain()
        except BaseException:
            self.stopped = True
            self.cutter.close()
            raise
        if isinstance(self.cutter, StreamCutter) and self.exhausted and not self.ended_early:
            self.cutter.finish()  # 7z's failure, if it failed, comes next
        else:
            # stopped at an error of the file's, which comes first
            self.cutter.close()
        for segment in self.segments:
            segment.done_with = True
            self._release(segment)

    def _drain(self):
        """Waits for the tasks still out (their outcomes are passed over)."""
        self.stopped = True
        while any(self.busy.values()):
            busy = [index for index in self.busy if self.busy[index]]
            for index in self.pool.ready(busy, TICK):
                self._take(index, self.pool.receive(index))
            self.pool.check()


def bucket_shift(head, tail, size):
    """The bits that an Id is shifted right by to give its bucket: so that
    a bucket holds about BUCKET bytes of a Posts.xml of `size` bytes, from
    the Ids of the first row of `head` (the file's first bytes) and of the
    last row of `tail`, (where it starts in the file, bytes of the file).
    A guess: any shift gives the same output."""
    first = _ROW_ID.search(head)
    last = None
    for last in _ROW_ID.finditer(tail[1]):
        pass
    if first is None or last is None or not size:
        return 16
    span = int(last.group(1)) - int(first.group(1))
    distance = tail[0] + last.start() - first.start()
    if span <= 0 or distance <= 0:
        return 16
    per_bucket = span * BUCKET / distance
    shift = 0
    while shift < 62 and (1 << (shift + 1)) <= per_bucket:
        shift += 1
    return shift


def _file_shift(source, size):
    try:
        with io.open(source.path, "rb") as stream:
            head = stream.read(1 << 20)
            at = max(0, size - (1 << 20))
            stream.seek(at)
            tail = stream.read(1 << 20)
    except (IOError, OSError):
        return 16
    return bucket_shift(head, (at, tail), size)


class Extents(object):
    """Where each bucket's spool lines are: for each bucket an array of
    (spool file, start, length) triples, the file by its number (a large
    site has millions of extents)."""

    def __init__(self):
        self.files, self.numbers = [], {}
        self.buckets = {}

    def add(self, path, flat):
        """Takes the extents `flat`, (bucket, start, length) one after the
        other, of the spool file `path`."""
        if not flat:
            return
        number = self.numbers.get(path)
        if number is None:
            number = self.numbers[path] = len(self.files)
            self.files.append(path)
        for at in range(0, len(flat), 3):
            triples = self.buckets.get(flat[at])
            if triples is None:
                triples = self.buckets[flat[at]] = array.array("l")
            triples.extend((number, flat[at + 1], flat[at + 2]))

    def keys(self):
        return sorted(self.buckets)

    def pop(self, key):
        """[(file, start, length)] of bucket `key`, let go of here."""
        triples = self.buckets.pop(key)
        return [(self.files[triples[at]], triples[at + 1], triples[at + 2])
                for at in range(0, len(triples), 3)]


class Import(object):
    """One import of Posts.xml with a pool of workers."""

    def __init__(self, posts, names, meta, jobs, progress):
        """`names` is the user names as a Names; `progress` a Progress, or
        None for none."""
        self.posts, self.meta, self.progress = posts, meta, progress
        self.size = posts.size()
        SHARED.clear()
        SHARED.update(source=posts, names=names, meta=meta)
        # a stream's is guessed from its first segment
        self.shift = _file_shift(posts, self.size) if isinstance(posts, FileSource) else None
        if self.size:
            jobs = min(jobs, max(1, self.size // SEGMENT))
        if isinstance(posts, ArchiveMember):
            # what a Scan holds at most, the cutter's queue and the slot
            # being filled, and one more
            SHARED["ring"] = Ring(AHEAD * jobs + 4, 2 * SEGMENT)
            # 7z's decompression is what the workers wait for: when there
            # are fewer cores than work, they give way to it
            SHARED["nice"] = NICE
        self.pool = Workers(jobs)

    def close(self):
        self.pool.stop()
        SHARED.clear()

    # The reading

    def _convert(self, folder, partitioned):
        """Reads Posts.xml once, the workers spooling its records into
        `folder`; returns the counted segments, in file order, the Extents
        of the buckets' spool lines and the tasks whose lines are to be
        passed over (those of segments since joined to others)."""
        counted, extents, state = [], Extents(), {"converting": True, "rows": 0}
        advance = self.progress.reading(self.posts, "posts") if self.progress else None

        def task(segment):
            if self.shift is None:
                head = scan.bytes_of(segment)
                self.shift = bucket_shift(head, (0, head), self.size)
            return {"kind": "convert", "start": segment.start, "end": segment.end,
                    "data": segment.data, "first": segment.first, "last": segment.last,
                    "spool": folder if state["converting"] else None, "shift": self.shift}

        def count(segment):
            outcome = segment.outcome
            state["rows"] += outcome["rows"]
            if advance is not None:
                advance(segment.end - segment.start, state["rows"])
            if segment.first:
                _check_utf8(scan, segment)
            counted.append(segment)
            for key in KEPT_NOT:  # a large site has many segments
                outcome.pop(key, None)
            if outcome["first_error"] is None:
                segment.data = None
                return False
            segment.keep = True  # read again for the error's message
            if outcome["read_error"] is not None or not partitioned:
                return True
            # a conversion error, with partitions: an error of the first
            # reading's after it would come first, so the rest is checked
            state["converting"] = False
            return False

        def arrived(outcome):
            extents.add(outcome.pop("spool", None), outcome.pop("extents", ()))

        scan = Scan(self.pool, self.posts, self.size, task, count, arrived)
        scan.run()
        for index in range(len(self.pool)):  # the lines still waiting in the workers
            self.pool.send(index, {"kind": "flush"})
        for index in range(len(self.pool)):
            status, value = self.pool.receive(index)
            if status == "failed":
                raise Fallback(value)
            extents.add(value["spool"], value["extents"])
        if self.progress:
            self.progress.close()
        return counted, extents, scan.invalid

    def _segment_data(self, segment):
        if segment.data is not None:
            return segment.data
        if not isinstance(self.posts, FileSource):
            raise Fallback("the bytes of the segment at %d were not kept" % segment.start)
        with io.open(self.posts.path, "rb") as stream:
            stream.seek(segment.start)
            return stream.read(segment.end - segment.start)

    def _raise_from(self, segment, converting):
        """Raises the error of `segment` as the one-process import gives it."""
        segments.reparse(self.posts, SHARED["names"], self.meta, self._segment_data(segment),
                         segment.first, segment.last, segment.lines_before, converting)
        raise Fallback("the error of the segment at byte %d did not come back" % segment.start)

    def _rescan(self, kind, **fields):
        """The outcomes of a task of `kind` on every segment, in file order."""
        found = []

        def task(segment):
            return dict(fields, kind=kind, start=segment.start, end=segment.end,
                        data=segment.data, first=segment.first, last=segment.last)

        def count(segment):
            found.append(segment)
            segment.data = None
            return False

        # the lines before a segment are only known once it counts: the
        # occurrences carry the segment's own, made the file's by the caller
        Scan(self.pool, self.posts, self.size, task, count).run()
        return found

    def _first_repeat(self, kind, repeated, before=None):
        """(line, Id) of the first row of PostTypeId `kind` whose Id an
        earlier one has, among the Ids `repeated`, before byte `before`."""
        seen, first = set(), None
        for segment in self._rescan("occurrences", post_kind=kind, wanted=repeated):
            for byte, line, post in segment.outcome["found"]:
                if before is not None and byte >= before:
                    return first
                if post in seen:
                    return (line + segment.lines_before, post)
                seen.add(post)
        return first

    def _check_repeats(self, kind, ids, before=None):
        ordered = array.array("l", sorted(ids))
        repeated = set(ordered[at] for at in range(1, len(ordered))
                       if ordered[at] == ordered[at - 1])
        if not repeated:
            return
        found = self._first_repeat(kind, repeated, before)
        if found is not None:
            raise InputError("%s, line %d: a second %s with Id %d"
                             % (self.posts.name, found[0], output.WHAT[kind], found[1]))

    def _answers_repeated(self, counted):
        """InputError for an answer Id given twice."""
        if segments.joined_order([segment.outcome["answer_order"] for segment in counted]):
            return
        ids = array.array("l")
        for segment in self._rescan("answer_ids"):
            ids.extend(segments.from_bytes(segment.outcome["ids"]))
        self._check_repeats(ANSWER, ids)

    def _question_ids(self, counted, upto=None):
        ids = array.array("l")
        for segment in counted:
            mine = segments.from_bytes(segment.outcome["ids"])
            if segment is upto:
                mine = mine[:segment.outcome["questions"]]
            ids.extend(mine)
        return ids

    def _errors(self, counted, partitioned):
        """Raises the error that the one-process import would stop at."""
        order = segments.joined_order([segment.outcome["question_order"] for segment in counted])
        if partitioned:
            # the first reading's errors, then the repeated Ids, then the
            # conversion's
            for segment in counted:
                if segment.outcome["read_error"] is not None:
                    self._raise_from(segment, converting=False)
            if not order:
                self._check_repeats(QUESTION, self._question_ids(counted))
            self._answers_repeated(counted)
            for segment in counted:
                if segment.outcome["convert_error"] is not None:
                    self._raise_from(segment, converting=True)
            return
        # in file order, a repeated question counting where its second row is
        error = None
        for segment in counted:
            if segment.outcome["first_error"] is not None:
                error = segment
                break
        if not order:
            before = None
            if error is not None:
                before = error.outcome[error.outcome["first_error"] + "_error"]
            self._check_repeats(QUESTION, self._question_ids(counted, error), before)
        if error is not None:
            self._raise_from(error, converting=True)
        self._answers_repeated(counted)

    # The writing

    def _assemble(self, extents, invalid, ids, first_places, by_file_order, files):
        """Puts each bucket in order in a worker, and has its pieces written
        to the partition files that `files` (a Placement or a Stream) says,
        in order.  Returns the Counts."""
        keys = extents.keys()
        shift = self.shift
        placing = isinstance(files, Placement)
        tasks = []
        for number, key in enumerate(keys):
            base = 0 if key == segments.ORPHANS else bisect.bisect_left(ids, key << shift)
            tasks.append({"kind": "assemble", "task": number, "extents": extents.pop(key),
                          "invalid": invalid, "base": base, "starts": first_places,
                          "by_file_order": by_file_order, "keep": placing})
        counts = output.Counts()
        orphans = []
        done, worker_of = {}, {}
        busy = dict((index, []) for index in range(len(self.pool)))
        held = dict((index, 0) for index in range(len(self.pool)))
        sent = following = placing_now = 0
        places = []
        while following < len(tasks) or any(busy.values()) or places:
            while places and placing_now < PLACING:
                index, place = places.pop(0)
                self.pool.send(index, place)
                busy[index].append(("place", place["held"]))
                placing_now += 1
            for index in sorted(busy, key=lambda index: len(busy[index])):
                # a worker holds the pieces it made until they are written
                while (len(busy[index]) < IN_HAND and held[index] < IN_HAND
                       and sent < len(tasks)):
                    self.pool.send(index, tasks[sent])
                    busy[index].append(("assemble", sent))
                    worker_of[sent] = index
                    tasks[sent] = None
                    sent += 1
            for index in self.pool.ready([i for i in busy if busy[i]], TICK):
                status, value = self.pool.receive(index)
                if status == "failed":
                    raise Fallback(value)
                kind, number = busy[index].pop(0)
                if kind == "assemble":
                    done[number] = value
                    if placing and value["pieces"]:
                        held[index] += 1
                else:
                    placing_now -= 1
                    held[index] -= 1
            self.pool.check()
            while following in done:
                value = done.pop(following)
                targets = []
                for partition, data, questions, answers in value["pieces"]:
                    counts.questions += questions
                    counts.answers += answers
                    targets.append(files.piece(partition, data))
                if targets and placing:
                    places.append((worker_of[following], {"kind": "place", "held": following,
                                                          "targets": targets}))
                counts.orphans += value["orphans"]
                orphans.extend(value["first_orphans"])
                following += 1
        files.finish()
        if by_file_order:
            orphans = [parent for _, parent in sorted(orphans, key=lambda pair: pair[0])]
        counts.orphan_parents = orphans[:segments.ORPHANS_LISTED]
        return counts

    def run(self, path, partitions=None, partition_size=None):
        """Imports Posts.xml to the file `path`, or with `partitions` or
        `partition_size` to the folder `path`; the Counts."""
        try:
            return self._run(path, partitions, partition_size)
        except BaseException:
            # before what they write into is removed
            self.pool.stop()
            raise

    def _run(self, path, partitions, partition_size):
        partitioned = partitions is not None or partition_size is not None
        if partitioned:
            with output.replacing(path, folder=True) as folder:
                counted, extents, invalid = self._convert(folder, True)
                self._errors(counted, True)
                ids = self._sorted_ids(counted)
                first_places = output.starts(len(ids), partitions, partition_size)
                files = Placement([os.path.join(folder, output.PARTITION_NAME % number)
                                   for number in range(len(first_places))])
                counts = self._assemble(extents, invalid, ids, first_places, True, files)
                for name in os.listdir(folder):
                    if name.startswith(".spool-"):
                        os.remove(os.path.join(folder, name))
            return counts
        folder = _spool_folder(path)
        try:
            counted, extents, invalid = self._convert(folder, False)
            self._errors(counted, False)
            ids = self._sorted_ids(counted)
            with output.writing(path) as target:
                if output.streamed(path):
                    stream = Stream(target)
                    try:
                        counts = self._assemble(extents, invalid, ids, [0], False, stream)
                    finally:
                        stream.close()
                else:
                    counts = self._assemble(extents, invalid, ids, [0], False,
                                            Placement([target]))
            return counts
        except BaseException:
            self.pool.stop()
            raise
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def _sorted_ids(self, counted):
        ids = self._question_ids(counted)
        for segment in counted:
            segment.outcome["ids"] = None
        return array.array("l", sorted(ids))


def _check_utf8(scan, segment):
    """Fallback unless the first `segment` shows a document in UTF-8 (a
    stream's head is seen only here)."""
    encoding = segment.outcome["encoding"]
    if encoding is not None and encoding.lower() != "utf-8":
        raise Fallback("declared encoding %s" % encoding)
    head = scan.bytes_of(segment)
    if head is not None and not utf8_head(head[:4096]):
        raise Fallback("not UTF-8")


def read_users(users, jobs, progress=None):
    """The names of Users.xml, as a Names, read by `jobs` workers (forked for
    this alone); InputError as jobs 1 raises it, Fallback when it is to be
    read in one process instead (its numeric Ids not in increasing order,
    say: a repeated Id is the last one's in one process)."""
    size = users.size()
    SHARED.clear()
    SHARED.update(source=users)
    if size:
        jobs = min(jobs, max(1, size // SEGMENT))
    if isinstance(users, ArchiveMember):
        SHARED["ring"] = Ring(AHEAD * jobs + 4, 2 * SEGMENT)
    pool = Workers(jobs)
    counted = []
    advance = progress.reading(users, "users") if progress else None
    try:
        def task(segment):
            return {"kind": "users", "start": segment.start, "end": segment.end,
                    "data": segment.data, "first": segment.first, "last": segment.last}

        def count(segment):
            outcome = segment.outcome
            if segment.first:
                _check_utf8(scan, segment)
            counted.append(segment)
            if advance is not None:
                advance(segment.end - segment.start, 0)
            if outcome["read_error"] is not None:
                segment.keep = True
                return True
            return False

        scan = Scan(pool, users, size, task, count)
        scan.run()
        if progress:
            progress.close()
        for segment in counted:
            if segment.outcome["read_error"] is not None:
                data = segment.data
                if data is None:
                    with io.open(users.path, "rb") as stream:
                        stream.seek(segment.start)
                        data = stream.read(segment.end - segment.start)
                segments.reparse_users(users, data, segment.first, segment.last,
                                       segment.lines_before)
                raise Fallback("the error at byte %d did not come back" % segment.start)
        last, runs, others = None, [], {}
        for segment in counted:
            outcome = segment.outcome
            if outcome["bounds"] is not None:
                if not outcome["increasing"] or (last is not None
                                                 and outcome["bounds"][0] <= last):
                    raise Fallback("the Ids of Users.xml are not in increasing order")
                last = outcome["bounds"][1]
                runs.append((segments.from_bytes(outcome["ids"]),
                             segments.from_bytes(outcome["ends"]), outcome["block"]))
            others.update(outcome["others"])
            segment.outcome = None
        return Names.from_runs(runs, others)
    finally:
        pool.stop()
        SHARED.clear()


def _spool_folder(path):
    """A new hidden folder for the spool files of the output file `path`:
    beside it, unless it is written as it is (a pipe, a device), then in
    the system's folder for temporary files."""
    if output.streamed(path):
        return tempfile.mkdtemp(prefix="forumstat-import.")
    parent, name = os.path.split(os.path.realpath(path))
    return tempfile.mkdtemp(dir=parent, prefix="." + name + ".", suffix=".spool")


class Stream(object):
    """The one output, written here as its pieces come: "[", the pieces
    joined by ", ", "]" (for an output that is not a regular file)."""

    def __init__(self, path):
        self.stream = io.open(path, "wb")
        self.stream.write(b"[")
        self.empty = True

    def piece(self, partition, data):
        if not self.empty:
            self.stream.write(b", ")
        self.stream.write(data)
        self.empty = False

    def finish(self):
        self.stream.write(b"]")

    def close(self):
        self.stream.close()


class Placement(object):
    """Where the pieces of the partitions go, in order, in the files
    `paths` (one per partition): each file is made with its "[" when its
    first piece (or a later partition's) is placed, and gets its "]" once
    its size is known; the workers write the pieces between."""

    def __init__(self, paths):
        self.paths = paths
        self.current = -1
        self.end = 1
        self.empty = True

    def _make(self, partition):
        with io.open(self.paths[partition], "wb") as stream:
            stream.write(b"[")

    def _close(self):
        if self.current >= 0:
            with io.open(self.paths[self.current], "r+b") as stream:
                stream.seek(self.end)
                stream.write(b"]")

    def _reach(self, partition):
        while self.current < partition:
            self._close()
            self.current += 1
            self._make(self.current)
            self.end, self.empty = 1, True

    def piece(self, partition, size):
        """The (file, offset, separator) of the next piece, `size` bytes of
        `partition`."""
        self._reach(partition)
        target = (self.paths[partition], self.end, not self.empty)
        self.end += size + (0 if self.empty else 2)
        self.empty = False
        return target

    def finish(self):
        self._reach(len(self.paths) - 1)
        self._close()
