// The start-up builtins: `sorted`, `all` and `open`, fetched once from
// `__builtin__` when the module starts and used from then on.  Rebinding the
// names later, in `__builtin__` or in the module, changes nothing.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

struct StartupBuiltins {
    common::Held sorted;
    common::Held all;
    common::Held open;
};

// Filled by start-up.
extern StartupBuiltins held;

// Telling the interpreter's own objects from look-alikes, without running
// code.

// Whether `function` is the interpreter's builtin `name` itself: a function
// written in C, bound to the builtins module (nothing written in Python can
// make one).
bool is_builtin(PyObject* function, const char* name);

// Whether `object` is a type written in C whose behaviour Python code cannot
// change: a static type, or one that a C module made at its start-up and
// marked immutable.  A class written in Python is neither.
bool is_fixed_c_type(PyObject* object);

}  // namespace forumstat
