#include "common/python.h"
#include "common/convert.h"

#include "common/error.h"

#include <climits>

namespace common {

#if PY_MAJOR_VERSION >= 3

// Python 3's own conversion to a C int: the object's `__index__` (an int as
// it is), then the range of a C int, with the interpreter's messages.
int to_int(PyObject* value) {
    int overflow = 0;
    const long wide = PyLong_AsLongAndOverflow(value, &overflow);
    if (wide == -1 && PyErr_Occurred()) throw_pending();
    if (overflow != 0 || wide < INT_MIN || wide > INT_MAX) {
        raise(PyExc_OverflowError, "Python int too large to convert to C int");
    }
    return static_cast<int>(wide);
}

#else

namespace {

int checked_int(long value) {
    if (value < INT_MIN || value > INT_MAX) {
        raise(PyExc_OverflowError, "value too large to convert to int");
    }
    return static_cast<int>(value);
}

// The int conversion of an object that is neither an int nor a long, by its
// type's number slots.  Returns a new reference to an int or a long.
Ref int_or_long(PyObject* value) {
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    const char* kind = nullptr;
    PyObject* result = nullptr;
    if (number != nullptr && number->nb_int != nullptr) {
        kind = "int";
        result = number->nb_int(value);
    } else if (number != nullptr && number->nb_long != nullptr) {
        kind = "long";
        result = number->nb_long(value);
    }
    if (result == nullptr) {
        if (!PyErr_Occurred()) raise(PyExc_TypeError, "an integer is required");
        throw_pending();
    }
    Ref converted = Ref::steal(result);
    if (!PyInt_Check(result) && !PyLong_Check(result)) {
        raise_format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)",
                     kind, kind, Py_TYPE(result)->tp_name);
    }
    return converted;
}

int integer_to_int(PyObject* value) {
    if (PyInt_Check(value)) return checked_int(PyInt_AS_LONG(value));
    const long wide = PyLong_AsLong(value);
    if (wide == -1 && PyErr_Occurred()) throw_pending();
    return checked_int(wide);
}

}  // namespace

int to_int(PyObject* value) {
    if (PyInt_Check(value) || PyLong_Check(value)) return integer_to_int(value);
    Ref converted = int_or_long(value);
    return integer_to_int(converted.get());
}

#endif

double to_double(PyObject* value) {
    if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
    const double result = PyFloat_AsDouble(value);
    if (result == -1.0 && PyErr_Occurred()) throw_pending();
    return result;
}

}  // namespace common
