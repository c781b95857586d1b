"""The geodist module: great_circle's results, its calling conventions, the
math module it reads at each call, its failures, and the module's start-up."""
from __future__ import print_function

import json
import math
import types

import pytest

from conftest import our_entries, run_python
from py23 import PY3, long, builtins as __builtin__

RADIUS = 3956.0
HALF_TURN = 12428.14053760122  # 3956 * pi, rounded to double
# What a new module's dictionary holds before the start-up steps bind
# anything: Python 3 adds `__loader__` and `__spec__`.
NEW_MODULE = sorted(["__builtins__", "__doc__", "__name__", "__package__"]
                    + (["__loader__", "__spec__"] if PY3 else []))
NAN = float("nan")
INF = float("inf")


@pytest.fixture(scope="module")
def geodist():
    import geodist
    return geodist


def entries(excinfo):
    return our_entries(excinfo, prefix="geodist")


# -- results ---------------------------------------------------------------

@pytest.mark.parametrize("points, distance", [
    ((0, 0, 0, 0), 0.0),                  # the sum is exactly 1.0
    ((0, 90, 0, -90), HALF_TURN),         # pole to pole
    ((0, 0, 180, 0), HALF_TURN),          # half the equator
    ((7.5, 45, 7.5, 45), 0.0),
    ((0, -78, 0, -78), 0.0),              # the sum rounds one unit past 1
    ((10, -78, 10, -78), 0.0),
    ((-123.4, -78, -123.4, -78), 0.0),
])
def test_exact_distances(geodist, points, distance):
    result = geodist.great_circle(*points)
    assert type(result) is float
    assert result == distance


@pytest.mark.parametrize("longitude", [0, 33.3, -170])
def test_identical_points_at_latitude_minus_87_are_not_quite_zero(geodist, longitude):
    # The sum is one unit in the last place below 1; its arc cosine is not 0.
    result = geodist.great_circle(longitude, -87, longitude, -87)
    assert result == pytest.approx(5.8949e-05, rel=1e-4)


def test_latitude_past_the_pole_gives_that_arc(geodist):
    assert geodist.great_circle(0, 100, 0, 80) == pytest.approx(
        RADIUS * math.radians(20), rel=1e-12)


@pytest.mark.parametrize("points", [
    (0, NAN, 0, 0),
    (NAN, 0, 0, 0),
    (0, 0, 0, NAN),
])
def test_nan_coordinate_gives_nan(geodist, points):
    assert math.isnan(geodist.great_circle(*points))


class Floaty(object):
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class SubFloat(float):
    def __float__(self):
        raise AssertionError("a float subclass gives its value directly")


@pytest.mark.parametrize("convert", [
    int, long, SubFloat, lambda value: Floaty(float(value)),
], ids=["int", "long", "float-subclass", "__float__"])
def test_other_numbers_give_the_result_of_equal_floats(geodist, convert):
    points = (3, -40, 151, 34)
    assert geodist.great_circle(*map(convert, points)) == \
        geodist.great_circle(*map(float, points))


def test_bools_are_numbers(geodist):
    assert geodist.great_circle(True, False, False, True) == \
        geodist.great_circle(1.0, 0.0, 0.0, 1.0)


@pytest.mark.parametrize("args, kwargs", [
    ((), dict(lon1=-0.13, lat1=51.5, lon2=2.35, lat2=48.86)),
    ((), dict(lat2=48.86, lon2=2.35, lat1=51.5, lon1=-0.13)),
    ((-0.13,), dict(lat2=48.86, lat1=51.5, lon2=2.35)),
    ((-0.13, 51.5, 2.35), dict(lat2=48.86)),
    ((-0.13, 51.5), {u"lon2": 2.35, "lat2": 48.86}),
    ((-0.13, 51.5, 2.35, 48.86), {}),
])
def test_keywords_in_any_order(geodist, args, kwargs):
    expected = geodist.great_circle(-0.13, 51.5, 2.35, 48.86)
    assert geodist.great_circle(*args, **kwargs) == expected


# -- binding and conversion errors -----------------------------------------

