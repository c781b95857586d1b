"""Text flattening: the bodies text, the titles text and chunk-node phrases."""
import re
import string

import nltk
import pytest

from conftest import our_entries, realdata_path
from py23 import PY3, only_py2, only_py3, unicode

BRACKETS = "(\\[|\\])"


def bodies(*texts):
    return [{"title": "t", "body": text} for text in texts]


def titles(*texts):
    return [{"title": text, "body": "b"} for text in texts]


class Text(str):
    pass


@pytest.mark.parametrize("data, expected", [
    ([], ""),
    (bodies("Hello.", "World"), "Hello.. World"),
    # Case and spacing are kept; the separator stands between records only.
    (bodies(" A b ", "[C]", "d."), " A b . [C]. d."),
    (bodies(u"caf\xe9", "noir"), u"caf\xe9. noir"),
    (bodies("caf\xc3\xa9", "noir"), "caf\xc3\xa9. noir"),
    # One item that is not an exact str: joined into a new exact str.
    (bodies(Text("only")), "only"),
])
def test_flatten_questions_body(forumstat, data, expected):
    result = forumstat.flatten_questions_body(data)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize("text", ["".join(["one ", "body"]), u"".join([u"one ", u"body"])])
def test_one_body_is_returned_itself(forumstat, text):
    assert forumstat.flatten_questions_body(iter(bodies(text))) is text


@pytest.mark.parametrize("data, expected", [
    ([], ""),
    (titles("[Solved] How to sort a dict?", "Regex [help]"),
     " solved  how to sort a dict?. regex  help "),
    (titles("[[x]]"), "  x  "),
    # Only brackets become spaces; other punctuation and spacing stay.
    (titles("(A) {B} <C>  D."), "(a) {b} <c>  d."),
    (titles(u"\xc9T\xc9 [Caf\xc9]", "Noir"), u"\xe9t\xe9  caf\xe9 . noir"),
    (titles("ONE", "Two"), "one. two"),
])
def test_flatten_questions_titles(forumstat, data, expected):
    result = forumstat.flatten_questions_titles(data)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize("node, expected", [
    ([], ""),
    ([("big", "JJ"), ("data", "NNS")], "big data"),
    (nltk.Tree("NP", [("the", "DT"), ("new", "JJ"), ("dump", "NN")]), "the new dump"),
    (iter([["a", 1], ("b",)]), "a b"),
    # `x[0]` is a subscription: a mapping answers for its key 0.
    ([{0: "zero", 1: "one"}, "xy"], "zero x"),
    ([(u"caf\xe9", "NN"), ("noir", "JJ")], u"caf\xe9 noir"),
])
def test_get_node_content(forumstat, node, expected):
    result = forumstat.get_node_content(node)
    assert result == expected
    assert type(result) is type(expected)


def test_node_of_one_element_gives_its_word_itself(forumstat):
    word = u"".join([u"da", u"ta"])
    assert forumstat.get_node_content([(word, "NNS")]) is word


class Module(object):
    """A stand-in module that logs each attribute read and each call."""

    def __init__(self, name, log, **functions):
        self._name = name
        self._log = log
        self._functions = functions

    def __getattr__(self, attribute):
        if attribute not in self._functions:
            raise AttributeError(attribute)
        self._log.append("%s.%s" % (self._name, attribute))
        function = self._functions[attribute]

        def call(*args, **kwargs):
            self._log.append(("call %s.%s" % (self._name, attribute), args, kwargs))
            return function(*args, **kwargs)

        return call


def test_pattern_is_compiled_also_for_empty_data(forumstat, rebind):
    log = []
    rebind("re", Module("re", log, compile=re.compile, sub=re.sub))
    assert forumstat.flatten_questions_titles([]) == ""
    assert log == ["re.compile", ("call re.compile", (BRACKETS,), {})]
    assert type(log[1][1][0]) is str


class Title(str):
    """A title that logs the attributes read from it."""
    log = None

    def __getattribute__(self, name):
        Title.log.append("title." + name)
        return str.__getattribute__(self, name)


def test_names_are_looked_up_for_every_record_in_order(forumstat, rebind):
    log = []
    compiled = []

    def compile_pattern(text):
        compiled.append(re.compile(text))
        return compiled[-1]

    rebind("re", Module("re", log, compile=compile_pattern, sub=re.sub))
    if PY3:
        # Python 3's `string` has no `lower`: the title is read, then its
        # `lower` method is looked up and called; `string` is not used.
        rebind.delete("string")
        Title.log = log
        make_title = Title
        lowering = ["title", "title.lower"]
    else:
        rebind("string", Module("string", log, lower=string.lower))
        make_title = str
        lowering = ["string.lower", "title", "call string.lower"]
    other_re = Module("other_re", log, sub=re.sub)

    class Record(dict):
        def __getitem__(self, key):
            log.append("title")
            # `re` is looked up again after the title is read.
            rebind("re", other_re)
            return dict.__getitem__(self, key)

    data = [Record(title=make_title("[A]")), Record(title=make_title("B"))]
    assert forumstat.flatten_questions_titles(data) == " a . b"
    steps = [entry if isinstance(entry, str) else entry[0] for entry in log]
    assert steps == ["re.compile", "call re.compile"] + (
        lowering + ["other_re.sub", "call other_re.sub"]) * 2
    # re.sub(pattern, " ", lowered), positionally, with the one compiled pattern.
    sub_calls = [entry[1] for entry in log if entry[0] == "call other_re.sub"]
    assert sub_calls == [(compiled[0], " ", "[a]"), (compiled[0], " ", "b")]
    assert len(compiled) == 1


