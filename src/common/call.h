// Attribute reads and calls, with the shortcuts the interpreter's own eval
// loop takes for the commonest objects.  Each gives exactly what the
// general protocol gives.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace common {

// getattr(object, name) for an interned byte-string name.  For an exact
// module and a name that the module type does not define (such as `cos`
// of `math`), the generic lookup would search the type in vain and then
// read the module's dictionary: this reads the dictionary directly.
// Returns a new reference; throws AttributeError and the like.
Ref attribute(PyObject* object, PyObject* name);

// That shorter road alone: the value that `attribute` finds in an exact
// module's dictionary, borrowed, or null (no exception set) where it would
// take the generic lookup.
PyObject* module_dict_attribute(PyObject* object, PyObject* name) noexcept;

// callable(argument).  A built-in function that takes one object (METH_O,
// such as `math.cos`) is called directly, without an argument tuple, as the
// eval loop calls it (on 3, the interpreter's own call does as much).
// Returns a new reference; throws.
Ref call_one(PyObject* callable, PyObject* argument);

}  // namespace common
