"""Builds the forumstat and geodist extension modules for Python 2.7.

    python setup.py build_ext --inplace    # forumstat.so, geodist.so here
    pip install .                          # into a Python 2.7 environment

Both are C++17 against the interpreter's C API.  Each shared object gets its
own copy of src/common/ and exports only its start-up function and its
main-module marker.  forumstat links against libpython2.7; geodist takes the
interpreter's functions from the process that loads it.
"""
import glob
import os
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# The C++ sources: common/ and one folder per module.  They live apart from
# the root, where the in-place build puts forumstat.so and geodist.so: a
# folder named like a module beside them would be taken for a package.
SRC = "src"
DEBUG_INTERPRETER = hasattr(sys, "gettotalrefcount")


def sources(*folders):
    found = []
    for folder in folders:
        found += sorted(glob.glob(os.path.join(folder, "*.cpp")))
    return found


class BuildExt(build_ext):
    """Compiles and links with the C++ compiler, with our warning flags."""

    def build_extensions(self):
        cxx = os.environ.get("CXX", "g++")
        for attribute in ("compiler_so", "linker_so"):
            command = [flag for flag in getattr(self.compiler, attribute)
                       if flag != "-Wstrict-prototypes"]
            command[0] = cxx
            setattr(self.compiler, attribute, command)
        build_ext.build_extensions(self)


COMPILE_ARGS = [
    "-std=c++17",
    # Debian's Python 2.7 compiles extensions with its configure-time flags,
    # which carry no optimisation level: ask for one.
    "-O2",
    "-Wall",
    "-Wextra",
    "-fvisibility=hidden",
    "-fvisibility-inlines-hidden",
    # The interpreter's headers as system headers: their own warnings under
    # C++17 are not ours to fix.
    "-isystem", sysconfig.get_config_var("INCLUDEPY"),
]
if not DEBUG_INTERPRETER:
    COMPILE_ARGS.append("-DNDEBUG")

# The C++ runtime is linked in statically, so that the modules need nothing
# beyond the C library (and the interpreter) when they load.
LINK_ARGS = ["-static-libstdc++", "-static-libgcc", "-Wl,--as-needed"]

if DEBUG_INTERPRETER:
    # Debian's debug headers are links to the release ones, all but
    # pyconfig.h.  GCC resolves the links of a system header's directory, so
    # Python.h as a system header would take the release pyconfig.h, without
    # Py_DEBUG: a module that the debug interpreter cannot load, or worse.
    # The -I that distutils adds finds the debug pyconfig.h.
    _at = COMPILE_ARGS.index("-isystem")
    del COMPILE_ARGS[_at:_at + 2]


def extension(name, libraries):
    common = os.path.join(SRC, "common")
    folder = os.path.join(SRC, name)
    exports = os.path.join(folder, "exports.map")
    return Extension(
        name,
        sources=sources(common, folder),
        include_dirs=[SRC],
        libraries=libraries,
        extra_compile_args=COMPILE_ARGS,
        extra_link_args=LINK_ARGS + [
            "-Wl,--version-script=" + os.path.join(HERE, exports)],
        depends=glob.glob(os.path.join(common, "*.h"))
        + glob.glob(os.path.join(folder, "*.h")) + [exports, "setup.py"],
        language="c++",
    )


PYTHON_LIBRARY = "python2.7_d" if DEBUG_INTERPRETER else "python2.7"

setup(
    name="forumstat",
    version="0.1.0",
    description="Forum dump statistics and great-circle distances, "
                "as native Python 2.7 modules",
    ext_modules=[
        extension("forumstat", [PYTHON_LIBRARY]),
        extension("geodist", []),
    ],
    # The report command, a pure-Python user of the modules.
    packages=["forumreport"],
    entry_points={"console_scripts": ["forumstat-report = forumreport.cli:main"]},
    cmdclass={"build_ext": BuildExt},
    zip_safe=False,
)
