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
    // PyErr_FormatV does not exist in 2.7; build the message as the
    // interpreter's PyErr_Format does.
#if PY_MAJOR_VERSION >= 3
    PyObject* message = PyUnicode_FromFormatV(format, args);
#else
    PyObject* message = PyString_FromFormatV(format, args);
#endif
    va_end(args);
    if (message != nullptr) {
        PyErr_SetObject(type, message);
        Py_DECREF(message);
    }
    throw PyErrSet{};
}

}  // namespace common
