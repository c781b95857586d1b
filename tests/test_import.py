"""forumstat-import on the shared Stack Exchange extracts: the shared forum
dumps to the byte, from files, a folder and a .7z archive; partitions;
the optional fields."""
import hashlib
import io
import os
import shutil
import subprocess
import sysconfig

import pytest

from conftest import INSTALLED, realdata_path
from importer import (SITES, extract, read_json, read_partitions, run_import,
                      site_arguments)

QUESTION_KEYS = ["title", "body", "author", "answers"]
ANSWER_KEYS = ["author", "body"]


def sha256(path):
    with io.open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


@pytest.mark.parametrize("site, users, dump", SITES)
def test_extract_gives_the_shared_dump_byte_for_byte(site, users, dump, tmpdir):
    out = str(tmpdir.join("out.json"))
    status, err = run_import(site_arguments(site, users) + ["-o", out])
    assert status == 0, err
    expected = realdata_path(dump)
    assert read_json(out) == read_json(expected)
    assert sha256(out) == sha256(expected)
    # only the output itself: no temporary file left beside it
    assert os.listdir(str(tmpdir)) == ["out.json"]


def test_summary_counts_questions_and_answers(tmpdir):
    status, err = run_import(site_arguments("beer", True) + ["-o", str(tmpdir.join("o.json"))])
    assert (status, err.strip()) == (
        0, "forumstat-import: wrote %s: 591 questions, 1398 answers" % tmpdir.join("o.json"))
    status, err = run_import(site_arguments("beer", True)
                             + ["-o", str(tmpdir.join("q.json")), "--quiet"])
    assert (status, err) == (0, "")


def test_folder_finds_posts_and_users(tmpdir):
    folder = tmpdir.mkdir("beer.stackexchange.com")
    shutil.copy(extract("beer-Posts.xml"), str(folder.join("Posts.xml")))
    shutil.copy(extract("beer-Users.xml"), str(folder.join("Users.xml")))
    out = str(tmpdir.join("out.json"))
    status, err = run_import([str(folder), "-o", out])
    assert status == 0, err
    assert sha256(out) == sha256(realdata_path("beer-forum.json"))


def _seven_zip():
    try:
        subprocess.check_output(["7z", "i"])
    except OSError:
        pytest.skip("no 7z command (Debian's p7zip-full; make test installs it)")


def test_site_archive_is_read_through_7z(tmpdir):
    _seven_zip()
    folder = tmpdir.mkdir("site")
    shutil.copy(extract("quantumcomputing-Posts.xml"), str(folder.join("Posts.xml")))
    shutil.copy(extract("quantumcomputing-Users.xml"), str(folder.join("Users.xml")))
    archive = str(tmpdir.join("quantumcomputing.stackexchange.com.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", archive, "Posts.xml", "Users.xml"],
                          cwd=str(folder), stdout=subprocess.PIPE)
    shutil.rmtree(str(folder))
    out = str(tmpdir.join("out.json"))
    status, err = run_import([archive, "-o", out])
    assert status == 0, err
    assert sha256(out) == sha256(realdata_path("quantumcomputing-forum.json"))


def test_bad_xml_in_an_archive_is_named_by_member_and_line(tmpdir):
    _seven_zip()
    folder = tmpdir.mkdir("site")
    with io.open(extract("coffee-Posts.xml"), "rb") as stream:
        lines = stream.readlines()
    # a broken row early on, while 7z still has most of the file to send
    lines.insert(3, b'  <row Id="0" PostTypeId="1" Body="a<b" />\n')
    folder.join("Posts.xml").write_binary(b"".join(lines))
    archive = str(tmpdir.join("coffee.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", archive, "Posts.xml"],
                          cwd=str(folder), stdout=subprocess.PIPE)
    status, err = run_import([archive, "-o", str(tmpdir.join("out.json"))])
    assert status == 2
    assert err.startswith("forumstat-import: %s:Posts.xml, line 4, column " % archive)
    assert "not well-formed XML" in err and len(err.splitlines()) == 1


