"""The type stubs forumstat.pyi and geodist.pyi against the modules: the same
public names, and for every function the parameters that its binding takes,
by name, in order, positional-only or keyword-capable.

The stubs are written in Python 3 syntax (positional-only parameters before
"/"), so a Python 3 interpreter's ast module reads them; the bindings are
tried by calling the functions here."""
import json
import os
import subprocess
import types

import pytest

from conftest import INSTALLED, MODULE_DIR, ROOT, python3
from py23 import PY3

STUBS = {"forumstat": os.path.join(ROOT, "forumstat.pyi"),
         "geodist": os.path.join(ROOT, "geodist.pyi")}

# Prints, as JSON, what a stub declares: its public names and, for each
# function, its parameters.  Re-exports are the imports written "import x as
# x" or "from m import x as x"; names that start with "_" are the stub's own.
READ_STUB = r"""
import ast, json, sys
tree = ast.parse(open(sys.argv[1]).read(), sys.argv[1])
names, functions = [], {}
for node in tree.body:
    if isinstance(node, ast.FunctionDef):
        a = node.args
        functions[node.name] = {
            "positional_only": [p.arg for p in a.posonlyargs],
            "positional_or_keyword": [p.arg for p in a.args],
            "keyword_only": [p.arg for p in a.kwonlyargs],
            "defaults": len(a.defaults) + sum(d is not None for d in a.kw_defaults),
            "star": a.vararg is not None or a.kwarg is not None,
        }
        names.append(node.name)
    elif isinstance(node, ast.AnnAssign):
        names.append(node.target.id)
    elif isinstance(node, (ast.Import, ast.ImportFrom)):
        names += [alias.asname for alias in node.names
                  if alias.asname is not None and alias.asname == alias.name.split(".")[-1]]
    elif isinstance(node, ast.Assign):
        names += [target.id for target in node.targets]
print(json.dumps({"names": [n for n in names if not n.startswith("_") or n == "__test__"],
                  "functions": functions}))
"""


@pytest.fixture(scope="module", params=sorted(STUBS))
def stub(request):
    """(module, what its stub declares)."""
    name = request.param
    module = __import__(name)
    out = subprocess.check_output([python3(), "-c", READ_STUB, STUBS[name]])
    return module, json.loads(out.decode("utf-8"))


class Reached(Exception):
    """Raised by a Probe's conversion: binding got past every parameter."""


class Probe(object):
    """An argument that binds like any other and fails its conversion to a
    C integer or double, which the functions do only after binding."""

    def __int__(self):
        raise Reached()

    __long__ = __float__ = __index__ = __int__  # __index__: 3's int conversion


def public_names(module):
    return sorted(name for name in vars(module)
                  if not (name.startswith("__") and name.endswith("__"))
                  or name == "__test__")


def native_functions(module):
    return sorted(name for name, value in vars(module).items()
                  if isinstance(value, types.BuiltinFunctionType)
                  and value.__module__ == module.__name__)


def test_same_public_names(stub):
    module, declared = stub
    assert sorted(declared["names"]) == public_names(module)
    assert sorted(declared["functions"]) == native_functions(module)


def test_parameters_are_required_and_plain(stub):
    _, declared = stub
    for name, parameters in sorted(declared["functions"].items()):
        assert parameters["defaults"] == 0, name
        assert not parameters["star"], name
        assert parameters["keyword_only"] == [], name
        # One kind per function: all positional-only or all keyword-capable.
        assert not (parameters["positional_only"]
                    and parameters["positional_or_keyword"]), name


def test_positional_only_functions_take_one_argument_and_no_keyword(stub):
    module, declared = stub
    checked = 0
    for name, parameters in sorted(declared["functions"].items()):
        if not parameters["positional_only"]:
            continue
        function = getattr(module, name)
        (parameter,) = parameters["positional_only"]
        with pytest.raises(TypeError) as excinfo:
            function()
        # The interpreter's own messages, which name the module on 3.
        shown = ("%s.%s" % (module.__name__, name)) if PY3 else name
        assert str(excinfo.value) == "%s() takes exactly one argument (0 given)" % shown
        with pytest.raises(TypeError) as excinfo:
            function(**{parameter: None})
        assert str(excinfo.value) == "%s() takes no keyword arguments" % shown
        checked += 1
    assert checked == {"forumstat": 6, "geodist": 0}[module.__name__]


def test_keyword_capable_functions_bind_the_stub_parameters(stub):
    # Every split of the parameter list into a positional head and a keyword
    # tail must bind: a wrong name, order or count fails with the binding's
    # TypeError instead of reaching the conversion.
    module, declared = stub
    checked = 0
    for name, parameters in sorted(declared["functions"].items()):
        names = parameters["positional_or_keyword"]
        if not names:
            continue
        function = getattr(module, name)
        for split in range(len(names) + 1):
            positional = [Probe() for _ in names[:split]]
            keywords = dict((parameter, Probe()) for parameter in names[split:])
            with pytest.raises(Reached):
                function(*positional, **keywords)
        # One parameter more is refused: the stub lists them all.
        with pytest.raises(TypeError) as excinfo:
            function(*[Probe() for _ in names + ["extra"]])
        assert str(excinfo.value) == (
            "%s() takes exactly %d positional arguments (%d given)"
            % (name, len(names), len(names) + 1))
        checked += 1
    assert checked == {"forumstat": 5, "geodist": 1}[module.__name__]


@pytest.mark.skipif(not INSTALLED, reason="about an installed copy")
@pytest.mark.parametrize("name", sorted(STUBS))
def test_installed_beside_the_modules(name):
    installed = os.path.join(MODULE_DIR, name + ".pyi")
    with open(installed) as copy, open(STUBS[name]) as original:
        assert copy.read() == original.read()
