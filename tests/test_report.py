"""The report script of examples/: the main job on a forum dump."""
import json
import os

import pytest

from conftest import ROOT, run_python

EXAMPLES = os.path.join(ROOT, "examples")
SECTIONS = ["Shortest answer", "Most active users", "Most helpful users",
            "Most answered questions", "Most active topics",
            "Most common four-word phrases"]


@pytest.fixture(scope="module")
def report():
    path = os.path.join(EXAMPLES, "report.py")
    try:
        import importlib.util
    except ImportError:  # 2.7
        import imp
        return imp.load_source("report", path)
    found = importlib.util.spec_from_file_location("report", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_sample_at_the_default_path(forumstat):
    status, out, err = run_python(
        "import sys; sys.argv = ['report.py']; "
        "exec(compile(open('report.py').read(), 'report.py', 'exec'))", cwd=EXAMPLES)
    assert status == 0, err
    # The title (the dump's file name), then the dump as it was named.
    assert out.startswith("scrapping-results.json\n"
                          "./scrapping-results.json: 30 questions, 53 answers\n")
    for section in SECTIONS:
        assert "\n%s\n" % section in out
    data = forumstat.load_json_data(os.path.join(EXAMPLES, "scrapping-results.json"))
    (top, count), = forumstat.get_most_active_users(data, 1)
    assert u"   1. %s" % top in out and u" %d questions" % count in out
    # Short dumps run without progress lines.
    assert err == ""


def test_unreadable_dump(report, tmpdir, capsys):
    # A dump that cannot be read is an input error: status 2.
    assert report.main([str(tmpdir.join("absent.json"))]) == 2
    assert "cannot read" in capsys.readouterr()[1]


def test_long_dumps_show_no_progress_off_a_terminal(report, forumstat, tmpdir, capfd):
    path = tmpdir.join("long.json")
    path.write(json.dumps([{"title": "Topic %d" % n, "body": "A short body.",
                            "author": "user%d" % (n % 7),
                            "answers": [{"author": "helper", "body": "ok"}]}
                           for n in range(1000)]))
    assert report.main([str(path)]) == 0
    out, err = capfd.readouterr()
    assert err == ""
    assert "helper" in out

