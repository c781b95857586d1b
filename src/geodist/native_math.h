// The math module's own sin, cos and acos: recognised when a lookup finds
// them, and their work done here on a double, with the result the call
// would give.  Anything else that a lookup finds (a rebinding, a function
// of Python, another module's function) is called as it is.
#pragma once

#include "common/python.h"

namespace geodist {

enum class MathFunction { kSin, kCos, kAcos, kCount };

// Records the C functions behind `sin`, `cos` and `acos` of `math_module`,
// the math module imported at start-up, where each is the math module's own
// built-in function.  Reads the module's dictionary only (no attribute
// lookup, no code of a replaced module runs).
void learn_math_functions(PyObject* math_module) noexcept;

// Whether `function` is a built-in function object of the math module's
// own `which` (an exact PyCFunction calling the C function recorded above).
bool is_math_function(PyObject* function, MathFunction which) noexcept;

// `which`(x) as the math module computes it, into `result`.  False where
// the math module would raise (a domain or range error, an error of the C
// library): the caller then calls the function object, which raises its
// own exception.
bool compute(MathFunction which, double x, double& result) noexcept;

}  // namespace geodist
