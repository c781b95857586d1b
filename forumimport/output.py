"""Putting the records in the forum's order and writing them.

`Collected` holds every question with its answers and writes one JSON
file.  `Partitioned` writes a folder of partition files: a first reading of
Posts.xml gives the sorted question ids (the index: a question's place in
the forum, and so its partition); the records of the second go to a spool
file per partition, and then each partition is put in order and written
alone, so that only one partition's records are held at a time.

Both write to a temporary file or folder beside the output and rename it
into place once it is complete.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import array
import bisect
import contextlib
import io
import os
import shutil
import stat
import tempfile

from forumimport.records import ANSWER, QUESTION, SMALLEST, assemble
from forumimport.rows import Reader
from forumimport.sources import InputError, shown

PARTITION_NAME = "part-%05d.json"
# The spooled records are appended to their files once this many bytes wait.
SPOOL_BUFFER = 8 << 20


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@contextlib.contextmanager
def replacing(path, folder=False):
    """Yields a temporary path beside `path` to write; renames it to `path`
    when the block ends without an exception, removes it otherwise.  Through
    a link, the file or folder it leads to is replaced and the link stays."""
    path = os.path.realpath(path)
    parent, name = os.path.split(path)
    prefix = "." + name + "."
    if folder:
        temporary = tempfile.mkdtemp(dir=parent, prefix=prefix, suffix=".tmp")
        mode = 0o777
    else:
        handle, temporary = tempfile.mkstemp(dir=parent, prefix=prefix, suffix=".tmp")
        os.close(handle)
        mode = 0o666
    try:
        yield temporary
        os.chmod(temporary, mode & ~_umask())
        if folder and os.path.isdir(path):
            os.rmdir(path)  # an empty folder: checked before the import began
        os.rename(temporary, path)
    except BaseException:
        if folder:
            shutil.rmtree(temporary, ignore_errors=True)
        elif os.path.exists(temporary):
            os.remove(temporary)
        raise


def streamed(path):
    """Whether the output `path` is written as it is rather than replaced:
    anything that exists and is neither a regular file nor a folder (a
    named pipe, a device such as /dev/null, /dev/stdout), which a renamed
    file would replace rather than reach."""
    try:
        mode = os.stat(path).st_mode
    except (IOError, OSError):
        return False
    return not (stat.S_ISREG(mode) or stat.S_ISDIR(mode))


@contextlib.contextmanager
def writing(path):
    """Yields the path to write the file `path` at: a temporary one that
    replaces it at the end (see `replacing`), or the path itself when it is
    written as it is (see `streamed`)."""
    if streamed(path):
        yield path
    else:
        with replacing(path) as temporary:
            yield temporary


def write_list(path, records):
    """Writes the JSON list of the encoded `records` to `path`."""
    with io.open(path, "wb") as stream:
        stream.write(b"[")
        first = True
        for record in records:
            if not first:
                stream.write(b", ")
            stream.write(record)
            first = False
        stream.write(b"]")


class Counts(object):
    def __init__(self):
        self.questions = self.answers = self.orphans = 0
        self.orphan_parents = []

    def orphan(self, parent, number=1):
        self.orphans += number
        if len(self.orphan_parents) < 5:
            self.orphan_parents.append(parent)


class Collected(object):
    """Every question and answer, in memory until `write`."""

    def __init__(self, source, meta):
        self.source, self.meta = source, meta
        self.questions = {}
        self.answers = {}
        self.counts = Counts()
        self.last_answer = SMALLEST
        self.answers_ordered = True

    def question(self, post, value, line):
        """Takes question `post`; `line()` says where its row is."""
        if post in self.questions:
            raise InputError("%s, line %d: a second question with Id %d"
                             % (self.source.name, line(), post))
        self.questions[post] = value

    def answer(self, parent, post, record):
        if post <= self.last_answer:
            self.answers_ordered = False
        self.last_answer = post
        answers = self.answers.get(parent)
        if answers is None:
            self.answers[parent] = [(post, record)]
        else:
            answers.append((post, record))

    def check(self, converter):
        """InputError when two answers have the same Id (only possible when
        their Ids are not in increasing order)."""
        if not self.answers_ordered:
            check_repeats(self.source, converter, ANSWER, array.array(
                "l", (post for answers in self.answers.values() for post, _ in answers)))

    def _records(self):
        counts, answers = self.counts, self.answers
        for post in sorted(self.questions):
            accepted, head = self.questions.pop(post)
            mine = answers.pop(post, [])
            counts.questions += 1
            counts.answers += len(mine)
            yield assemble(accepted, head, mine, self.meta)
        for parent in sorted(answers, key=lambda parent: (parent is not None, parent)):
            self.counts.orphan(parent, len(answers[parent]))

    def write(self, path):
        with writing(path) as target:
            write_list(target, self._records())
        return self.counts


def question_ids(source, converter, progress=None):
    """The sorted question ids of Posts.xml, as an array (the index);
    InputError for a row without Id or PostTypeId, or an Id that two
    questions or two answers have."""
    ids = array.array("l")
    # whether the question ids, and the answer ids, come in increasing order
    ordered = [True, True]
    last_answer = [None]

    def row(tag, attributes):
        checked = check_row(tag, attributes)
        if checked is None:
            return
        post, kind = checked
        if kind == QUESTION:
            if ids and post <= ids[-1]:
                ordered[0] = False
            ids.append(post)
        elif kind == ANSWER:
            if last_answer[0] is not None and post <= last_answer[0]:
                ordered[1] = False
            last_answer[0] = post

    def rows(line):
        converter.line = line
        return row

    check_row = converter.check_row
    Reader(source, "posts", rows, progress).run()
    if not ordered[0]:
        ids = array.array("l", sorted(ids))
        check_repeats(source, converter, QUESTION, ids, sort=False)
    if not ordered[1]:
        check_repeats(source, converter, ANSWER, _answer_ids(source, converter))
    return ids


def _answer_ids(source, converter):
    """The answer ids of Posts.xml, read again (an index of them is only
    needed for a file whose answers are out of order)."""
    ids = array.array("l")

    def row(tag, attributes):
        checked = converter.check_row(tag, attributes)
        if checked is not None and checked[1] == ANSWER:
            ids.append(checked[0])

    def rows(line):
        converter.line = line
        return row

    Reader(source, "posts", rows).run()
    return ids


WHAT = {QUESTION: "question", ANSWER: "answer"}


def check_repeats(source, converter, kind, ids, sort=True):
    """InputError for the first row of PostTypeId `kind` whose Id an earlier
    one has, when `ids` (the Ids of all such rows, an array) has one twice;
    the row is found by reading the file again (a set of all the Ids would
    take far more memory)."""
    if sort:
        ids = array.array("l", sorted(ids))
    repeated = set(ids[at] for at in range(1, len(ids)) if ids[at] == ids[at - 1])
    if not repeated:
        return
    seen = set()

    def row(tag, attributes):
        checked = converter.check_row(tag, attributes)
        if checked is not None and checked[1] == kind and checked[0] in repeated:
            if checked[0] in seen:
                raise InputError("%s, line %d: a second %s with Id %d"
                                 % (source.name, converter.line(), WHAT[kind], checked[0]))
            seen.add(checked[0])

    def rows(line):
        converter.line = line
        return row

    Reader(source, "posts", rows).run()


def starts(count, partitions=None, size=None):
    """The first places of the partitions: `partitions` of nearly equal size,
    or as many of `size` questions as it takes (at least one partition)."""
    if partitions is not None:
        return [number * count // partitions for number in range(partitions)]
    return list(range(0, count, size)) or [0]


class Partitioned(object):
    """Records spooled by partition, then written one partition at a time."""

    def __init__(self, source, meta, ids, first_places):
        self.source, self.meta, self.ids = source, meta, ids
        self.starts = first_places
        self.counts = Counts()
        self.folder = None
        self.waiting = {}
        self.waiting_bytes = 0

    def _partition(self, post):
        """The partition of question `post`, or None if it is no question."""
        place = bisect.bisect_left(self.ids, post)
        if place == len(self.ids) or self.ids[place] != post:
            return None
        return bisect.bisect_right(self.starts, place) - 1

    def _spool(self, partition, line):
        self.waiting.setdefault(partition, []).append(line)
        self.waiting_bytes += len(line)
        if self.waiting_bytes >= SPOOL_BUFFER:
            self._flush()

    def _spool_path(self, partition):
        return os.path.join(self.folder, ".spool-%05d" % partition)

    def _flush(self):
        for partition, lines in self.waiting.items():
            with io.open(self._spool_path(partition), "ab") as stream:
                stream.writelines(lines)
        self.waiting = {}
        self.waiting_bytes = 0

    def question(self, post, value, line):
        accepted, head = value
        partition = self._partition(post)
        if partition is None:
            raise InputError("%s, line %d: question %d was not there at the first "
                             "reading: the file changed while it was read"
                             % (self.source.name, line(), post))
        spooled = b"Q %d %d " % (post, -1 if accepted is None else accepted)
        self._spool(partition, spooled + head + b"\n")

    def answer(self, parent, post, record):
        partition = None if parent is None else self._partition(parent)
        if partition is None:
            self.counts.orphan(parent)
            return
        self._spool(partition, b"A %d %d " % (parent, post) + record + b"\n")

    def _records(self, partition):
        questions, answers = {}, {}
        path = self._spool_path(partition)
        if not os.path.exists(path):
            return []
        with io.open(path, "rb") as stream:
            for line in stream:
                kind, first, second, record = line.split(b" ", 3)
                if kind == b"Q":
                    accepted = int(second)
                    questions[int(first)] = (None if accepted < 0 else accepted, record[:-1])
                else:
                    answers.setdefault(int(first), []).append((int(second), record[:-1]))
        os.remove(path)
        records = []
        for post in sorted(questions):
            accepted, head = questions.pop(post)
            mine = answers.pop(post, [])
            self.counts.questions += 1
            self.counts.answers += len(mine)
            records.append(assemble(accepted, head, mine, self.meta))
        return records

    def write(self, path, convert):
        """Runs `convert()` (which feeds this sink), then writes the folder."""
        with replacing(path, folder=True) as folder:
            self.folder = folder
            convert()
            self._flush()
            for partition in range(len(self.starts)):
                write_list(os.path.join(folder, PARTITION_NAME % partition),
                           self._records(partition))
        return self.counts


def check_not_input(path, inputs):
    """InputError when the output `path` is one of the files `inputs`."""
    try:
        output = os.stat(path)
    except (IOError, OSError):
        return
    for other in inputs:
        try:
            info = os.stat(other)
        except (IOError, OSError):
            continue
        if (info.st_dev, info.st_ino) == (output.st_dev, output.st_ino):
            raise InputError("cannot write %s: it is the input itself" % shown(path))


def check_output(path, folder):
    """InputError when `path` cannot take the output."""
    if folder:
        if os.path.isdir(path) and os.listdir(path):
            raise InputError("%s is a folder that is not empty: remove it or "
                             "name another" % shown(path))
        if os.path.exists(path) and not os.path.isdir(path):
            raise InputError("%s exists and is not a folder" % shown(path))
    elif os.path.isdir(path):
        raise InputError("%s is a folder; name the output file" % shown(path))
    parent = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(parent):
        raise InputError("cannot write %s: no folder %s" % (shown(path), shown(parent)))
