"""The forumstat-report command.

Exit status: 0 when the report is complete; 2 for a usage error, a dump that
cannot be read or is not a forum dump (nor a file or a pipe), or an output
that cannot be written; 1 when an analysis failed or could not run for want
of an NLTK model (the others are still reported), or when a worker process
died; 130 when interrupted (Ctrl-C, SIGINT); 143 when terminated (SIGTERM).
Either signal stops the worker processes before the command ends.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import argparse
import os
import re
import signal
import sys

PROGRAM = "forumstat-report"
FORMATS = ["text", "json", "csv", "html"]

OK, FAILED, BAD_INPUT, INTERRUPTED, TERMINATED = 0, 1, 2, 130, 143


# The largest number the module's 32-bit arguments take.
LARGEST = 2 ** 31 - 1


def _positive(value):
    try:
        jobs = int(value)
    except ValueError:
        jobs = 0
    if not 1 <= jobs <= LARGEST:
        raise argparse.ArgumentTypeError("expected a whole number from 1, got %r" % value)
    return jobs


SIZE_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def _size(value):
    found = re.match(r"(\d+)([KMG]?)\Z", value.strip().upper())
    size = int(found.group(1)) * SIZE_UNITS[found.group(2)] if found else 0
    if size < 1:
        raise argparse.ArgumentTypeError(
            "expected a number of bytes from 1, with K, M or G for KiB, MiB "
            "or GiB (512M), got %r" % value)
    return size


def _site(value):
    if not value.startswith(("http://", "https://")):
        raise argparse.ArgumentTypeError(
            "expected the site's address from http:// or https://, got %r" % value)
    return value


EPILOG = """examples:
  %(prog)s forum.json                         text tables
  %(prog)s forum.json -f json -o report.json  JSON, for scripts
  %(prog)s forum.json -f csv -o report.csv    CSV, for a spreadsheet
  %(prog)s forum.json -f html -o report.html --site https://coffee.stackexchange.com
      a page for a browser, the question titles linked to their posts
  %(prog)s forum.json --since 2015-01 --until 2016-01 --by quarter
      the questions asked in 2015, the time tables by quarter (the dump
      imported with forumstat-import --with-meta)"""


class _Version(argparse.Action):
    """--version, on the standard output (Python 2's argparse writes it to
    the standard error)."""

    def __init__(self, option_strings, dest, **kwargs):
        argparse.Action.__init__(self, option_strings, dest, nargs=0,
                                 help="show the version and exit")

    def __call__(self, parser, namespace, values, option_string=None):
        import platform
        from forumreport import __version__
        sys.stdout.write("%s %s (Python %s)\n" % (PROGRAM, __version__,
                                                  platform.python_version()))
        sys.stdout.flush()
        parser.exit()


def parser(default_jobs):
    p = argparse.ArgumentParser(
        prog=PROGRAM, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Analyses a forum dump (a JSON list of questions with their\n"
                    "answers) with forumstat: who asks and who answers most, the most\n"
                    "answered questions, the shortest answer, and the most common\n"
                    "topics and four-word phrases; first an overview of the forum.")
    p.add_argument("dump", metavar="DUMP", nargs="+",
                   help="the forum dump, a JSON file, or a pipe (- for the "
                        "standard input); or the forum as partitions: several "
                        "such files, or a folder of them (its *.json files in "
                        "the order of their names), the forum being their "
                        "concatenation")
    p.add_argument("-o", "--output", metavar="OUT",
                   help="write the report to OUT (replaced only once the "
                        "report is complete) instead of the standard output "
                        "(also -)")
    p.add_argument("-f", "--format", choices=FORMATS, default="text",
                   help="text tables (the default), JSON, CSV (one table, its "
                        "first column naming the ranking) or a self-contained "
                        "HTML page with a bar chart per ranking")
    # Where the report is computed: on this machine's cores, or on a Dask
    # cluster.  --jobs has no default here (see main), so that giving it
    # with a cluster option is an error whatever its number.
    where = p.add_mutually_exclusive_group()
    where.add_argument("-j", "--jobs", metavar="N", type=_positive,
                       help="count the topics and phrases in N worker processes, "
                            "at most one per core this process may use and one "
                            "per piece of the texts (default: every core, here "
                            "%d; 1: in this process, analyze_data itself with "
                            "--text-engine nltk)" % default_jobs)
    p.add_argument("--top", metavar="N", type=_positive, default=10,
                   help="the length of every ranking (default: %(default)s)")
    p.add_argument("--ngram", metavar="N", type=_positive, default=4,
                   help="the number of words of the phrases (default: %(default)s)")
    p.add_argument("--words-only", action="store_true",
                   help="leave out of the phrases those with a token holding no "
                        "letter or digit (such as '--'): a view of the same "
                        "counts, ranked again")
    p.add_argument("--site", metavar="URL", type=_site,
                   help="link the question titles of the HTML page to their posts "
                        "at URL/questions/ID, and give those addresses in the JSON "
                        "and the CSV (for dumps whose records carry \"id\")")
    p.add_argument("--title", metavar="TEXT",
                   help="the report's title (default: the name of the site of "
                        "--site, else the dump's file name)")
    p.add_argument("--version", action=_Version)
    p.add_argument("-q", "--quiet", action="store_true",
                   help="show no progress (none is shown either when the "
                        "standard error is not a terminal)")
    where.add_argument("--dask-workers", metavar="N", type=_positive,
                       help="compute the report on a Dask LocalCluster of N "
                            "worker processes on this machine (127.0.0.1, TLS; at "
                            "most one per core this process may use), "
                            "each loading its own partitions (Python 3, with "
                            "dask and distributed installed)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="compute the report on the existing Dask cluster "
                            "whose scheduler is at ADDRESS (tcp://host:8786, or "
                            "tls://host:8786 with the cluster's credentials in "
                            "Dask's configuration); its workers read the "
                            "partitions by their paths")
    p.add_argument("--text-engine", choices=("auto", "native", "nltk"), default="auto",
                   help="who splits, tokenizes, tags and counts the text "
                        "analyses: the native engine, which gives NLTK's "
                        "results where it was verified against this NLTK and "
                        "its models, NLTK itself, or auto, the native engine "
                        "where it can run (the default); native stops the "
                        "command where it cannot run")
    p.add_argument("--max-input-size", metavar="SIZE", type=_size, default="512M",
                   help="read at most SIZE bytes from a pipe (default: "
                        "%(default)s; K, M and G for KiB, MiB and GiB)")
    from forumreport import window
    p.add_argument("--since", metavar="DATE", type=window.bound,
                   help="keep the questions asked on DATE or later (YYYY-MM-DD, or "
                        "YYYY-MM for the month's first day; UTC); every analysis "
                        "counts the questions kept (the dump needs the dates of "
                        "forumstat-import --with-meta)")
    p.add_argument("--until", metavar="DATE", type=window.bound,
                   help="keep the questions asked before DATE (not on it: "
                        "--since 2015-01 --until 2015-03 keeps January and February)")
    p.add_argument("--by", choices=window.PERIODS,
                   help="the period of the time tables (default: month) and of "
                        "the top askers and answerers of each period (default: "
                        "year)")
    return p


def _say(message):
    from forumreport.output import encoded
    stream = getattr(sys.stderr, "buffer", sys.stderr)
    stream.write(encoded("%s: %s\n" % (PROGRAM, message)))
    stream.flush()


def _run(settings):
    """The report of `settings`: the output checked, the backend chosen and
    called once, the Document made, rendered and written.  The exit
    status."""
    from forumreport import backend, document, output
    from forumreport.settings import Source
    source = Source.of(settings)
    # The output first: one that cannot be written ends the run before the
    # dump is read.
    try:
        out = output.open_output(settings.output, _files(source))
        chosen = _backend(settings)
    except (output.OutputError, backend.CannotRun) as e:
        _say("%s" % e)
        return BAD_INPUT

    display = None
    if not settings.quiet and sys.stderr.isatty():
        from forumreport.progress import Display
        display = Display(sys.stderr)
    finished = False
    try:
        result = chosen.run(source, settings, display, _say)
        finished = True
    except backend.CannotRun as e:
        _say("%s" % e)
        return BAD_INPUT
    except backend.Stopped as e:
        _say("%s" % e)
        return FAILED
    finally:
        if display is not None:
            display.close(interrupted=not finished)
    for key, cause in result.failures.items():
        _say("the analysis %s failed: %s" % (key, cause))

    made = document.make(result, settings, source)
    for note in made.notes:
        _say(note)
    text = _render(made, settings.format)
    if _CAME[0] is not None:
        raise _CAME[0]
    try:
        out.write(output.encoded(text))
    except output.OutputError as e:
        _say("%s" % e)
        return BAD_INPUT
    return FAILED if result.skipped or result.failures else OK


def _backend(settings):
    """The backend module for `settings`, chosen once: the cluster with a
    cluster option (CannotRun when Dask cannot be used here), else the
    local engine."""
    if settings.on_cluster:
        from forumreport import cluster
        cluster.require(own=settings.dask_workers is not None)
        return cluster
    from forumreport import local
    return local


def _render(document, name):
    """The Document in the format `name` (one of FORMATS)."""
    if name == "html":
        from forumreport import htmlpage
        return htmlpage.html(document)
    from forumreport import formats
    return {"text": formats.text, "json": formats.to_json, "csv": formats.to_csv}[name](document)


def _files(source):
    """The dump files of the forum (a folder's partitions), for the check
    that the output is none of them."""
    from forumreport import dump
    try:
        return source.files()
    except dump.DumpError:
        return source.dumps


# After Ctrl-C, the interrupt is raised again this often (seconds) until it
# reaches us: NLTK's sentence splitter has a bare `except:` that swallows one
# raised at the wrong moment, and the analysis would then run on to the end.
REINTERRUPT = 0.25


class Terminated(KeyboardInterrupt):
    """SIGTERM, handled as Ctrl-C is."""


def _interrupt(signum, frame):
    if os.getpid() != _OWNER[0]:
        # A worker forked before it set its own handlers: it does as they
        # will (SIGINT ignored, the parent handles it; SIGTERM ends it),
        # rather than raise in the middle of its start.
        if signum == signal.SIGTERM:
            signal.signal(signum, signal.SIG_DFL)
            os.kill(os.getpid(), signum)
        return
    if signum == signal.SIGTERM:
        _ALARM[0] = Terminated
    _CAME[0] = _ALARM[0]
    if hasattr(signal, "setitimer"):
        signal.signal(signal.SIGALRM, _interrupt)
        signal.setitimer(signal.ITIMER_REAL, REINTERRUPT)
    raise _ALARM[0]


# What the repeated interrupt raises: Terminated once SIGTERM came.
_ALARM = [KeyboardInterrupt]
# The interrupt that came, if one did: raised again before the report is
# written, in case the run swallowed it and ended before it came back.
_CAME = [None]
# The process whose handlers these are.
_OWNER = [None]


def main(argv=None):
    """Runs the command with the arguments `argv` (by default the process's)
    and returns its exit status."""
    interrupt = terminate = None
    _ALARM[0] = KeyboardInterrupt
    _CAME[0] = None
    _OWNER[0] = os.getpid()
    try:
        interrupt = signal.signal(signal.SIGINT, _interrupt)
        terminate = signal.signal(signal.SIGTERM, _interrupt)
        from forumreport.backend import usable_cores
        from forumreport.settings import Settings
        from forumreport.window import order_problem
        jobs = usable_cores()
        chosen = parser(jobs)
        namespace = chosen.parse_args(argv)
        problem = order_problem(namespace.since, namespace.until)
        if problem is not None:
            chosen.error(problem)
        return _run(Settings.of(namespace, jobs))
    except KeyboardInterrupt as e:
        if hasattr(signal, "setitimer"):
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, signal.SIG_DFL)
        if isinstance(e, Terminated):
            _say("terminated")
            return TERMINATED
        _say("interrupted")
        return INTERRUPTED
    finally:
        if interrupt is not None:
            signal.signal(signal.SIGINT, interrupt)
        if terminate is not None:
            signal.signal(signal.SIGTERM, terminate)
