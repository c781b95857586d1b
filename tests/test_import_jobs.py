# -*- coding: utf-8 -*-
"""forumstat-import --jobs N: the output, one file or partitions, and the
errors are those of --jobs 1 for every N, on the shared extracts and on
sites made here whose rows do not keep to one a line; the segments of the
workers are made small so that a small file is cut in many places."""
from __future__ import unicode_literals

import io
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import MODULE_DIR, realdata_path
from importer import (extract, output_bytes, read_json, run_import, run_segmented,
                      site_arguments, within_cores)
from test_report_command import command_env

MODES = [([], "file"), (["--partitions", "3"], "partitions"),
         (["--partition-size", "7", "--with-meta"], "partition-size"),
         (["--with-meta"], "meta")]


def _imports(tmpdir, arguments, jobs, segment, name):
    """(status, stderr, output bytes or None) of an import with `jobs`."""
    out = str(tmpdir.join(name))
    if jobs == 1:
        status, err = run_import(arguments + ["-o", out, "-j", "1"])
    else:
        status, err = run_segmented(arguments + ["-o", out, "-j", "%d" % within_cores(jobs)],
                                    segment)
    made = output_bytes(out) if os.path.exists(out) else None
    if made is not None:
        shutil.rmtree(out) if os.path.isdir(out) else os.remove(out)
    return status, err.replace(out, "OUT"), made


@pytest.mark.parametrize("site, users, dump", [
    ("beer", True, "beer-forum.json"), ("quantumcomputing", True, "quantumcomputing-forum.json")])
@pytest.mark.parametrize("options, mode", MODES, ids=[mode for _, mode in MODES])
def test_the_shared_extracts_come_out_the_same_for_every_number_of_jobs(
        site, users, dump, options, mode, tmpdir):
    arguments = site_arguments(site, users) + options
    one = _imports(tmpdir, arguments, 1, None, "one")
    assert one[0] == 0, one[1]
    if mode == "file":
        with io.open(realdata_path(dump), "rb") as stream:
            assert one[2] == stream.read()
    for jobs, segment in ((2, 50000), (5, 9000)):
        assert _imports(tmpdir, arguments, jobs, segment, "many") == one


# A site whose rows do not all keep to one a line: rows and comments, CDATA
# sections and processing instructions that span lines (some holding what
# looks like rows), nested rows, CR LF and CR line ends, rows longer than a
# segment, answers long after their question or before it, orphans.
HEAD = '\ufeff<?xml version="1.0" encoding="utf-8"?>\n<posts>\n'


def _question(post, number, rng):
    words = " ".join(rng.choice(["caf\xe9", "na\xefve", "\u2603", "x&lt;y", "beer",
                                 "&amp;amp;", "\U0001f37a", "hops"]) for _ in range(6))
    return ('<row Id="%d" PostTypeId="1" AcceptedAnswerId="%d" Score="%d" '
            'CreationDate="2015-01-0%dT10:00:00.000" Title="Title %d %s" '
            'Body="&lt;p&gt;%s&lt;/p&gt;&#xA;&lt;pre&gt;a  b&lt;/pre&gt;" OwnerUserId="%d" '
            'Tags="&lt;t%d&gt;" />' % (post, post + 1, rng.randint(-3, 9), 1 + post % 9,
                                       number, words, words, post % 5, post % 3))


def _answer(post, parent, rng):
    return ('<row Id="%d" PostTypeId="2" ParentId="%d" Score="%d" Body="&lt;p&gt;answer '
            '%d to %d %s&lt;/p&gt;" OwnerDisplayName="n%d" />'
            % (post, parent, rng.randint(-2, 5), post, parent, "\u0436" * (post % 4), post % 7))


