"""The report script of examples/: the main job on a forum dump."""
import json
import os
import types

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
    spec = importlib.util.spec_from_file_location("report", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_sample_at_the_default_path(forumstat):
    status, out, err = run_python(
        "import sys; sys.argv = ['report.py']; "
        "exec(compile(open('report.py').read(), 'report.py', 'exec'))", cwd=EXAMPLES)
    assert status == 0, err
    assert out.startswith("./scrapping-results.json: 30 questions, 53 answers")
    for section in SECTIONS:
        assert "\n%s\n" % section in out
    data = forumstat.load_json_data(os.path.join(EXAMPLES, "scrapping-results.json"))
    (top, count), = forumstat.get_most_active_users(data, 1)
    assert u"   1. %s" % top in out and u" %d questions" % count in out
    # Short dumps run without progress lines.
    assert err == ""


def test_unreadable_dump(report, tmpdir, capsys):
    assert report.main(["report.py", str(tmpdir.join("absent.json"))]) == 1
    assert "cannot load" in capsys.readouterr()[1]


def test_long_dumps_show_progress(report, forumstat, tmpdir, capsys):
    path = tmpdir.join("long.json")
    path.write(json.dumps([{"title": "Topic %d" % n, "body": "A short body.",
                            "author": "user%d" % (n % 7),
                            "answers": [{"author": "helper", "body": "ok"}]}
                           for n in range(report.LONG_DUMP)]))
    assert report.main(["report.py", str(path)]) == 0
    out, err = capsys.readouterr()
    assert [line.split(" ...")[0] for line in err.splitlines() if line] == [
        "[%d/6] %s" % (n, name) for n, name in enumerate(report.ANALYSES, 1)]
    assert "helper" in out
    # The analyses are the module's own again.
    for name in report.ANALYSES:
        assert type(getattr(forumstat, name)) is types.BuiltinFunctionType
