"""Builds the forumstat and geodist extension modules for Python 2.7 or 3.

    python setup.py build_ext --inplace    # forumstat.so, geodist.so here
                                           # (on 3: forumstat.cpython-311-...so)
    pip install .                          # into a Python 2.7 or 3 environment

Both are C++17 against the interpreter's C API, from the same sources for
both interpreters.  Each shared object gets its own copy of src/common/ and
is built from its own folder of src/ (forumstat's with its records/); it
exports only its start-up function and its main-module marker.  On 2.7
forumstat links against libpython2.7; geodist, and on 3 both, take the
interpreter's functions from the process that loads them.
"""
import glob
import io
import os
import platform
import shlex
import sys

# The interpreters this build supports, checked here and nowhere else: the
# C++ speaks Python 2.7's C API, for wide-unicode (4-byte) builds such as
# Debian's, and Python 3's from 3.10 on, the versions whose conversions,
# messages and standard library the modules and the tools around them follow
# (3.8 and 3.9 still convert a float limit through __int__, with other
# messages, and lack bisect's key).  Anything else stops here, before a
# compiler runs.
SUPPORTED_INTERPRETERS = "CPython 2.7 (a wide-unicode build) or CPython 3.10 and later"
PYTHON_REQUIRES = ">=2.7, " + ", ".join("!=3.%d.*" % minor for minor in range(10))


def supported_interpreter():
    if platform.python_implementation() != "CPython":
        return False
    if sys.version_info[0] >= 3:
        return sys.version_info[:2] >= (3, 10)
    return sys.version_info[:2] == (2, 7) and sys.maxunicode > 0xFFFF


if not supported_interpreter():
    sys.exit("forumstat builds only for %s, not for %s %s"
             % (SUPPORTED_INTERPRETERS, platform.python_implementation(),
                platform.python_version()))

import sysconfig  # noqa: E402  (after the check: its API differs elsewhere)

from setuptools import Extension, setup  # noqa: E402
from distutils.command.build import build  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402
from setuptools.command.build_py import build_py  # noqa: E402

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
        # CXX may be a command of several words, such as the cross compiler
        # that `make wheel` passes.
        cxx = shlex.split(os.environ.get("CXX", "g++"))
        for attribute in ("compiler_so", "linker_so", "linker_exe"):
            command = [flag for flag in getattr(self.compiler, attribute)
                       if flag != "-Wstrict-prototypes"]
            command[:1] = cxx
            setattr(self.compiler, attribute, command)
        # What the link of C++ puts in place of the linker's first word (or,
        # in later setuptools, of as many words as linker_exe has).
        self.compiler.compiler_cxx = cxx
        # Debian keeps pyconfig.h and libpython2.7.so among the C library's
        # own headers and libraries (/usr/include/x86_64-linux-gnu/python3.11/,
        # /usr/lib/x86_64-linux-gnu/), where GCC looks by itself.  A compiler
        # with a C library of its own, such as the one that builds the
        # wheels, must not see the system's C headers and libraries: it gets
        # folders that hold only those two files instead.
        multiarch = sysconfig.get_config_var("MULTIARCH")
        headers = library = None
        if multiarch and not DEBUG_INTERPRETER:
            include = sysconfig.get_config_var("INCLUDEPY")  # /usr/include/python3.11
            # As Debian's pyconfig.h includes the platform's own:
            # <x86_64-linux-gnu/python3.11/pyconfig.h>.
            config = os.path.join(multiarch, os.path.basename(include), "pyconfig.h")
            headers = self.alone("include", config, os.path.join(os.path.dirname(include), config))
            runtime = sysconfig.get_config_var("LDLIBRARY")  # libpython2.7.so
            library = self.alone("lib", runtime, os.path.join(
                sysconfig.get_config_var("LIBDIR"), multiarch, runtime))
        for ext in self.extensions:
            if headers:
                ext.extra_compile_args = ext.extra_compile_args + ["-isystem", headers]
            if library and ext.libraries:
                ext.library_dirs = ext.library_dirs + [library]
        build_ext.build_extensions(self)

    def alone(self, kind, relative, real):
        """A folder of the build (build_temp/platform-KIND) that holds only a
        link at `relative` to the file `real`; None where there is no such
        file."""
        if not os.path.isfile(real):
            return None
        folder = os.path.abspath(os.path.join(self.build_temp, "platform-" + kind))
        link = os.path.join(folder, relative)
        self.mkpath(os.path.dirname(link))
        if not (os.path.islink(link) and os.readlink(link) == real):
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(real, link)
        return folder


