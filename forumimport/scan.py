"""The reading of a file by the import's workers, segment by segment.

The data dump writes one row a line, so a Posts.xml or Users.xml is cut
into segments of whole lines (about SEGMENT bytes each) that the workers
parse on their own (forumimport.segments): a segment after the first is
read as if the root's start tag came before it, one before the last as if
the root ended after it.  That reading is the one-process reading exactly
when the cut before the segment falls between two of the root's children,
which is so when the segment before it parsed to its end with everything in
it closed (a comment, a section or a row that spans the cut leaves
something open): a segment counts only once the one before it has counted,
and one that does not end cleanly is joined to the next and read again.  A
file is cut where its lines start and each worker reads its own segments; a
.7z archive is one stream of 7z's, read by a thread into memory shared with
the workers and cut there.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import fcntl
import io
import mmap
import os
import re
import sys
import threading

from forumimport.sources import ArchiveMember, InputError
from forumimport.workers import SHARED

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
# process takes in what came.
IN_HAND = 2
# Segments read ahead of the first that has not counted yet, per worker; a
# stream's more, so that a worker slow on one segment does not leave 7z
# waiting for the rest to make room.
AHEAD = 3
STREAM_AHEAD = 6
# How often (seconds) this process looks up from waiting: for dead workers.
TICK = 0.5

_DECLARATION = re.compile(br'<\?xml\s[^>]*?\?>')
_ENCODING = re.compile(br'\sencoding\s*=\s*(?:"([^"]*)"|\'([^\']*)\')')


class Fallback(Exception):
    """The import is to be done in one process instead."""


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
        self.slots = slots
        # taken last freed first: the memory of the slots never needed is
        # never touched
        self.free = list(range(slots))
        self.condition = threading.Condition()

    @classmethod
    def for_workers(cls, jobs):
        """The Ring of a Scan of a stream by `jobs` workers: what it holds
        at most, the segment being filled, and a few more."""
        return cls(STREAM_AHEAD * jobs + 4, 2 * SEGMENT)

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

    def __init__(self, source, ring, ahead=None):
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
        # the reading waits for a free slot, not for the segments read to
        # be taken
        self.segments = queue.Queue(ahead if ahead is not None else ring.slots + 1)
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
        if isinstance(source, ArchiveMember):
            self.cutter, self.window = StreamCutter(source, self.ring), STREAM_AHEAD * len(pool)
        else:
            self.cutter, self.window = FileCutter(source, size), AHEAD * len(pool)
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
               and len(self.segments) < self.window):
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
                        and len(self.segments) < self.window \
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
