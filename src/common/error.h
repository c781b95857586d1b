// Error propagation.
//
// A pending Python exception travels through our C++ code as a thrown
// `PyErrSet`, which is thrown only while the interpreter has an exception
// set.  The helpers below turn the API's error returns into that throw, so
// that the code reads as the list of steps it performs.  Every function that
// the interpreter calls catches it at its boundary (common/entry.h).
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace common {

struct PyErrSet {};

// Throws PyErrSet; an exception must be pending.
[[noreturn]] void throw_pending();

// Sets `type` with `message` and throws.
[[noreturn]] void raise(PyObject* type, const char* message);

// PyErr_Format, then throws.
[[noreturn]] void raise_format(PyObject* type, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Takes a new reference returned by the API; throws if it is null.
inline Ref own(PyObject* result) {
    if (result == nullptr) throw_pending();
    return Ref::steal(result);
}

// Returns a borrowed reference returned by the API; throws if it is null.
inline PyObject* borrowed(PyObject* result) {
    if (result == nullptr) throw_pending();
    return result;
}

// For API calls that report failure with a negative result (-1); returns the
// result otherwise, so that truth tests and membership tests read naturally.
inline int check(int result) {
    if (result < 0) throw_pending();
    return result;
}

inline Py_ssize_t check_size(Py_ssize_t result) {
    if (result < 0) throw_pending();
    return result;
}

}  // namespace common
