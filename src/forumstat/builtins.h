// The start-up builtins: `sorted`, `all` and `open`, fetched once from
// `__builtin__` when the module starts and used from then on.  Rebinding the
// names later, in `__builtin__` or in the module, changes nothing.
#pragma once

#include "common/python.h"

namespace forumstat {

struct StartupBuiltins {
    PyObject* sorted = nullptr;
    PyObject* all = nullptr;
    PyObject* open = nullptr;
};

// Owned references, filled by start-up.
extern StartupBuiltins held;

}  // namespace forumstat