def test_damaged_archive_is_named(tmpdir):
    _seven_zip()
    archive = tmpdir.join("site.7z")
    archive.write_binary(b"7z\xbc\xaf\x27\x1c" + b"\x00" * 64)
    status, err = run_import([str(archive), "-o", str(tmpdir.join("out.json"))])
    assert status == 2
    assert str(archive) in err and "7z" in err
    assert not tmpdir.join("out.json").exists()


@pytest.mark.parametrize("option, expected_files", [
    (["--partitions", "7"], 7),
    (["--partition-size", "100"], 6),       # 591 questions: 5 of 100 and one of 91
    (["--partitions", "1"], 1),
    (["--partitions", "1000"], 1000),        # more partitions than questions
])
def test_partitions_read_back_as_the_single_file(option, expected_files, tmpdir):
    out = str(tmpdir.join("parts"))
    status, err = run_import(site_arguments("beer", True) + ["-o", out] + option)
    assert status == 0, err
    names, records = read_partitions(out)
    assert names == ["part-%05d.json" % number for number in range(expected_files)]
    assert sorted(os.listdir(out)) == names
    assert records == read_json(realdata_path("beer-forum.json"))
    sizes = [len(read_json(os.path.join(out, name))) for name in names]
    assert max(sizes) - min(sizes) <= (1 if option[0] == "--partitions" else 100)


def test_partitions_with_meta_equal_the_single_file_with_meta(tmpdir):
    single, folder = str(tmpdir.join("one.json")), str(tmpdir.join("parts"))
    arguments = site_arguments("quantumcomputing", True) + ["--with-meta"]
    assert run_import(arguments + ["-o", single])[0] == 0
    assert run_import(arguments + ["-o", folder, "--partition-size", "50"])[0] == 0
    assert read_partitions(folder)[1] == read_json(single)


def test_partitions_refuse_a_folder_that_is_not_empty(tmpdir):
    folder = tmpdir.mkdir("parts")
    folder.join("mine.txt").write("keep me")
    status, err = run_import(site_arguments("coffee", False)
                             + ["-o", str(folder), "--partitions", "2"])
    assert status == 2 and "not empty" in err and str(folder) in err
    assert folder.listdir() == [folder.join("mine.txt")]


@pytest.fixture(scope="module")
def with_meta(tmpdir_factory):
    """The beer and quantum computing forums imported with --with-meta,
    the questions by id."""
    questions = {}
    for site in ("beer", "quantumcomputing"):
        out = str(tmpdir_factory.mktemp(site).join("meta.json"))
        status, err = run_import(site_arguments(site, True) + ["--with-meta", "-o", out])
        assert status == 0, err
        questions[site] = dict((question["id"], question) for question in read_json(out))
    return questions


def test_meta_fields_of_records_checked_by_hand(with_meta):
    first = with_meta["beer"][1]
    assert list(first) == QUESTION_KEYS[:3] + ["id", "date", "tags", "score", "answers"]
    assert (first["date"], first["tags"], first["score"]) == (
        "2014-01-21T20:26:05.383Z", ["hops"], 17)
    assert [(a["id"], a["accepted"], a["score"]) for a in first["answers"]] == [(4, True, 12)]
    assert list(first["answers"][0]) == ANSWER_KEYS + ["id", "date", "score", "accepted"]

    machine = with_meta["quantumcomputing"][1271]
    assert machine["tags"] == ["quantum-computer", "architecture", "quantum-turing-machine"]
    assert (machine["date"], machine["score"]) == ("2018-03-23T04:54:39.233Z", 6)
    assert [(a["id"], a["date"], a["score"], a["accepted"]) for a in machine["answers"]] == [
        (1274, "2018-03-23T09:26:07.817Z", 4, False),
        (1286, "2018-03-23T20:05:15.397Z", 5, True),
        (1288, "2018-03-23T22:54:52.633Z", -1, False)]


def test_meta_leaves_the_four_fields_as_they_are(with_meta):
    plain = read_json(realdata_path("beer-forum.json"))
    questions = [with_meta["beer"][post] for post in sorted(with_meta["beer"])]
    assert [dict((key, q[key]) for key in QUESTION_KEYS[:3]) for q in questions] == [
        dict((key, q[key]) for key in QUESTION_KEYS[:3]) for q in plain]
    assert [[dict((key, a[key]) for key in ANSWER_KEYS) for a in q["answers"]]
            for q in questions] == [q["answers"] for q in plain]
    # at most one accepted answer a question, and ids in increasing order
    for question in questions:
        assert sum(answer["accepted"] for answer in question["answers"]) <= 1
        ids = [answer["id"] for answer in question["answers"]]
        assert ids == sorted(ids)


