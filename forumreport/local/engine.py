"""The text analyses counted by forked worker processes (the local engine
of --jobs N).

Each text is cut into pieces (forumreport.pieces) that the workers split
and count, the largest first, each worker holding IN_HAND at a time; the
parent adds up each text's pieces in text order as they come in
(forumreport.merging.add), joins a piece to the next when its cut turns out
to be no sentence break, and ranks each table once at the end.  A piece that
raises fails its analysis alone (the others are still reported).
"""
from __future__ import absolute_import, division, print_function, unicode_literals

from forumreport import analyses, merging, nltkdata, pieces, textengine
from forumreport.backend import describe, pickled, unpickled
from forumreport.local.workers import ASIDE, Workers, share, unshare
from forumreport.tunables import IN_HAND, LONGEST_PIECE, PIECES_PER_WORKER

# How often (seconds) the parent looks up from waiting: for the progress
# display, dead workers and signals.
TICK = 0.1


class Text(object):
    """One text analysis: its pieces, in text order, as [start, end, counts]
    (counts pickled, None until they come in), the table of the pieces
    added so far, and the failure that stopped it, if any."""

    def __init__(self, analysis, text, count, tokenizer=None):
        self.analysis, self.key, self.text = analysis, analysis.key, text
        points = pieces.cut_points(text, count, tokenizer)
        self.pieces = [[start, end, None] for start, end in zip(points, points[1:])]
        self.table = textengine.Table()
        self.added = 0
        self.failure = None

    def tasks(self):
        return [(self.key, start, end) for start, end, _ in self.pieces]

    def cost(self, task):
        return (task[2] - task[1]) * textengine.cost(self.analysis)

    def _find(self, start, end):
        for index, piece in enumerate(self.pieces):
            if piece[0] == start and piece[1] == end:
                return index
        return None

    def counted(self):
        """How many pieces have come in (added up or waiting for their turn)."""
        return sum(1 for piece in self.pieces if piece[2] is not None)

    def finished(self):
        return self.failure is not None or self.added == len(self.pieces)

    def accept(self, start, end, counts):
        """Stores a piece's counts and adds every piece now next in line."""
        index = self._find(start, end)
        if index is None or self.failure is not None:
            return  # a piece since joined to the next: its counts are stale
        self.pieces[index][2] = counts
        while self.added < len(self.pieces) and self.pieces[self.added][2] is not None:
            self.table.add(unpickled(self.pieces[self.added][2]))
            self.pieces[self.added][2] = ()
            self.added += 1

    def join(self, start, end):
        """The piece [start, end) joined to the next one: the task to redo,
        or None when that piece is stale."""
        index = self._find(start, end)
        if index is None or self.failure is not None:
            return None
        following = self.pieces.pop(index + 1)
        self.pieces[index][1] = following[1]
        return (self.key, start, following[1])


def count_texts(data, texts, settings, jobs, progress, count=None, meanwhile=None, say=None,
                aside=None):
    """The text analyses `texts` (rows of the table) on `data` with `jobs`
    worker processes at most (one per piece, when there are fewer pieces;
    `say`, when given, is told so) and `settings` (their rankings' limits
    and the phrase length): (results, failures), dictionaries from key to
    the analysis's ranking or to the cause of its failure.  `count` is the
    number of pieces to aim for (by default PIECES_PER_WORKER per worker);
    `progress` is called with (key, done, total, state) events;
    `meanwhile`, when given, is called once the workers have started, and
    runs in this process while they count.  `aside`, when given, is work
    for the workers besides the pieces (see Aside), its parts handed out
    before them, one to a worker at a time (it takes no worker of its own,
    but one at least); without workers (no text analysis to count) this
    process does it.  Raises WorkerDied when a worker ends on its own."""
    try:
        tokenizer, failure = pieces.sentence_tokenizer(), None
    except Exception as e:
        tokenizer, failure = None, describe(e)
    made = _texts(data, texts, count or jobs * PIECES_PER_WORKER, tokenizer)
    for text in made:
        text.failure = text.failure or failure
    # A worker without a piece would only cost its memory.
    cut = sum(len(text.pieces) for text in made if text.failure is None)
    if 0 < cut < jobs:
        jobs = cut
        if say is not None:
            say("%d worker process%s, one per piece of the texts"
                % (jobs, "" if jobs == 1 else "es"))
    for text in made:
        progress(text.key, 0, len(text.pieces), "running")
    workers = None
    finished = False
    try:
        if _load_models(made):
            share(dict((text.key, text.text) for text in made), settings.ngram, tokenizer,
                  aside)
            tasks = _largest_first([text for text in made if text.failure is None])
            jobs = min(jobs, len(tasks) or (1 if aside is not None else 0))
            if aside is not None:
                tasks[:0] = [(ASIDE, part, 0) for part in range(aside.parts)]
            busy = dict((index, []) for index in range(jobs))
            kinds = _kinds(made, jobs)
            # Each worker gets its tasks before the next one is forked (they
            # wait in its connection), so it starts on them at once.
            workers = Workers(jobs, lambda workers, index: _top_up(
                workers, index, busy[index], tasks, kinds))
        if meanwhile is not None:
            meanwhile()
        waiting = aside.parts if aside is not None and workers is not None else 0
        while workers is not None and (waiting or not all(text.finished() for text in made)):
            for index in workers.ready([index for index in busy if busy[index]], TICK):
                outcome = workers.receive(index)
                busy[index].pop(0)
                _hand_out(workers, busy, tasks, kinds)
                if outcome[1] == ASIDE:
                    waiting -= 1
                    _aside_done(aside, outcome)
                else:
                    _take(outcome, made, tasks)
            _hand_out(workers, busy, tasks, kinds)
            workers.check()
            for text in made:
                progress(text.key, text.counted(), len(text.pieces), "running")
        if aside is not None and workers is None:
            for part in range(aside.parts):
                aside.done(part, pickled(aside.run(part)))
        finished = True
    finally:
        if workers is not None:
            workers.stop(at_once=not finished)
        unshare()
    results, failures = {}, {}
    for text in made:
        if text.failure is not None:
            failures[text.key] = text.failure
            progress(text.key, text.counted(), len(text.pieces), "failed")
        else:
            results[text.key] = merging.table_ranking(
                textengine.table_dict(text.table), analyses.limit(text.analysis, settings))
            progress(text.key, text.counted(), len(text.pieces), "done")
    return results, failures


