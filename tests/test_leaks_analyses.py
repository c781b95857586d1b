"""No reference leaks in the shortest answer, the text flattening, the common
phrases, the active topics, the driver and geodist's great_circle: each on
its success paths and on each failure row, with NLTK and the module names
that the functions look up at call time unbound or raising.  The machinery
is in leakcases.py; cases of a function that this build lacks are skipped.
"""
import importlib
import math

import nltk
import pytest
from py23 import PY3

from long_forums import leak_rows
import signatures

pytest.register_assert_rewrite("leakcases")
from leakcases import *  # noqa: E402,F401,F403 (the cases' objects and generators)

# The counts are the whole process's: a second thread (pytest-xdist's link to
# its controller) would change them between the measurement's reads.  So
# these tests run alone, in a process of their own.
pytestmark = pytest.mark.serial


def nltk_with(**replaced):
    """The NLTK functions that the analyses call, some of them replaced."""
    functions = dict((name, getattr(nltk, name)) for name in
                     ("sent_tokenize", "word_tokenize", "pos_tag", "RegexpParser"))
    functions.update(replaced)
    return Namespace(**functions)


class Parser(object):
    """A chunk parser whose parse gives `parsed(sentence)`."""

    def __init__(self, parsed):
        self.parsed = parsed

    def parse(self, sentence):
        return self.parsed(sentence)


class LabelRaises(nltk.Tree):
    def label(self):
        raise Halfway("label")


def parser(parsed):
    return lambda grammar: Parser(parsed)


def rebinding(name, value=None, module="forumstat"):
    """prepare(rebind) that binds `name` to `value`, or deletes it when
    `value` is None."""
    def prepare(rebind):
        target = importlib.import_module(module)
        if value is None:
            rebind.delete(name, module=target)
        else:
            rebind(name, value, module=target)
    return prepare


# (function, [(parameter, value, conversion)], first line)
ARGUMENTS = {"data": (FORUM, None), "d": (FORUM, None), "limit": (3, "int"),
             "length": (2, "int"), "lon1": (0.5, "double"), "lat1": (45.0, "double"),
             "lon2": (10.0, "double"), "lat2": (-40.0, "double")}
KEYWORD_FUNCTIONS = [
    (shown, [(p,) + ARGUMENTS[p] for p in signatures.PARAMETERS[name]],
     signatures.FIRST_LINE[name])
    for shown, name in [("get_most_common_phrases", "get_most_common_phrases"),
                        ("get_most_active_topics", "get_most_active_topics"),
                        ("geodist.great_circle", "great_circle")]]

ONE_ARGUMENT_FUNCTIONS = [
    ("get_shortest_answer", FORUM),
    ("flatten_questions_body", FORUM),
    ("flatten_questions_titles", FORUM),
    ("get_node_content", [(u"big", "JJ"), (u"data", "NNS")]),
    ("analyze_data", FORUM),
]

SHORTEST_ANSWER = [
    ("forum", lambda: FORUM, None, None),
    ("real forum", coffee_forum, None, None),
    ("empty forum", list, None, None),
    ("not iterable", lambda: 5, TypeError, 107),
    ("iterator raises halfway", lambda: halfway(FORUM[:3]), Halfway, 107),
    ("record not subscriptable", lambda: [1], TypeError, 108),
    ("record without answers", lambda: FORUM[:2] + [{}], KeyError, 108),
    ("answers not iterable", lambda: [{"answers": 1}], TypeError, 108),
    ("answer without body", lambda: [{"answers": [{}]}], KeyError, 109),
    ("answer's body without length", lambda: [{"answers": [{"body": None}]}], TypeError, 109),
    ("question without body", lambda: [{"answers": [{"body": u"x"}]}], KeyError, 112),
]

BODIES = [
    ("forum", lambda: FORUM, None, None),
    ("one record", lambda: FORUM[:1], None, None),
    ("empty forum", list, None, None),
    ("not iterable", lambda: 5, TypeError, 68),
    ("record without body", lambda: [{}], KeyError, 69),
    ("body not a string", lambda: [{"body": None}, {"body": u"x"}], TypeError, 70),
]

TITLES = [
    ("forum", lambda: FORUM, None, None),
    ("real forum", coffee_forum, None, None),
    ("empty forum", list, None, None),
    ("not iterable", lambda: None, TypeError, 77),
    ("record without title", lambda: [{}], KeyError, 78),
    ("title not a string", lambda: [{"title": None}], AttributeError, 78),
]

