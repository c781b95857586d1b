"""forumstat-report when some analyses fail: what the progress display says
of them (the others are still reported)."""
from __future__ import print_function

import collections
import json

import pytest

from test_report_command import KEYS, SAMPLE, run_on_terminal, screen

# A command whose module functions named on its command line (before "--")
# raise, as an analysis that fails does.
BREAKING = """
import sys
import forumstat
from forumreport import cli

def broken(*arguments):
    raise ValueError("broken")

split = sys.argv.index("--")
for name in sys.argv[1:split]:
    setattr(forumstat, name, broken)
sys.exit(cli.main(sys.argv[split + 1:]))
"""


@pytest.mark.parametrize("broken, failed, said", [
    (["get_node_content"], ["most_active_topics"], "most_active_topics failed, the other 5 ran"),
    (["get_node_content", "ngrams"], ["most_active_topics", "most_common_phrases"],
     "most_active_topics and most_common_phrases failed, the other 4 ran"),
])
def test_the_one_line_of_one_job_names_the_analyses_that_failed(tmpdir, monkeypatch, broken,
                                                                 failed, said):
    tmpdir.join("breaking_report.py").write(BREAKING)
    monkeypatch.setenv("PYTHONPATH", str(tmpdir))
    status, out, shown = run_on_terminal(broken + ["--", SAMPLE, "-f", "json", "-j", "1"],
                                         module="breaking_report")
    assert status == 1
    report = json.loads(out.decode("utf-8"), object_pairs_hook=collections.OrderedDict)
    assert [key for key in report if key in KEYS] == [key for key in KEYS if key not in failed]
    lines = screen(shown)
    progress = [line for line in lines if line.startswith("all analyses")]
    assert len(progress) == 1
    assert progress[0].split(None, 2)[2].rsplit(" in ", 1)[0] == said
    assert [line for line in lines if "failed: " in line] == [
        "forumstat-report: the analysis %s failed: ValueError: broken" % key for key in failed]


@pytest.mark.parametrize("keys, failures, state", [
    (KEYS, {}, "done"),
    (KEYS, dict.fromkeys(KEYS, "ValueError"), "failed"),
    (KEYS, dict.fromkeys(KEYS[1:], "ValueError"),
     "%s, %s, %s, %s and %s failed, the other one ran" % tuple(KEYS[1:])),
    # named in the table's order, whatever the order of the failures
    (KEYS[:3], dict.fromkeys([KEYS[2], KEYS[0]], "ValueError"),
     "%s and %s failed, the other one ran" % (KEYS[0], KEYS[2])),
])
def test_the_outcome_of_several_analyses(keys, failures, state):
    from forumreport import local
    assert local.outcome(keys, failures) == state
