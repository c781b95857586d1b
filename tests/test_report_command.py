"""forumstat-report: its formats, --jobs, the dump checks, the NLTK model
check, progress and exit statuses."""
from __future__ import print_function

import codecs
import collections
import csv
import errno
import fcntl
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

import pytest

from conftest import MODULE_DIR, ROOT, realdata_path, same
from py23 import PY3, unicode

SAMPLE = os.path.join(ROOT, "examples", "scrapping-results.json")
KEYS = ["shortest_answer", "most_active_users", "most_active_topics",
        "most_helpful_user", "most_answered_questions", "most_common_phrases"]
RANKINGS = ["most_active_users", "most_helpful_user", "most_answered_questions",
            "most_active_topics", "most_common_phrases"]


# The time the reports give as theirs (see forumreport/overview.py), so that
# two runs on the same dump give the same bytes.
REPORT_TIME = "1798148800"


def command_env(extra=None):
    environment = dict(os.environ)
    environment.setdefault("SOURCE_DATE_EPOCH", REPORT_TIME)
    environment["PYTHONPATH"] = os.pathsep.join(
        [MODULE_DIR, ROOT]
        + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p])
    environment.update(extra or {})
    return environment


def run_command(args, env=None, input=None, **popen):
    """Runs `python -m forumreport ARGS`, with `input` (bytes) on its standard
    input when given, and `popen` passed on to Popen (cwd, stdout,
    preexec_fn...); (exit status, stdout bytes, stderr text)."""
    options = dict(cwd=MODULE_DIR, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if input is not None:
        options["stdin"] = subprocess.PIPE
    options.update(popen)
    process = subprocess.Popen([sys.executable, "-m", "forumreport"] + list(args),
                               env=command_env(env), **options)
    out, err = process.communicate(input)
    return process.returncode, out, err.decode("utf-8")


@pytest.fixture(scope="module", params=["sample", "coffee-forum.json"])
def dump(request, forumstat):
    """(path, forum data, analyze_data's report) of the sample and of a real
    dump."""
    path = SAMPLE if request.param == "sample" else realdata_path(request.param)
    data = forumstat.load_json_data(path)
    return path, data, forumstat.analyze_data(data)


def as_json_values(report):
    """The report as it reads back from JSON: tuples become lists."""
    return json.loads(json.dumps(report))


def test_json_is_analyze_data_report(dump):
    path, _, expected = dump
    status, out, err = run_command([path, "--format", "json"])
    assert (status, err) == (0, "")
    document = json.loads(out.decode("utf-8"), object_pairs_hook=collections.OrderedDict)
    # The overview (tests/test_report_overview.py) set aside.
    for key in ("overview", "title", "tables"):
        document.pop(key)
    assert list(document) == KEYS
    assert dict(document) == as_json_values(expected)
    # Not ASCII-escaped: the text is UTF-8 as it stands.
    assert b"\\u00" not in out


def test_jobs_give_byte_identical_json(dump, tmpdir):
    path = dump[0]
    outputs = []
    for jobs in ("1", "2", "3", "8"):
        out = str(tmpdir.join("report-%s.json" % jobs))
        status, stdout, err = run_command([path, "-f", "json", "--jobs", jobs, "-o", out])
        assert (status, stdout, err) == (0, b"", "")
        with io.open(out, "rb") as f:
            outputs.append(f.read())
    assert outputs[1:] == outputs[:1] * 3


def cell(name):
    """A ranking key as the CSV has it: strings as UTF-8, null (an author
    missing) as an empty cell, other values (numbers, true, false as
    authors) as JSON writes them."""
    if name is None:
        return ""
    if isinstance(name, unicode):
        return name if PY3 else name.encode("utf-8")
    return json.dumps(name)


def read_csv_rows(out):
    """The CSV report's rows, each a list of cells (text on 3, UTF-8 bytes
    on 2.7), after its byte-order mark."""
    assert out.startswith(codecs.BOM_UTF8)
    text = out[len(codecs.BOM_UTF8):]
    # The csv module reads bytes on 2.7, text on 3.
    return list(csv.reader(io.StringIO(text.decode("utf-8"), newline="") if PY3
                           else io.BytesIO(text)))


# The columns of each ranking's label and count in the CSV.
RANKING_COLUMNS = {"most_active_users": ("user", "questions"),
                   "most_helpful_user": ("user", "answers"),
                   "most_answered_questions": ("question", "answers"),
                   "most_active_topics": ("topic", "count"),
                   "most_common_phrases": ("phrase", "count")}


def test_csv_reads_back_as_the_rankings(dump):
    path, _, expected = dump
    status, out, err = run_command([path, "--format", "csv"])
    assert (status, err) == (0, "")
    rows = read_csv_rows(out)
    header = rows[0]
    assert header[0] == "table" and header[-1] == "note"
    assert len(set(header)) == len(header)
    tables = [row[0] for row in rows[1:]]
    # The rankings each in one run of rows, in the text's order (the
    # report's own tables after them, each saying it needs the dates).
    ranked = [table for table in tables if table in RANKINGS]
    first = tables.index(ranked[0])
    assert tables[first:first + len(ranked)] == ranked == [
        key for key in RANKINGS for _ in expected[key]]
    for key in RANKINGS:
        label, count = RANKING_COLUMNS[key]
        mine = [dict(zip(header, row)) for row in rows[1:] if row[0] == key]
        assert [(row["rank"], row[label], row[count]) for row in mine] == [
            (str(rank), cell(name), str(number))
            for rank, (name, number) in enumerate(expected[key], 1)]
        # Every other column of their rows is empty (there are no ids here).
        assert all(value == "" for row in mine for name, value in row.items()
                   if name not in ("table", "rank", label, count))


def test_text_tables(dump):
    path, data, expected = dump
    status, out, err = run_command([path])
    assert (status, err) == (0, "")
    text = out.decode("utf-8")
    answers = sum(len(q["answers"]) for q in data)
    # The title (the dump's file name), then the dump as named.
    assert text.startswith(u"%s\n%s: %d questions, %d answers\n" % (
        os.path.basename(path), path, len(data), answers))
    for title in ["Shortest answer", "Most active users", "Most helpful users",
                  "Most answered questions", "Most active topics",
                  "Most common four-word phrases"]:
        assert u"\n%s\n" % title in text
    phrase, count = expected["most_common_phrases"][0]
    assert u"   1. %s" % phrase[:61] in text and u"%5d times" % count in text
    assert u"  length:   %d characters" % expected["shortest_answer"]["length"] in text


@pytest.mark.parametrize("name", ["beer-forum.json", "coffee-forum.json",
                                  "quantumcomputing-forum.json", None])
def test_workers_give_analyze_data_report(forumstat, name):
    """Value for value, types and order included, with the long analyses in
    workers of their own and the short ones beside them."""
    from forumreport import local
    from forumreport.settings import settings
    data = forumstat.load_json_data(realdata_path(name) if name else SAMPLE)
    expected = forumstat.analyze_data(data)
    result = local.analyze(data, settings(jobs=3))
    assert result.failures == {}
    report = result.report
    assert list(report) == KEYS
    for key in KEYS:
        assert same(report[key], expected[key]), key


def test_workers_report_a_failing_analysis(forumstat):
    """A failure in a worker names the analysis; the worker's exception does
    not escape raw."""
    from forumreport import local
    from forumreport.settings import settings
    failures = local.analyze([{"title": 1, "body": "b", "author": "a", "answers": []}],
                             settings(jobs=2)).failures
    assert list(failures) == ["most_active_topics"]
    assert failures["most_active_topics"].startswith("AttributeError:")


# (file content, what the message must say, how many problem lines follow
# the first: 0 for a file that does not decode, whose first line says why)
BAD_DUMPS = [
    (b'{"title": "x"}', "the top level is an object, not a list of question records", 1),
    (b'[{"title": "Hi", "body": "b", "author": "a"}]', 'record 0 ("Hi"): no "answers"', 1),
    (b'[{"title": "Hi", "body": "b", "author": "a", "answers": {}}]',
     'record 0 ("Hi"): "answers" is an object, not a list', 1),
    (b'[{"title": 7, "body": null, "author": [], "answers": []}]',
     'record 0: "author" is a list, not a string, a number, true, false or null\n'
     'record 0: "title" is a number, not a string\n'
     'record 0: "body" is null, not a string', 3),
    (b'[{"title": "T", "body": "b", "author": "a", "answers": [{"body": "x"}, "no"]}]',
     'record 0 ("T"): answer 0: no "author"\n'
     'record 0 ("T"): answer 1: a string, not an object', 2),
    (b'[{"title": "T", "body": "b", "author": "a", "answers": []}, "q"]',
     "record 1: a string, not an object", 1),
    (b'', "the file is empty", 0),
    (b' \n', "the file is empty", 0),
    (codecs.BOM_UTF8 + b'[]', "starts with a UTF-8 byte-order mark", 0),
    (u'[{"title": "\xe9"}]'.encode("utf-16"), "looks like UTF-16", 0),
    (u'[{"title": "\xe9"}]'.encode("utf-16-le"), "looks like UTF-16", 0),
    (b'[{"title": "ok"},\n {"title": "caf\xe9"}]',
     "not UTF-8 (byte 0xe9 at line 2, column 16", 0),
    (b'[{"title": "x", "body": "y",\n  "answers": [', "ends early, at line 2, column 15", 0),
    (b'[{"title": "x", "body": "unfinished', "ends early, at line 1, column 36", 0),
    (b'[1, 2,, 3]', "line 1 column 7", 0),
]


def dump_file(tmpdir, content):
    path = tmpdir.join("dump.json")
    path.write_binary(content)
    return str(path)


@pytest.mark.parametrize("content, message, lines", BAD_DUMPS)
def test_bad_dumps(tmpdir, content, message, lines):
    path = dump_file(tmpdir, content)
    status, out, err = run_command([path, "--format", "json"])
    assert (status, out) == (2, b"")
    said = err.splitlines()
    assert len(said) == 1 + lines
    if lines:
        assert said[0] == "forumstat-report: %s is not a forum dump:" % path
        assert "\n".join(said[1:]) == message
    else:
        assert said[0].startswith("forumstat-report: %s is not a JSON document: " % path)
        assert message in said[0]


def test_many_bad_records_are_counted_past_twenty(tmpdir):
    records = [{"title": "t%d" % n, "body": "b", "answers": []} for n in range(25)]
    status, out, err = run_command([dump_file(tmpdir, json.dumps(records).encode())])
    assert (status, out) == (2, b"")
    lines = err.splitlines()
    assert lines[1:21] == ['record %d ("t%d"): no "author"' % (n, n) for n in range(20)]
    assert lines[21:] == ["... and 5 more problems"]


def test_missing_file_and_unwritable_output(tmpdir):
    absent = os.path.join(str(tmpdir), u"caf\xe9.json")
    status, out, err = run_command([absent.encode("utf-8")])
    assert (status, out) == (2, b"")
    assert err == u"forumstat-report: cannot read %s: No such file or directory\n" % absent
    status, out, err = run_command([SAMPLE, "-o", str(tmpdir.join("no", "such", "dir"))])
    assert status == 2 and "cannot write" in err


@pytest.mark.parametrize("args, status, says", [
    (["--help"], 0, None),
    # Python 2 says "too few arguments", Python 3 names DUMP.
    ([], 2, "forumstat-report: error: "),
    ([SAMPLE, "--jobs", "0"], 2, "argument -j/--jobs: expected a whole number from 1"),
    ([SAMPLE, "--format", "xml"], 2, "argument -f/--format: invalid choice"),
    ([SAMPLE, "--frobnicate"], 2, "unrecognized arguments: --frobnicate"),
    # The engine's workers or a cluster's, not both (whatever the number).
    ([SAMPLE, "--jobs", "2", "--dask-workers", "2"], 2,
     "argument --dask-workers: not allowed with argument -j/--jobs"),
    ([SAMPLE, "--scheduler", "tcp://127.0.0.1:1", "-j", "1"], 2,
     "argument -j/--jobs: not allowed with argument --scheduler"),
])
def test_usage(args, status, says):
    code, out, err = run_command(args)
    assert code == status
    if says is None:
        assert out.startswith(b"usage: forumstat-report") and b"--jobs N" in out
    else:
        assert says in err and out == b""


# The models' names: the NLTK of Python 3 reads only their newer formats.
PUNKT = "punkt_tab" if PY3 else "punkt"
TAGGER = "averaged_perceptron_tagger_eng" if PY3 else "averaged_perceptron_tagger"


@pytest.fixture
def nltk_models(tmpdir):
    """A data directory holding the NLTK models named, taken from the one
    the suite runs with."""
    import nltk.data

    def make(*models):
        folders = {PUNKT: "tokenizers", TAGGER: "taggers"}
        directory = tmpdir.mkdir("nltk_data")
        for model in models:
            source = os.path.dirname(os.path.dirname(nltk.data.find(
                "%s/%s/" % (folders[model], model))))
            target = directory.mkdir(folders[model]).join(model)
            if PY3:
                # The NLTK of Python 3 refuses a model reached through a link
                # that leads out of its data directories.
                shutil.copytree(os.path.join(source, model), str(target))
            else:
                target.mksymlinkto(os.path.join(source, model))
        return str(directory)
    return make


def models_in_fixed_folders():
    """The folders that NLTK always searches (not NLTK_DATA's, nor the home
    folder's) that hold a model; the tests below need none."""
    import nltk.data
    ours = set(os.environ.get("NLTK_DATA", "").split(os.pathsep))
    ours.add(os.path.expanduser("~/nltk_data"))
    return [d for d in nltk.data.path if d not in ours
            and (os.path.isdir(os.path.join(d, "tokenizers", PUNKT))
                 or os.path.isdir(os.path.join(d, "taggers", TAGGER)))]


@pytest.mark.parametrize("present, missing, skipped", [
    ((), [PUNKT, TAGGER],
     ["most_active_topics", "most_common_phrases"]),
    ((PUNKT,), [TAGGER], ["most_active_topics"]),
])
def test_missing_models(forumstat, nltk_models, present, missing, skipped):
    directory = nltk_models(*present)
    if models_in_fixed_folders():
        pytest.skip("NLTK finds its models in a fixed folder: %s" % models_in_fixed_folders())
    status, out, err = run_command(
        [SAMPLE, "--format", "json"], env={"NLTK_DATA": directory, "HOME": directory})
    assert status == 1
    lines = err.splitlines()
    assert lines[0].startswith("forumstat-report: NLTK model")
    for model in missing:
        assert '"%s"' % model in lines[0]
        assert model in lines[-1]
    assert " and ".join(skipped) in lines[0]
    assert directory in lines[1]
    assert "NLTK_DATA" in err and "-m nltk.downloader %s" % " ".join(missing) in err
    assert len(lines) == 4
    report = json.loads(out.decode("utf-8"), object_pairs_hook=collections.OrderedDict)
    expected = as_json_values(forumstat.analyze_data(forumstat.load_json_data(SAMPLE)))
    assert report.pop("overview")["questions"] == 30
    report.pop("title")
    tables = report.pop("tables")
    assert list(report) == [key for key in KEYS if key not in skipped]
    assert dict(report) == dict((key, expected[key]) for key in report)
    # The tables of those not run say why, and have no rows.
    assert [key for key in KEYS if tables[key]["state"] == "no_model"] == skipped
    for key in skipped:
        assert tables[key]["rows"] == [] and "NLTK model" in tables[key]["reason"]


def test_missing_models_in_the_text_tables(nltk_models):
    directory = nltk_models()
    if models_in_fixed_folders():
        pytest.skip("NLTK finds its models in a fixed folder: %s" % models_in_fixed_folders())
    status, out, err = run_command([SAMPLE], env={"NLTK_DATA": directory, "HOME": directory})
    assert status == 1
    text = out.decode("utf-8")
    for title, models in [("Most active topics", "punkt_tab and averaged_perceptron_tagger_eng"
                           if PY3 else "punkt and averaged_perceptron_tagger"),
                          ("Most common four-word phrases", "punkt_tab" if PY3 else "punkt")]:
        assert re.search(r"\n%s\n(  .*\n)+  \(not run: an NLTK model that it needs was not "
                         r"found \(it needs %s\)\)\n" % (title, models), text), title
    assert re.search(r"\nMost active users\n(  .*\n)+   1\. ", text)


def _terminal_job():
    """Runs in the child before the command: a process group of its own, and
    Ctrl-C at its default, as a job started from a shell on a terminal has it
    (a test run started in the background by a script ignores SIGINT, and a
    child would inherit that)."""
    os.setsid()
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run_on_terminal(args, until=None, interrupt=False, timeout=120, started=None,
                    module="forumreport"):
    """Runs the command (`python -m module`) with its standard error on a
    terminal: (exit status, stdout bytes, what the terminal showed).  With
    `until`, waits for that text on the terminal, then sends SIGINT when
    `interrupt` is set.  `started` is called with the process id (its
    process group's too)."""
    master, slave = pty.openpty()
    # A terminal of 200 columns: a new one has none.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    # In a process group of its own, as a terminal's job is: Ctrl-C reaches
    # the whole group, workers included.
    process = subprocess.Popen([sys.executable, "-m", module] + list(args),
                               cwd=MODULE_DIR, env=command_env(),
                               stdout=subprocess.PIPE, stderr=slave, preexec_fn=_terminal_job)
    os.close(slave)
    if started:
        started(process.pid)
    shown = b""
    deadline = time.time() + timeout
    out = []
    while time.time() < deadline:
        ready, _, _ = select.select([master, process.stdout], [], [], 1)
        if master in ready:
            try:
                chunk = os.read(master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                break
            shown += chunk
            if interrupt and until and until.encode() in shown:
                os.killpg(process.pid, signal.SIGINT)
                interrupt = False
        if process.stdout in ready:
            out.append(os.read(process.stdout.fileno(), 65536))
    out.append(process.stdout.read())
    process.wait()
    os.close(master)
    return process.returncode, b"".join(out), shown.decode("utf-8", "replace")


def screen(shown):
    """The lines a terminal shows after `shown`, for the controls the
    display writes: carriage return, line feed, cursor up, erase to the end
    of the line."""
    lines, row, column = [""], 0, 0
    for up, erase, control, text in re.findall(
            r"\x1b\[(\d+)A|(\x1b\[K)|([\r\n])|([^\x1b\r\n]+)", shown):
        if up:
            row = max(0, row - int(up))
        elif erase:
            lines[row] = lines[row][:column]
        elif control == "\r":
            column = 0
        elif control == "\n":
            row += 1
            if row == len(lines):
                lines.append("")
        else:
            line = lines[row].ljust(column)
            lines[row] = line[:column] + text + line[column + len(text):]
            column += len(text)
    return lines


def test_screen_applies_the_controls():
    assert screen("a\r\nb\r\n\x1b[2A\rcc\x1b[K\r\n\rd\x1b[K\r\n") == ["cc", "d", ""]


@pytest.mark.parametrize("jobs, text_engine", [("1", "nltk"), ("1", "auto"), ("2", "auto")])
def test_progress_on_a_terminal(jobs, text_engine):
    """One line per analysis (with one job and NLTK, one for analyze_data),
    redrawn in place: the last screen holds each line once, finished, and
    the cursor on an empty line below them."""
    status, out, shown = run_on_terminal([realdata_path("quantumcomputing-forum.json"),
                                          "-f", "json", "-j", jobs,
                                          "--text-engine", text_engine])
    assert status == 0 and json.loads(out.decode("utf-8"))
    lines = screen(shown)
    assert lines[-1] == ""
    lines = lines[:-1]
    names = ["all analyses"] if text_engine == "nltk" else KEYS
    assert sorted(line.split()[0] for line in lines) == sorted(
        name.split()[0] for name in names)
    assert all(re.search(r" done in \d+:\d\d$", line) for line in lines)
    if jobs == "2":
        for key in ["most_active_topics", "most_common_phrases"]:
            (line,) = [line for line in lines if line.startswith(key)]
            done, total = re.search(r" (\d+)/(\d+) chunks ", line).groups()
            assert done == total and int(total) > 1
        assert re.search(r"\d+/\d+ chunks +running \d+:\d\d", shown)


def test_quiet_on_a_terminal():
    status, out, shown = run_on_terminal([SAMPLE, "-f", "json", "--quiet"])
    assert status == 0 and out and shown == ""


@pytest.mark.parametrize("jobs", ["1", "2"])
@pytest.mark.serial
def test_interrupt(jobs):
    """Ctrl-C during the topics analysis: one line, status 130, workers gone."""
    process_group = []
    # With one job, analyze_data's own call (NLTK's: the native engine
    # would be done before the interrupt).
    status, out, shown = run_on_terminal(
        [realdata_path("quantumcomputing-forum.json"), "-j", jobs, "--text-engine", "nltk"],
        until="all analyses" if jobs == "1" else "most_common_phrases", interrupt=True,
        started=process_group.append)
    assert status == 130 and out == b""
    lines = screen(shown)
    assert lines[-2:] == ["forumstat-report: interrupted", ""]
    assert any(" stopped in " in line for line in lines[:-2])
    assert "Traceback" not in shown
    # No worker outlives the command.
    with pytest.raises(OSError) as excinfo:
        os.killpg(process_group[0], 0)
    assert excinfo.value.errno == errno.ESRCH


@pytest.mark.parametrize("signum, status, said", [
    (signal.SIGTERM, 143, "forumstat-report: terminated\n"),
    (signal.SIGINT, 130, "forumstat-report: interrupted\n"),
])
def test_an_interrupt_swallowed_by_a_run_that_then_ends_writes_no_report(
        monkeypatch, tmpdir, capsys, signum, status, said):
    # Where the run swallows the signal's exception (a hook that ignores
    # what it raises, such as one run at a fork) and ends before the
    # interrupt comes again, the report is still not written.
    from forumreport import cli, local
    run = local.run

    def swallowing(*args, **kwargs):
        try:
            os.kill(os.getpid(), signum)
            time.sleep(1)  # the handler runs here
        except BaseException:
            pass
        return run(*args, **kwargs)

    monkeypatch.setattr(local, "run", swallowing)
    # the interrupt raised again only after the run has ended
    monkeypatch.setattr(cli, "REINTERRUPT", 60)
    out = tmpdir.join("report.json")
    assert cli.main([SAMPLE, "-f", "json", "-j", "1", "-q", "-o", str(out)]) == status
    assert not out.exists()
    assert capsys.readouterr().err.endswith(said)


def test_a_swallowed_interrupt_is_raised_again():
    """A KeyboardInterrupt that a bare `except:` (as in NLTK's sentence
    splitter) swallows comes back until it gets through."""
    from forumreport import cli
    previous = signal.getsignal(signal.SIGALRM)
    owner = cli._OWNER[0]
    cli._OWNER[0] = os.getpid()  # the handlers' process, as main makes it
    try:
        try:
            cli._interrupt(signal.SIGINT, None)
        except:  # noqa: E722 (what NLTK does)
            pass
        with pytest.raises(KeyboardInterrupt):
            for _ in range(500):
                time.sleep(0.01)
    finally:
        cli._OWNER[0] = owner
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def test_installed_console_script(tmpdir):
    """The command that `pip install` puts beside the interpreter."""
    script = os.path.join(os.path.dirname(sys.executable), "forumstat-report")
    if not os.path.exists(script):
        pytest.skip("forumstat-report is not installed in this environment "
                    "(make check-wheel installs it)")
    out = str(tmpdir.join("report.json"))
    process = subprocess.Popen([script, SAMPLE, "-f", "json", "-o", out], cwd=str(tmpdir),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert process.communicate() == (b"", b"") and process.returncode == 0
    with io.open(out, encoding="utf-8") as f:
        assert list(json.load(f, object_pairs_hook=collections.OrderedDict)) == [
            "overview"] + KEYS + ["title", "tables"]
