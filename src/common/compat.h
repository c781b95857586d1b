// What differs between the Python 2.7 and the Python 3 C API, in one place,
// so that the modules' functions read the same for both interpreters.
//
// The text type: every string constant of ours is the interpreter's `str`,
// a byte string on 2.7 and a unicode string on 3.  Integers: 2.7's `int` and
// `long` are one type, `int`, on 3.  The constructors that the modules use
// for these are spelled as on 2.7 and mapped here on 3; type tests and value
// reads, whose meaning differs, and whatever has no plain counterpart are the
// small helpers below.
#pragma once

#include <Python.h>

#if PY_MAJOR_VERSION >= 3
#define PyInt_FromLong PyLong_FromLong
#define PyInt_FromSsize_t PyLong_FromSsize_t
#define PyString_InternFromString PyUnicode_InternFromString
#endif

namespace common {

constexpr bool kPython3 = PY_MAJOR_VERSION >= 3;

// The module that holds the builtins, and the level of an absolute import
// as `import x` gives it: 2.7 tries a relative import first (-1), 3 never (0).
constexpr const char* kBuiltinsModule = kPython3 ? "builtins" : "__builtin__";
constexpr long kImportLevel = kPython3 ? 0 : -1;

// The characters of one of our own interned constants (ASCII text).
inline const char* constant_text(PyObject* constant) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_AsUTF8(constant);  // cached in the object: cannot fail for ASCII
#else
    return PyString_AS_STRING(constant);
#endif
}

// `separator.join(items)` for a `str` separator: the interpreter's own join,
// with its own results and errors.  Returns a new reference or null.
inline PyObject* join_text(PyObject* separator, PyObject* items) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_Join(separator, items);
#else
    return _PyString_Join(separator, items);
#endif
}

// `left / right`: classic division on 2.7, true division on 3.  Returns a
// new reference or null.
inline PyObject* divide(PyObject* left, PyObject* right) {
#if PY_MAJOR_VERSION >= 3
    return PyNumber_TrueDivide(left, right);
#else
    return PyNumber_Divide(left, right);
#endif
}

// Whether `object` is an instance of an old-style class, whose special
// methods are ordinary attributes.  There are none on 3.
inline bool is_classic_instance(PyObject* object) {
#if PY_MAJOR_VERSION >= 3
    (void)object;
    return false;
#else
    return PyInstance_Check(object);
#endif
}

// `len(text)` of an exact str (or, on 2.7, an exact unicode): it runs no
// code.  On 3 a str that C code made in the old wide-character form is
// readied first, as the interpreter's own length does: -1, with the
// exception set, when that runs out of memory.
inline Py_ssize_t text_length(PyObject* text) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_GetLength(text);
#else
    return PyString_CheckExact(text) ? PyString_GET_SIZE(text) : PyUnicode_GET_SIZE(text);
#endif
}

// Whether `object` is an exact `int` whose value fits a C long, and that
// value; never raises.
inline bool exact_int_value(PyObject* object, long& value) {
#if PY_MAJOR_VERSION >= 3
    if (!PyLong_CheckExact(object)) return false;
    int overflow = 0;
    value = PyLong_AsLongAndOverflow(object, &overflow);
    return overflow == 0;  // an exact int converts without calling code
#else
    if (!PyInt_CheckExact(object)) return false;
    value = PyInt_AS_LONG(object);
    return true;
#endif
}

// A static type's reference count, set before it is readied.
inline void set_static_refcount(PyTypeObject& type) {
#if PY_VERSION_HEX >= 0x03090000
    Py_SET_REFCNT(&type, 1);
#else
    Py_REFCNT(&type) = 1;
#endif
}

}  // namespace common

// The start-up function that the interpreter looks up in the shared object:
// `void init<name>(void)` on 2.7, which leaves the module registered (or an
// exception pending); `PyObject* PyInit_<name>(void)` on 3, which returns the
// module.  Defines it with default visibility: one of the two symbols that a
// module exports.
#if PY_MAJOR_VERSION >= 3
#define COMMON_STARTUP_FUNCTION(name) \
    extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##name(void)
#else
#define COMMON_STARTUP_FUNCTION(name) \
    extern "C" __attribute__((visibility("default"))) void init##name(void)
#endif
