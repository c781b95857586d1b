/*
 * Moves an exception between the thread's pending error and its handled exception: catch_pending
 * turns the first into the second, and rethrow makes a caught exception pending again. A
 * SavedHandledException must be created before catch_pending, so that it holds the earlier state.
 */
#include "common/python.h"
#include "forumstat/handled.h"

#include "common/error.h"

namespace forumstat {

using common::check;
using common::Ref;
using common::throw_pending;

SavedHandledException::SavedHandledException() noexcept {
    PyObject *type, *value, *traceback;
    PyErr_GetExcInfo(&type, &value, &traceback);
    type_ = Ref::steal(type);
    value_ = Ref::steal(value);
    traceback_ = Ref::steal(traceback);
}

void SavedHandledException::restore() noexcept {
    // The destructor calls this again after an explicit restore; by then the references are
    // released, and a second pass would clear the handled exception.
    if (restored_) return;
    restored_ = true;
    // Hands our references over.
    PyErr_SetExcInfo(type_.release(), value_.release(), traceback_.release());
}

CaughtException catch_pending() {
    PyObject *type, *value, *traceback;
    common::take_normalized(&type, &value, &traceback);
    CaughtException caught{Ref::steal(type), Ref::steal(value),
                           Ref::steal(traceback)};
    if (PyErr_Occurred()) throw_pending();
#if PY_MAJOR_VERSION >= 3
    // The caught exception carries its traceback, as an except clause sees it.
    if (traceback != nullptr) check(PyException_SetTraceback(value, traceback));
#endif
    // PyErr_SetExcInfo steals a reference to each, so `caught` needs these extra ones to keep its
    // own.
    Py_XINCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(traceback);
    PyErr_SetExcInfo(type, value, traceback);
    return caught;
}

void rethrow(CaughtException caught) {
    PyErr_Restore(caught.type.release(), caught.value.release(),
                  caught.traceback.release());
    throw_pending();
}

}  // namespace forumstat
