"""The titles step's `lower` and `re.sub` where they are the interpreter's
own: an exact str is lowered by str's own C function, and the standard
library's re.sub with the bracket pattern of the call is done by the module
(on 3.11 to 3.13).  The results must be those of the plain steps, and any
rebinding, patch, subclass or observer must get the call itself, at the next
title.  tests/test_active_fast_paths.py checks that the short road is taken."""
import random
import re
import sys
import types

import pytest

from forumtwins import reference
from leakcases import Namespace
from py23 import PY3, builtins, only_py3, unicode

BRACKETS = "(\\[|\\])"

# Characters from each width of str, brackets and the characters whose
# lower case is longer or of another width (the Turkish dotted I, the
# German sharp s, Greek final sigma's context, Kelvin and Angstrom signs).
ALPHABET = (u"aZ09 .?[]][" u"\xc0\xc9\xdf\xff\xb5" u"\u0130\u03a3\u0391\u212a\u212b\u1e9e"
            u"\u4e2d\uff3b\uff3d" u"\U0001f600\U00010400")
SURROGATES = u"\ud800\udc80\udfff" if PY3 else u""


def random_titles(count, seed):
    generator = random.Random(seed)
    alphabet = ALPHABET + SURROGATES
    titles = [u"", u"[", u"]", u"[]", u"][", u"[" * 300, u"x" * 5000 + u"[" + u"\u4e2d"]
    while len(titles) < count:
        length = generator.choice([0, 1, 2, 5, 20, 60, 400])
        titles.append(u"".join(generator.choice(alphabet) for _ in range(length)))
    if not PY3:  # 2.7's step is string.lower on byte strings
        titles = [t.encode("utf-8") for t in titles]
    return titles


def records(titles):
    return [{"title": t, "body": "b"} for t in titles]


def general_re():
    """A `re` whose sub is not the standard library's function: the module
    then calls it, as the steps do."""
    return Namespace(compile=re.compile, sub=lambda *args: re.sub(*args))


@pytest.mark.parametrize("seed", [1, 2])
def test_random_titles_equal_the_steps(forumstat, rebind, seed):
    titles = random_titles(600, seed)
    data = records(titles)
    expected = reference.flatten_questions_titles(data)
    result = forumstat.flatten_questions_titles(data)
    assert result == expected and type(result) is type(expected)
    for title in titles:
        one = forumstat.flatten_questions_titles(records([title]))
        assert one == reference.flatten_questions_titles(records([title])), repr(title)
        assert type(one) is str
    rebind("re", general_re())
    assert forumstat.flatten_questions_titles(data) == expected


class Lowered(str):
    """A str subclass with a `lower` of its own."""

    def lower(self):
        return u"<%s>" % str.lower(self)


class Plain(str):
    pass


@only_py3
@pytest.mark.parametrize("title, expected", [
    (Lowered("[A]b"), "< a b>"),
    (Plain("[A]b"), " a b"),
], ids=["own lower", "inherited lower"])
def test_str_subclasses_take_their_own_lower(forumstat, title, expected):
    result = forumstat.flatten_questions_titles([{"title": title}])
    assert result == expected and type(result) is str


@only_py3
def test_a_lower_that_gives_bytes_fails_in_re_sub(forumstat):
    class Bytes(str):
        def lower(self):
            return b"[x]"

    with pytest.raises(TypeError) as excinfo:
        forumstat.flatten_questions_titles([{"title": Bytes("X")}])
    with pytest.raises(TypeError) as plain:
        re.sub(re.compile(BRACKETS), " ", b"[x]")
    assert str(excinfo.value) == str(plain.value)


@pytest.fixture
def patch(monkeypatch):
    """Sets an attribute for one test (on the real `re` or builtins too)."""
    return monkeypatch.setattr


def count_calls(log, function, only_from_re=False):
    def counted(*args, **kwargs):
        if not only_from_re or sys._getframe(1).f_globals is re.__dict__:
            log.append(function.__name__)
        return function(*args, **kwargs)
    return counted


def copy_of_sub(**globals_changed):
    """re.sub's own code, defaults and all, under another globals dictionary."""
    namespace = dict(re.sub.__globals__, **globals_changed)
    copy = types.FunctionType(re.sub.__code__, namespace, "sub", re.sub.__defaults__)
    copy.__kwdefaults__ = re.sub.__kwdefaults__
    return copy


class Counting(type):
    calls = []

    def __instancecheck__(cls, instance):
        Counting.calls.append(instance)
        return False


