"""great_circle against the same formula in plain Python code
(forumtwins/reference.py) on the same interpreter: bit for bit the same distances
and the same exceptions, on many random and special inputs, whether `math`
holds the math module's own functions (which the module computes itself) or
any of them is rebound (which it calls)."""
import itertools
import math
import random
import struct
import sys
import types

import pytest

from forumtwins import reference
from leakcases import Namespace
from py23 import builtins

SPECIAL = [0.0, -0.0, 90.0, -78.0, 1e-310, -1e300, float("nan"), float("inf"),
           float("-inf")]


# Python 3 before 3.11 does each float operation of plain Python code with
# the float type's own C function, and which of two NaN operands that hands
# on, and so the sign of the NaN that results, is up to the compiler that
# built the interpreter: pyenv's 3.10 hands on the right one, where the
# module's code and the operations of 2.7 and 3.11 to 3.13 hand on the left.
# There a NaN distance is compared as a NaN, whatever its sign.
NAN_SIGN_OF_THE_BUILD = (3,) <= sys.version_info[:2] < (3, 11)


def outcome(function, args):
    """The distance's bits, or the exception's type and arguments."""
    try:
        distance = function(*args)
    except Exception as e:
        return type(e), e.args
    if NAN_SIGN_OF_THE_BUILD and distance != distance:
        distance = abs(distance)
    return type(distance), struct.pack("<d", distance)


def random_points(count, seed):
    generator = random.Random(seed)
    points = []
    for _ in range(count):
        kind = generator.random()
        if kind < 0.6:
            point = [generator.uniform(-400, 400) for _ in range(4)]
        elif kind < 0.8:
            # The same point, or nearly: the sum of the arc cosine may round
            # past one there.
            lon, lat = generator.uniform(-180, 180), generator.uniform(-90, 90)
            point = [lon, lat, lon + generator.choice([0.0, 1e-9, -1e-12]), lat]
        else:
            point = [generator.choice(SPECIAL + [generator.uniform(-1e20, 1e20),
                                                 generator.randint(-360, 360)])
                     for _ in range(4)]
        points.append(tuple(point))
    return points


def assert_same(geodist, points):
    differing = [(point, outcome(geodist.great_circle, point),
                  outcome(reference.great_circle, point))
                 for point in points
                 if outcome(geodist.great_circle, point)
                 != outcome(reference.great_circle, point)]
    assert differing == []


@pytest.fixture(scope="module")
def geodist():
    import geodist
    return geodist


def test_random_points_give_the_plain_codes_distance(geodist):
    assert_same(geodist, random_points(5000, seed=25))


def test_special_values_give_the_plain_codes_distance_or_error(geodist):
    points = list(itertools.product([0.0, -0.0, 90.0, float("nan"), float("inf"),
                                     float("-inf")], repeat=4))
    assert_same(geodist, points)
    errors = set(outcome(geodist.great_circle, point)[0] for point in points)
    assert ValueError in errors  # the domain error of cos of an infinity


def math_with(**replaced):
    """A stand-in for the math module: its own functions and pi, with some
    replaced."""
    names = dict((name, getattr(math, name)) for name in ("pi", "sin", "cos", "acos"))
    names.update(replaced)
    return Namespace(**names)


class FloatPi(float):
    pass


def wrapped(function, calls):
    def call(value):
        calls.append(value)
        return function(value)
    return call


@pytest.mark.parametrize("replaced", [
    {"sin": math.cos, "cos": math.sin},     # the math module's own, swapped
    {"acos": math.asin},                    # another of its C functions
    {"cos": abs},                           # a C function of another module
    {"sin": lambda value: math.sin(value) + 1e-3},
    {"acos": lambda value: 2.0},
    {"pi": FloatPi(3.0)},
    {"pi": 3},
    {"pi": 3.0},
], ids=["sin and cos swapped", "asin for acos", "abs for cos", "sin of Python",
        "acos of Python", "pi a float subclass", "pi an int", "another float pi"])
def test_a_rebound_function_or_pi_is_the_one_used(geodist, monkeypatch, replaced):
    points = random_points(300, seed=12) + [(1.0, 2.0, 3.0, 4.0)]
    expected = [outcome(reference.great_circle, point) for point in points]
    monkeypatch.setattr(reference, "math", math_with(**replaced))
    rebound = [outcome(reference.great_circle, point) for point in points]
    assert rebound != expected  # the replacement shows in the distances
    monkeypatch.setattr(geodist, "math", math_with(**replaced))
    assert [outcome(geodist.great_circle, point) for point in points] == rebound


