"""The import in worker processes (forumstat-import --jobs N).

Users.xml, then Posts.xml, is read by the workers in segments of whole
lines (forumimport.scan).  Each worker converts its segment's rows as one
process would and appends the records, as spool lines grouped by bucket
(runs of question Ids), to a spool file of its own; this process keeps
where each bucket's lines are.  Once the file is read, each bucket is put in
order by a worker, which writes its pieces of the output where this process
says: the one file, or the partition files, each complete as soon as its
last piece is written.  Errors are found by position: the first that the
one-process import would stop at is the one reported, with its message (the
segment that holds it is read once more here to make that message).
Whatever this way cannot read as one process would (a file not in UTF-8,
say) is imported in one process instead.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import array
import bisect
import io
import os
import re
import shutil
import tempfile

from forumimport import output, scan as scanning, segments
from forumimport.names import Names
from forumimport.records import ANSWER, QUESTION
from forumimport.scan import IN_HAND, TICK, Fallback, Ring, Scan, utf8_head
from forumimport.sources import ArchiveMember, FileSource, InputError
from forumimport.workers import SHARED, Workers

# The output of a bucket aimed at (bytes of Posts.xml): what a worker holds
# when it puts a bucket in order, two or three times over (its records, the
# pieces made of them, those waiting to be written).
BUCKET = 1 << 20
# How much lower the workers' priority is than 7z's, from an archive.
NICE = 5
# Workers writing pieces at once: the writes to one file wait for each other
# in part (four are faster than two, fifteen little faster than four).
PLACING = 4

_ROW_ID = re.compile(br'<row\s+Id="([0-9]{1,18})"')


# What a counted segment's outcome no longer needs.
KEPT_NOT = ("task", "cut", "lines", "rows", "encoding")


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
    if size is not None and size < 2 * scanning.SEGMENT:
        return False
    if isinstance(source, FileSource):
        try:
            with io.open(source.path, "rb") as stream:
                head = stream.read(4096)
        except (IOError, OSError):
            return False
        return utf8_head(head)
    return True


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
            jobs = min(jobs, max(1, self.size // scanning.SEGMENT))
        if isinstance(posts, ArchiveMember):
            SHARED["ring"] = Ring.for_workers(jobs)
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
                try:
                    counts = self._partitions(folder, partitions, partition_size)
                except BaseException:
                    # before the folder they write into is removed
                    self.pool.stop()
                    raise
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

    def _partitions(self, folder, partitions, partition_size):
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
        jobs = min(jobs, max(1, size // scanning.SEGMENT))
    if isinstance(users, ArchiveMember):
        SHARED["ring"] = Ring.for_workers(jobs)
    pool = Workers(jobs)
    counted, rows = [], [0]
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
            rows[0] += outcome["rows"]
            if advance is not None:
                advance(segment.end - segment.start, rows[0])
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