SPANNING = [
    '<row Id="{q}"\n     PostTypeId="1"\r\n     Title="spans\nlines" Body="one\n two" />',
    '<!--\n  <row Id="{a}" PostTypeId="2" ParentId="1" Body="in a comment" />\n-->',
    '<![CDATA[\n  <row Id="{a}" PostTypeId="1" Title="in CDATA" />\n]]>',
    '<?note\n  <row Id="{a}" PostTypeId="1" Title="in an instruction" />\n?>',
    '<row Id="{q}" PostTypeId="1" Title="outer">\n  <row Id="{a}" PostTypeId="2" '
    'ParentId="{q}" Body="inner" />\n</row>',
    '<row Id="{q}" PostTypeId="1" Title="long" Body="%s" />' % ("word " * 400),
    '<row Id="{q}" PostTypeId="1" Title="cr\rline" />\r',
    '<row Id="{a}" PostTypeId="2" ParentId="999999" Body="an orphan" />',
    '<row Id="{a}" PostTypeId="2" Body="no parent" />',
    '<row Id="{a}" PostTypeId="5" Body="a tag wiki" />',
]


def tricky_site(seed, count=120, shuffle=False, tail="</posts>\n<!-- the end -->"):
    """The text of such a Posts.xml: `count` questions with their answers,
    the constructs above between them; rows in Id order unless `shuffle`."""
    rng = random.Random(seed)
    lines, post = [], 1
    for number in range(count):
        question = post
        lines.append(_question(question, number, rng))
        post += 1
        for _ in range(rng.randint(0, 3)):
            lines.append(_answer(post, question, rng))
            post += 1
        if number % 9 == 4:
            lines.append(SPANNING[rng.randrange(len(SPANNING))].format(q=post, a=post + 1))
            post += 2
        if number % 13 == 6 and question > 20:  # an answer to an old question
            lines.append(_answer(post, rng.randint(1, question // 2), rng))
            post += 1
    if shuffle:
        rng.shuffle(lines)
    ends = ["\n", "\n", "\n", "\r\n", "\r"]
    return HEAD + "".join("  " + line + rng.choice(ends) for line in lines) + tail


def _write(tmpdir, text, name="Posts.xml"):
    path = str(tmpdir.join(name))
    with io.open(path, "wb") as stream:
        stream.write(text.encode("utf-8"))
    return path


@pytest.mark.parametrize("options, mode", MODES, ids=[mode for _, mode in MODES])
@pytest.mark.parametrize("shuffle", [False, True], ids=["in order", "shuffled"])
def test_rows_that_span_lines_are_read_as_by_one_job(options, mode, shuffle, tmpdir):
    posts = _write(tmpdir, tricky_site(7, shuffle=shuffle))
    one = _imports(tmpdir, [posts] + options, 1, None, "one")
    assert one[0] == 0, one[1]
    for jobs, segment in ((2, 1000), (3, 257), (4, 61)):
        assert _imports(tmpdir, [posts] + options, jobs, segment, "many") == one


def _insert(text, after, row):
    """`text` with `row` on a line of its own after the line that holds
    `after`."""
    at = text.index(after)
    at = text.index("\n", at) + 1
    return text[:at] + "  " + row + "\n" + text[at:]


BASE = tricky_site(11, count=80, tail="</posts>\n")
FIRST_ANSWER = re.search(r'<row Id="([0-9]+)" PostTypeId="2"', BASE).group(1)
BROKEN = [
    ("malformed early", _insert(BASE, 'Id="5" ', '<row Id="9001" PostTypeId="1" Body="a<b" />')),
    ("malformed late", _insert(BASE, 'Title="Title 70 ', '<row Id="9001" Body="a<b" />')),
    ("truncated", BASE[:len(BASE) * 2 // 3]),
    ("no PostTypeId", _insert(BASE, 'Title="Title 40 ', '<row Id="9001" />')),
    ("bad Id", _insert(BASE, 'Title="Title 30 ', '<row Id="+9001" PostTypeId="1" />')),
    ("bad ParentId", _insert(BASE, 'Title="Title 20 ',
                             '<row Id="9001" PostTypeId="2" ParentId="x" />')),
    # one file: the conversion's error comes first; partitions: the XML's
    ("bad ParentId before malformed XML",
     _insert(_insert(BASE, 'Title="Title 20 ', '<row Id="9001" PostTypeId="2" ParentId="x" />'),
             'Title="Title 60 ', '<row Id="9002" Body="a<b" />')),
    # one file: the repeated question comes first; partitions: the missing Id
    ("repeated question before a row without Id",
     _insert(_insert(BASE, 'Title="Title 10 ', '<row Id="1" PostTypeId="1" />'),
             'Title="Title 50 ', '<row PostTypeId="1" />')),
    ("repeated question after a bad Score",
     _insert(_insert(BASE, 'Title="Title 10 ', '<row Id="9001" PostTypeId="1" Score="x" />'),
             'Title="Title 50 ', '<row Id="1" PostTypeId="1" />')),
    ("repeated answer", _insert(BASE, 'Title="Title 45 ', '<row Id="%s" PostTypeId="2" '
                                'ParentId="1" />' % FIRST_ANSWER)),
    ("root ends early", _insert(BASE, 'Title="Title 30 ', '</posts>')),
    ("wrong root", BASE.replace("<posts>", "<users>").replace("</posts>", "</users>")),
    ("a DTD", BASE.replace("<posts>", "<!DOCTYPE posts>\n<posts>")),
]


@pytest.mark.parametrize("options", [[], ["--partitions", "2"]], ids=["file", "partitions"])
@pytest.mark.parametrize("text", [case[1] for case in BROKEN], ids=[case[0] for case in BROKEN])
def test_errors_are_those_of_one_job(text, options, tmpdir):
    posts = _write(tmpdir, text)
    one = _imports(tmpdir, [posts] + options, 1, None, "one")
    assert one[0] == 2 and one[2] is None
    assert _imports(tmpdir, [posts] + options, 3, 97, "many") == one
    assert sorted(os.listdir(str(tmpdir))) == ["Posts.xml"]


def test_a_file_not_in_utf_8_is_read_by_one_process(tmpdir):
    text = tricky_site(3).replace('encoding="utf-8"', 'encoding="ISO-8859-1"')
    posts = str(tmpdir.join("Posts.xml"))
    with io.open(posts, "wb") as stream:
        stream.write(text.encode("utf-8"))
    one = _imports(tmpdir, [posts], 1, None, "one")
    assert one[0] == 0
    assert _imports(tmpdir, [posts], 3, 200, "many") == one


def _seven_zip():
    try:
        subprocess.check_output(["7z", "i"])
    except OSError:
        pytest.skip("no 7z command (Debian's p7zip-full; make test installs it)")


@pytest.mark.parametrize("options", [[], ["--partitions", "4", "--with-meta"]],
                         ids=["file", "partitions"])
def test_an_archive_is_read_as_one_stream_by_the_workers(options, tmpdir):
    _seven_zip()
    folder = tmpdir.mkdir("site")
    _write(folder, tricky_site(5, count=300))
    shutil.copy(extract("beer-Users.xml"), str(folder.join("Users.xml")))
    archive = str(tmpdir.join("site.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", archive, "Posts.xml", "Users.xml"],
                          cwd=str(folder), stdout=subprocess.PIPE)
    one = _imports(tmpdir, [str(folder)] + options, 1, None, "one")
    assert one[0] == 0, one[1]
    many = _imports(tmpdir, [archive] + options, 4, 333, "many")
    assert many[0] == 0 and many[2] == one[2]


def test_a_damaged_archive_member_is_named_as_by_one_job(tmpdir):
    _seven_zip()
    folder = tmpdir.mkdir("site")
    _write(folder, tricky_site(5, count=2000))
    archive = str(tmpdir.join("site.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", "-mx=0", archive, "Posts.xml"],
                          cwd=str(folder), stdout=subprocess.PIPE)
    with io.open(archive, "r+b") as stream:
        stream.seek(os.path.getsize(archive) // 2)
        stream.write(b"\xff" * 64)
    one = _imports(tmpdir, [archive], 1, None, "one")
    assert one[0] == 2 and one[2] is None
    assert _imports(tmpdir, [archive], 3, 5000, "many") == one


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with io.open("/proc/%s/stat" % entry, "rb") as stat:
                    if int(stat.read().rsplit(b")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (IOError, OSError):
                pass
    return found


def _alive(pid):
    try:
        with io.open("/proc/%d/stat" % pid, "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (IOError, OSError):
        return False


# it signals the import at a moment it waits for: not beside other tests
@pytest.mark.serial
@pytest.mark.parametrize("how", ["a worker killed", "SIGTERM", "SIGINT"])
def test_the_workers_end_with_the_import_and_leave_nothing(how, tmpdir):
    from bench.importer import write_extract
    posts = str(tmpdir.join("Posts.xml"))
    write_extract(posts, 10)
    folder = tmpdir.mkdir("out")
    jobs = within_cores(3)
    process = subprocess.Popen([sys.executable, "-c", "import sys\n" + SEGMENT_1M,
                                posts, "-o", str(folder.join("forum")), "-q", "-j", "%d" % jobs,
                                "--partitions", "4"],
                               cwd=MODULE_DIR, env=command_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=_default_interrupt)
    deadline = time.time() + 60
    workers = []
    while len(workers) < jobs and process.poll() is None and time.time() < deadline:
        workers = _children(process.pid)
        time.sleep(0.01)
    assert len(workers) == jobs, "the import ended before it could be stopped"
    time.sleep(0.2)
    if how == "a worker killed":
        os.kill(workers[1], signal.SIGKILL)
    else:
        process.send_signal(getattr(signal, how))
    out, err = process.communicate()
    expected = {"a worker killed": (1, "forumstat-import: a worker process (pid %d) was "
                                       "killed by signal 9: the import stopped\n" % workers[1]),
                "SIGTERM": (143, "forumstat-import: terminated\n"),
                "SIGINT": (130, "forumstat-import: interrupted\n")}[how]
    assert (process.returncode, err.decode("utf-8")) == expected
    assert folder.listdir() == []
    assert not any(_alive(worker) for worker in workers)


def _default_interrupt():
    # Ctrl-C at its default in the command, as a shell's job has it (a run of
    # the tests in the background ignores SIGINT, and the child inherits it)
    signal.signal(signal.SIGINT, signal.SIG_DFL)


SEGMENT_1M = """
import forumimport.scan
forumimport.scan.SEGMENT = 1 << 20
from forumimport.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_names_shared_by_the_workers_are_those_of_users_xml():
    from forumimport.names import Names
    names = {"7": "Åsa", "-1": "Community", "007": "Bond", "8": "", "12345678901234567890": "Big",
             " 9": "Space", "10": "Ten"}
    for chosen in (names, {" 9": "Space", "x": "Ex"}, {}):
        table = Names(chosen)
        for key in list(names) + ["9", "07", "-0", "0", "x", "", "11", "-2"]:
            assert table.get(key) == chosen.get(key), key
        assert len(table) == len(chosen)


ARCHIVED = ["truncated", "repeated question before a row without Id", "repeated answer",
            "bad ParentId before malformed XML"]


@pytest.mark.parametrize("options", [[], ["--partitions", "2"]], ids=["file", "partitions"])
@pytest.mark.parametrize("name", ARCHIVED)
def test_errors_from_an_archive_are_those_of_one_job(name, options, tmpdir):
    _seven_zip()
    folder = tmpdir.mkdir("site")
    _write(folder, dict(BROKEN)[name])
    archive = str(tmpdir.join("site.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", archive, "Posts.xml"],
                          cwd=str(folder), stdout=subprocess.PIPE)
    one = _imports(tmpdir, [archive] + options, 1, None, "one")
    assert one[0] == 2 and one[2] is None
    assert _imports(tmpdir, [archive] + options, 3, 97, "many") == one


def _users(count, rng, shuffle=False, extra=()):
    rows = ['<row Id="%d" DisplayName="name %d %s" />' % (user, user, "\xe5" * (user % 3))
            for user in range(-1, count)]
    rows += list(extra)
    if shuffle:
        rng.shuffle(rows)
    return ('\ufeff<?xml version="1.0" encoding="utf-8"?>\n<users>\n'
            + "".join("  %s\n" % row for row in rows) + "</users>\n")


USERS = [
    ("in order", _users(400, random.Random(1))),
    ("shuffled", _users(400, random.Random(2), shuffle=True)),
    ("an Id twice", _users(400, random.Random(3), extra=['<row Id="5" DisplayName="later" />'])),
    ("Ids of other forms", _users(300, random.Random(4), extra=[
        '<row Id="007" DisplayName="bond" />', '<row Id=" 8" DisplayName="spaced" />'])),
    ("a row without Id", _users(300, random.Random(5), extra=['<row DisplayName="x" />'])),
    ("a posts row", _users(300, random.Random(6), extra=['<row Id="1" PostTypeId="1" />'])),
    ("malformed", _users(300, random.Random(7), extra=['<row Id="9" DisplayName="a<b" />'])),
]


@pytest.mark.parametrize("text", [case[1] for case in USERS], ids=[case[0] for case in USERS])
def test_users_read_by_the_workers_are_those_of_one_job(text, tmpdir):
    posts = _write(tmpdir, tricky_site(9, count=150).replace('OwnerDisplayName="n',
                                                            'OwnerUserId="'))
    users = _write(tmpdir, text, "Users.xml")
    one = _imports(tmpdir, [posts, "--users", users], 1, None, "one")
    assert _imports(tmpdir, [posts, "--users", users], 3, 500, "many") == one


def test_an_archive_not_in_utf_8_is_read_by_one_process(tmpdir):
    _seven_zip()
    folder = tmpdir.mkdir("site")
    # the byte-order mark alone says UTF-16
    text = tricky_site(3).lstrip("\ufeff").replace(' encoding="utf-8"', '')
    with io.open(str(folder.join("Posts.xml")), "wb") as stream:
        stream.write(text.encode("utf-16"))
    archive = str(tmpdir.join("site.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", archive, "Posts.xml"],
                          cwd=str(folder), stdout=subprocess.PIPE)
    one = _imports(tmpdir, [archive], 1, None, "one")
    assert one[0] == 0, one[1]
    assert _imports(tmpdir, [archive], 3, 500, "many") == one


def test_a_pipe_as_the_output_gets_the_one_job_s_bytes(tmpdir):
    import threading
    posts = _write(tmpdir, tricky_site(13, count=200))
    one = _imports(tmpdir, [posts], 1, None, "one")
    pipe = str(tmpdir.join("pipe"))
    os.mkfifo(pipe)
    got = []

    def drain():
        with io.open(pipe, "rb") as stream:
            got.append(stream.read())

    reader = threading.Thread(target=drain)
    reader.daemon = True
    reader.start()
    status, err = run_segmented([posts, "-o", pipe, "-j", "%d" % within_cores(3)], 700)
    reader.join(60)
    assert (status, err.replace(pipe, "OUT")) == one[:2]
    assert got == [one[2]]


def test_more_jobs_than_cores_are_lowered_with_a_note(tmpdir):
    from forumimport.workers import usable_cores
    posts = _write(tmpdir, tricky_site(13, count=200))
    out = str(tmpdir.join("out.json"))
    status, err = run_segmented([posts, "-o", out, "-q", "-j", "100000"], 700)
    assert status == 0
    assert err.splitlines()[0] == ("forumstat-import: --jobs 100000 lowered to %d, the cores "
                                   "this command may use" % usable_cores())
    assert output_bytes(out) == _imports(tmpdir, [posts], 1, None, "one")[2]
