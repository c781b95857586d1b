"""Progress of the analyses on a terminal.

Each analysis is one call into forumstat, which looks `nltk` up in its module
dictionary and calls NLTK's functions on it sentence by sentence.
`watching` wraps those functions on the nltk module for the length of one
analysis, each wrapper calling the original with the same arguments and
returning its result, and so learns how many sentences there are and how far
the analysis has gone.  The events go to a callable: the display itself when
the analyses run in this process, a queue to it from a worker process.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import contextlib
import threading
import time

import nltk
import tqdm

# Events at most this often (seconds): a worker sends them through a pipe.
EVENT_INTERVAL = 0.1
REFRESH_INTERVAL = 0.5


class _Counter(object):
    """Sends ("advance", key, n) events, batched in time."""

    def __init__(self, key, emit):
        self.key, self.emit = key, emit
        self.count = 0
        self.sent = time.time()

    def tick(self):
        self.count += 1
        now = time.time()
        if now - self.sent >= EVENT_INTERVAL:
            self.flush(now)

    def flush(self, now=None):
        if self.count:
            self.emit(("advance", self.key, self.count))
            self.count = 0
        self.sent = now or time.time()


def _topics_hooks(key, emit, counter):
    """Topics: every sentence is tokenized, then every one tagged, then all
    are chunked; the tokenizing and tagging are the steps counted."""
    def sent_tokenize(original, *args, **kwargs):
        sentences = original(*args, **kwargs)
        emit(("total", key, 2 * len(sentences)))
        emit(("phase", key, "tokenizing and tagging"))
        return sentences

    def counted(original, *args, **kwargs):
        result = original(*args, **kwargs)
        counter.tick()
        return result

    def regexp_parser(original, *args, **kwargs):
        counter.flush()
        emit(("phase", key, "chunking"))
        return original(*args, **kwargs)

    return {"sent_tokenize": sent_tokenize, "word_tokenize": counted,
            "pos_tag": counted, "RegexpParser": regexp_parser}


def _phrases_hooks(key, emit, counter):
    """Phrases: one sentence split of all the bodies (no progress can be seen
    inside it), then every sentence tokenized and its phrases counted."""
    def sent_tokenize(original, *args, **kwargs):
        emit(("phase", key, "splitting sentences"))
        sentences = original(*args, **kwargs)
        emit(("total", key, len(sentences)))
        emit(("phase", key, "counting phrases"))
        return sentences

    def word_tokenize(original, *args, **kwargs):
        result = original(*args, **kwargs)
        counter.tick()
        return result

    return {"sent_tokenize": sent_tokenize, "word_tokenize": word_tokenize}


HOOKS = {"most_active_topics": _topics_hooks, "most_common_phrases": _phrases_hooks}


def _wrap(hook, original):
    def wrapper(*args, **kwargs):
        return hook(original, *args, **kwargs)
    return wrapper


@contextlib.contextmanager
def watching(key, emit):
    """Follows the analysis `key` while the block runs, sending its events
    to `emit`: ("begin", key), then for the long ones ("phase", key, text),
    ("total", key, steps) and ("advance", key, steps done since the last)."""
    emit(("begin", key))
    make_hooks = HOOKS.get(key)
    if make_hooks is None:
        yield
        return
    counter = _Counter(key, emit)
    hooks = make_hooks(key, emit, counter)
    originals = dict((name, getattr(nltk, name)) for name in hooks)
    try:
        for name, hook in hooks.items():
            setattr(nltk, name, _wrap(hook, originals[name]))
        yield
        counter.flush()
    finally:
        for name, original in originals.items():
            setattr(nltk, name, original)


class Display(object):
    """Shows the events of the analyses as one progress bar each, with the
    elapsed time and, once the number of steps is known, an estimate of the
    time left.  A thread keeps the elapsed times moving while an analysis
    sits in one long call."""

    def __init__(self, stream):
        self.stream = stream
        self.bars = {}
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._refresh)
        self.thread.daemon = True
        self.thread.start()

    def _refresh(self):
        while not self.stopped.wait(REFRESH_INTERVAL):
            with self.lock:
                for bar in self.bars.values():
                    if not bar.disable:
                        bar.refresh()

    def __call__(self, event):
        kind, key = event[0], event[1]
        with self.lock:
            if kind == "start":
                self.bars[key] = tqdm.tqdm(
                    desc=key, total=None, file=self.stream, position=len(self.bars),
                    leave=True, unit="step", dynamic_ncols=True,
                    bar_format="{desc}{elapsed}")
                return
            bar = self.bars.get(key)
            if bar is None:
                return
            if kind == "phase":
                bar.set_description("%s (%s)" % (key, event[2]), refresh=False)
            elif kind == "total":
                bar.total = event[2]
                bar.bar_format = ("{desc}{percentage:3.0f}%|{bar}| {n_fmt}/{total_fmt}"
                                  " [{elapsed}<{remaining}]")
            elif kind == "advance":
                bar.update(event[2])
                return
            elif kind == "done":
                bar.set_description(key, refresh=False)
                if bar.total is None:
                    bar.bar_format = "{desc}done [{elapsed}]"
                else:
                    bar.n = bar.total
                bar.close()
                return
            bar.refresh()

    def close(self):
        self.stopped.set()
        self.thread.join()
        with self.lock:
            for bar in self.bars.values():
                if not bar.disable:
                    bar.close()
