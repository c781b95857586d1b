"""get_shortest_answer: the answer with the shortest body and its question."""
import pytest

from conftest import our_entries, realdata_path

NO_ANSWER = {"body": "", "length": -1}


def question(body, *answers, **fields):
    record = {"title": "title of " + body, "body": body, "author": "a",
              "answers": [{"author": "b", "body": text} for text in answers]}
    record.update(fields)
    return record


@pytest.mark.parametrize("data, expected", [
    ([], NO_ANSWER),
    ([question("q1"), question("q2")], NO_ANSWER),
    # The first answer met is taken whatever its length.
    ([question("q1", "a long answer")],
     {"question": "q1", "body": "a long answer", "length": 13}),
    # 7, 3, 3: the first of the two 3-long bodies.
    ([question("q1", "seven..", "abc", "xyz")],
     {"question": "q1", "body": "abc", "length": 3}),
    # Equally short bodies in two questions: the earlier question wins.
    ([question("q1", "long one", "abc"), question("q2", "xyz", "de!")],
     {"question": "q1", "body": "abc", "length": 3}),
    ([question("q1", "long one"), question("q2", "xyz")],
     {"question": "q2", "body": "xyz", "length": 3}),
    # An empty body taken first stays the result, even against later empties.
    ([question("q1", "", "a"), question("q2", "", "b")],
     {"question": "q1", "body": "", "length": 0}),
    ([question("q1", "abc"), question("q2", "", "")],
     {"question": "q2", "body": "", "length": 0}),
    # A question without "body" is fine while none of its answers is taken.
    ([question("q1", "a"), {"answers": [{"body": "longer"}]}, {"answers": []}],
     {"question": "q1", "body": "a", "length": 1}),
    # The host's length: characters of unicode text, bytes of a byte string.
    ([question("q1", "\xc3\xa9t\xc3\xa9", u"\xe9t\xe9!")],
     {"question": "q1", "body": u"\xe9t\xe9!", "length": 4}),
])
def test_results(forumstat, data, expected):
    result = forumstat.get_shortest_answer(data)
    assert type(result) is dict
    assert result == expected


def test_result_holds_the_objects_read(forumstat):
    question_body = u"".join([u"question", u" text"])
    answer_body = u"".join([u"ans", u"wer"])
    data = [{"title": u"not this", "body": question_body,
             "answers": [{"body": answer_body}]}]
    result = forumstat.get_shortest_answer(data)
    assert result["question"] is question_body
    assert result["body"] is answer_body
    assert type(result["length"]) is int


@pytest.mark.parametrize("data", [[], [question("q1", "ab", "c")]])
def test_every_call_makes_a_new_dict(forumstat, data):
    first = forumstat.get_shortest_answer(data)
    second = forumstat.get_shortest_answer(data)
    assert first == second
    assert first is not second


class Logged(dict):
    """A record that logs each key read, with its own name."""

    def __init__(self, name, log, **fields):
        dict.__init__(self, **fields)
        self.name = name
        self.log = log

    def __getitem__(self, key):
        self.log.append((self.name, key))
        return dict.__getitem__(self, key)


def test_reads_in_order(forumstat):
    log = []

    def record(name, body, answers):
        return Logged(name, log, body=body, answers=[
            Logged(name + ".%d" % n, log, body=text) for n, text in enumerate(answers)])

    data = [record("q1", "Q1", ["12345", "123", "1234"]), record("q2", "Q2", ["12"])]
    forumstat.get_shortest_answer(data)
    taken = lambda q, a: [(a, "body"), (q, "body"), (a, "body")]
    assert log == (
        [("q1", "answers"), ("q1.0", "body")] + taken("q1", "q1.0")
        + [("q1.1", "body")] + taken("q1", "q1.1")
        # Not shorter: measured once, not taken.
        + [("q1.2", "body")]
        + [("q2", "answers"), ("q2.0", "body")] + taken("q2", "q2.0"))


class Sized(object):
    """A body with any length the host accepts."""

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length


def test_lengths_beyond_32_bits(forumstat):
    # The true lengths decide and are reported; cut to 32 bits, the first
    # would turn negative and the second would look 3 long.
    bodies = [Sized(2 ** 31 + 5), Sized(2 ** 32 + 3), Sized(2 ** 31 + 1)]
    result = forumstat.get_shortest_answer([question("q1", *bodies)])
    assert result["body"] is bodies[2]
    assert result["length"] == 2 ** 31 + 1


def failing_iteration(items):
    for item in items:
        yield item
    raise ValueError("iteration broke")


# (data, exception, line)
FAILURES = [
    (5, TypeError, 107),
    (None, TypeError, 107),
    (failing_iteration([question("q1", "a")]), ValueError, 107),
    ([["not a record"]], TypeError, 108),
    ([7], TypeError, 108),
    ([{"body": "q"}], KeyError, 108),
    ([{"answers": 3}], TypeError, 108),
    ([{"answers": failing_iteration([])}], ValueError, 108),
    ([{"answers": [3]}], TypeError, 109),
    ([{"answers": [{"author": "b"}]}], KeyError, 109),
    ([{"answers": [{"body": None}]}], TypeError, 109),
    ([{"answers": [{"body": 7}]}], TypeError, 109),
    ([question("q1", "taken"), {"answers": [{"body": None}]}], TypeError, 109),
    ([{"answers": [{"body": "a"}]}], KeyError, 112),
    ([question("q1", "longer"), {"answers": [{"body": "a"}]}], KeyError, 112),
]


@pytest.mark.parametrize("data, error, line", FAILURES)
def test_failures(forumstat, data, error, line):
    with pytest.raises(error) as excinfo:
        forumstat.get_shortest_answer(data)
    assert our_entries(excinfo) == [("forumstat.get_shortest_answer", line)]
    if error is KeyError:
        # The byte-string key as read.
        assert type(excinfo.value.args[0]) is str


@pytest.mark.parametrize("dump", ["beer-forum.json", "coffee-forum.json",
                                  "quantumcomputing-forum.json"])
def test_real_dumps(forumstat, dump):
    data = forumstat.load_json_data(realdata_path(dump))
    answers = [(len(a["body"]), n, q, a) for n, (q, a) in
               enumerate((q, a) for q in data for a in q["answers"])]
    length, _, q, a = min(answers)  # the first of the shortest
    result = forumstat.get_shortest_answer(data)
    assert result == {"question": q["body"], "body": a["body"], "length": length}
    assert result["body"] is a["body"]
