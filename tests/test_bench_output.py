"""The files the bench scripts write (bench/output.py): each opens with its
mark, the command, the machine and the commit; a run replaces a file that a
script wrote, and never one that it did not, such as the notes of
docs/performance.md."""
import io
import os
import time

import pytest

from bench import cores, output
from conftest import ROOT

NOTES = os.path.join(ROOT, "docs", "performance.md")


def read(path):
    with io.open(path, encoding="utf-8") as f:
        return f.read()


def test_a_written_file_says_what_ran_where(tmpdir):
    path = str(tmpdir.join("results", "cores-9.9.md"))
    cores.write(["| run | time |", "|---|---:|", "| engine | 1.00 s |"], "The engine",
                time.time() - 75, ["--rounds", "1"], path)
    lines = read(path).splitlines()
    assert lines[0] == output.MARK % "cores"
    assert lines[2] == "# The engine"
    assert lines[4].startswith("Produced by `") and "-m bench.cores --rounds 1` on " in lines[4]
    assert lines[4].endswith(", in 1 min 15 s.")
    assert [line.split(":")[0] for line in lines[6:13]] == [
        "- CPU", "- caches", "- memory", "- OS", "- interpreter", "- compiler", "- code"]
    assert lines[12].startswith("- code: commit " + output.commit())
    assert lines[-1] == "| engine | 1.00 s |"


def test_the_next_run_replaces_a_written_file(tmpdir):
    path = str(tmpdir.join("run-9.9.md"))
    for figure in ("1.00 s", "2.00 s"):
        cores.write(["| engine | %s |" % figure], "The engine", time.time(), [], path)
    text = read(path)
    assert "2.00 s" in text and "1.00 s" not in text
    assert text.count(output.MARK % "cores") == 1
    assert os.listdir(str(tmpdir)) == ["run-9.9.md"]


@pytest.mark.parametrize("first_line", [
    u"# Notes on the engine\n",
    u"\n" + output.MARK % "cores" + u"\n",   # the mark, but not on the first line
    u"",
])
def test_a_file_no_script_wrote_is_left_alone(tmpdir, first_line):
    path = str(tmpdir.join("notes.md"))
    original = first_line + u"| engine | 1.00 s |, measured by hand\n"
    with io.open(path, "w", encoding="utf-8") as f:
        f.write(original)
    with pytest.raises(SystemExit) as excinfo:
        cores.write(["| engine | 2.00 s |"], "The engine", time.time(), [], path)
    assert "not written by a bench script" in str(excinfo.value)
    assert read(path) == original


def test_the_performance_notes_are_never_overwritten():
    before = read(NOTES)
    with pytest.raises(SystemExit):
        output.write(NOTES, u"a table\n")
    assert read(NOTES) == before


def test_the_tables_in_the_repository_can_be_replaced_by_their_scripts():
    folder = os.path.join(ROOT, "bench", "results")
    names = sorted(os.listdir(folder))
    assert "run-2.7.md" in names and "run-3.11.md" in names
    for name in names:
        script = name.rsplit("-", 1)[0]
        assert read(os.path.join(folder, name)).splitlines()[0] == output.MARK % script, name
