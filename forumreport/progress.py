"""Progress of the analyses on a terminal: one line per analysis, redrawn
in place.

The engine reports each analysis as (name, done, total, state): its pieces
counted so far, out of how many, and whether it is "running", "done" or
"failed".  The display keeps one line per name in the order they first
came, each with its count, its elapsed time and, while it runs, an estimate
of the time left; it redraws them all together, never wider than the
terminal (a wrapped line would throw the redrawing off), and leaves the
cursor on the line below them when it closes.  A thread keeps the times
moving while nothing is reported (as during analyze_data's one long call).
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import fcntl
import struct
import termios
import threading
import time

REDRAW_INTERVAL = 0.2
REFRESH_INTERVAL = 0.5
ERASE_LINE = "\x1b[K"
UP = "\x1b[%dA"


def clock(seconds):
    seconds = int(seconds)
    if seconds >= 3600:
        return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    return "%d:%02d" % (seconds // 60, seconds % 60)


def columns(stream, default=80):
    """The width of the terminal that `stream` writes to."""
    try:
        size = fcntl.ioctl(stream.fileno(), termios.TIOCGWINSZ, b"\0" * 8)
        width = struct.unpack("HHHH", size)[1]
    except (AttributeError, IOError, OSError, ValueError):
        return default
    return width or default


class Line(object):
    def __init__(self, name, now):
        self.name = name
        self.started = now
        self.ended = None
        self.done = self.total = 0
        self.state = "running"

    def count(self):
        """Its pieces done and in all (the line says chunks of text), for the
        text analyses."""
        if self.total > 1:
            return "%*d/%d chunks" % (len(str(self.total)), self.done, self.total)
        return ""

    def text(self, now, width, count_width):
        elapsed = (self.ended or now) - self.started
        if self.state == "running":
            left = ""
            if self.done and self.total > 1:
                left = ", about %s left" % clock(elapsed * (self.total - self.done) / self.done)
            status = "running %s%s" % (clock(elapsed), left)
        else:
            status = "%s in %s" % (self.state, clock(elapsed))
        if count_width:
            return "%-*s %-*s  %s" % (width, self.name, count_width, self.count(), status)
        return "%-*s %s" % (width, self.name, status)


class Display(object):
    """Draws the lines of the analyses on the terminal `stream`."""

    def __init__(self, stream, now=time.time):
        self.stream = stream
        self.now = now
        self.lines = []
        self.by_name = {}
        self.drawn = 0
        self.last = 0
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._refresh)
        self.thread.daemon = True
        self.thread.start()

    def __call__(self, name, done, total, state):
        with self.lock:
            now = self.now()
            line = self.by_name.get(name)
            if line is None:
                line = self.by_name[name] = Line(name, now)
                self.lines.append(line)
            changed = state != line.state or line.done != done or line.total != total
            line.done, line.total = done, total
            if state != line.state:
                line.state = state
                line.ended = now if state != "running" else None
            if changed and (state != "running" or now - self.last >= REDRAW_INTERVAL
                            or len(self.lines) > self.drawn):
                self._draw(now)

    def _refresh(self):
        while not self.stopped.wait(REFRESH_INTERVAL):
            with self.lock:
                if self.lines:
                    self._draw(self.now())

    def _draw(self, now):
        width = columns(self.stream) - 1
        name_width = max(len(line.name) for line in self.lines)
        count_width = max(len(line.count()) for line in self.lines)
        parts = [UP % self.drawn] if self.drawn else []
        for line in self.lines:
            text = line.text(now, name_width, count_width)
            parts.append("\r%s%s\n" % (text[:width], ERASE_LINE))
        self.stream.write("".join(parts))
        self.stream.flush()
        self.drawn = len(self.lines)
        self.last = now

    def close(self, interrupted=False):
        """The last drawing: lines still running are marked "stopped" when
        the run was `interrupted`."""
        self.stopped.set()
        self.thread.join()
        with self.lock:
            now = self.now()
            for line in self.lines:
                if line.state == "running" and interrupted:
                    line.state, line.ended = "stopped", now
            if self.lines:
                self._draw(now)
