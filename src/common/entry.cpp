/*
 * Rethrows the exception in flight to sort it by type, so that a single catch-all block elsewhere
 * can turn any C++ exception into a Python one.
 */
#include "common/python.h"
#include "common/entry.h"

#include <exception>
#include <new>

namespace common {

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PyErrSet&) {
        // The Python exception is already set.
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

}  // namespace common