NODES = [
    ("empty node", list, None, None),
    ("one element", lambda: [(u"data", "NNS")], None, None),
    ("a tree", lambda: nltk.Tree("NP", [(u"big", "JJ"), (u"data", "NNS")]), None, None),
    ("element not indexable", lambda: [(u"a", "DT"), 5], TypeError, 22),
    ("empty element", lambda: [()], IndexError, 22),
    ("word not a string", lambda: [(1, "CD"), (2, "CD")], TypeError, 22),
]

DRIVER = [
    ("forum", lambda: FORUM, None, None),
    ("empty forum", list, None, None),
    # Rows 1 and 2 have run when the third fails in the flattening.
    ("record without title", lambda: [{"author": u"a", "body": u"b", "answers": []}],
     KeyError, [127, ("forumstat.get_most_active_topics", 26),
                ("forumstat.flatten_questions_titles", 78)]),
]

GENEXPR = ("genexpr", 90)

PHRASES_NAMES = [
    ("flatten_questions_body unbound", rebinding("flatten_questions_body"), NameError, [85]),
    ("flatten_questions_body raises", rebinding("flatten_questions_body", raise_halfway),
     Halfway, [85]),
    ("nltk unbound", rebinding("nltk"), NameError, [87]),
    ("sent_tokenize raises", rebinding("nltk", nltk_with(sent_tokenize=raise_halfway)),
     Halfway, [87]),
    ("sentences not iterable", rebinding("nltk", nltk_with(sent_tokenize=lambda text: 5)),
     TypeError, [87]),
    ("word_tokenize raises", rebinding("nltk", nltk_with(word_tokenize=raise_halfway)),
     Halfway, [88]),
    ("ngrams unbound", rebinding("ngrams"), NameError, [89]),
    ("n-grams not iterable", rebinding("ngrams", lambda words, n: None), TypeError, [89]),
    ("an n-gram not iterable", rebinding("ngrams", lambda words, n: [5]),
     TypeError, [90, GENEXPR]),
    ("a word not a string", rebinding("ngrams", lambda words, n: [(u"a", 5)]),
     TypeError, [90, GENEXPR]),
    ("string unbound", rebinding("string"), NameError, [90, GENEXPR]),
    ("operator unbound", rebinding("operator"), NameError, [97]),
]

TOPICS_NAMES = [
    ("flatten_questions_titles unbound", rebinding("flatten_questions_titles"),
     NameError, [26]),
    ("nltk unbound", rebinding("nltk"), NameError, [27]),
    ("sentences not iterable", rebinding("nltk", nltk_with(sent_tokenize=lambda text: 5)),
     TypeError, [28]),
    ("pos_tag raises", rebinding("nltk", nltk_with(pos_tag=raise_halfway)), Halfway, [29]),
    ("RegexpParser raises", rebinding("nltk", nltk_with(RegexpParser=raise_halfway)),
     Halfway, [31]),
    ("parse raises", rebinding("nltk", nltk_with(RegexpParser=parser(raise_halfway))),
     Halfway, [34]),
    ("subtrees not iterable",
     rebinding("nltk", nltk_with(RegexpParser=parser(
         lambda sentence: Namespace(subtrees=lambda filter: 5)))),
     TypeError, [36]),
    ("label() raises",
     rebinding("nltk", nltk_with(RegexpParser=parser(lambda sentence: LabelRaises("S", [])))),
     Halfway, [36, ("forumstat.get_most_active_topics.lambda1", 35)]),
    ("get_node_content unbound", rebinding("get_node_content"), NameError, [37]),
    ("operator unbound", rebinding("operator"), NameError, [42]),
]

TITLES_NAMES = [
    ("re unbound", rebinding("re"), NameError, [76]),
    ("re without sub", rebinding("re", Namespace(compile=__import__("re").compile)),
     AttributeError, [79]),
]
if not PY3:
    # On 3 the titles are lowered by their own method, without `string`.
    TITLES_NAMES.append(("string unbound", rebinding("string"), NameError, [78]))

DRIVER_NAMES = [
    ("an analysis unbound", rebinding("get_shortest_answer"), NameError, [125]),
    ("an analysis raises", rebinding("get_most_common_phrases", raise_halfway),
     Halfway, [130]),
]

GREAT_CIRCLE_NAMES = [
    ("math unbound", rebinding("math", module="geodist"), NameError, [7]),
    ("math without pi", rebinding("math", Namespace(), module="geodist"),
     AttributeError, [7]),
    ("acos raises", rebinding("math", Namespace(pi=math.pi, acos=raise_halfway, cos=math.cos,
                                                sin=math.sin), module="geodist"),
     Halfway, [12]),
]


