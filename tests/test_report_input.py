"""forumstat-report's input: dumps that are not files, pipes and their size
limit, deeply nested JSON, and names that are not UTF-8."""
from __future__ import print_function

import contextlib
import errno
import io
import json
import os
import re
import resource
import shutil
import threading

import pytest

from test_report_command import SAMPLE, run_command
from test_report_output import sample_report  # noqa: F401 (a fixture)

ENDLESS = object()


def sample_bytes():
    with io.open(SAMPLE, "rb") as f:
        return f.read()


@contextlib.contextmanager
def feeding(fifo, data):
    """A thread that writes `data` into the named pipe `fifo` (made here),
    or writes without end when `data` is ENDLESS, until the reader leaves."""
    os.mkfifo(fifo)

    def feed():
        try:
            with io.open(fifo, "wb") as f:
                if data is ENDLESS:
                    while True:
                        f.write(b" " * 65536)
                else:
                    f.write(data)
        except (IOError, OSError) as e:
            if e.errno != errno.EPIPE:
                raise

    thread = threading.Thread(target=feed)
    thread.daemon = True
    thread.start()
    try:
        yield
    finally:
        # A reader that never came: open the pipe once so that the writer's
        # open returns and the thread ends.
        if thread.is_alive():
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        thread.join(10)
        assert not thread.is_alive()


def limit_memory():
    # Against a command that would read an endless file into memory; not
    # under AddressSanitizer, whose shadow memory takes more address space.
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


# A folder is a forum of partition files (tests/test_report_partitions.py);
# one with none is refused there.
@pytest.mark.parametrize("dump, kind", [
    ("/dev/zero", "a character device"),
    ("/dev/null", "a character device"),
])
def test_dumps_that_are_neither_files_nor_pipes(tmpdir, dump, kind):
    status, out, err = run_command([dump], preexec_fn=limit_memory)
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: cannot read %s: %s, not a file or a pipe\n"
                   % (dump, kind))


@pytest.mark.parametrize("how", ["-", "/dev/stdin", "fifo"])
def test_a_pipe_is_read(tmpdir, sample_report, how):
    spool = tmpdir.mkdir("tmp")
    env = {"TMPDIR": str(spool)}
    args = ["-f", "json", "-j", "1"]
    if how == "fifo":
        fifo = str(tmpdir.join("dump.fifo"))
        with feeding(fifo, sample_bytes()):
            status, out, err = run_command([fifo] + args, env=env)
    else:
        status, out, err = run_command([how] + args, env=env, input=sample_bytes())
    assert (status, err) == (0, "")
    # The same report; the overview names the pipe, whose size is not known.
    report, expected = json.loads(out.decode("utf-8")), json.loads(sample_report.decode("utf-8"))
    named = {"-": "the standard input", "/dev/stdin": "stdin", "fifo": "dump.fifo"}[how]
    assert (report["overview"].pop("file"), report["overview"].pop("size")) == (named, None)
    row = report["tables"]["overview"]["rows"][0]
    assert (row.pop("file"), row.pop("size"), row.pop("report_title"), report.pop("title")) \
        == (named, None, named, named)
    for key in ("file", "size"):
        expected["overview"].pop(key)
        expected["tables"]["overview"]["rows"][0].pop(key)
    expected["tables"]["overview"]["rows"][0].pop("report_title")
    expected.pop("title")
    assert report == expected
    # The copy of the pipe's bytes is gone.
    assert spool.listdir() == []


def test_the_standard_input_is_named_in_the_report():
    status, out, err = run_command(["-", "-j", "1"], input=sample_bytes())
    assert (status, err) == (0, "")
    assert out.decode("utf-8").split("\n")[:2] == [
        "the standard input", "the standard input: 30 questions, 53 answers"]


def test_a_pipe_is_read_up_to_the_limit(tmpdir):
    size = len(sample_bytes())
    status, out, err = run_command(["-", "--max-input-size", str(size - 1), "-j", "1"],
                                   input=sample_bytes())
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: the standard input holds more than %d bytes, the "
                   "limit for a pipe; --max-input-size raises it\n" % (size - 1))
    status, out, err = run_command(["-", "--max-input-size", str(size), "-j", "1"],
                                   input=sample_bytes())
    assert (status, err) == (0, "") and out