@pytest.mark.parametrize("unbound, data, line", [
    ("re", [], 76),
    pytest.param("string", titles("t"), 78, marks=only_py2("3 does not use `string` there")),
])
def test_unbound_names(forumstat, rebind, unbound, data, line):
    rebind.delete(unbound)
    with pytest.raises(NameError) as excinfo:
        forumstat.flatten_questions_titles(data)
    assert str(excinfo.value) == "name '%s' is not defined" % unbound
    assert our_entries(excinfo) == [("forumstat.flatten_questions_titles", line)]


@only_py3
@pytest.mark.parametrize("title, error", [
    (None, "'NoneType' object has no attribute 'lower'"),
    (b"BYTES", None),  # bytes have their own lower: then re.sub refuses them
])
def test_title_without_a_str_lower(forumstat, title, error):
    with pytest.raises((AttributeError, TypeError)) as excinfo:
        forumstat.flatten_questions_titles([{"title": title}])
    if error is not None:
        assert excinfo.type is AttributeError and str(excinfo.value) == error
        assert our_entries(excinfo) == [("forumstat.flatten_questions_titles", 78)]
    else:
        assert excinfo.type is TypeError
        assert our_entries(excinfo)[0] == ("forumstat.flatten_questions_titles", 79)


def test_re_unbound_after_the_pattern_is_compiled(forumstat, rebind):
    class Record(dict):
        def __getitem__(self, key):
            rebind.delete("re")
            return dict.__getitem__(self, key)

    with pytest.raises(NameError) as excinfo:
        forumstat.flatten_questions_titles([Record(title="t")])
    assert str(excinfo.value) == "name 're' is not defined"
    assert our_entries(excinfo) == [("forumstat.flatten_questions_titles", 79)]


def failing_iteration(items):
    for item in items:
        yield item
    raise ValueError("iteration broke")


# (function, argument, exception, line)
FAILURES = [
    ("flatten_questions_body", 5, TypeError, 68),
    ("flatten_questions_body", failing_iteration(bodies("a")), ValueError, 68),
    ("flatten_questions_body", [{"title": "t"}], KeyError, 69),
    ("flatten_questions_body", [["x"]], TypeError, 69),
    ("flatten_questions_body", bodies(None), TypeError, 70),
    ("flatten_questions_body", bodies("a", None), TypeError, 70),
    ("flatten_questions_body", bodies(u"a", 3), TypeError, 70),
    ("flatten_questions_titles", None, TypeError, 77),
    ("flatten_questions_titles", failing_iteration(titles("a")), ValueError, 77),
    ("flatten_questions_titles", [{"body": "b"}], KeyError, 78),
    ("flatten_questions_titles", titles(None), AttributeError, 78),
    ("flatten_questions_titles", titles("a", 5), AttributeError, 78),
    ("get_node_content", 5, TypeError, 22),
    ("get_node_content", [()], IndexError, 22),
    ("get_node_content", [("a", "DT"), 3], TypeError, 22),
    ("get_node_content", [(None, "NN")], TypeError, 22),
    ("get_node_content", [("a", "DT"), (1, "CD")], TypeError, 22),
]


@pytest.mark.parametrize("name, argument, error, line", FAILURES)
def test_failures(forumstat, name, argument, error, line):
    with pytest.raises(error) as excinfo:
        getattr(forumstat, name)(argument)
    assert our_entries(excinfo) == [("forumstat." + name, line)]
    if error is KeyError:
        assert type(excinfo.value.args[0]) is str


@pytest.mark.parametrize("dump", ["beer-forum.json", "coffee-forum.json",
                                  "quantumcomputing-forum.json"])
def test_real_dumps(forumstat, dump):
    data = forumstat.load_json_data(realdata_path(dump))
    text = forumstat.flatten_questions_body(data)
    assert type(text) is unicode
    assert text == u". ".join(q["body"] for q in data)
    cleaned = forumstat.flatten_questions_titles(data)
    assert cleaned == u". ".join(
        q["title"].lower().replace(u"[", u" ").replace(u"]", u" ") for q in data)