def other_code(pattern, repl, string, *args, **keywords):
    return string + "!"


def count_of_one(patch):
    if sys.version_info >= (3, 13):
        patch(re.sub, "__kwdefaults__", dict(re.sub.__kwdefaults__, count=1))
    else:
        patch(re.sub, "__defaults__", (1, 0))


# Each case changes what re.sub would do or run (and may give a function to
# bind as `re.sub` in the module), then calls the function on "[A]" and
# "B[c]" and expects what the plain steps give under that change, with the
# calls they make (re.compile's among them).
def changes():
    upper = lambda pattern, repl, text: text.upper()  # noqa: E731
    cases = [
        ("re.sub patched", lambda patch, log: patch(re, "sub", count_calls(log, upper)),
         "[A]. B[C]", ["<lambda>"] * 2),
        ("re.sub's code replaced", lambda patch, log: patch(re.sub, "__code__", other_code.__code__),
         "[a]!. b[c]!", []),
        ("count default", lambda patch, log: count_of_one(patch), " a]. b c]", []),
        ("_compile patched", lambda patch, log: patch(re, "_compile", count_calls(log, re._compile)),
         " a . b c ", ["_compile"] * 3),  # re.compile's, then re.sub's
        ("isinstance patched",
         lambda patch, log: patch(builtins, "isinstance", count_calls(log, isinstance, True)),
         " a . b c ", ["isinstance"] * 5),
        ("RegexFlag with its own instance check",
         lambda patch, log: patch(re, "RegexFlag", Counting("RegexFlag", (), {})),
         " a . b c ", []),
        ("sub with other globals", lambda patch, log: copy_of_sub(_compile=lambda p, f: re.compile("b")),
         "[a].  [c]", []),
        ("sub with its own globals", lambda patch, log: copy_of_sub(), " a . b c ", []),
    ]
    if sys.version_info >= (3, 13):
        cases += [
            ("count default changed in place",
             lambda patch, log: patch.__self__.setitem(re.sub.__kwdefaults__, "count", 1),
             " a]. b c]", []),
            ("flags sentinel's truth patched",
             lambda patch, log: patch(type(re._zero_sentinel), "__bool__",
                                      count_calls(log, lambda self: False)),
             " a . b c ", ["<lambda>"] * 2),
        ]
    return cases


@only_py3
@pytest.mark.parametrize("name, change, expected, calls", changes(),
                         ids=[case[0] for case in changes()])
def test_what_changes_re_sub_is_run(forumstat, rebind, patch, name, change, expected, calls):
    log = []
    Counting.calls = []
    sub = change(patch, log)
    if sub is not None:
        rebind("re", Namespace(compile=re.compile, sub=sub))
    data = [{"title": "[A]"}, {"title": "B[c]"}]
    result = forumstat.flatten_questions_titles(data)
    patch.__self__.undo()  # nothing more of the test runs under a patched builtin
    assert result == expected and type(result) is str
    assert log == calls
    # re.compile's instance check, then re.sub's.
    assert len(Counting.calls) == (3 if name.startswith("RegexFlag") else 0)


@only_py3
def test_a_pattern_from_a_replaced_compile_is_used(forumstat, rebind):
    rebind("re", Namespace(compile=lambda text: re.compile("[ab]"), sub=re.sub))
    assert forumstat.flatten_questions_titles([{"title": "[A]b"}]) == "[ ] "
    # The same text with other flags is another pattern too.
    rebind("re", Namespace(compile=lambda text: re.compile(text, re.ASCII), sub=re.sub))
    assert forumstat.flatten_questions_titles([{"title": "[A]b"}]) == " a b"


@only_py3
@pytest.mark.parametrize("cache", ["_cache2", "_cache"] if sys.version_info >= (3, 12)
                         else ["_cache"])
def test_a_pattern_found_in_re_s_cache_is_used(forumstat, cache):
    # A compiled pattern equal to the call's (same text, flags and code) is
    # found in the cache, as re.sub's own lookup finds it.
    flags = re.sub.__kwdefaults__["flags"] if sys.version_info >= (3, 13) else 0
    key = (re.Pattern, re.compile(BRACKETS), flags)
    getattr(re, cache)[key] = re.compile("[ab]")
    try:
        assert forumstat.flatten_questions_titles([{"title": "[A]b"}, {"title": "a"}]) == "[ ] .  "
    finally:
        for name in ("_cache", "_cache2"):
            getattr(re, name, {}).pop(key, None)
    assert forumstat.flatten_questions_titles([{"title": "[A]b"}]) == " a b"


