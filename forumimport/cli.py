"""The forumstat-import command.

Exit status: 0 when the forum dump is written; 1 when a worker process
died; 2 for a usage error, input that cannot be imported, or an output
that cannot be written; 130 when
interrupted (Ctrl-C, SIGINT), 143 when terminated (SIGTERM).  Nothing is
left at the output path unless the import completed.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import argparse
import signal
import sys

PROGRAM = "forumstat-import"
OK, FAILED, BAD_INPUT, INTERRUPTED, TERMINATED = 0, 1, 2, 130, 143


def _positive(value):
    try:
        number = int(value)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError("expected a whole number from 1, got %r" % value)
    return number


def parser(jobs=1):
    p = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Makes a site of the Stack Exchange data dump into a forum "
                    "dump for forumstat-report: a JSON list of the questions, "
                    "in Id order, each with its title, body text, author and "
                    "answers.")
    p.add_argument("posts", metavar="POSTS",
                   help="the site's Posts.xml, a folder holding it (and "
                        "Users.xml), or the site's .7z archive")
    p.add_argument("--users", metavar="USERS",
                   help="the site's Users.xml (or a .7z holding it), for the authors' names (by "
                        "default the one beside Posts.xml in a folder or an "
                        "archive; without one, authors are OwnerDisplayName "
                        "or user<OwnerUserId>)")
    p.add_argument("-o", "--output", metavar="OUT", required=True,
                   help="the JSON file to write, or with --partitions or "
                        "--partition-size the folder of partition files")
    parts = p.add_mutually_exclusive_group()
    parts.add_argument("--partitions", metavar="N", type=_positive,
                       help="write N partition files part-00000.json, ... "
                            "into the folder OUT, in the forum's order")
    parts.add_argument("--partition-size", metavar="Q", type=_positive,
                       help="write partition files of Q questions each")
    p.add_argument("-j", "--jobs", metavar="N", type=_positive, default=jobs,
                   help="convert Posts.xml in N worker processes (default: one per "
                        "core this command may use, here %d; 1: in this process "
                        "alone); the output is the same" % jobs)
    p.add_argument("--with-meta", action="store_true",
                   help="also give each question its id, date (ISO 8601, "
                        "UTC), tags and score, and each answer its id, date, "
                        "score and whether it is the accepted one")
    p.add_argument("-q", "--quiet", action="store_true",
                   help="no progress and no summary (no progress is shown "
                        "either when the standard error is not a terminal)")
    return p


def say(message):
    text = "%s: %s\n" % (PROGRAM, message)
    stream = getattr(sys.stderr, "buffer", sys.stderr)
    stream.write(text.encode("utf-8"))
    stream.flush()


def _plural(number, word):
    return "%d %s%s" % (number, word, "" if number == 1 else "s")


def _run(args):
    from forumimport import output, parallel, records, sources
    from forumimport.names import Names
    from forumimport.progress import Progress
    from forumimport.rows import Reader
    from forumimport.workers import WorkerDied, usable_cores

    cores = usable_cores()
    if args.jobs > cores:
        # more workers than cores only wait for each other, and each holds
        # its own memory
        say("--jobs %d lowered to %d, the cores this command may use" % (args.jobs, cores))
        args.jobs = cores
    partitioned = args.partitions is not None or args.partition_size is not None
    progress = Progress(sys.stderr, enabled=not args.quiet and sys.stderr.isatty())
    try:
        output.check_output(args.output, partitioned)
        posts, users = sources.find(args.posts, args.users, say)
        output.check_not_input(args.output, [source.path for source in (posts, users)
                                             if source is not None])
        names = {}
        if users is not None:
            names = None
            if args.jobs > 1 and parallel.worth_it(users, args.jobs):
                try:
                    names = parallel.read_users(users, args.jobs,
                                                progress if progress.enabled else None)
                except parallel.Fallback:
                    pass
            if names is None:
                names = records.read_users(users, progress.reading(users, "users"))
        if args.jobs > 1 and parallel.worth_it(posts, args.jobs):
            if not isinstance(names, Names):
                names = Names(names)  # what the workers share, and a fallback reads
            try:
                counts = _in_workers(posts, names, args, progress)
            except parallel.Fallback:
                counts = None
            if counts is not None:
                return _done(args, posts, counts, progress)
        if partitioned:
            converter = records.Converter(posts, names, None, args.with_meta)
            ids = output.question_ids(posts, converter, progress.reading(posts, "indexing"))
            sink = output.Partitioned(posts, args.with_meta, ids, output.starts(
                len(ids), args.partitions, args.partition_size))
            converter.sink = sink

            def convert():
                Reader(posts, "posts", converter.rows, progress.reading(posts, "posts")).run()

            counts = sink.write(args.output, convert)
        else:
            sink = output.Collected(posts, args.with_meta)
            converter = records.Converter(posts, names, sink, args.with_meta)
            Reader(posts, "posts", converter.rows, progress.reading(posts, "posts")).run()
            progress.close()
            sink.check(converter)
            counts = sink.write(args.output)
    except sources.InputError as e:
        progress.close()
        say("%s" % e)
        return BAD_INPUT
    except (IOError, OSError) as e:
        progress.close()
        where = getattr(e, "filename", None)
        say("cannot write %s: %s" % (sources.shown(where or args.output),
                                     sources.shown(e.strerror or "%s" % e)))
        return BAD_INPUT
    except WorkerDied as e:
        progress.close()
        say("%s: the import stopped" % e)
        return FAILED
    return _done(args, posts, counts, progress)


def _in_workers(posts, names, args, progress):
    """The Counts of the import in worker processes; Fallback when it is to
    be done in one process instead."""
    from forumimport import parallel
    work = parallel.Import(posts, names, args.with_meta, args.jobs,
                           progress if progress.enabled else None)
    try:
        return work.run(args.output, args.partitions, args.partition_size)
    finally:
        work.close()


def _done(args, posts, counts, progress):
    from forumimport import sources
    progress.close()
    if counts.orphans:
        say("%s: %s whose ParentId is no question %s left out (ParentId %s)"
            % (posts.name, _plural(counts.orphans, "answer"),
               "was" if counts.orphans == 1 else "were",
               ", ".join("none" if parent is None else "%d" % parent
                         for parent in counts.orphan_parents)
               + (", ..." if counts.orphans > len(counts.orphan_parents) else "")))
    if not args.quiet:
        say("wrote %s: %s, %s" % (sources.shown(args.output),
                                  _plural(counts.questions, "question"),
                                  _plural(counts.answers, "answer")))
    return OK


class Terminated(KeyboardInterrupt):
    """SIGTERM, which ends the import as Ctrl-C does: what was written so
    far is removed on the way out."""


def _terminate(signum, frame):
    raise Terminated()


def main(argv=None):
    """Runs the command with the arguments `argv` (by default the process's)
    and returns its exit status."""
    terminate = signal.signal(signal.SIGTERM, _terminate)
    try:
        from forumimport.workers import usable_cores
        args = parser(usable_cores()).parse_args(argv)
        return _run(args)
    except KeyboardInterrupt as e:
        if isinstance(e, Terminated):
            say("terminated")
            return TERMINATED
        say("interrupted")
        return INTERRUPTED
    finally:
        signal.signal(signal.SIGTERM, terminate)
