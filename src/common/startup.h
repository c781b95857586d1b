// The steps of module start-up that both modules share.
#pragma once

#include "common/python.h"
#include "common/entry.h"
#include "common/module.h"
#include "common/ref.h"
#include "common/trace.h"

namespace common {

// The interpreter version the module was compiled for ("2.7") against the
// first three characters of the running interpreter's version string: when
// their first or third characters differ, issues RuntimeWarning "compiletime
// version %s of module '%.100s' does not match runtime version %s" (stack
// level 1) and goes on.  Built for 3, the leading "major.minor" of both are
// compared whole ("3.11" against "3.12" differs).  Throws when the warnings
// filter turns it into an error.
void check_interpreter_version(const char* module_name,
                               const char* running_version);

// Creates and registers the module `name`, with no functions and no doc
// string, and records it (with the builtins module, `__builtin__` or
// `builtins`) in the module context.  `source` is the file name that traceback entries show.
void create_module(const char* name, const char* source);

// Sets the module's `__name__` to "__main__", for an embedding host that has
// set the module's main-module marker.
void rename_as_main();

// Imports `name` through the `__import__` that the builtins module holds at
// this moment, with five arguments: the name, the module dictionary, a new
// empty dict, `from_list` (a new empty list when null) and the level of an
// absolute import (-1 on 2.7, 0 on 3).  Returns a new reference.
Ref import_module(PyObject* name, PyObject* from_list = nullptr);

// `from module import name`: the attribute, or ImportError "cannot import
// name %.230s" when the module has none.  On 3 as its own `from` import: a
// submodule found in sys.modules, else ImportError "cannot import name %R
// from %R (%S)" with the module's name and path.  Returns a new reference.
Ref import_from(PyObject* module, PyObject* name);

// Stores `value` under `name` in the module dictionary.
void bind_global(PyObject* name, PyObject* value);

// What the start-up function returns to the interpreter: nothing on 2.7,
// where the module is registered as it is created; on 3 the module (a new
// reference), or null when start-up failed.
#if PY_MAJOR_VERSION >= 3
using StartupResult = PyObject*;
#else
using StartupResult = void;
#endif
StartupResult startup_result() noexcept;

// The interpreter calls a module's functions through PyCFunction, and the
// method table's flags tell it the real signature; the detour through
// void(*)() says so to the compiler.
template <class Function>
PyCFunction as_cfunction(Function* function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The first steps of both modules' start-up, at the module's first line:
// the interpreter version check, the module `name` (its traceback entries
// showing `source`), the module's constants (`make_constants`, which throws),
// and the name "__main__" when the host set the main-module marker.
void begin_module(Trace& trace, const char* name, const char* source, void (*make_constants)(),
                  bool is_main);

// Creates a built-in function of the module from its method-table entry, which
// lives as long as the process, and binds it in the module under its name.
void add_function(PyMethodDef& method);

// The last step, at the module's first line: `__test__`, a new empty dict.
void end_module(Trace& trace);

// Runs the start-up steps of module `trace`'s name.  On failure: with the
// module created, its exception gets the traceback entry of the failing step
// and the module context lets go of the module; before that, the exception
// passes as it is, or ImportError with the start-up's name when none is
// pending.
template <class Steps>
StartupResult run_startup(Trace& trace, const char* startup_name, Steps&& steps) noexcept {
    try {
        steps();
        return startup_result();
    } catch (...) {
        set_error_from_current_exception();
    }
    ModuleContext& context = module_context();
    if (context.module) {
        trace.add_entry();
        context.module.reset();
    } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, startup_name);
    }
    return startup_result();
}

}  // namespace common

// Defines the main-module marker of module `name`: an embedding host that
// sets it non-zero before start-up gets the module named "__main__".  The
// other symbol that a module exports.
#define COMMON_MAIN_MODULE_MARKER(name) \
    extern "C" {                        \
    __attribute__((visibility("default"))) int name##_module_is_main = 0; \
    }

// Defines the start-up function of module `name`, which runs
// `startup(common::Trace&)` (see run_startup).
#define COMMON_MODULE_STARTUP(name, startup)                                         \
    COMMON_STARTUP_FUNCTION(name) {                                                  \
        common::Trace trace("init " #name, 1);                                       \
        return common::run_startup(trace, "init " #name, [&] { startup(trace); }); \
    }