def test_progress_on_a_terminal(tmpdir):
    from test_report_command import run_on_terminal
    status, _, shown = run_on_terminal(site_arguments("quantumcomputing", True)
                                       + ["-o", str(tmpdir.join("out.json"))],
                                       module="forumimport")
    assert status == 0
    # a bar per file read, ending at the file's size
    assert "quantumcomputing-Users.xml (users): 100%|" in shown
    assert "quantumcomputing-Posts.xml (posts): 100%|" in shown
    assert "3.77M/3.77M" in shown
    assert "1986 rows" in shown     # the rows of the extract's Posts.xml
    assert "wrote %s: 612 questions, 1060 answers" % tmpdir.join("out.json") in shown
    status, _, shown = run_on_terminal(site_arguments("coffee", False)
                                       + ["-o", str(tmpdir.join("quiet.json")), "-q"],
                                       module="forumimport")
    assert (status, shown) == (0, "")


@pytest.mark.parametrize("option", [[], ["--partitions", "3"]], ids=["file", "partitions"])
def test_interrupt_leaves_nothing_behind(option, tmpdir):
    from bench.importer import write_extract
    from test_report_command import run_on_terminal
    posts = str(tmpdir.join("Posts.xml"))
    write_extract(posts, 10)
    folder = tmpdir.mkdir("out")
    status, _, shown = run_on_terminal([posts, "-o", str(folder.join("forum"))] + option,
                                       until="Posts.xml (posts)", interrupt=True,
                                       module="forumimport")
    assert status == 130 and "forumstat-import: interrupted" in shown
    assert folder.listdir() == []


@pytest.mark.skipif(not INSTALLED, reason="about the installed command (make check-wheel)")
def test_installed_command(tmpdir):
    command = os.path.join(sysconfig.get_path("scripts"), "forumstat-import")
    out = str(tmpdir.join("out.json"))
    subprocess.check_call([command, extract("coffee-Posts.xml"), "-o", out, "-q"])
    assert sha256(out) == sha256(realdata_path("coffee-forum.json"))


def test_archive_to_report_in_two_commands(tmpdir):
    """The README's way: the site's archive imported with its optional
    fields, then reported; the overview's figures from those fields are
    the extract's own."""
    import json
    import xml.etree.ElementTree as ET
    from test_report_command import run_command
    _seven_zip()
    folder = tmpdir.mkdir("site")
    shutil.copy(extract("coffee-Posts.xml"), str(folder.join("Posts.xml")))
    archive = str(tmpdir.join("coffee.stackexchange.com.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", archive, "Posts.xml"],
                          cwd=str(folder), stdout=subprocess.PIPE)
    dump = str(tmpdir.join("coffee.json"))
    assert run_import([archive, "--with-meta", "-o", dump])[0] == 0
    status, out, err = run_command([dump, "--format", "json", "--quiet"])
    assert status == 0, err
    overview = json.loads(out.decode("utf-8"))["overview"]

    rows = [row.attrib for row in ET.parse(extract("coffee-Posts.xml")).getroot()]
    posts = [row for row in rows if row["PostTypeId"] in ("1", "2")]
    answers = set(row["Id"] for row in rows if row["PostTypeId"] == "2")
    dates = sorted(row["CreationDate"] + "Z" for row in posts)
    assert (overview["first_date"], overview["last_date"]) == (dates[0], dates[-1])
    assert overview["accepted"] == sum(
        1 for row in rows if row["PostTypeId"] == "1" and row.get("AcceptedAnswerId") in answers)
    assert (overview["questions"], overview["answers"]) == (225, 327)


