"""The table of Python 3 speed targets that `bench.run` prints: verdicts,
the geometric mean and the functions slower than plain code, by dump."""
import collections
import math

import pytest

from bench import targets3

Row = collections.namedtuple("Row", "function dataset ratio")


def rows(ratios, dataset="beer-forum", circle=2.5):
    made = [Row(name, dataset, ratio) for name, ratio in zip(targets3.DUMP_FUNCTIONS, ratios)]
    made.append(Row("flatten_questions_body", "synthetic 10^3", 0.5))
    if circle is not None:
        made.append(Row("great_circle", "20,000 calls", circle))
    return made


def table(made):
    return targets3.targets_lines(made, lambda row: row.ratio)[2:]


def cells(line):
    return [cell.strip() for cell in line.strip("|").split("|")]


@pytest.mark.parametrize("ratios, rankings, titles, slower", [
    ([3.5, 4.0, 3.0, 5.0, 1.1, 1.3], "3.00x to 5.00x, met", "1.30x, met", "none"),
    ([3.5, 2.99, 3.2, 5.0, 0.9, 1.29], "2.99x to 5.00x, missed", "1.29x, missed",
     "`flatten_questions_body`"),
])
def test_verdicts_by_dump(ratios, rankings, titles, slower):
    line, = table(rows(ratios))
    mean = math.exp(sum(math.log(r) for r in ratios + [2.5]) / 7)
    assert cells(line) == [
        "beer-forum", "%.2fx, %s" % (mean, "met" if mean >= 3 else "missed"),
        rankings, titles, "2.50x, met", slower]


def test_a_function_that_did_not_run_is_said():
    ratios = [3.5, None, 3.2, 5.0, 1.1, 1.3]
    line, = table(rows(ratios))
    assert cells(line)[1:] == ["-"] * 4 + ["a function failed or was not run"]


def test_one_line_per_dump_in_the_order_run_synthetic_forums_left_out():
    made = rows([4] * 6, dataset="coffee-forum") + rows([4] * 6, dataset="big-forum")
    assert [cells(line)[0] for line in table(made)] == ["coffee-forum", "big-forum"]


def test_geometric_mean():
    assert targets3.geometric_mean([2.0, 8.0]) == pytest.approx(4.0)
