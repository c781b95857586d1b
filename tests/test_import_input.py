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


def _run_both(tmpdir, path, arguments=()):
    """Imports `path` to one file and to partitions: [(status, err)]."""
    results = []
    for option in ([], ["--partitions", "2"]):
        out = str(tmpdir.join("out%d" % len(option)))
        results.append(run_import([path, "-o", out] + option + list(arguments)))
        assert not os.path.exists(out) or results[-1][0] == 0
    return results


@pytest.mark.parametrize("encoding", ["shift_jis", "euc-jp", "no-such-encoding"])
def test_an_encoding_the_parser_cannot_read_is_named(encoding, tmpdir):
    path = str(tmpdir.join("Posts.xml"))
    with io.open(path, "wb") as stream:
        stream.write(('<?xml version="1.0" encoding="%s"?>\n<posts>\n'
                      '  <row Id="1" PostTypeId="1" Title="t" />\n</posts>\n'
                      % encoding).encode("ascii"))
    for status, err in _run_both(tmpdir, path):
        assert status == 2, err
        assert err == ('forumstat-import: %s, line 1: the declared encoding "%s" cannot be '
                       'read (a data dump is UTF-8)\n' % (path, encoding))


# Whole numbers as the dump writes them: ASCII digits, and a minus for a Score.
NOT_WHOLE = [
    ("Id", " 10"), ("Id", "10 "), ("Id", "+10"), ("Id", "1_0"), ("Id", "-10"),
    ("Id", "\uff11\uff10"),        # fullwidth digits
    ("Id", "\u0661\u0660"),        # Arabic-Indic digits
    ("Id", "1&#10;"),              # a line feed after the digits
    ("Id", ""),
    ("ParentId", " 1"), ("ParentId", "+1"), ("ParentId", "\u0661"),
    ("Score", "+3"), ("Score", " -3"), ("Score", "--3"),
    ("AcceptedAnswerId", "+2"),
]


@pytest.mark.parametrize("key, value", NOT_WHOLE)
def test_numbers_are_ascii_digits_only_on_both_interpreters(key, value, tmpdir):
    rows = {"Id": 'Id="%s" PostTypeId="1"' % value,
            "ParentId": 'Id="2" PostTypeId="2" ParentId="%s"' % value,
            "Score": 'Id="1" PostTypeId="1" Score="%s"' % value,
            "AcceptedAnswerId": 'Id="1" PostTypeId="1" AcceptedAnswerId="%s"' % value}
    others = {"ParentId": ['Id="1" PostTypeId="1"']}.get(key, [])
    path = write(tmpdir, "Posts.xml", posts(*(others + [rows[key]])))
    shown = value.replace("&#10;", "\\n")  # shown escaped: the message stays one line
    line = 3 + len(others)
    for status, err in _run_both(tmpdir, path, ["--with-meta"]):
        assert (status, err) == (2, 'forumstat-import: %s, line %d: %s="%s" is not a whole '
                                    'number\n' % (path, line, key, shown))


def test_numbers_in_the_dump_s_own_forms_are_read(tmpdir):
    path = write(tmpdir, "Posts.xml", posts(
        'Id="0012" PostTypeId="1" Score="-0" AcceptedAnswerId="13"',
        'Id="13" PostTypeId="2" ParentId="012" Score="-7"'))
    for number, (status, err) in enumerate(_run_both(tmpdir, path, ["--with-meta"])):
        assert status == 0, err
        out = str(tmpdir.join("out%d" % (2 * number)))
        records = read_partitions(out)[1] if number else read_json(out)
        assert [(q["id"], q["score"], [(a["id"], a["score"], a["accepted"])
                                        for a in q["answers"]]) for q in records] == [
            (12, 0, [(13, -7, True)])]


@pytest.mark.parametrize("key, value", [
    ("Id", "9223372036854775808"), ("Id", "99999999999999999999999"),
    ("ParentId", "9223372036854775808"), ("Score", "-9223372036854775809"),
])
def test_numbers_past_64_bits_are_refused_in_both_modes(key, value, tmpdir):
    rows = {"Id": ['Id="%s" PostTypeId="1"' % value],
            "ParentId": ['Id="1" PostTypeId="1"', 'Id="2" PostTypeId="2" ParentId="%s"' % value],
            "Score": ['Id="1" PostTypeId="1" Score="%s"' % value]}[key]
    path = write(tmpdir, "Posts.xml", posts(*rows))
    for status, err in _run_both(tmpdir, path, ["--with-meta"]):
        assert (status, err) == (2, 'forumstat-import: %s, line %d: %s="%s" is out of range '
                                    '(a whole number of at most 64 bits)\n'
                                 % (path, 2 + len(rows), key, value))


