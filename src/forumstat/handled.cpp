#include "common/python.h"
#include "forumstat/handled.h"

#include "common/error.h"

namespace forumstat {

using common::check;
using common::Ref;
using common::throw_pending;

namespace {

// Replaces the thread's handled exception with the given new references.
void set_handled(PyObject* type, PyObject* value, PyObject* traceback) noexcept {
#if PY_MAJOR_VERSION >= 3
    PyErr_SetExcInfo(type, value, traceback);
#else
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
#endif
}

}  // namespace

SavedHandledException::SavedHandledException() noexcept {
#if PY_MAJOR_VERSION >= 3
    PyErr_GetExcInfo(&type_, &value_, &traceback_);
#else
    PyThreadState* state = PyThreadState_GET();
    type_ = state->exc_type;
    value_ = state->exc_value;
    traceback_ = state->exc_traceback;
    Py_XINCREF(type_);
    Py_XINCREF(value_);
    Py_XINCREF(traceback_);
#endif
}

void SavedHandledException::restore() noexcept {
    if (restored_) return;
    restored_ = true;
    set_handled(type_, value_, traceback_);  // hands our references over
}

CaughtException catch_pending() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    CaughtException caught{Ref::steal(type), Ref::steal(value),
                           Ref::steal(traceback)};
    if (PyErr_Occurred()) throw_pending();
#if PY_MAJOR_VERSION >= 3
    // The caught exception carries its traceback, as an except clause sees it.
    if (traceback != nullptr) check(PyException_SetTraceback(value, traceback));
#endif
    Py_XINCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(traceback);
    set_handled(type, value, traceback);
    return caught;
}

void rethrow(CaughtException caught) {
    PyErr_Restore(caught.type.release(), caught.value.release(),
                  caught.traceback.release());
    throw_pending();
}

}  // namespace forumstat