# Type stubs of the two modules, beside them wherever they are installed, so
# that editors can show the signatures that help() cannot.
STUBS = ["forumstat.pyi", "geodist.pyi"]


class BuildPy(build_py):
    """Also copies the type stubs into the build, beside the modules."""

    def run(self):
        build_py.run(self)
        self.mkpath(self.build_lib)
        for stub in STUBS:
            self.copy_file(os.path.join(HERE, stub),
                           os.path.join(self.build_lib, stub))

    def get_outputs(self, *args, **kwargs):
        return build_py.get_outputs(self, *args, **kwargs) + [
            os.path.join(self.build_lib, stub) for stub in STUBS]


class Build(build):
    """Runs build_py also without Python packages, for the stubs."""

    sub_commands = [(name, (lambda self: True) if name == "build_py" else test)
                    for name, test in build.sub_commands]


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


def module_folders(name):
    """src/common/, then the module's own folder and the folders in it (such
    as forumstat's records/): the sources of the module's shared object."""
    folders = [os.path.join(SRC, "common")]
    for folder, subfolders, _ in os.walk(os.path.join(SRC, name)):
        subfolders.sort()
        folders.append(folder)
    return folders


def extension(name, libraries):
    folders = module_folders(name)
    exports = os.path.join(SRC, name, "exports.map")
    headers = []
    for folder in folders:
        headers += glob.glob(os.path.join(folder, "*.h"))
    return Extension(
        name,
        sources=sources(*folders),
        include_dirs=[SRC],
        libraries=libraries,
        extra_compile_args=COMPILE_ARGS,
        extra_link_args=LINK_ARGS + [
            "-Wl,--version-script=" + os.path.join(HERE, exports)],
        depends=headers + [exports, "setup.py"],
        language="c++",
    )


if sys.version_info[0] >= 3:
    # Python 3's extensions take the interpreter's functions from the process
    # that loads them: Debian's python3 has its runtime linked in, and a
    # libpython3.x beside it would be a second copy of the interpreter.
    FORUMSTAT_LIBRARIES = []
else:
    FORUMSTAT_LIBRARIES = ["python2.7_d" if DEBUG_INTERPRETER else "python2.7"]

with io.open(os.path.join(HERE, "README.md"), encoding="utf-8") as readme:
    LONG_DESCRIPTION = readme.read()

setup(
    name="forumstat",
    # Package metadata only: neither module has a version attribute.
    version="0.1.0",
    description="Forum dump statistics and great-circle distances, "
                "as native Python 2.7 and Python 3 modules",
    long_description=LONG_DESCRIPTION,
    long_description_content_type="text/markdown",
    python_requires=PYTHON_REQUIRES,
    # The versions that resolve on Python 2.7, as in requirements.txt: later
    # NLTK releases need the `regex` package, which no longer builds there.
    # On 3, NLTK as requirements3.txt pins it.
    install_requires=[
        'nltk==3.4.5; python_version < "3"',
        'six==1.17.0; python_version < "3"',
        'singledispatch==3.7.0; python_version < "3"',
        'nltk==3.10.4; python_version >= "3"',
        # forumstat-report's progress bars (on 3 as requirements3.txt pins
        # them)
        'tqdm==4.64.1; python_version < "3"',
        'tqdm==4.70.2; python_version >= "3"',
    ],
    # The report on a Dask cluster (forumstat-report --dask-workers,
    # --scheduler), Python 3 only, as requirements3.txt pins it; cryptography
    # makes the TLS credentials of the command's own LocalCluster.
    extras_require={"dask": ['dask==2026.11.0; python_version >= "3"',
                             'distributed==2026.11.0; python_version >= "3"',
                             'cryptography==50.0.2; python_version >= "3"']},
    ext_modules=[
        extension("forumstat", FORUMSTAT_LIBRARIES),
        extension("geodist", []),
        # The report command's native text engine (forumreport/textengine.py).
        extension("forumtext", []),
    ],
    # The report command, a pure-Python user of the modules (with its two
    # backends), the analyses' plain-Python twins that it counts with, and
    # the importer, which makes Stack Exchange data dumps into forum dumps
    # (with its table of HTML5 character references, for 2.7).
    packages=["forumreport", "forumreport.local", "forumreport.cluster", "forumtwins",
              "forumimport"],
    package_data={"forumimport": ["html5_entities.json"]},
    entry_points={"console_scripts": ["forumstat-report = forumreport.cli:main",
                                      "forumstat-import = forumimport.cli:main"]},
    cmdclass={"build": Build, "build_ext": BuildExt, "build_py": BuildPy},
    zip_safe=False,
)
