"""forumstat-report on a forum given as partition files: a folder or several
files, reported as their concatenation; bad partitions named by file and
record before any analysis."""
from __future__ import print_function

import json
import os
import sys

import pytest

from conftest import realdata_path
from partitioned import record, without_naming, write_partitions
from test_report_command import SAMPLE, run_command

from forumreport import partitions
from forumreport.dump import DumpError


@pytest.fixture(scope="module", params=["sample", "coffee-forum.json"])
def forum(request, forumstat):
    """(path of the single file, its forum data)."""
    path = SAMPLE if request.param == "sample" else realdata_path(request.param)
    return path, forumstat.load_json_data(path)


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_folder_reports_as_its_single_file(forum, tmpdir, jobs):
    path, data = forum
    folder = str(tmpdir.join("parts"))
    paths = write_partitions(folder, data, 7 if len(data) < 100 else 40)
    expected = run_command([path, "-f", "json", "--jobs", jobs])
    status, out, err = run_command([folder, "-f", "json", "--jobs", jobs])
    assert (status, err) == (0, "")
    assert expected[0] == 0 and without_naming(out) == without_naming(expected[1])
    overview = json.loads(out.decode("utf-8"))["overview"]
    assert (overview["file"], overview["size"]) == (
        "parts", sum(os.path.getsize(path) for path in paths))


def test_files_are_taken_in_the_order_given(tmpdir, forumstat):
    first = [record("first", "Alpha beta gamma delta.", "x", [("y", "one")])]
    second = [record("second", "Alpha beta gamma delta.", "y", [("x", "no")])]
    a = write_partitions(str(tmpdir.join("a")), first, 1)[0]
    b = write_partitions(str(tmpdir.join("b")), second, 1)[0]
    empty = write_partitions(str(tmpdir.join("c")), [], 1)[0]
    for order in ([a, empty, b], [b, a]):
        data = []
        for path in order:
            data += forumstat.load_json_data(path)
        status, out, err = run_command(order + ["-f", "json", "--jobs", "1"])
        assert (status, err) == (0, "")
        report = json.loads(out.decode("utf-8"))
        assert report.pop("overview")["questions"] == len(data)
        report.pop("title")
        report.pop("tables")
        assert report == json.loads(json.dumps(forumstat.analyze_data(data)))


def test_a_folder_is_its_json_files_in_name_order(tmpdir):
    folder = tmpdir.mkdir("parts")
    for name in ["part-00010.json", "b.json", "part-00002.json", "a.json"]:
        folder.join(name).write("[]")
    folder.join("notes.txt").write("not a partition")
    folder.mkdir("old.json")
    assert partitions.files([str(folder)]) == [
        str(folder.join(name)) for name in ["a.json", "b.json", "part-00002.json",
                                            "part-00010.json"]]


def test_load_is_the_concatenation(tmpdir, forumstat):
    data = forumstat.load_json_data(SAMPLE)
    paths = write_partitions(str(tmpdir.join("parts")), data, 3)
    assert len(paths) > 2
    assert partitions.load(partitions.files([str(tmpdir.join("parts"))])) == data


def test_an_empty_folder_is_refused(tmpdir):
    folder = tmpdir.mkdir("empty")
    folder.join("readme.txt").write("x")
    with pytest.raises(DumpError) as raised:
        partitions.files([str(folder)])
    assert "holds no partition files" in str(raised.value)
    status, out, err = run_command([str(folder)])
    assert (status, out) == (2, b"")
    assert err == "forumstat-report: %s holds no partition files (*.json)\n" % folder


# (content of the bad last partition, the lines that must follow its name)
BAD_PARTITIONS = [
    (b'[{"title": "T", "body": "b", "author": "a", "answers": []}, {"title": "U"}]',
     ' is not a forum dump:\nrecord 1 ("U"): no "body"\nrecord 1 ("U"): no "answers"'
     '\nrecord 1 ("U"): no "author"'),
    (b'[{"title": "T", "body": "b", "author": "a", "answers": [{"body": "x"}]}]',
     ' is not a forum dump:\nrecord 0 ("T"): answer 0: no "author"'),
    (b'[{"title": "T", "body": "b",', " is not a JSON document: the document ends early"),
]


@pytest.mark.parametrize("content, said", BAD_PARTITIONS)
def test_a_bad_partition_is_named_with_its_record(tmpdir, content, said):
    folder = str(tmpdir.join("parts"))
    write_partitions(folder, [record("fine %d" % n) for n in range(4)], 2)
    bad = os.path.join(folder, "part-00002.json")
    with open(bad, "wb") as stream:
        stream.write(content)
    status, out, err = run_command([folder, "-f", "json"])
    assert (status, out) == (2, b"")
    lines = err.splitlines()
    assert lines[0].startswith("forumstat-report: %s" % bad)
    assert "\n".join(lines)[len("forumstat-report: %s" % bad):].startswith(said.split("\n")[0])
    assert set(lines[1:]) == set(said.split("\n")[1:])


def test_the_output_may_not_be_a_partition(tmpdir):
    folder = str(tmpdir.join("parts"))
    paths = write_partitions(folder, [record("t")], 1)
    status, out, err = run_command([folder, "-o", paths[0]])
    assert status == 2
    assert "it is the dump itself" in err


@pytest.mark.skipif(sys.version_info[0] >= 3, reason="the cluster runs on Python 3")
@pytest.mark.parametrize("option", [["--dask-workers", "2"], ["--scheduler", "tcp://127.0.0.1:1"]])
def test_the_cluster_options_need_python_3(option):
    status, out, err = run_command([SAMPLE] + option)
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: the cluster options need Python 3 (Dask has no "
                   "release for Python 2.7); run the command with Python 3\n")