@pytest.mark.parametrize("name", ["sin", "cos", "acos"])
def test_each_lookup_decides_for_itself(geodist, monkeypatch, name):
    # A wrapper of Python code is called for each use of its name, the
    # module's own functions beside it taking their values as before.
    calls = []
    monkeypatch.setattr(geodist, "math", math_with(**{name: wrapped(getattr(math, name), calls)}))
    points = random_points(200, seed=3)
    expected = [outcome(reference.great_circle, point) for point in points]
    assert [outcome(geodist.great_circle, point) for point in points] == expected
    uses = {"sin": 2, "cos": 3, "acos": 1}[name]
    finished = sum(1 for result in expected if result[0] is float)
    assert len(calls) >= uses * finished


def module_with(**replaced):
    """An exact module named math holding the math module's own functions
    and pi, with some replaced."""
    module = types.ModuleType("math")
    for name, value in vars(math_with(**replaced)).items():
        setattr(module, name, value)
    return module


def test_a_function_rebound_in_the_math_module_is_used_at_the_next_call(geodist, monkeypatch):
    expected = geodist.great_circle(1, 2, 3, 4)
    geodist.great_circle(1, 2, 3, 4)  # read twice: anything remembered is ready
    monkeypatch.setattr(math, "acos", lambda value: 2.0)
    assert geodist.great_circle(1, 2, 3, 4) == 3956.0 * 2
    monkeypatch.undo()
    assert geodist.great_circle(1, 2, 3, 4) == expected


def test_a_rebinding_during_a_call_is_used_at_its_next_read(geodist, monkeypatch):
    # Each sine rebinds cos and pi in the module that geodist reads: the
    # reads of cos after it, in the same call, find the new cos.
    module = module_with()
    seen = []

    def sin(value):
        seen.append(("sin", value))
        module.cos = lambda value: seen.append(("cos", value)) or 0.5
        return math.sin(value)

    module.sin = sin
    monkeypatch.setattr(geodist, "math", module)
    for _ in range(2):
        del seen[:]
        module.cos = math.cos
        result = geodist.great_circle(5, 30, 12, -10)
        assert [name for name, _ in seen] == ["sin", "sin", "cos"]
        x = math.pi / 180.0
        c = math.acos(math.cos(60 * x) * math.cos(100 * x)
                      + math.sin(60 * x) * math.sin(100 * x) * 0.5)
        assert result == 3956.0 * c


@pytest.mark.parametrize("rebind", [
    lambda geodist, monkeypatch: monkeypatch.setattr(geodist, "math", module_with(pi=3.0)),
    lambda geodist, monkeypatch: monkeypatch.setattr(math, "pi", 3.0),
    lambda geodist, monkeypatch: monkeypatch.setattr(geodist, "math", math_with(pi=3.0)),
    lambda geodist, monkeypatch: (monkeypatch.delattr(geodist, "math"),
                                  monkeypatch.setattr(builtins, "math", module_with(pi=3.0),
                                                      raising=False)),
], ids=["another module", "the math module's pi", "an object", "among the builtins"])
def test_each_kind_of_rebinding_is_seen_at_once(geodist, monkeypatch, rebind):
    points = (0.0, 0.0, 90.0, 0.0)
    reference.math = math_with(pi=3.0)
    try:
        wanted = reference.great_circle(*points)
    finally:
        reference.math = math
    before = [geodist.great_circle(*points) for _ in range(3)]
    rebind(geodist, monkeypatch)
    after = [geodist.great_circle(*points) for _ in range(3)]
    monkeypatch.undo()
    assert after == [wanted] * 3 != before
    assert [geodist.great_circle(*points) for _ in range(3)] == before


class ModuleSubclass(types.ModuleType):
    reads = 0

    def __getattribute__(self, name):
        ModuleSubclass.reads += 1
        return types.ModuleType.__getattribute__(self, name)


def test_a_module_subclass_is_read_at_each_use(geodist, monkeypatch):
    module = ModuleSubclass("math")
    for name in ("pi", "sin", "cos", "acos"):
        setattr(module, name, getattr(math, name))
    monkeypatch.setattr(geodist, "math", module)
    ModuleSubclass.reads = 0
    geodist.great_circle(1, 2, 3, 4)
    geodist.great_circle(1, 2, 3, 4)
    assert ModuleSubclass.reads == 2 * 7
