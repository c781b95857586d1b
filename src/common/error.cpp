/*
 * Throws the empty PyErrSet marker, so what went wrong travels in the interpreter's error state,
 * which the raising helpers fill first.
 */
#include "common/python.h"
#include "common/error.h"

#include <cstdarg>

namespace common {

void throw_pending() { throw PyErrSet{}; }

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PyErrSet{};
}

void raise_format(PyObject* type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PyErr_FormatV(type, format, args);
    va_end(args);
    throw PyErrSet{};
}

}  // namespace common