def test_the_largest_64_bit_id_is_taken_in_both_modes(tmpdir):
    largest = 2 ** 63 - 1
    path = write(tmpdir, "Posts.xml", posts(
        'Id="%d" PostTypeId="1" Title="big"' % largest,
        'Id="1" PostTypeId="2" ParentId="%d" Body="a"' % largest))
    for number, (status, err) in enumerate(_run_both(tmpdir, path, ["--with-meta"])):
        assert status == 0, err
        out = str(tmpdir.join("out%d" % (2 * number)))
        records = read_partitions(out)[1] if number else read_json(out)
        assert [(q["id"], [a["id"] for a in q["answers"]]) for q in records] == [
            (largest, [1])]


def test_delete_character_is_written_as_json_dump_writes_it(tmpdir):
    import collections
    import json
    title, body = "caf\x7f", "a\x7fb \x7f&lt;"
    path = write(tmpdir, "Posts.xml", posts('Id="1" PostTypeId="1" Title="%s" Body="%s" '
                                            'OwnerDisplayName="\x7f"' % (title, body)))
    out = str(tmpdir.join("out.json"))
    assert run_import([path, "-o", out])[0] == 0
    record = collections.OrderedDict([("title", title), ("body", "a\x7fb \x7f<"),
                                      ("author", "\x7f"), ("answers", [])])
    expected = json.dumps([record], ensure_ascii=False).encode("utf-8")
    with io.open(out, "rb") as stream:
        written = stream.read()
    assert written == expected
    assert b"\\u007f" not in written and written.count(b"\x7f") == 4


DTDS = [
    # an entity that the external subset would declare is dropped otherwise
    ("external", '<!DOCTYPE posts SYSTEM "posts.dtd">',
     'Id="1" PostTypeId="1" Title="a &amp; &copy;"'),
    # a default attribute makes every row a question
    ("attlist", '<!DOCTYPE posts [<!ATTLIST row PostTypeId CDATA "1" '
                'OwnerDisplayName CDATA "someone">]>', 'Id="1"'),
    ("entity", '<!DOCTYPE posts [<!ENTITY x "text">]>', 'Id="1" PostTypeId="1" Title="&x;"'),
    ("empty", '<!DOCTYPE posts>', 'Id="1" PostTypeId="1"'),
]


@pytest.mark.parametrize("doctype, row", [case[1:] for case in DTDS],
                         ids=[case[0] for case in DTDS])
def test_a_document_type_declaration_is_refused(doctype, row, tmpdir):
    path = write(tmpdir, "Posts.xml", HEAD + doctype + "\n<posts>\n  <row %s />\n</posts>\n"
                 % row)
    for status, err in _run_both(tmpdir, path):
        assert (status, err) == (2, "forumstat-import: %s, line 2: a document type declaration "
                                    "(<!DOCTYPE>), which a data dump never has: its "
                                    "declarations would change the rows\n" % path)


def test_a_document_type_declaration_in_users_is_refused(forum, tmpdir):
    users = write(tmpdir, "U.xml", HEAD + '<!DOCTYPE users [<!ATTLIST row DisplayName '
                                          'CDATA "x">]>\n<users>\n<row Id="7" />\n</users>\n')
    status, err = run_import([forum[0], "--users", users, "-o", str(tmpdir.join("o.json"))])
    assert status == 2 and "U.xml, line 2: a document type declaration" in err


@pytest.mark.parametrize("rows, line", [
    # under one question
    (['Id="1" PostTypeId="1"', 'Id="5" PostTypeId="2" ParentId="1"',
      'Id="5" PostTypeId="2" ParentId="1"'], 5),
    # under two questions, and past an unrelated repeat-free answer
    (['Id="1" PostTypeId="1"', 'Id="2" PostTypeId="1"', 'Id="9" PostTypeId="2" ParentId="2"',
      'Id="4" PostTypeId="2" ParentId="1"', 'Id="9" PostTypeId="2" ParentId="1"'], 7),
    # an orphan and an answer with the same Id
    (['Id="1" PostTypeId="1"', 'Id="3" PostTypeId="2" ParentId="8"',
      'Id="3" PostTypeId="2" ParentId="1"'], 5),
])
def test_an_answer_id_given_twice_is_named(rows, line, tmpdir):
    path = write(tmpdir, "Posts.xml", posts(*rows))
    repeated = rows[line - 3].split('"')[1]
    for status, err in _run_both(tmpdir, path):
        assert (status, err) == (2, "forumstat-import: %s, line %d: a second answer with Id %s\n"
                                 % (path, line, repeated))
