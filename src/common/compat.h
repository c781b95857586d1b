// What differs between the Python 2.7 and the Python 3 C API, in one place,
// so that the modules' functions read the same for both interpreters.
//
// The code is written in the newest API's spellings.  Where an older
// interpreter lacks a call, it is backfilled here under its own name, each
// shim saying which version added it; where the same spelling would mean
// something else on 2.7 (the text type, the integer type), a `common::`
// helper below says what is meant and gives each version's call.
//
// The text type: every string constant of ours is the interpreter's `str`,
// a byte string on 2.7 and a unicode string on 3.  Integers: 2.7's `int` and
// `long` are one type, `int`, on 3.  Type tests and value reads, whose
// meaning differs, and whatever has no plain counterpart are the small
// helpers below.
#pragma once

#include <Python.h>

#include <cstring>

// The thread's exception and its parts as one object (PyErr_GetRaisedException,
// PyErr_SetRaisedException): added in 3.12, where PyErr_Fetch and
// PyErr_Restore are deprecated.  Goes when 3.11 does.
#if PY_VERSION_HEX >= 0x030C0000
#define COMMON_HAVE_RAISED_EXCEPTION 1
#endif

#if PY_MAJOR_VERSION < 3

// Added in 3.9 (where PyCFunction_Check admits subtypes): 2.7's
// PyCFunction_Check tests the exact type already.
#define PyCFunction_CheckExact(op) PyCFunction_Check(op)

// Added in 3.5: PyErr_Format with a va_list.  Builds the message as 2.7's
// own PyErr_Format does.  Always returns null.
inline PyObject* PyErr_FormatV(PyObject* exception, const char* format, va_list args) {
    PyObject* message = PyString_FromFormatV(format, args);
    if (message != nullptr) {
        PyErr_SetObject(exception, message);
        Py_DECREF(message);
    }
    return nullptr;
}

// Added in 3.3: the thread's handled exception (what sys.exc_info() gives),
// read as new references and replaced by stealing three references, as
// 2.7's own except clause keeps it in the thread state.
inline void PyErr_GetExcInfo(PyObject** type, PyObject** value, PyObject** traceback) {
    PyThreadState* state = PyThreadState_GET();
    *type = state->exc_type;
    *value = state->exc_value;
    *traceback = state->exc_traceback;
    Py_XINCREF(*type);
    Py_XINCREF(*value);
    Py_XINCREF(*traceback);
}

inline void PyErr_SetExcInfo(PyObject* type, PyObject* value, PyObject* traceback) {
    PyThreadState* state = PyThreadState_GET();
    PyObject* old_type = state->exc_type;
    PyObject* old_value = state->exc_value;
    PyObject* old_traceback = state->exc_traceback;
    state->exc_type = type;
    state->exc_value = value;
    state->exc_traceback = traceback;
    Py_XDECREF(old_type);
    Py_XDECREF(old_value);
    Py_XDECREF(old_traceback);
}

#endif  // PY_MAJOR_VERSION < 3

namespace common {

constexpr bool kPython3 = PY_MAJOR_VERSION >= 3;

// A new `int` of `value`: 2.7's int type there (PyLong_FromLong would make a
// long).  Returns a new reference or null.
inline PyObject* new_int(long value) {
#if PY_MAJOR_VERSION >= 3
    return PyLong_FromLong(value);
#else
    return PyInt_FromLong(value);
#endif
}

inline PyObject* new_int_from_size(Py_ssize_t value) {
#if PY_MAJOR_VERSION >= 3
    return PyLong_FromSsize_t(value);
#else
    return PyInt_FromSsize_t(value);
#endif
}

// A `str` of ASCII text, interned: a byte string on 2.7.  Returns a new
// reference or null.
inline PyObject* intern_text(const char* text) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_InternFromString(text);
#else
    return PyString_InternFromString(text);
#endif
}

// The pending exception, taken aside while other calls run, then set
// pending again as it was.  From 3.12 on as one object; before, as its three
// parts, left unnormalised (normalising could run code of the exception's
// class).  Never raises.
struct TakenException {
#ifdef COMMON_HAVE_RAISED_EXCEPTION
    PyObject* exception;
#else
    PyObject* type;
    PyObject* value;
    PyObject* traceback;
#endif
};

inline TakenException take_pending() noexcept {
    TakenException taken;
#ifdef COMMON_HAVE_RAISED_EXCEPTION
    taken.exception = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&taken.type, &taken.value, &taken.traceback);
#endif
    return taken;
}

inline void restore_pending(TakenException taken) noexcept {
#ifdef COMMON_HAVE_RAISED_EXCEPTION
    PyErr_SetRaisedException(taken.exception);
#else
    PyErr_Restore(taken.type, taken.value, taken.traceback);
#endif
}

// Takes the pending exception as an except clause sees it: its class, its
// normalised instance and its traceback, as new references (all null when
// none is pending).  Normalising may fail, leaving another exception
// pending.
inline void take_normalized(PyObject** type, PyObject** value, PyObject** traceback) noexcept {
#ifdef COMMON_HAVE_RAISED_EXCEPTION
    *value = PyErr_GetRaisedException();  // always normalised from 3.12 on
    *type = *value != nullptr ? Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(*value))) : nullptr;
    *traceback = *value != nullptr ? PyException_GetTraceback(*value) : nullptr;
#else
    PyErr_Fetch(type, value, traceback);
    PyErr_NormalizeException(type, value, traceback);
#endif
}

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

// Whether `object` is an exact `str` (a byte string on 2.7) holding the
// ASCII text `text`.  Runs no code.
inline bool is_exact_text_of(PyObject* object, const char* text) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_CheckExact(object) && PyUnicode_CompareWithASCIIString(object, text) == 0;
#else
    return PyString_CheckExact(object) && std::strcmp(PyString_AS_STRING(object), text) == 0;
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
#if PY_VERSION_HEX >= 0x030C0000
    return PyUnicode_GET_LENGTH(text);  // every str is ready from 3.12 on
#elif PY_MAJOR_VERSION >= 3
    // A str of the old wide-character form is readied first, which can fail.
    return PyUnicode_IS_READY(text) ? PyUnicode_GET_LENGTH(text) : PyUnicode_GetLength(text);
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
