// The boundary between the interpreter and our C++ code.
//
// Every function that the interpreter calls runs its body through `guard`:
// the body returns a `Ref` (the new reference handed to the caller) or throws.
// No C++ exception crosses into the interpreter: a pending Python exception
// (PyErrSet) passes through, std::bad_alloc becomes MemoryError and any other
// exception RuntimeError, and the function's traceback entry is added for the
// step that was running.
#pragma once

#include "common/python.h"
#include "common/error.h"
#include "common/ref.h"
#include "common/trace.h"

namespace common {

// Sets the Python exception for the C++ exception being handled.  Call only
// from inside a catch block.
void set_error_from_current_exception() noexcept;

template <class Body>
PyObject* guard(Trace& trace, Body&& body) noexcept {
    try {
        return body().release();
    } catch (...) {
        set_error_from_current_exception();
    }
    trace.add_entry();
    return nullptr;
}

}  // namespace common