@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "great_circle() takes exactly 4 positional arguments (0 given)"),
    ((1, 2, 3), {}, "great_circle() takes exactly 4 positional arguments (3 given)"),
    ((1, 2, 3, 4, 5), {}, "great_circle() takes exactly 4 positional arguments (5 given)"),
    ((1, 2, 3, 4, 5), dict(lat2=4), "great_circle() takes exactly 4 positional arguments (5 given)"),
    ((1,), dict(lat1=2, lat2=4), "great_circle() takes exactly 4 positional arguments (2 given)"),
    ((), dict(lat1=2, lon2=3, lat2=4, x=0), "great_circle() takes exactly 4 positional arguments (0 given)"),
    ((1, 2, 3, 4), dict(lat1=2), "great_circle() got multiple values for keyword argument 'lat1'"),
    ((1, 2, 3), dict(lat2=4, lat=5), "great_circle() got an unexpected keyword argument 'lat'"),
    # A non-ASCII keyword in the default encoding: UTF-8 on 3.
    ((1, 2, 3), dict(lat2=4, **{u"x\xe9": 5}),
     u"great_circle() got an unexpected keyword argument 'x\xe9'" if PY3 else
     "great_circle() got an unexpected keyword argument 'x?'"),
    ((1, 2, 3), {"lat2": 4, 7: 5}, "great_circle() keywords must be strings"),
])
def test_binding_errors(geodist, args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        geodist.great_circle(*args, **kwargs)
    assert str(excinfo.value) == message
    assert entries(excinfo) == [("geodist.great_circle", 3)]


class Untouchable(object):
    """A stand-in for `math` that fails the test at any attribute read."""

    def __getattr__(self, name):
        raise AssertionError("math.%s read before the arguments were converted" % name)


class Unconvertible(object):
    def __float__(self):
        raise AssertionError("an argument after the failing one was converted")


# The interpreter's float conversion, with each version's messages.
@pytest.mark.parametrize("args, error, message", [
    (("0", 0, 0, 0), TypeError, "a float is required"),
    ((0, None, Unconvertible(), Unconvertible()), TypeError, "a float is required"),
    ((0, 0, 0, u"1"), TypeError, "a float is required"),
    ((0, 0, 10 ** 400, Unconvertible()), OverflowError,
     "long int too large to convert to float"),
    ((0, Floaty("1"), 0, 0), TypeError, "nb_float should return float object"),
] if not PY3 else [
    (("0", 0, 0, 0), TypeError, "must be real number, not str"),
    ((0, None, Unconvertible(), Unconvertible()), TypeError,
     "must be real number, not NoneType"),
    ((0, 0, 0, b"1"), TypeError, "must be real number, not bytes"),
    ((0, 0, 10 ** 400, Unconvertible()), OverflowError, "int too large to convert to float"),
    ((0, Floaty("1"), 0, 0), TypeError, "Floaty.__float__ returned non-float (type str)"),
])
def test_conversion_errors_come_before_math_is_read(geodist, monkeypatch, args, error, message):
    monkeypatch.setattr(geodist, "math", Untouchable())
    with pytest.raises(error) as excinfo:
        geodist.great_circle(*args)
    assert str(excinfo.value) == message
    assert entries(excinfo) == [("geodist.great_circle", 3)]


def test_conversion_errors_come_before_math_is_looked_up(geodist, monkeypatch):
    monkeypatch.delattr(geodist, "math")
    with pytest.raises(TypeError):
        geodist.great_circle(0, 0, "0", 0)
    with pytest.raises(NameError):
        geodist.great_circle(0, 0, 0, 0)


def test_entries_name_the_module_source(geodist):
    with pytest.raises(TypeError) as excinfo:
        geodist.great_circle()
    code = excinfo.traceback[-1].frame.code.raw
    assert (code.co_filename, code.co_name) == ("<geodist>", "geodist.great_circle")


# -- the math module, read at each call ------------------------------------

class Expression(object):
    """A number that spells how it was made, to follow the host arithmetic."""

    def __init__(self, text):
        self.text = text

    def __mul__(self, other):
        return Expression("(%s * %s)" % (self.text, other.text))

    def __add__(self, other):
        return Expression("(%s + %s)" % (self.text, other.text))


class SymbolicPi(object):
    """math.pi whose quotient by 180.0 is 1.0, recording the division."""

    def __init__(self, log):
        self.log = log

    def __div__(self, other):
        self.log.append(("divide", type(other), other))
        return 1.0

    if PY3:  # where `/` is the true division
        __truediv__ = __div__
    else:
        def __truediv__(self, other):
            raise AssertionError("pi / 180.0 is a classic division")


class SymbolicMath(object):
    """A math module that records its attribute reads and calls."""

    def __init__(self, log, acos_result=0.25):
        self.log = log
        self.acos_result = acos_result
        self.pi = SymbolicPi(log)

    def __getattribute__(self, name):
        if name in ("pi", "acos", "cos", "sin"):
            object.__getattribute__(self, "log").append("read " + name)
        return object.__getattribute__(self, name)

    def _function(name):
        def call(self, value):
            self.log.append((name, type(value), value))
            return Expression("%s(%r)" % (name, value))
        return call

    cos = _function("cos")
    sin = _function("sin")
    del _function

    def acos(self, value):
        self.log.append(("acos", value.text))
        return self.acos_result


def test_terms_are_host_objects_combined_in_order(geodist, monkeypatch):
    log = []
    monkeypatch.setattr(geodist, "math", SymbolicMath(log))
    # x = 1.0, so a = 90 - lat1, b = 90 - lat2 and theta = lon2 - lon1.
    result = geodist.great_circle(5, 30, 12, -10)
    assert log == [
        "read pi", ("divide", float, 180.0),
        "read acos",
        "read cos", ("cos", float, 60.0),
        "read cos", ("cos", float, 100.0),
        "read sin", ("sin", float, 60.0),
        "read sin", ("sin", float, 100.0),
        "read cos", ("cos", float, 7.0),
        ("acos", "((cos(60.0) * cos(100.0)) + "
                 "((sin(60.0) * sin(100.0)) * cos(7.0)))"),
    ]
    assert type(result) is float and result == RADIUS * 0.25


@pytest.mark.parametrize("points, angles", [
    ((540, 100, -20, -100), [-10.0, 190.0, -10.0, 190.0, -560.0]),
    ((-1e6, 0, 1e6, 90), [90.0, 0.0, 90.0, 0.0, 2e6]),
])
def test_coordinates_enter_the_formula_unchanged(geodist, monkeypatch, points, angles):
    log = []
    monkeypatch.setattr(geodist, "math", SymbolicMath(log))
    geodist.great_circle(*points)
    assert [entry[2] for entry in log if entry[0] in ("cos", "sin")] == angles


def test_math_is_looked_up_before_each_read(geodist, monkeypatch):
    # Each read rebinds geodist.math, so each read must look it up again.
    expected = geodist.great_circle(1, 2, 3, 4)
    served = []

    class Relay(object):
        def __init__(self, number):
            self.number = number

        def __getattr__(self, name):
            served.append((self.number, name))
            geodist.math = Relay(self.number + 1)
            return getattr(math, name)

    monkeypatch.setattr(geodist, "math", Relay(0))
    assert geodist.great_circle(1, 2, 3, 4) == expected
    assert served == list(enumerate(["pi", "acos", "cos", "cos", "sin", "sin", "cos"]))


def test_rebound_math_is_used_at_the_next_call(geodist, monkeypatch):
    before = geodist.great_circle(0, 0, 90, 0)
    monkeypatch.setattr(geodist, "math", SymbolicMath([], acos_result=2))
    assert geodist.great_circle(0, 0, 90, 0) == RADIUS * 2
    monkeypatch.undo()
    assert geodist.great_circle(0, 0, 90, 0) == before == pytest.approx(HALF_TURN / 2)


def test_math_found_among_the_builtins(geodist, monkeypatch):
    monkeypatch.delattr(geodist, "math")
    monkeypatch.setattr(__builtin__, "math", SymbolicMath([], acos_result=1), raising=False)
    assert geodist.great_circle(0, 0, 0, 0) == RADIUS


# -- the sum before the arc cosine -----------------------------------------

class RecordingMath(object):
    """The real math module, with the arguments of acos recorded."""

    def __init__(self):
        self.sums = []
        self.pi, self.cos, self.sin = math.pi, math.cos, math.sin

    def acos(self, value):
        self.sums.append(value)
        return math.acos(value)


@pytest.mark.parametrize("latitude, total", [
    (-78, 1.0),                   # computed as 1.0000000000000002
    (-87, 0.9999999999999999),    # below 1: passed on as computed
    (45, 1.0),
])
def test_rounded_sum_is_kept_in_the_arc_cosine_domain(geodist, monkeypatch, latitude, total):
    recording = RecordingMath()
    monkeypatch.setattr(geodist, "math", recording)
    geodist.great_circle(20, latitude, 20, latitude)
    assert recording.sums == [total]
    assert type(recording.sums[0]) is float


class Sum(object):
    """A term whose sum with any other is a chosen object."""

    def __init__(self, total):
        self.total = total

    def __mul__(self, other):
        return self

    def __add__(self, other):
        return self.total


class FixedSumMath(object):
    pi = math.pi

    def __init__(self, total):
        self.term = Sum(total)
        self.sums = []

    def cos(self, value):
        return self.term

    sin = cos

    def acos(self, value):
        self.sums.append(value)
        return 0.5


class BigFloat(float):
    pass


@pytest.mark.parametrize("total, passed", [
    (1.5, 1.0),
    (-1.0000000000000002, -1.0),
    (INF, 1.0),
    (-INF, -1.0),
    (BigFloat(3.0), 1.0),
])
def test_float_sum_outside_the_domain_is_clamped(geodist, monkeypatch, total, passed):
    fake = FixedSumMath(total)
    monkeypatch.setattr(geodist, "math", fake)
    assert geodist.great_circle(0, 0, 0, 0) == RADIUS * 0.5
    assert fake.sums == [passed] and type(fake.sums[0]) is float


@pytest.mark.parametrize("total", [
    1.0, -1.0, 0.3, NAN, BigFloat(0.5), 2, 10 ** 30, "text",
])
def test_other_sums_are_passed_on_unchanged(geodist, monkeypatch, total):
    fake = FixedSumMath(total)
    monkeypatch.setattr(geodist, "math", fake)
    geodist.great_circle(0, 0, 0, 0)
    assert len(fake.sums) == 1 and fake.sums[0] is total


def test_integer_sum_past_one_still_fails_in_acos(geodist, monkeypatch):
    fake = FixedSumMath(2)
    fake.acos = math.acos
    monkeypatch.setattr(geodist, "math", fake)
    with pytest.raises(ValueError) as excinfo:
        geodist.great_circle(0, 0, 0, 0)
    assert str(excinfo.value) == "math domain error"
    assert entries(excinfo) == [("geodist.great_circle", 12)]


# -- failures and their lines ----------------------------------------------

class PartialMath(object):
    def __init__(self, missing):
        for name in ("pi", "acos", "cos", "sin"):
            if name != missing:
                setattr(self, name, getattr(math, name))


@pytest.mark.parametrize("missing, line", [
    ("pi", 7), ("acos", 12), ("cos", 12), ("sin", 13),
])
def test_math_without_an_attribute(geodist, monkeypatch, missing, line):
    monkeypatch.setattr(geodist, "math", PartialMath(missing))
    with pytest.raises(AttributeError) as excinfo:
        geodist.great_circle(1, 2, 3, 4)
    assert missing in str(excinfo.value)
    assert entries(excinfo) == [("geodist.great_circle", line)]


def test_math_not_bound_anywhere(geodist, monkeypatch):
    monkeypatch.delattr(geodist, "math")
    with pytest.raises(NameError) as excinfo:
        geodist.great_circle(1, 2, 3, 4)
    assert str(excinfo.value) == "name 'math' is not defined"
    assert entries(excinfo) == [("geodist.great_circle", 7)]


@pytest.mark.parametrize("points, line", [
    ((INF, 0, 0, 0), 13),     # theta: cos(theta), the last cosine
    ((0, 0, -INF, 0), 13),
    ((0, INF, 0, 0), 12),     # a: the first cosine
    ((0, 0, 0, -INF), 12),    # b: the second cosine
])
def test_infinite_coordinate(geodist, points, line):
    with pytest.raises(ValueError) as excinfo:
        geodist.great_circle(*points)
    assert str(excinfo.value) == "math domain error"
    assert entries(excinfo) == [("geodist.great_circle", line)]


def test_failing_math_function_propagates_unchanged(geodist, monkeypatch):
    class Failure(Exception):
        pass

    failure = Failure()

    def sin(value):
        raise failure

    fake = PartialMath(None)
    fake.sin = sin
    monkeypatch.setattr(geodist, "math", fake)
    with pytest.raises(Failure) as excinfo:
        geodist.great_circle(1, 2, 3, 4)
    assert excinfo.value is failure
    assert entries(excinfo) == [("geodist.great_circle", 13)]


def test_result_of_acos_that_is_no_number(geodist, monkeypatch):
    fake = PartialMath(None)
    fake.acos = lambda value: "0"
    monkeypatch.setattr(geodist, "math", fake)
    with pytest.raises(TypeError) as excinfo:
        geodist.great_circle(1, 2, 3, 4)
    assert entries(excinfo) == [("geodist.great_circle", 12)]


# -- the module and its start-up -------------------------------------------

def test_module_dictionary(geodist):
    assert sorted(vars(geodist)) == sorted(
        NEW_MODULE + ["__file__", "__test__", "great_circle", "math"])
    assert geodist.__name__ == "geodist"
    assert geodist.__doc__ is None
    assert vars(geodist)["__builtins__"] is __builtin__
    assert geodist.__test__ == {} and type(geodist.__test__) is dict
    assert geodist.math is math
    function = geodist.great_circle
    assert type(function) is types.BuiltinFunctionType
    assert (function.__name__, function.__module__, function.__doc__,
            function.__self__) == ("great_circle", "geodist", None, None)


IMPORT_HOOK = r"""
import __builtin__, json
real_import = __builtin__.__import__
seen = []
def hook(*args):
    name, globals, locals, fromlist, level = (list(args) + [None] * 5)[:5]
    if isinstance(globals, dict) and globals.get("__name__") == "geodist":
        seen.append([name, len(args), sorted(globals), repr(locals),
                     fromlist, level])
    return real_import(*args)
__builtin__.__import__ = hook
import geodist
__builtin__.__import__ = real_import
print(json.dumps(seen))
"""


def test_math_is_imported_through_the_current_import_hook():
    status, out, err = run_python(IMPORT_HOOK)
    assert status == 0, err
    # At that moment the module holds only what the steps before set.
    assert json.loads(out) == [["math", 5, NEW_MODULE, "{}", [], 0 if PY3 else -1]]


FAILED_START = r"""
import __builtin__, sys, json, traceback
real_import = __builtin__.__import__
%s
try:
    import geodist
except Exception as e:
    __builtin__.__import__ = real_import
    tb = [(name, line) for _, line, name, _ in traceback.extract_tb(sys.exc_info()[2])]
    print(json.dumps({"type": type(e).__name__, "message": str(e),
                      "entries": [e for e in tb if e[0].startswith("init")],
                      "names": sorted(vars(sys.modules["geodist"]))
                                if "geodist" in sys.modules else None}))
    %s
else:
    print(json.dumps({"type": None}))
"""

BLOCK_MATH = "sys.modules['math'] = None  # makes `import math` fail"
FAILING_HOOK = """
def hook(name, *args):
    if name == "math":
        raise KeyError("refused")
    return real_import(name, *args)
__builtin__.__import__ = hook
"""


@pytest.mark.parametrize("prepare, error, message", [
    (BLOCK_MATH, "ModuleNotFoundError", "import of math halted; None in sys.modules")
    if PY3 else (BLOCK_MATH, "ImportError", "No module named math"),
    (FAILING_HOOK, "KeyError", "'refused'"),
])
def test_failed_start_up(prepare, error, message):
    status, out, err = run_python(FAILED_START % (prepare, "pass"))
    assert status == 0, err
    result = json.loads(out)
    assert (result["type"], result["message"]) == (error, message)
    assert result["entries"] == [["init geodist", 1]]
    # Python 3 registers the module only when its start-up returns it.
    assert result["names"] == (None if PY3 else NEW_MODULE)


RETRY = """
    del sys.modules["math"]
    sys.modules.pop("geodist", None)
    import geodist
    print(geodist.great_circle(0, 90, 0, -90) == %r, sorted(vars(geodist)))
""" % HALF_TURN


def test_start_up_runs_again_after_a_failure():
    status, out, err = run_python(FAILED_START % (BLOCK_MATH, RETRY))
    assert status == 0, err
    assert out.splitlines()[1] == "True %s" % sorted(
        NEW_MODULE + ["__file__", "__test__", "great_circle", "math"])


MAIN_MARKER = r"""
import ctypes, os, sys, sysconfig
path = os.path.abspath("geodist" + (sysconfig.get_config_var("EXT_SUFFIX") or ".so"))
ctypes.c_int.in_dll(ctypes.CDLL(path), "geodist_module_is_main").value = 1
import geodist
print(geodist.__name__, geodist.great_circle.__module__,
      sys.modules["geodist"] is geodist, geodist.great_circle(0, 0, 0, 0))
"""


def test_main_module_marker_renames_the_module():
    status, out, err = run_python(MAIN_MARKER)
    assert status == 0, err
    assert out.split() == ["__main__", "geodist", "True", "0.0"]


def test_marker_is_zero_by_default():
    status, out, err = run_python(
        "import ctypes, geodist, os\n"
        "lib = ctypes.CDLL(os.path.abspath(geodist.__file__))\n"
        "print(ctypes.c_int.in_dll(lib, "
        "'geodist_module_is_main').value, geodist.__name__)")
    assert status == 0, err
    assert out.split() == ["0", "geodist"]
