// Conversion of arguments to machine numbers.
#pragma once

#include "common/python.h"

namespace common {

// Converts to a 32-bit signed integer.  An int or long (bool included) is
// taken as it is; any other object goes through its type's int conversion,
// else its long conversion, whose result is tested the same way.  Errors:
//   OverflowError "value too large to convert to int" outside the 32-bit
//     range (the interpreter's own OverflowError past the 64-bit range);
//   TypeError "__%.4s__ returned non-%.4s (type %.200s)" for a conversion
//     that returns neither an int nor a long;
//   TypeError "an integer is required" for an object with no conversion.
// On 3, as the interpreter converts to a C int: an int as it is, anything
// else by its `__index__` (TypeError "'%.200s' object cannot be interpreted
// as an integer" without one, so a float fails), and OverflowError "Python
// int too large to convert to C int" outside the 32-bit range.
int to_int(PyObject* value);

// Converts to a double: a float gives its value, anything else goes through
// the interpreter's float conversion (TypeError, or OverflowError for a long
// too large for a double).
double to_double(PyObject* value);

}  // namespace common
