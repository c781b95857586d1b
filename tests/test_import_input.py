# -*- coding: utf-8 -*-
"""forumstat-import on small dumps made here: how authors, titles, tags and
orphan answers are read, and bad input, which stops with exit status 2 and
a message naming the file and the line, leaving no output."""
from __future__ import unicode_literals

import io
import os

import pytest

from importer import extract, read_json, read_partitions, run_import

HEAD = '\ufeff<?xml version="1.0" encoding="utf-8"?>\n'


def write(tmpdir, name, text):
    path = str(tmpdir.join(name))
    with io.open(path, "w", encoding="utf-8") as stream:
        stream.write(text)
    return path


def posts(*rows):
    return HEAD + "<posts>\n" + "".join("  <row %s />\n" % row for row in rows) + "</posts>\n"


USERS = HEAD + """<users>
  <row Id="-1" DisplayName="Community" />
  <row Id="7" DisplayName="Åsa &amp; Ünal" />
  <row Id="8" Reputation="1" />
</users>
"""

FORUM = posts(
    'Id="3" PostTypeId="1" Title="Third" Body="&lt;p&gt;c&lt;/p&gt;" OwnerUserId="9" '
    'OwnerDisplayName="Nine" Tags="|x|y-z|"',
    'Id="1" PostTypeId="1" AcceptedAnswerId="6" Title="First &amp;amp; &quot;q&quot;" '
    'Body="a&lt;br/&gt;b&lt;em&gt;c&lt;/em&gt;" OwnerUserId="7" Score="-2" '
    'CreationDate="2020-02-29T23:59:59.997" Tags="&lt;one&gt;&lt;two&gt;"',
    'Id="6" PostTypeId="2" ParentId="1" Body="six" OwnerUserId="8" Score="0"',
    'Id="4" PostTypeId="2" ParentId="1" Body="four" OwnerUserId="-1"',
    'Id="5" PostTypeId="4" Body="a tag wiki"',
    'Id="2" PostTypeId="1"',
    'Id="7" PostTypeId="2" ParentId="5" Body="answer to a tag wiki" OwnerUserId="7"',
    'Id="8" PostTypeId="2" ParentId="99" Body="answer to nothing"',
    'Id="9" PostTypeId="2" ParentId="2" Body="" OwnerDisplayName="" OwnerUserId="12"')


@pytest.fixture
def forum(tmpdir):
    return (write(tmpdir, "Posts.xml", FORUM), write(tmpdir, "Users.xml", USERS))


def test_records_in_id_order_with_authors_by_preference(forum, tmpdir):
    out = str(tmpdir.join("out.json"))
    status, err = run_import([forum[0], "--users", forum[1], "-o", out])
    assert status == 0, err
    assert read_json(out) == [
        {"title": 'First &amp; "q"', "body": "a bc", "author": "Åsa & Ünal",
         "answers": [{"author": "Community", "body": "four"},
                     # user 8 has no DisplayName, no OwnerDisplayName either
                     {"author": "user8", "body": "six"}]},
        # no Title, Body or owner
        {"title": "", "body": "", "author": None,
         "answers": [{"author": "user12", "body": ""}]},
        # user 9 is not in Users.xml: OwnerDisplayName comes next
        {"title": "Third", "body": "c", "author": "Nine", "answers": []}]


def test_orphan_answers_are_left_out_and_counted(forum, tmpdir):
    for option in ([], ["--partitions", "2"]):
        out = str(tmpdir.join("out%d" % len(option)))
        status, err = run_import([forum[0], "-o", out] + option)
        assert status == 0
        assert ("forumstat-import: %s: 2 answers whose ParentId is no question were "
                "left out (ParentId 5, 99)" % forum[0]) in err
        records = read_partitions(out)[1] if option else read_json(out)
        assert sum(len(question["answers"]) for question in records) == 3


def test_meta_tags_in_both_forms_and_missing_fields(forum, tmpdir):
    out = str(tmpdir.join("out.json"))
    status, err = run_import([forum[0], "--with-meta", "-o", out])
    assert status == 0, err
    first, second, third = read_json(out)
    assert (first["id"], first["date"], first["tags"], first["score"]) == (
        1, "2020-02-29T23:59:59.997Z", ["one", "two"], -2)
    assert [(a["id"], a["accepted"], a["score"], a["date"]) for a in first["answers"]] == [
        (4, False, None, None), (6, True, 0, None)]
    assert (second["tags"], second["score"], second["date"]) == ([], None, None)
    assert third["tags"] == ["x", "y-z"]


def truncated(tmpdir):
    with io.open(extract("beer-Posts.xml"), "rb") as stream:
        head = stream.read(5000)
    path = str(tmpdir.join("Posts.xml"))
    with io.open(path, "wb") as out:
        out.write(head)
    return path


