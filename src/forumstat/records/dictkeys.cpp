// The one file that reads the interpreter's private dict layout, through the
// interpreter's own internal header.  That header asks for the core build
// flag, which must come before Python.h and changes other parts of it too,
// so nothing else is built with it.
#include <patchlevel.h>  // the version alone, ahead of Python.h

#if PY_MAJOR_VERSION == 3 && PY_MINOR_VERSION == 11
#define COMMON_DICT_KINDS 1
#define Py_BUILD_CORE_MODULE 1
#endif

#include "common/python.h"
#include "forumstat/records/dictkeys.h"

#ifdef COMMON_DICT_KINDS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wextra"
#include "internal/pycore_dict.h"
#pragma GCC diagnostic pop
#endif

namespace forumstat::records {

#if PY_MAJOR_VERSION >= 3
bool keys_are_all_str(PyObject* exact_dict) noexcept {
#ifdef COMMON_DICT_KINDS
    // A split table (an instance's attributes) holds str keys only, and is
    // marked as such too.
    return DK_IS_UNICODE(reinterpret_cast<PyDictObject*>(exact_dict)->ma_keys);
#else
    (void)exact_dict;
    return false;
#endif
}
#endif

}  // namespace forumstat::records
