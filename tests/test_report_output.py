"""forumstat-report's output: a report written beside its target and renamed
into place, an output that cannot be written found before the dump is read,
`-o -` and a closed standard output."""
from __future__ import print_function

import errno
import io
import json
import os
import re
import resource
import signal
import stat

import pytest

from py23 import PY3
from test_report_command import SAMPLE, run_command

OLD_REPORT = b"the report of an earlier run\n"


def old_report(tmpdir, name="report.txt"):
    path = tmpdir.join(name)
    path.write_binary(OLD_REPORT)
    return str(path)


def read(path):
    with io.open(path, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def sample_report():
    """The JSON report of the sample, as the standard output has it."""
    status, out, err = run_command([SAMPLE, "-f", "json", "-j", "1"])
    assert (status, err) == (0, "")
    return out


def limit_file_size():
    # What a full disk does to a writer: the write fails (with EFBIG here,
    # ENOSPC there) once the file reaches the limit.
    resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def test_a_failed_write_leaves_the_old_report(tmpdir):
    out = old_report(tmpdir)
    status, stdout, err = run_command([SAMPLE, "-o", out, "-j", "1"],
                                      preexec_fn=limit_file_size)
    assert (status, stdout) == (2, b"")
    assert err == "forumstat-report: cannot write %s: File too large\n" % out
    assert read(out) == OLD_REPORT
    # The unfinished copy is gone.
    assert os.listdir(str(tmpdir)) == ["report.txt"]


@pytest.mark.parametrize("mode, umask, owner, wanted", [
    # A new file, as the umask has it.
    (None, 0o022, None, 0o644),
    (None, 0o077, None, 0o600),
    # An existing file keeps its mode and, where we may set it, its owner.
    (0o640, 0o022, None, 0o640),
    (0o604, 0o077, None, 0o604),
    (0o644, 0o022, (4321, 4322), 0o644),
], ids=["new-umask-022", "new-umask-077", "kept-640", "kept-604", "kept-owner"])
def test_the_report_replaces_the_old_one(tmpdir, sample_report, mode, umask, owner, wanted):
    if owner and os.geteuid() != 0:
        pytest.skip("only root may give a file to another user")
    out = str(tmpdir.join("report.json"))
    if mode is not None:
        old_report(tmpdir, "report.json")
        os.chmod(out, mode)
        if owner:
            os.chown(out, *owner)
    status, stdout, err = run_command([SAMPLE, "-f", "json", "-j", "1", "-o", out],
                                      preexec_fn=lambda: os.umask(umask))
    assert (status, stdout, err) == (0, b"", "")
    assert read(out) == sample_report
    assert os.listdir(str(tmpdir)) == ["report.json"]
    info = os.stat(out)
    assert stat.S_IMODE(info.st_mode) == wanted
    if owner:
        assert (info.st_uid, info.st_gid) == owner


def test_a_link_is_written_through(tmpdir, sample_report):
    target = old_report(tmpdir.mkdir("reports"))
    link = str(tmpdir.join("latest.json"))
    os.symlink(target, link)
    status, stdout, err = run_command([SAMPLE, "-f", "json", "-j", "1", "-o", link])
    assert (status, stdout, err) == (0, b"", "")
    assert os.readlink(link) == target
    assert read(target) == sample_report
    assert os.listdir(os.path.dirname(target)) == ["report.txt"]


def test_a_pipe_is_written_to_not_replaced(tmpdir, sample_report):
    fifo = str(tmpdir.join("report.fifo"))
    os.mkfifo(fifo)
    # Opened without waiting for a writer; the sample's report fits in the
    # pipe's buffer, so the command need not wait for us to read.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        status, stdout, err = run_command([SAMPLE, "-f", "json", "-j", "1", "-o", fifo])
        assert (status, stdout, err) == (0, b"", "")
        assert os.read(reader, 1 << 20) == sample_report
    finally:
        os.close(reader)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert os.listdir(str(tmpdir)) == ["report.fifo"]


@pytest.mark.parametrize("failure, raised", [
    (KeyboardInterrupt(), KeyboardInterrupt),
    (OSError(errno.ENOSPC, "No space left on device"), "OutputError"),
])
def test_the_unfinished_copy_is_removed(tmpdir, monkeypatch, failure, raised):
    """An interrupt or an error while the report is being written: the old
    report stays, and nothing is left beside it."""
    from forumreport import output
    if raised == "OutputError":
        raised = output.OutputError
    out = old_report(tmpdir)
    target = output.open_output(out)

    def fail(fd):
        raise failure

    monkeypatch.setattr(os, "fsync", fail)
    with pytest.raises(raised):
        target.write(b"a new report\n")
    assert read(out) == OLD_REPORT
    assert os.listdir(str(tmpdir)) == ["report.txt"]


@pytest.mark.parametrize("where, reason", [
    ("file/report.txt", "Not a directory"),
    ("missing/report.txt", "No such file or directory"),
    ("folder", "Is a directory"),
])
def test_an_unwritable_output_fails_before_the_dump_is_read(tmpdir, where, reason):
    # The same as root: neither a file nor a folder can be made under a file.
    tmpdir.join("file").write("")
    tmpdir.mkdir("folder")
    out = str(tmpdir.join(where))
    absent = str(tmpdir.join("absent.json"))
    status, stdout, err = run_command([absent, "-o", out])
    assert (status, stdout) == (2, b"")
    assert err == "forumstat-report: cannot write %s: %s\n" % (out, reason)
    assert sorted(os.listdir(str(tmpdir))) == ["file", "folder"]


def test_the_dump_is_not_replaced_by_its_report(tmpdir):
    dump = tmpdir.join("dump.json")
    dump.write_binary(read(SAMPLE))
    link = tmpdir.join("same.json")
    link.mksymlinkto(dump)
    for out in (str(dump), str(link)):
        status, stdout, err = run_command([str(dump), "-o", out])
        assert (status, stdout) == (2, b"")
        assert err == "forumstat-report: cannot write %s: it is the dump itself\n" % out
    assert read(str(dump)) == read(SAMPLE)


def test_dash_is_the_standard_output(tmpdir, sample_report):
    status, stdout, err = run_command([SAMPLE, "-f", "json", "-j", "1", "-o", "-"],
                                      cwd=str(tmpdir))
    assert (status, stdout, err) == (0, sample_report, "")
    assert os.listdir(str(tmpdir)) == []


def close_standard_output():
    os.close(1)


@pytest.mark.parametrize("args", [
    [SAMPLE, "-f", "json"],
    [SAMPLE, "-o", "-"],
    # Found before the dump is read.
    ["absent.json"],
])
def test_a_closed_standard_output(tmpdir, args):
    status, stdout, err = run_command(args, stdout=None, preexec_fn=close_standard_output,
                                      cwd=str(tmpdir))
    assert status == 2
    assert err == "forumstat-report: cannot write the standard output: Bad file descriptor\n"
    assert tmpdir.listdir() == []


# The UTF-8 form of a surrogate code point (ED A0 80 to ED BF BF), which is
# no UTF-8 at all: 2.7's decoder takes it back without complaint.
UTF8_SURROGATE = re.compile(b"\xed[\xa0-\xbf][\x80-\xbf]")


@pytest.mark.parametrize("form", ["json", "text", "csv", "html"])
def test_lone_surrogates_in_the_data(tmpdir, form):
    """JSON may spell a lone surrogate, which is no UTF-8: every format shows
    it escaped as \\udXXX, on 2.7 as on 3 (and the JSON report reads back to
    the same text)."""
    dump = tmpdir.join("dump.json")
    dump.write_binary(b'[{"author": "a\\udc80", "title": "t\\ud800", "body": "Hello there.",'
                      b' "answers": [{"author": "b", "body": "x\\udfff"}]}]')
    status, out, err = run_command([str(dump), "-f", form, "-j", "1"])
    assert (status, err) == (0, "")
    assert UTF8_SURROGATE.search(out) is None
    text = out.decode("utf-8")
    for escape in ("\\udc80", "\\ud800"):
        assert escape in text
    if form == "json":
        report = json.loads(text)
        assert report["most_active_users"] == [[u"a\udc80", 1]]
        assert report["shortest_answer"]["body"] == u"x\udfff"


def test_a_lone_surrogate_in_a_message(tmpdir):
    dump = tmpdir.join("dump.json")
    dump.write_binary(b'[{"author": [], "title": "t\\ud800", "body": "", "answers": []}]')
    status, out, err = run_command([str(dump), "-j", "1"])
    assert (status, out) == (2, b"")
    assert err.endswith('record 0 ("t\\ud800"): "author" is a list, not a string, a number, '
                        'true, false or null\n')