BAD_POSTS = [
    ("json", lambda t: write(t, "Posts.xml", '[{"title": "a"}]\n'),
     "line 1: not an XML document"),
    ("empty", lambda t: write(t, "Posts.xml", ""), "the file is empty"),
    # the first 5000 bytes of the extract end on its line 11
    ("truncated", truncated, "line 11: the document ends early"),
    ("no Id", lambda t: write(t, "Posts.xml", posts('Id="1" PostTypeId="1"', 'PostTypeId="1"')),
     "line 4: a row without Id"),
    ("no PostTypeId", lambda t: write(t, "Posts.xml", posts('Id="1" PostTypeId="1"', 'Id="2"')),
     "line 4: a row without PostTypeId"),
    ("Id not a number", lambda t: write(t, "Posts.xml", posts('Id="x1" PostTypeId="1"')),
     'line 3: Id="x1" is not a whole number'),
    ("ParentId not a number",
     lambda t: write(t, "Posts.xml", posts('Id="2" PostTypeId="2" ParentId="1.5"')),
     'line 3: ParentId="1.5" is not a whole number'),
    ("a question twice", lambda t: write(t, "Posts.xml", posts(
        'Id="1" PostTypeId="1"', 'Id="2" PostTypeId="2" ParentId="1"', 'Id="1" PostTypeId="1"')),
     "line 5: a second question with Id 1"),
    ("not well-formed", lambda t: write(t, "Posts.xml", posts('Id="1" PostTypeId="1" Body="a<b"')),
     "line 3, column 37: not well-formed XML"),
    ("a Users.xml", lambda t: write(t, "Posts.xml", USERS),
     "is a Users.xml, not a Posts.xml"),
]


@pytest.mark.parametrize("option", [[], ["--partitions", "3"]], ids=["file", "partitions"])
@pytest.mark.parametrize("make, message", [case[1:] for case in BAD_POSTS],
                         ids=[case[0] for case in BAD_POSTS])
def test_bad_posts_stop_with_file_and_line(make, message, option, tmpdir):
    path = make(tmpdir)
    out = str(tmpdir.join("out"))
    status, err = run_import([path, "-o", out] + option)
    assert status == 2
    assert err.startswith("forumstat-import: %s" % path)
    assert message in err
    assert len(err.splitlines()) == 1
    assert sorted(os.listdir(str(tmpdir))) == ["Posts.xml"]


BAD_USERS = [
    ("a Posts.xml", lambda t: extract("beer-Posts.xml"), "is a Posts.xml, not a Users.xml"),
    ("rows of posts", lambda t: write(t, "Users.xml", HEAD + '<users>\n<row Id="1" />\n'
                                      '<row Id="2" PostTypeId="1" />\n</users>\n'),
     "line 4: a row with a PostTypeId: the file is a Posts.xml, not a Users.xml"),
    ("no Id", lambda t: write(t, "Users.xml", HEAD + '<users>\n<row DisplayName="a" />\n</users>'),
     "line 3: a row without an Id"),
]


@pytest.mark.parametrize("make, message", [case[1:] for case in BAD_USERS],
                         ids=[case[0] for case in BAD_USERS])
def test_bad_users_stop_with_file_and_line(make, message, forum, tmpdir):
    users = make(tmpdir)
    status, err = run_import([forum[0], "--users", users, "-o", str(tmpdir.join("out"))])
    assert status == 2
    assert err.startswith("forumstat-import: %s" % users) and message in err
    assert not tmpdir.join("out").exists()


@pytest.mark.parametrize("arguments, message", [
    (["nowhere.xml", "-o", "{tmp}/out.json"], "nowhere.xml: no such file or folder"),
    (["{posts}", "--users", "nobody.xml", "-o", "{tmp}/out.json"], "nobody.xml: no such file"),
    (["{tmp}", "-o", "{tmp}/out.json"], "holds no Posts.xml"),
    (["{posts}", "-o", "{tmp}"], "is a folder; name the output file"),
    (["{posts}", "-o", "{tmp}/no/such/folder.json"], "cannot write"),
    (["{posts}", "-o", "{posts}", "--partitions", "2"], "exists and is not a folder"),
])
def test_bad_paths_are_named(arguments, message, forum, tmpdir):
    tmpdir.mkdir("sub")
    arguments = [a.format(tmp=str(tmpdir.join("sub")), posts=forum[0]) for a in arguments]
    status, err = run_import(arguments)
    assert status == 2 and message in err
    assert tmpdir.join("sub").listdir() == []


@pytest.mark.parametrize("arguments", [
    ["{posts}"],                                        # no -o
    ["{posts}", "-o", "x", "--partitions", "0"],
    ["{posts}", "-o", "x", "--partitions", "2", "--partition-size", "3"],
])
def test_usage_errors_exit_2(arguments, forum):
    status, err = run_import([a.format(posts=forum[0]) for a in arguments])
    assert status == 2 and "usage: forumstat-import" in err