def long_forum(refused=False):
    """Questions whose joined bodies and titles are long enough for the
    split to go in pieces on 3, at little cost to NLTK: one full stop per
    thousand characters.  With `refused`, every other cut follows "Mr.",
    after which Punkt starts no sentence."""
    texts = ["Start here"] + ["%s %s" % ("Word" * 250, "Mr" if refused and i % 2 else "end")
                              for i in range(250)]
    return [{"title": text, "body": text, "author": u"a", "answers": []} for text in texts]


def failing_after_the_first_piece(tokenize):
    def replaced(text, *args):
        if not text.startswith("Start"):
            raise Halfway("a later piece")
        return tokenize(text, *args)
    return replaced


def as_tuple(tokenize):
    return lambda text, *args: tuple(tokenize(text, *args))


def long_text_cases(function, call, line):
    """The split in pieces of `function`'s text (long_forum), the steps
    after it cheap; with NLTK's Punkt tokenizer's `tokenize` replaced, a
    piece fails, or the split gives what NLTK's does not (a tuple), which
    hands the whole text over."""
    rows = [
        ("long text in pieces", long_forum, None, None),
        ("long text, cuts refused", lambda: long_forum(refused=True), None, None),
        ("long text, a piece fails", long_forum, failing_after_the_first_piece, Halfway),
        ("long text, a split not as NLTK's", long_forum, as_tuple, None),
    ]
    for path, make, replace, raises in rows:
        def prepare(rebind, replace=replace):
            rebind("nltk", nltk_with(word_tokenize=lambda sentence: [],
                                     pos_tag=lambda words: [(u"a", "DT")]))
            if replace is not None:
                from nltk.tokenize import _get_punkt_tokenizer
                tokenizer = _get_punkt_tokenizer("english")
                rebind("tokenize", replace(tokenizer.tokenize), module=tokenizer)
        yield Case(function, path, lambda f, files, make=make: call(f, make()), raises,
                   [] if raises is None else [line], prepare)


CASES = []
for _function, _parameters, _first_line in KEYWORD_FUNCTIONS:
    CASES += keyword_cases(_function, _parameters, _first_line)
for _function, _argument in ONE_ARGUMENT_FUNCTIONS:
    CASES += one_argument_cases(_function, _argument)
CASES += data_cases("get_shortest_answer", SHORTEST_ANSWER, extra=())
CASES += data_cases("flatten_questions_body", BODIES, extra=())
CASES += data_cases("flatten_questions_titles", TITLES, extra=())
# Lists long enough for the walks to look ahead (long_forums.py).
CASES += data_cases("get_shortest_answer", leak_rows(108, 109), extra=())
CASES += data_cases("flatten_questions_body", leak_rows(69), extra=())
# On 3 the mixed forum's byte-string titles lower to bytes, which the str
# pattern's sub then refuses; on 2.7 they are text like the others.
CASES += data_cases("flatten_questions_titles", [
    (path, make, TypeError, 79) if PY3 and path == "long: mixed records"
    else (path, make, raises, line)
    for path, make, raises, line in leak_rows(78)], extra=())
CASES += rebinding_cases("flatten_questions_titles", TITLES_NAMES,
                         lambda f, files: f(FORUM))
CASES += data_cases("get_node_content", NODES, extra=())
CASES += data_cases("get_most_common_phrases", [
    ("real forum", coffee_forum, None, None),
    ("empty forum", list, None, None),
], extra=(10, 4))
CASES += rebinding_cases("get_most_common_phrases", PHRASES_NAMES,
                         lambda f, files: f(FORUM, 3, 2))
CASES += data_cases("get_most_active_topics", [
    ("empty forum", list, None, None),
    ("titles of the real forum", lambda: coffee_forum()[:40], None, None),
])
CASES += rebinding_cases("get_most_active_topics", TOPICS_NAMES,
                         lambda f, files: f(FORUM, 3))
if PY3:
    CASES += long_text_cases("get_most_common_phrases", lambda f, data: f(data, 3, 2), 87)
    CASES += long_text_cases("get_most_active_topics", lambda f, data: f(data, 3), 27)
CASES += data_cases("analyze_data", DRIVER, extra=())
CASES += rebinding_cases("analyze_data", DRIVER_NAMES, lambda f, files: f(FORUM))
CASES += [
    Case("geodist.great_circle", "infinite longitude",
         lambda f, files: f(float("inf"), 0, 0, 0), ValueError, [13]),
]
CASES += rebinding_cases("geodist.great_circle", GREAT_CIRCLE_NAMES,
                         lambda f, files: f(0.5, 45.0, 10.0, -40.0))


@pytest.fixture
def files():
    return {}


@needs_debug
@pytest.mark.parametrize("case", CASES, ids=[case.id for case in CASES])
def test_no_reference_leaks(rebind, files, case):
    check(case, rebind, files)