class Hashing(tuple):
    """A cache key equal in hash to the call's, whose comparison is code."""
    compared = []

    def __hash__(self):
        return hash((re.Pattern, re.compile(BRACKETS), 0))

    def __eq__(self, other):
        Hashing.compared.append(other)
        return False


@only_py3
def test_a_cache_key_compared_by_code_is_compared(forumstat):
    cache = re._cache2 if sys.version_info >= (3, 12) else re._cache
    key = Hashing(("x",))
    cache[key] = None
    try:
        # How often one lookup of re.sub's compares with the key: once, or
        # twice where the dict's probe passes the key's slot again (as the
        # hash seed places it).
        Hashing.compared = []
        re.sub(re.compile(BRACKETS), " ", "x")
        per_lookup = len(Hashing.compared)
        Hashing.compared = []
        assert forumstat.flatten_questions_titles([{"title": "[A]"}, {"title": "b"}]) == " a . b"
    finally:
        cache.pop(key, None)
    assert per_lookup >= 1
    assert len(Hashing.compared) == 2 * per_lookup
    assert all(type(other) is tuple and other[1].pattern == BRACKETS
               for other in Hashing.compared)


@only_py3
def test_a_tracer_sees_re_sub_run(forumstat):
    seen = []

    def tracer(frame, event, arg):
        if event == "call" and frame.f_code.co_filename == re.sub.__code__.co_filename:
            seen.append(frame.f_code.co_name)
        return None

    sys.settrace(tracer)
    try:
        result = forumstat.flatten_questions_titles([{"title": "[A]"}, {"title": "b"}])
    finally:
        sys.settrace(None)
    assert result == " a . b"
    assert seen[:2] == ["compile", "_compile"]
    assert seen[2:] == ["sub", "_compile"] * 2


@only_py3
def test_a_rebinding_during_a_call_takes_effect_at_the_next_title(forumstat, rebind, patch):
    log = []

    class Record(dict):
        def __getitem__(self, key):
            if dict.__getitem__(self, "at") == 2:
                patch(re, "sub", count_calls(log, lambda p, r, t: t.upper()))
            if dict.__getitem__(self, "at") == 3:
                rebind("re", Namespace(sub=lambda p, r, t: t + "!"))
            return dict.__getitem__(self, key)

    data = [Record(title="[a]", at=at) for at in range(5)]
    assert forumstat.flatten_questions_titles(data) == " a .  a . [A]. [a]!. [a]!"
    assert log == ["<lambda>"]


def least_room(function):
    """The fewest frames left below the recursion limit with which
    function([{"title": "[a]"}]) succeeds."""
    def at_depth(levels):
        if levels > 0:
            return at_depth(levels - 1)
        return function([{"title": "[a]"}])

    def depth():
        frame, frames = sys._getframe(), 0
        while frame is not None:
            frames, frame = frames + 1, frame.f_back
        return frames

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(depth() + 60)
    try:
        for room in range(-20, 50):
            try:
                at_depth(60 - room - 3)
            except RecursionError:
                continue
            return room
    finally:
        sys.setrecursionlimit(limit)


@only_py3
def test_near_the_recursion_limit_re_sub_raises_as_it_does(forumstat, rebind):
    # re.sub's frames need room below the limit: where there is too little
    # the module takes the call and its RecursionError, as the steps do.
    # (`compile` is a C function here, which needs no frame of its own.)
    compile_in_c = {BRACKETS: re.compile(BRACKETS)}.get
    rebind("re", Namespace(compile=compile_in_c, sub=re.sub))
    fast = least_room(forumstat.flatten_questions_titles)
    rebind("re", Namespace(compile=compile_in_c, sub=copy_of_sub()))
    assert fast == least_room(forumstat.flatten_questions_titles)
    assert fast > -20  # the limit was met


@only_py3
def test_re_and_its_sub_are_read_for_every_title(forumstat, rebind):
    # A module of a subclass whose `sub` is a property: read once a title,
    # though what it gives is the standard library's re.sub.
    reads = []

    class Module(types.ModuleType):
        compile = staticmethod(re.compile)

        @property
        def sub(self):
            reads.append("sub")
            return re.sub

    rebind("re", Module("re"))
    result = forumstat.flatten_questions_titles([{"title": "[A]"}, {"title": "b"}, {"title": "]"}])
    assert result == " a . b.  "
    assert reads == ["sub"] * 3