class Aside(object):
    """Work that the workers do besides counting pieces, in `parts` parts,
    the first of their tasks: `run(part)`, called in a worker (which reads
    the parent's copy of what it needs), gives a value that is pickled back
    to this process and handed to `done(part, value)` as it came, pickled
    (backend.unpickled reads it: when it likes); `failed(part, cause)` is
    called instead when it raises."""
    parts = 1

    def run(self, part):
        raise NotImplementedError

    def done(self, part, value):
        raise NotImplementedError

    def failed(self, part, cause):
        raise NotImplementedError


def _aside_done(aside, outcome):
    kind, _, part, _, value = outcome
    if kind == "aside":
        aside.done(part, value)
    else:
        aside.failed(part, value)


def _text(texts, key):
    for text in texts:
        if text.key == key:
            return text


def _texts(data, texts, count, tokenizer=None):
    """The text analyses `texts`, the most costly first, their texts cut
    into about `count` pieces in all, shared by cost, none longer than
    LONGEST_PIECE where the text allows, at breaks that the sentence
    `tokenizer` likely takes when given.  One whose text cannot be made
    fails with that cause."""
    made = []
    for analysis in analyses.costliest_first(texts):
        try:
            made.append((analysis, pieces.text_of(analysis, data), None))
        except Exception as e:
            made.append((analysis, "", describe(e)))
    shares = pieces.shares([len(text) for _, text, _ in made],
                           [textengine.cost(analysis) for analysis, _, _ in made], count,
                           textengine.longest_piece(LONGEST_PIECE))
    found = []
    for (analysis, text, failure), share in zip(made, shares):
        found.append(Text(analysis, text, share, tokenizer))
        found[-1].failure = failure
    return found


def _load_models(texts):
    """Loads the models of the texts' analyses here, before the workers are
    forked, so that they share them (the sentence tokenizer is loaded before
    the texts are cut).  A text fails with the cause when one fails to
    load.  Returns whether any text analysis is left to run."""
    for text in texts:
        for model in text.analysis.needs:
            if text.failure is None:
                try:
                    nltkdata.load(model)
                except Exception as e:
                    text.failure = describe(e)
    return any(text.failure is None for text in texts)


def _largest_first(texts):
    """The texts' tasks, each text's in text order (its pieces get shorter
    along it), the two merged by cost, the costlier first."""
    queues = [text.tasks() for text in texts]
    tasks = []
    while any(queues):
        heads = [(_text(texts, queue[0][0]).cost(queue[0]), n)
                 for n, queue in enumerate(queues) if queue]
        tasks.append(queues[max(heads)[1]].pop(0))
    return tasks


def _kinds(texts, jobs):
    """The analysis each worker counts for by preference: the workers are
    shared between the two by their texts' costs, so that most of them load
    only the memory one analysis needs (the tagger's model, for one, is
    copied into each worker that reads it)."""
    running = [text for text in texts if text.failure is None]
    costs = [sum(text.cost(task) for task in text.tasks()) for text in running]
    first = int(round(jobs * costs[0] / (sum(costs) or 1)))
    if len(running) > 1 and jobs > 1:
        first = min(jobs - 1, max(1, first))
    return [running[0].key if index < first else running[-1].key for index in range(jobs)]


def _hand_out(workers, busy, tasks, kinds):
    """Tops up each worker's tasks in hand to IN_HAND, from the front of
    `tasks`: the first of the analysis `kinds` gives it, else the first of
    all; `busy` maps each worker to the tasks it has, in order."""
    for index, in_hand in sorted(busy.items()):
        _top_up(workers, index, in_hand, tasks, kinds)


def _top_up(workers, index, in_hand, tasks, kinds):
    """Tops up the worker `index`'s tasks `in_hand`: see _hand_out (the
    aside's parts first, one to a worker at a time)."""
    while tasks and len(in_hand) < IN_HAND:
        holds_aside = any(task[0] == ASIDE for task in in_hand)
        open_ = [n for n, task in enumerate(tasks) if not (holds_aside and task[0] == ASIDE)]
        if not open_:
            break
        preferred = [n for n in open_ if tasks[n][0] == kinds[index]]
        first = open_[0]
        task = tasks.pop(first if tasks[first][0] == ASIDE or not preferred else preferred[0])
        workers.send(index, task)
        in_hand.append(task)


def _take(outcome, texts, tasks):
    kind, key, start, end, value = outcome
    text = _text(texts, key)
    if kind == "counts":
        text.accept(start, end, value)
    elif kind == "joined":
        task = text.join(start, end)
        if task is not None:
            tasks.insert(0, task)  # the merge waits for it: first in line
    elif text.failure is None:
        text.failure = value
        tasks[:] = [task for task in tasks if task[0] != key]
