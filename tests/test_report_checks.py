"""forumstat-report's checks of what it is given: numbers that JSON cannot
hold as authors, and the files of the Stack Exchange data dump, which the
importer makes into forum dumps."""
from __future__ import print_function

import codecs
import json

import pytest

from conftest import realdata_path
from test_report_command import run_command

IMPORTER = "forumstat-import %s -o forum.json"


def forum(author, answer_author='"b"'):
    """A forum dump of one question, the authors spelled as given (JSON
    text)."""
    return ('[{"title": "T", "body": "One body.", "author": %s, '
            '"answers": [{"author": %s, "body": "ok"}]}]' % (author, answer_author)).encode()


@pytest.mark.parametrize("spelled, shown", [
    ("NaN", "NaN"),
    ("Infinity", "Infinity (or a number too large for a double)"),
    ("-Infinity", "-Infinity (or a number too large for a double)"),
    # valid JSON, but no double holds it: the decoder makes it Infinity
    ("1e400", "Infinity (or a number too large for a double)"),
])
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_an_author_that_json_cannot_hold_is_refused(tmpdir, spelled, shown, jobs):
    wanted = "not a string, a number, true, false or null"
    for content, where in [(forum(spelled), 'record 0 ("T")'),
                           (forum('"a"', spelled), 'record 0 ("T"): answer 0')]:
        path = tmpdir.join("forum.json")
        path.write_binary(content)
        status, out, err = run_command([str(path), "-f", "json", "-j", jobs])
        assert (status, out) == (2, b"")
        assert err == ('forumstat-report: %s is not a forum dump:\n%s: "author" is %s, %s\n'
                       % (path, where, shown, wanted))


@pytest.mark.parametrize("author", ["1.5", "-2.5e300", "1e308", "0.0"])
def test_finite_numbers_are_authors(tmpdir, author):
    path = tmpdir.join("forum.json")
    path.write_binary(forum(author, author))
    status, out, err = run_command([str(path), "-f", "json", "-j", "1"])
    assert (status, err) == (0, "")
    report = json.loads(out.decode("utf-8"))
    assert report["most_active_users"] == [[float(author), 1]]
    assert report["most_helpful_user"] == [[float(author), 1]]


SITE_XML = (codecs.BOM_UTF8 + b'<?xml version="1.0" encoding="utf-8"?>\n<%s>\n'
            b'  <row Id="1" PostTypeId="1" Title="T" Body="&lt;p&gt;B&lt;/p&gt;" />\n</%s>\n')


def site_table(root):
    return SITE_XML % (root.encode(), root.encode())


def test_a_real_posts_xml(tmpdir):
    path = realdata_path("stackexchange/coffee-Posts.xml")
    status, out, err = run_command([path])
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: %s is a site's Posts.xml from the Stack Exchange data "
                   "dump, not a forum dump: forumstat-import makes the forum dump from it "
                   "(%s)\n" % (path, IMPORTER % path))


@pytest.mark.parametrize("content, said", [
    (site_table("posts"), "is a site's Posts.xml from the Stack Exchange data dump, not a "
                          "forum dump: forumstat-import makes the forum dump from it (%s)"
                          % (IMPORTER % "{path}")),
    # without the byte-order mark and the declaration, or with a comment
    (b"<posts>\n</posts>", "is a site's Posts.xml from the Stack Exchange data dump"),
    (b'<?xml version="1.0"?>\n<!-- a comment -->\n<posts/>', "is a site's Posts.xml"),
    (site_table("users"), "is a site's Users.xml from the Stack Exchange data dump, not a "
                          "forum dump: forumstat-import makes the forum dump from the site's "
                          "Posts.xml (%s)" % (IMPORTER % "Posts.xml")),
    (site_table("postlinks"), "is a site's PostLinks.xml from the Stack Exchange data dump"),
    (b'<?xml version="1.0"?>\n<feed/>', "is an XML document (<feed>), not a forum dump, "
                                        "which is a JSON list of question records"),
    (b"7z\xbc\xaf\x27\x1c\x00\x04" + b"\x00" * 24,
     "is a 7z archive, not a forum dump: a site's archive of the Stack Exchange data dump "
     "is made into one by forumstat-import (%s)" % (IMPORTER % "{path}")),
])
def test_files_of_the_data_dump_are_named(tmpdir, content, said):
    path = tmpdir.join("my site").join("given")
    path.write_binary(content, ensure=True)
    status, out, err = run_command([str(path)])
    assert (status, out) == (2, b"")
    # the path quoted for the shell, for its space
    assert err.startswith("forumstat-report: %s %s" % (path, said.format(path="'%s'" % path)))
    # a pipe: the importer, which reads files, is shown a file's name
    status, out, err = run_command(["-"], input=content)
    assert (status, out) == (2, b"")
    pipe_said = said.format(path="SITE.7z" if content.startswith(b"7z") else "Posts.xml")
    assert err.startswith("forumstat-report: the standard input %s" % pipe_said)


@pytest.mark.parametrize("names", [["Posts.xml", "Users.xml"], ["posts.xml"]])
def test_a_folder_of_the_data_dump_is_named(tmpdir, names):
    for name in names:
        tmpdir.join(name).write_binary(site_table(name.split(".")[0].lower()))
    status, out, err = run_command([str(tmpdir)])
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: %s holds a site of the Stack Exchange data dump "
                   "(Posts.xml), not partition files (*.json): forumstat-import makes the "
                   "forum dump from it (%s)\n" % (tmpdir, IMPORTER % tmpdir))


def test_a_folder_of_other_files_holds_no_partitions(tmpdir):
    tmpdir.join("Comments.xml").write_binary(site_table("comments"))
    status, out, err = run_command([str(tmpdir)])
    assert (status, out) == (2, b"")
    assert err == "forumstat-report: %s holds no partition files (*.json)\n" % tmpdir