def _archive(tmpdir, members):
    """A .7z archive of `members`, {path in the archive: bytes}."""
    _seven_zip()
    folder = tmpdir.mkdir("members")
    for name, data in members.items():
        path = os.path.join(str(folder), *name.split("/"))
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with io.open(path, "wb") as stream:
            stream.write(data)
    archive = str(tmpdir.join("site.7z"))
    subprocess.check_call(["7z", "a", "-bd", "-y", "--", archive]
                          + sorted(set(name.split("/")[0] for name in members)),
                          cwd=str(folder), stdout=subprocess.PIPE)
    shutil.rmtree(str(folder))
    return archive


def _extract_bytes(name):
    with io.open(extract(name), "rb") as stream:
        return stream.read()


def test_member_names_are_read_literally_not_as_wildcards_or_switches(tmpdir):
    # `-x!a/Posts.xml` would be a switch to 7z and `*/Users.xml` a wildcard
    # that matches the other folder's Users.xml as well
    archive = _archive(tmpdir, {
        "-x!a/Posts.xml": _extract_bytes("beer-Posts.xml"),
        "-x!a/Users.xml": _extract_bytes("beer-Users.xml"),
        "-x!a/notes.txt": b"not XML",
        "b/Users.xml": _extract_bytes("quantumcomputing-Users.xml")})
    out = str(tmpdir.join("out.json"))
    status, err = run_import([archive, "-o", out, "-q"])
    assert (status, err) == (0, "forumstat-import: %s has no Posts.xml at its root: "
                                "reading -x!a/Posts.xml\n" % archive)
    assert sha256(out) == sha256(realdata_path("beer-forum.json"))


def test_wildcard_characters_in_a_member_name_are_literal(tmpdir):
    archive = _archive(tmpdir, {
        "*/Posts.xml": _extract_bytes("beer-Posts.xml"),
        "*/Users.xml": _extract_bytes("beer-Users.xml"),
        "*x/Users.xml": _extract_bytes("quantumcomputing-Users.xml")})
    out = str(tmpdir.join("out.json"))
    status, err = run_import([archive, "-o", out, "-q"])
    assert status == 0, err
    assert sha256(out) == sha256(realdata_path("beer-forum.json"))


def test_the_posts_at_the_root_come_first_and_users_from_their_folder(tmpdir):
    archive = _archive(tmpdir, {
        "Posts.xml": _extract_bytes("beer-Posts.xml"),
        "Users.xml": _extract_bytes("beer-Users.xml"),
        # listed before the root's files
        "A/Posts.xml": _extract_bytes("coffee-Posts.xml"),
        "A/Users.xml": _extract_bytes("quantumcomputing-Users.xml")})
    out = str(tmpdir.join("out.json"))
    assert run_import([archive, "-o", out, "-q"]) == (0, "")
    assert sha256(out) == sha256(realdata_path("beer-forum.json"))


def test_several_posts_files_below_the_root_are_named_not_chosen(tmpdir):
    archive = _archive(tmpdir, {"b/Posts.xml": _extract_bytes("coffee-Posts.xml"),
                                "a/Posts.xml": _extract_bytes("coffee-Posts.xml")})
    status, err = run_import([archive, "-o", str(tmpdir.join("out.json"))])
    assert (status, err) == (2, "forumstat-import: %s has no Posts.xml at its root but 2 "
                                "below it (a/Posts.xml, b/Posts.xml): extract the one to "
                                "import (7z x) and name it\n" % archive)


def test_users_may_come_in_an_archive_of_their_own(tmpdir):
    # as a large site's do: stackoverflow.com-Posts.7z, stackoverflow.com-Users.7z
    posts = _archive(tmpdir.mkdir("p"), {"Posts.xml": _extract_bytes("beer-Posts.xml")})
    users = _archive(tmpdir.mkdir("u"), {"Users.xml": _extract_bytes("beer-Users.xml"),
                                         "Posts.xml": b"not the one to read"})
    out = str(tmpdir.join("out.json"))
    assert run_import([posts, "--users", users, "-o", out, "-q"]) == (0, "")
    assert sha256(out) == sha256(realdata_path("beer-forum.json"))
    bare = _archive(tmpdir.mkdir("b"), {"notes.txt": b"none"})
    status, err = run_import([posts, "--users", bare, "-o", out])
    assert (status, err) == (2, "forumstat-import: the archive %s holds no Users.xml\n" % bare)
