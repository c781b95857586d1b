// The interpreter's C API.  Every source file includes this header first, as
// the interpreter requires.  The headers are marked as system headers so that
// their own warnings under C++17 (the `register` keyword, old-style casts)
// stay out of our builds; our code is compiled with -Wall -Wextra.  What
// differs between the 2.7 and the 3 API comes with it (common/compat.h).
#pragma once
#pragma GCC system_header

#include <Python.h>
#include <frameobject.h>

#include "common/compat.h"
