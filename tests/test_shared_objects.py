"""What the built shared objects need at load time and what they export,
read from their ELF dynamic sections with binutils."""
import os
import re
import subprocess

import pytest

from conftest import EXT_SUFFIX, INSTALLED, MODULE_DIR, ROOT
from py23 import PY3

# The C library's own objects: glibc's dynamic loader is listed too, since
# the statically linked C++ runtime takes its thread-local storage lookup
# from it, and so is libdl, where glibc kept dlsym before 2.34 (the wheels
# are built against glibc 2.17).  Anything else (libstdc++, libc++,
# libgcc_s, libm, ...) must not appear.
C_LIBRARY = {"libc.so.6", "libpthread.so.0", "libdl.so.2", "ld-linux-x86-64.so.2"}
PYTHON_RUNTIME = re.compile(r"^libpython2\.7(_d)?\.so(\.[0-9.]+)?$")

# Whether the module names the Python runtime library as a load-time
# dependency.  The wheel's copies name it in neither module: the manylinux
# rules forbid it, and auditwheel removes it, so the installed forumstat,
# like geodist, takes the interpreter's functions from the process that
# loads it.  Built for 3, neither module links it either: the interpreter
# that loads them has its runtime linked in, and a libpython beside it would
# be a second copy of the interpreter in the process.
MODULES = {
    "forumstat": {"python": not INSTALLED and not PY3},
    "geodist": {"python": False},
    "forumtext": {"python": False},
}
# glibc's math library, allowed to the text engine alone: the wheels' C++
# runtime (libc++) sizes the buckets of its hash tables with ceilf, which
# libm.so.6 defines (glibc's own, which manylinux2014 allows); the in-place
# build, with GCC's runtime, needs none.
MATH_LIBRARY = {"forumtext": {"libm.so.6"}}
# The start-up function that the interpreter looks up.
STARTUP = "PyInit_" if PY3 else "init"
PYTHON_RUNTIME = re.compile(r"^libpython[0-9.]+(d|_d)?\.so(\.[0-9.]+)?$") if PY3 \
    else PYTHON_RUNTIME


def shared_object(name):
    """The in-place build, or the installed copy that the suite tests."""
    path = os.path.join(MODULE_DIR if INSTALLED else ROOT, name + EXT_SUFFIX)
    assert os.path.exists(path), "%s is not built (make build)" % path
    return path


def tool(*command):
    return subprocess.check_output(list(command)).decode("utf-8")


def needed(path):
    """The NEEDED entries of the dynamic section."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                      tool("readelf", "-d", "-W", path))


def exported(path):
    """The defined dynamic symbols: {name: (type letter, size or None)}."""
    symbols = {}
    for line in tool("nm", "-D", "-S", "--defined-only", path).splitlines():
        fields = line.split()
        if len(fields) == 4:
            _, size, kind, name = fields
            symbols[name] = (kind, int(size, 16))
        elif len(fields) == 3:
            _, kind, name = fields
            symbols[name] = (kind, None)
    return symbols


@pytest.mark.parametrize("module", sorted(MODULES))
def test_load_time_dependencies(module):
    libraries = needed(shared_object(module))
    python = [library for library in libraries if PYTHON_RUNTIME.match(library)]
    others = set(libraries) - set(python)
    if MODULES[module]["python"]:
        assert len(python) == 1
    else:
        # Its interpreter functions come from the process that loads it.
        assert python == []
    assert "libc.so.6" in others
    allowed = C_LIBRARY | MATH_LIBRARY.get(module, set())
    assert others <= allowed, "unexpected: %s" % sorted(others - allowed)


@pytest.mark.parametrize("module", sorted(MODULES))
def test_exports_only_start_up_and_marker(module):
    symbols = exported(shared_object(module))
    assert sorted(symbols) == sorted([STARTUP + module, module + "_module_is_main"])
    assert symbols[STARTUP + module][0] == "T"
    kind, size = symbols[module + "_module_is_main"]
    assert kind in "BD" and size == 4  # a 4-byte data object



# The oldest glibc that the installed copy is built for, when it is a wheel's
# (scripts/check-wheel.sh sets it: "2.17", manylinux2014).
WHEEL_GLIBC = os.environ.get("FORUMSTAT_WHEEL_GLIBC")
# objdump -T's lines of undefined symbols: the flags ("w" for weak), then
# the version in parentheses, "Base" (a library without versions) or none.
UNDEFINED = re.compile(
    r"^[0-9a-f]+ (.{7}) \*UND\*\s+[0-9a-f]+\s+(?:\(([^)]*)\)|Base)?\s*(\S+)$")


def undefined(path):
    """The undefined dynamic symbols that are not weak: {name: version or None}."""
    symbols = {}
    for line in tool("objdump", "-T", path).splitlines():
        found = UNDEFINED.match(line)
        if found and "w" not in found.group(1):
            symbols[found.group(3)] = found.group(2)
    return symbols


@pytest.mark.skipif(not WHEEL_GLIBC, reason="about a wheel's copy (make check-wheel)")
@pytest.mark.parametrize("module", sorted(MODULES))
def test_a_wheels_module_needs_only_the_interpreter_and_its_glibc(module):
    # What auditwheel does not judge: a symbol left undefined without a
    # version (an unwinder's, a static C++ runtime's glibc variable) would be
    # looked up in the process, and be missing on an older system.
    floor = tuple(int(part) for part in WHEEL_GLIBC.split("."))
    symbols = undefined(shared_object(module))
    assert any(re.match(r"_?Py", name) for name in symbols)  # the interpreter's
    wrong = []
    for name, version in sorted(symbols.items()):
        if re.match(r"_?Py", name):
            continue
        glibc = re.match(r"GLIBC_(\d+)\.(\d+)", version or "")
        if glibc is None or (int(glibc.group(1)), int(glibc.group(2))) > floor:
            wrong.append("%s@%s" % (name, version))
    assert wrong == []


def local_symbols(path):
    """Every symbol of the symbol table, demangled."""
    return tool("nm", "-C", path)


@pytest.mark.skipif(INSTALLED, reason="the wheel's copies are stripped of local symbols")
def test_geodist_carries_none_of_forumstat():
    # forumstat's own code (its records' fast paths among it) is compiled
    # into forumstat alone; both share only src/common/.
    forumstat = local_symbols(shared_object("forumstat"))
    assert "forumstat::records::Iteration::" in forumstat  # local code is listed
    geodist = local_symbols(shared_object("geodist"))
    assert "common::" in geodist
    record_code = ("forumstat", "Field::", "Iteration::", "FieldHint", "find_text_key",
                   "keys_are_all_str", "replace_value", "catch_pending")
    assert [line for line in geodist.splitlines()
            if any(name in line for name in record_code)] == []