def test_an_endless_pipe_is_cut_short(tmpdir):
    fifo = str(tmpdir.join("endless.fifo"))
    with feeding(fifo, ENDLESS):
        status, out, err = run_command([fifo, "--max-input-size", "1M"],
                                       preexec_fn=limit_memory)
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: %s holds more than 1048576 bytes, the limit for a "
                   "pipe; --max-input-size raises it\n" % fifo)


def test_a_pipe_that_is_not_json_is_diagnosed():
    status, out, err = run_command(["-"], input=b"[1, 2,, 3]")
    assert (status, out) == (2, b"")
    assert err.startswith("forumstat-report: the standard input is not a JSON document: ")
    assert "line 1 column 7" in err


@pytest.mark.parametrize("value", ["0", "-1", "1.5", "12Q", "", "M"])
def test_a_bad_size_limit(value):
    status, out, err = run_command(["-", "--max-input-size", value], input=b"[]")
    assert (status, out) == (2, b"")
    assert "argument --max-input-size: expected a number of bytes" in err


# (the document before the nesting, one level of it, what closes a level,
# what follows)
NESTINGS = [
    (b"", b"[", b"]", b""),
    (b"[", b"[", b"]", b"]"),
    (b'[{"author": "a", "title": "t", "body": "b", "answers": [],\n  "more": ',
     b'{"k": ', b"}", b"}]"),
    # Cut short as well: the nesting is what stops the decoder.
    (b"\n\n[", b"[", b"", b""),
]


@pytest.mark.parametrize("before, level, close, after", NESTINGS)
def test_deep_nesting_is_an_input_error(tmpdir, before, level, close, after):
    depth = 100000
    path = tmpdir.join("deep.json")
    path.write_binary(before + level * depth + b"1" + close * depth + after)
    status, out, err = run_command([str(path)])
    assert (status, out) == (2, b"")
    found = re.match(r"forumstat-report: (.*) is not a JSON document: nested too deep "
                     r"at line (\d+), column (\d+)\n\Z", err)
    assert found and found.group(1) == str(path)
    line, column = int(found.group(2)), int(found.group(3))
    # At an opening bracket of the nesting, about as deep as the decoder goes
    # (the interpreter's recursion limit is 1000).
    lines = (before + level * depth).split(b"\n")
    assert line == len(lines)
    start = len(lines[-1]) - len(level) * depth
    assert start < column <= start + len(level) * 1000
    assert lines[-1][column - 1:column] == level[:1]


def name(tmpdir, raw):
    """A path in `tmpdir` with the bytes `raw` as its last part, as bytes,
    and as the messages show it (bytes that are not UTF-8 escaped)."""
    folder = str(tmpdir)
    shown = raw.decode("latin-1").replace(u"\xe9", u"\\xe9").replace(u"\xff", u"\\xff")
    return folder.encode("utf-8") + b"/" + raw, folder + "/" + shown


def test_a_missing_dump_named_in_latin_1(tmpdir):
    path, shown = name(tmpdir, b"caf\xe9.json")
    status, out, err = run_command([path])
    assert (status, out) == (2, b"")
    assert err == "forumstat-report: cannot read %s: No such file or directory\n" % shown


def test_a_report_on_a_dump_named_in_latin_1(tmpdir):
    path, shown = name(tmpdir, b"caf\xe9.json")
    shutil.copy(SAMPLE, path)
    status, out, err = run_command([path, "-j", "1"])
    assert (status, err) == (0, "")
    assert out.decode("utf-8").split("\n")[1] == "%s: 30 questions, 53 answers" % shown

    page, _ = name(tmpdir, b"r\xe9port.html")
    status, out, err = run_command([path, "-j", "1", "-f", "html", "-o", page])
    assert (status, out, err) == (0, b"", "")
    with io.open(page, "rb") as f:
        html = f.read().decode("utf-8")
    # The page names the dump by its file name.
    assert u"<title>caf\\xe9.json: forum report</title>" in html
    assert u'<p class="meta">caf\\xe9.json &middot; 11.6 kB &middot; made ' in html


def test_an_unwritable_output_named_in_latin_1(tmpdir):
    out, shown = name(tmpdir, b"no\xff/report.txt")
    status, stdout, err = run_command([SAMPLE, "-o", out])
    assert (status, stdout) == (2, b"")
    assert err == "forumstat-report: cannot write %s: No such file or directory\n" % shown
